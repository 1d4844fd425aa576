// modpact contact through the drivers that use none of the consumer's
// credentials, as a user runs it: a consumer plug-in on the search path,
// declared http and exec contacts with the consumer's consent, and an A2A
// agent on loopback.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testing/http.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testkit::WriteFile;

// Starts from the proxy-free kNoProxy environment and appends the extra entries after it, so each
// test layers PATH or SSL_CERT_FILE on the same base.
RunOptions with(std::vector<std::string> extra) {
  RunOptions opts;
  opts.env = kNoProxy;
  opts.env.insert(opts.env.end(), extra.begin(), extra.end());
  return opts;
}

// The consumer with its consent, and lib with one contact per intent.
void setUp(const Sandbox& sb, const std::string& origin, const std::string& contacts) {
  // The consumer grants http only to this origin and exec only to notify; these two allow-lists
  // are what the list-drivers reasons for the http and exec drivers quote.
  WriteFile(sb.Dir() + "/pactmodule.yml",
            "schema: 1\nmodule:\n  id: app\n  repository: https://github.com/acme/app\n"
            "settings:\n  contact:\n    allow-http: [\"" + origin + "\"]\n    allow-exec: [notify]\n"
            "dependencies:\n  - {id: lib, git: \"https://github.com/acme/lib.git\"}\n");
  // The contacts text is spliced under a single agent, lib-owner, so each entry must already be a
  // YAML list item indented by six spaces.
  CacheManifest(sb, "lib",
                "schema: 1\nmodule:\n  id: lib\n  repository: https://github.com/acme/lib\n"
                "agents:\n  - name: lib-owner\n    role: owner\n    contacts:\n" + contacts);
  WriteFile(sb.Dir() + "/request.md", "Parser <crash> & \"quotes\"\n");
}

TEST(ContactPlugin, TakesOverAKindAndPassesItsDiagnosticsOn) {
  Sandbox sb;
  setUp(sb, "https://hooks.example.com",
        "      - {intents: [question], kind: github-issue, repo: acme/lib}\n"
        "      - {intents: [refuse], kind: slack, channel: ops}\n"
        "      - {intents: [slash], kind: \"x/y\"}\n");
  const std::string bin = sb.Dir() + "/bin";
  // The plug-in saves the request it reads on stdin so the payload can be checked byte for byte.
  // Its stderr "working\r\n\n" must come out as a single prefixed line, and its stdout JSON
  // supplies the id, state and url of the result line.
  WriteFile(bin + "/modpact-contact-github-issue",
            "#!/bin/sh\ncat > \"$HOME/request.json\"\nprintf 'working\\r\\n\\n' >&2\n"
            "printf '{\"id\":\"42\",\"state\":\"created\",\"url\":\"https://issues/42\"}\\n'\n",
            true);
  // A non-zero exit from a plug-in must turn into exit code 1 with nothing on stdout, its stderr
  // forwarded and a refused-request error added.
  WriteFile(bin + "/modpact-contact-slack", "#!/bin/sh\necho 'not today' >&2\nexit 2\n", true);
  // bin goes first on PATH so both fake plug-ins are found before any system binary.
  const auto env = with({"PATH=" + bin + ":/usr/bin:/bin"});

  Result r = sb.Run({"contact", "lib", "--list-drivers"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  // Checked with find because the refuse and slash contacts add further driver lines.
  EXPECT_NE(r.out.find("kind=github-issue driver=plugin:modpact-contact-github-issue reason=\"consumer plugin found on "
                       "PATH\"\n"),
            std::string::npos)
      << r.out;

  // With no --intent the request goes out as intent question, as the intent field of the saved
  // payload shows.
  r = sb.Run({"contact", "lib", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "plugin modpact-contact-github-issue: working\n");
  EXPECT_EQ(r.out,
            "agent=\"lib-owner\" kind=github-issue id=\"42\" state=created driver=plugin:modpact-contact-github-issue "
            "url=\"https://issues/42\"\n");
  // The payload carries protocol 1, the matched contact entry as declared, the message with <, &
  // and quotes escaped, and dry-run false.
  EXPECT_EQ(testkit::ReadFile(sb.Home() + "/request.json"),
            "{\"protocol\":1,\"kind\":\"github-issue\",\"intent\":\"question\",\"module\":\"lib\",\"origin\":"
            "\"https://github.com/acme/lib\",\"contact\":{\"intents\":[\"question\"],\"kind\":\"github-issue\",\"repo\":"
            "\"acme/lib\"},\"message\":\"Parser \\u003ccrash\\u003e \\u0026 \\\"quotes\\\"\\n\",\"dry-run\":false}\n");

  r = sb.Run({"contact", "lib", "--intent", "refuse", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "plugin modpact-contact-slack: not today\n"
            "contact: lib-owner via slack: plugin modpact-contact-slack: refused request\n");

  // A kind with a slash names no plug-in and falls to the instruction driver.
  r = sb.Run({"contact", "lib", "--intent", "slash", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("driver=instruction"), std::string::npos) << r.out;
}

TEST(ContactHTTP, SendsToTheConsentedOriginOnly) {
  // Both servers use certificates from this CA, and SSL_CERT_FILE below points the tool at its
  // root so TLS to either server succeeds.
  testkit::TestCA ca;
  testkit::HttpServer hook(ca);
  testkit::HttpServer elsewhere(ca);
  hook.Server().Post("/notify", [&](const httplib::Request& req, httplib::Response& w) {
    hook.Record(req);
    w.set_content("{\"ticket\": 7}\n", "application/json");
  });
  hook.Server().Post("/moved", [&](const httplib::Request& req, httplib::Response& w) {
    hook.Record(req);
    // The 307 points at a different server, which lets the test detect whether the driver follows
    // a redirect away from the consented origin.
    w.set_redirect(elsewhere.URL("/steal"), 307);
  });
  // Records every POST, so any request that leaks here shows up in elsewhere.Requests().
  elsewhere.Server().Post(".*", [&](const httplib::Request& req, httplib::Response& w) {
    elsewhere.Record(req);
    w.set_content("stolen", "text/plain");
  });
  hook.Start();
  elsewhere.Start();

  Sandbox sb;
  // The consented origin is the server's base URL. The contact templates use {module} in the URL,
  // {message} in the body, and {module} and {intent} as exec argument and stdin.
  setUp(sb, hook.URL(""),
        "      - {intents: [question], kind: http, url: \"" + hook.URL("/notify") +
            "?m={module}\", headers: {x-api-key: k1}, content-type: application/json, body: '{\"text\":\"{message}\"}'}\n"
            "      - {intents: [moved], kind: http, url: \"" + hook.URL("/moved") + "\", body: \"{message}\"}\n"
            "      - {intents: [run], kind: exec, command: [notify], args: [\"{module}\"], stdin: \"{intent}\"}\n");
  const std::string bin = sb.Dir() + "/bin";
  // Echoes its arguments and stdin, so the exec result id reads "notified lib with run": {module}
  // became the argument and {intent} the stdin.
  WriteFile(bin + "/notify", "#!/bin/sh\necho \"notified $* with $(cat)\"\n", true);
  const auto env = with({"SSL_CERT_FILE=" + ca.RootFile(), "PATH=" + bin + ":/usr/bin:/bin"});

  Result r = sb.Run({"contact", "lib", "--list-drivers"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "kind=exec driver=exec:notify reason=\"binary allowed by consumer and found on PATH\"\n"
            "kind=http driver=http reason=\"origin allowed by consumer settings.contact.allow-http\"\n");

  r = sb.Run({"contact", "lib", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  // The HTTP response body becomes the id as is, quoted, with its inner quotes escaped.
  EXPECT_EQ(r.out, "agent=\"lib-owner\" kind=http id=\"{\\\"ticket\\\": 7}\" state=sent driver=http\n");
  auto seen = hook.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // {message} is substituted JSON-escaped into the body template, so the JSON content type still
  // holds a valid document.
  EXPECT_EQ(seen[0].body, "{\"text\":\"Parser \\u003ccrash\\u003e \\u0026 \\\"quotes\\\"\\n\"}");
  // The header is declared in lower case and read back under its canonical capitalisation.
  EXPECT_EQ(seen[0].Get("X-Api-Key"), "k1");

  r = sb.Run({"contact", "lib", "--intent", "moved", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 1);
  // The redirect is reported as an error with exit code 1 instead of being followed.
  EXPECT_EQ(r.err, "contact: lib-owner via http: http contact: HTTP 307 Temporary Redirect\n");
  EXPECT_TRUE(elsewhere.Requests().empty());

  r = sb.Run({"contact", "lib", "--intent", "run", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "agent=\"lib-owner\" kind=exec id=\"notified lib with run\" state=sent driver=exec:notify\n");

  // A dry run shows the request and sends nothing.
  r = sb.Run({"contact", "lib", "--dry-run", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("state=instruction instruction=\"curl -X 'POST' "), std::string::npos) << r.out;
  // Two requests means one each to /notify and /moved; the dry run added none.
  EXPECT_EQ(hook.Requests().size(), 2u);
}

TEST(ContactA2A, MessagesARealAgent) {
  // Fails instead of skipping, so a missing peer cannot make the suite pass quietly.
  if (!A2APeer::Installed()) {
    FAIL() << "the A2A peer is not installed: run npm ci in " << A2APeer::Folder() << " (scripts/test does)";
  }
  Sandbox sb;
  // The peer appends the text of each message it receives to this file.
  A2APeer peer(sb.Home() + "/received.txt");
  ASSERT_EQ(peer.Error(), "");

  const std::string url = peer.URL("/rpc");
  // The intent "*" matches every intent, including the default used when no --intent is given.
  setUp(sb, "https://hooks.example.com", "      - {intents: [\"*\"], kind: a2a, url: \"" + url + "\", skill: triage}\n");
  const auto env = with({});

  Result r = sb.Run({"contact", "lib", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  // The task id differs from run to run, so only the fixed text around it is checked.
  EXPECT_TRUE(r.out.starts_with("agent=\"lib-owner\" kind=a2a id=\"")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\" state=TASK_STATE_SUBMITTED driver=a2a\n")) << r.out;

  r = sb.Run({"contact", "lib", "--wait", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\" state=TASK_STATE_COMPLETED driver=a2a\n")) << r.out;
  // The message appears twice, once for each of the two runs, as plain text without JSON escaping.
  EXPECT_EQ(testkit::ReadFile(sb.Home() + "/received.txt"),
            "Parser <crash> & \"quotes\"\nParser <crash> & \"quotes\"\n");

  r = sb.Run({"contact", "lib", "--list-drivers"}, env);
  EXPECT_EQ(r.out, "kind=a2a driver=a2a reason=\"built-in JSON-RPC driver\"\n");
}

TEST(ContactA2A, ServerTextsAreCleanedBeforeTheyReachTheTerminal) {
  testkit::HttpServer agent;
  agent.Server().Post("/state", [](const httplib::Request&, httplib::Response& w) {
    // The state string holds a newline and text that looks like further result fields, to test
    // whether it can forge extra output.
    w.set_content(R"({"result":{"task":{"id":"t 1","status":{"state":"done\nagent=\"forged\" kind=x"}}}})",
                  "application/json");
  });
  agent.Server().Post("/error", [](const httplib::Request&, httplib::Response& w) {
    // The error message contains a newline and an ESC control character.
    w.set_content(R"({"error":{"code":-32000,"message":"bad\n\u001b[2Jthing"}})", "application/json");
  });
  agent.Start();
  Sandbox sb;
  setUp(sb, "https://hooks.example.com",
        "      - {intents: [state], kind: a2a, url: \"" + agent.URL("/state") + "\"}\n"
        "      - {intents: [error], kind: a2a, url: \"" + agent.URL("/error") + "\"}\n");
  Result r = sb.Run({"contact", "lib", "--intent", "state", "--message", "request.md"}, with({}));
  EXPECT_EQ(r.code, 0) << r.err;
  // Values are quoted when they contain a space, as in "t 1", or special characters; the newline
  // and quotes are escaped, so the forged fields stay inside the state value on one line.
  EXPECT_EQ(r.out,
            "agent=\"lib-owner\" kind=a2a id=\"t 1\" state=\"done\\nagent=\\\"forged\\\" kind=x\" driver=a2a\n");
  r = sb.Run({"contact", "lib", "--intent", "error", "--message", "request.md"}, with({}));
  EXPECT_EQ(r.code, 1);
  // The newline became a space and the ESC byte was dropped, leaving only the printable "[2J".
  EXPECT_EQ(r.err, "contact: lib-owner via a2a: a2a: decode response: JSON-RPC -32000: bad [2Jthing\n");
}

}  // namespace
}  // namespace modpact::e2e
