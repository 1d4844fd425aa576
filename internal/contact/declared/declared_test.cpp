/*
 * Exercises the declared driver through its expansion and instruction helpers and through real
 * deliveries. `request` fixes every placeholder value, so expected strings can be written out in
 * full. `HTTPContact` runs two loopback HTTPS servers signed by one test CA, and `other_` serves
 * only as a redirect target. `ExecContact` writes shell scripts into a temporary folder that leads
 * `PATH`. Several tests send the same request twice, once for real and once through its dry-run
 * instruction, and require both to arrive identically.
 */
#include "internal/contact/declared/declared.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testing/http.h"
#include "internal/testing/testing.h"

namespace modpact::declared {
namespace {

using testkit::HttpServer;
using testkit::SeenRequest;
using testkit::TempDir;
using testkit::TestCA;

// Placeholders expand to fixed values: `{intent}` to "question", `{module}` to "acme" and
// `{origin}` to the repository URL. The message defaults to "Hi there", the text the dry-run
// instructions below show.
contact::Request request(manifest::Contact c, std::string message = "Hi there") {
  contact::Request req;
  req.Agent = "lib-owner";
  req.Intent = "question";
  req.Module = "acme";
  req.Origin = "https://git.example/acme/lib";
  req.Contact = std::move(c);
  req.Message = std::move(message);
  return req;
}

// The exec list defaults to empty, so an HTTP fixture never consents to a command.
manifest::ContactSettings consent(std::vector<std::string> http, std::vector<std::string> exec = {}) {
  manifest::ContactSettings s;
  s.AllowHTTP = std::move(http);
  s.AllowExec = std::move(exec);
  return s;
}

TEST(Expand, Variants) {
  // The message mixes a newline, quotes, `<`, `&`, `>` and U+2028, so each expansion's escaping
  // shows in its result.
  const contact::Request req = request({}, "line\n\"q\" <a&b>\u2028");
  EXPECT_EQ(detail::expandPlain("{intent}/{module}/{origin}", req, false).value(),
            "question/acme/https://git.example/acme/lib");
  // With `withMessage` false, `{message}` is an error rather than text left in place.
  auto noMessage = detail::expandPlain("{message}", req, false);
  ASSERT_FALSE(noMessage);
  EXPECT_EQ(noMessage.error().Text(), "unsupported placeholder {message}");
  // A non-JSON content type inserts the message byte for byte.
  EXPECT_EQ(detail::expandBody("m={message}", "text/plain", req).value(), "m=line\n\"q\" <a&b>\u2028");
  EXPECT_EQ(detail::expandBody("{\"m\":\"{message}\"}", "Application/JSON; charset=utf-8", req).value(),
            "{\"m\":\"line\\n\\\"q\\\" \\u003ca\\u0026b\\u003e\\u2028\"}");
  // An unknown placeholder fails even with no content type.
  EXPECT_FALSE(detail::expandBody("{who}", "", req));

  // First case: the path keeps `{module}` unexpanded, percent-encoded, and the query comes back as
  // `a=1&b=acme`. Second: a bare key becomes `k=` and a literal plus stays. Third: the pair with a
  // semicolon and the pair with a bad escape are dropped. Fourth: the expanded origin's colon and
  // slashes are percent-encoded.
  struct Case {
    const char* url;
    const char* want;
  } urls[] = {
      {"https://h.example/p/{module}?b={module}&a=1", "https://h.example/p/%7Bmodule%7D?a=1&b=acme"},
      {"https://h.example/?q={intent}+now&k", "https://h.example/?k=&q=question+now"},
      {"https://h.example/?bad;x=1&z=%zz&ok=1", "https://h.example/?ok=1"},
      {"https://h.example/?o={origin}", "https://h.example/?o=https%3A%2F%2Fgit.example%2Facme%2Flib"},
  };
  for (const Case& c : urls) EXPECT_EQ(detail::expandURL(c.url, req).value(), c.want) << c.url;
  // `{message}` is never offered in a URL.
  EXPECT_FALSE(detail::expandURL("https://h.example/?m={message}", req));
  // A host with a space does not parse, so expansion fails.
  EXPECT_FALSE(detail::expandURL("https://h example/", req));
}

TEST(Instructions, QuotingAndOrder) {
  // The lower-case content-type entry is replaced under its canonical name, while the other names
  // keep their case. The map orders by bytes: "A" < "Content-Type" < "X-B".
  const auto headers = detail::finalHeaders({{"content-type", "text/plain"}, {"X-B", "2"}, {"A", "it's"}},
                                            "application/json");
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"A", "it's"}, {"Content-Type", "application/json"}, {"X-B", "2"}}));
  // Every word is single-quoted, and an inner apostrophe is written as `'\''`, so "it's" becomes
  // `'it'\''s'`.
  EXPECT_EQ(detail::curlInstruction("POST", "https://h/x?a=1&b=2", headers, "it's"),
            "curl -X 'POST' 'https://h/x?a=1&b=2' -H 'A: it'\\''s' -H 'Content-Type: application/json' "
            "-H 'X-B: 2' --data-binary 'it'\\''s'");
  // No headers and an empty body add no `-H` or `--data-binary`.
  EXPECT_EQ(detail::curlInstruction("GET", "https://h/", {}, ""), "curl -X 'GET' 'https://h/'");
  // argv words are double-quoted with `\"`, `\n` and `\t` escapes. "with stdin" follows only for
  // non-empty input.
  EXPECT_EQ(detail::argvInstruction({"notify", "a b", "q\"\n"}, "in\tput"),
            "argv \"notify\" \"a b\" \"q\\\"\\n\" with stdin \"in\\tput\"");
  EXPECT_EQ(detail::argvInstruction({"notify"}, ""), "argv \"notify\"");
  // Each hyphen-separated part gets one upper-case letter and the rest lower case, whatever the
  // input's case.
  EXPECT_EQ(detail::canonicalHeaderName("x-api-KEY"), "X-Api-Key");
  EXPECT_EQ(detail::canonicalHeaderName("content-type"), "Content-Type");
}

// Only "http" and "exec" are kinds; any other is an error that names it.
TEST(Declared, UnsupportedKind) {
  Driver d;
  d.ContactKind = "ftp";
  auto r = d.Deliver(support::Context(), request({}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "declared invocation: unsupported contact kind ftp");
}

// A loopback HTTPS server that records what reached it.
class HTTPContact : public ::testing::Test {
 protected:
  // The reply depends on the path: `/fail` gives 503 with a two-line body, `/empty` gives 204,
  // `/away` and `/found` redirect to `other_`, and any other path gives 200. That body opens with
  // CRLF and spaces and runs past 5000 bytes, to show how the record's excerpt is cleaned and cut.
  void SetUp() override {
    auto handler = [this](const httplib::Request& r, httplib::Response& w) {
      server_.Record(r);
      if (r.path == "/fail") {
        w.status = 503;
        w.set_content("busy\nnow", "text/plain");
      } else if (r.path == "/empty") {
        w.status = 204;
      } else if (r.path == "/away") {
        w.set_redirect(other_.URL("/stolen"), 307);
      } else if (r.path == "/found") {
        w.set_redirect(other_.URL("/stolen"), 302);
      } else {
        w.set_content("ok\r\n  ticket 42 " + std::string(5000, 'y'), "text/plain");
      }
    };
    // Both methods are routed because the contacts below use PUT and POST.
    server_.Server().Post(".*", handler);
    server_.Server().Put(".*", handler);
    // `other_` only records; a request seen here would mean a redirect was followed.
    other_.Server().Post(".*", [this](const httplib::Request& r, httplib::Response& w) {
      other_.Record(r);
      w.set_content("other", "text/plain");
    });
    server_.Start();
    other_.Start();
    origin_ = server_.URL("");
    // The client trusts the test CA's root in addition to the usual roots.
    client_ = std::make_shared<support::http::Client>(support::http::ClientOptions{.extraRootsPEM = ca_.RootPEM()});
  }

  Driver driver(std::vector<std::string> allowed) {
    Driver d;
    d.ContactKind = "http";
    d.Consent = consent(std::move(allowed));
    d.Client = client_;
    return d;
  }

  // The query is written b-before-a to show the sorting. The method " put " is padded and lower
  // case, yet arrives as PUT. The declared text/plain header loses to `ContentType`. The body's
  // apostrophe exercises curl quoting.
  manifest::Contact contactFor(const std::string& path) {
    manifest::Contact c;
    c.Kind = "http";
    c.URL = server_.URL(path) + "?b={module}&a=1";
    c.Method = " put ";
    c.Headers = {{"x-api-key", "k-1"}, {"content-type", "text/plain"}};
    c.ContentType = "application/json";
    c.Body = "{\"text\":\"{message}\",\"it\":\"it's\"}";
    return c;
  }

  TestCA ca_;
  HttpServer server_{ca_};
  HttpServer other_{ca_};
  std::string origin_;
  std::shared_ptr<support::http::Client> client_;
};

TEST_F(HTTPContact, SendsWithConsentAndReturnsTheExcerpt) {
  // The path's `{intent}` stays literal on the wire, since only query values expand.
  auto r = driver({origin_}).Deliver(support::Context(), request(contactFor("/hook/{intent}"), "say \"hi\"\n<&>"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Kind, "http");
  EXPECT_EQ(r->State, "sent");
  EXPECT_EQ(r->Driver, "http");
  // Whitespace runs collapse and the edges are trimmed, then the excerpt stops at 200 characters:
  // "ok ticket 42 " is 13, plus 187 'y'.
  EXPECT_EQ(r->ID, "ok ticket 42 " + std::string(187, 'y'));
  EXPECT_TRUE(r->Instruction.empty());
  const auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/hook/{intent}");
  EXPECT_EQ(seen[0].body, "{\"text\":\"say \\\"hi\\\"\\n\\u003c\\u0026\\u003e\",\"it\":\"it's\"}");
  EXPECT_EQ(seen[0].Get("X-Api-Key"), "k-1");
  EXPECT_EQ(seen[0].Get("Content-Type"), "application/json");
  // Only one Content-Type arrives, though the contact declared its own in lower case.
  EXPECT_EQ(seen[0].headers.count("Content-Type"), 1u);
  EXPECT_FALSE(seen[0].Has("Authorization"));
}

TEST_F(HTTPContact, WithoutConsentOrInADryRunGivesTheCurlLine) {
  const std::string port = server_.HostPort().substr(server_.HostPort().find(':'));
  // None of these lists matches: empty, another port, the origin with a trailing slash, and http
  // instead of https. Each yields an instruction whose ID is the expanded URL.
  for (std::vector<std::string> allowed : std::vector<std::vector<std::string>>{
           {}, {"https://127.0.0.1:1"}, {origin_ + "/"}, {"http://" + server_.HostPort()}}) {
    auto r = driver(allowed).Deliver(support::Context(), request(contactFor("/x")));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->State, "instruction");
    EXPECT_EQ(r->Driver, "instruction");
    EXPECT_EQ(r->ID, server_.URL("/x") + "?a=1&b=acme");
  }
  // Even with consent, a dry run sends nothing.
  contact::Request dry = request(contactFor("/x"));
  dry.DryRun = true;
  auto r = driver({origin_}).Deliver(support::Context(), dry);
  ASSERT_TRUE(r) << r.error().Text();
  // Byte order puts "Content-Type" before "x-api-key", since upper case sorts first, and the
  // declared name keeps its lower case here.
  EXPECT_EQ(r->Instruction, "curl -X 'PUT' '" + server_.URL("/x") +
                                "?a=1&b=acme' -H 'Content-Type: application/json' -H 'x-api-key: k-1' "
                                "--data-binary '{\"text\":\"Hi there\",\"it\":\"it'\\''s\"}'");
  EXPECT_TRUE(server_.Requests().empty());
}

// An empty method defaults to POST and an empty content type leaves the headers as declared. The
// header and message hold `$HOME`, `$(...)` and backticks; running the curl line through `sh` must
// deliver them literally, as the driver did.
TEST_F(HTTPContact, TheCurlLineSendsWhatTheDriverSends) {
  manifest::Contact c = contactFor("/same");
  c.Method = "";
  c.ContentType = "";
  c.Headers = {{"X-Trace", "a 'b' $HOME"}};
  c.Body = "msg={message}";
  const contact::Request req = request(c, "it's $(echo no) `x`");
  auto sent = driver({origin_}).Deliver(support::Context(), req);
  ASSERT_TRUE(sent) << sent.error().Text();
  contact::Request dry = req;
  dry.DryRun = true;
  auto shown = driver({origin_}).Deliver(support::Context(), dry);
  ASSERT_TRUE(shown) << shown.error().Text();

  // curl is pointed at the test CA so it accepts the loopback certificate, and `--fail` turns any
  // non-2xx status into a failed run.
  testkit::EnvGuard bundle("CURL_CA_BUNDLE", ca_.RootFile());
  testkit::RunTool("", "sh", {"-c", shown->Instruction + " --silent --show-error --fail"});
  const auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  for (const SeenRequest& s : seen) {
    EXPECT_EQ(s.method, seen[0].method);
    EXPECT_EQ(s.path, seen[0].path);
    EXPECT_EQ(s.body, "msg=it's $(echo no) `x`");
    EXPECT_EQ(s.Get("X-Trace"), "a 'b' $HOME");
  }
}

TEST_F(HTTPContact, FailuresAndTheReplyStatusLine) {
  // The error carries the status line and the body excerpt, with its newline collapsed to a space.
  auto failed = driver({origin_}).Deliver(support::Context(), request(contactFor("/fail")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "http contact: HTTP 503 Service Unavailable: busy now");

  // A reply with no body falls back to its status line as the ID.
  auto empty = driver({origin_}).Deliver(support::Context(), request(contactFor("/empty")));
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(empty->ID, "204 No Content");

  manifest::Contact bad = contactFor("/x");
  bad.URL = origin_ + "/?a={nope}";
  auto r = driver({origin_}).Deliver(support::Context(), request(bad));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "http contact: URL: unsupported placeholder {nope}");
  // Expansion errors surface even in a dry run with no consent.
  bad = contactFor("/x");
  bad.Body = "{who}";
  contact::Request dry = request(bad);
  dry.DryRun = true;
  r = driver({}).Deliver(support::Context(), dry);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "http contact: body: unsupported placeholder {who}");

  // Consent to a free port where nothing listens, so the connection fails. The error begins with
  // the method as "Put".
  auto refused = driver({"https://127.0.0.1:" + std::to_string(testkit::FreePort())});
  manifest::Contact down = contactFor("/x");
  down.URL = refused.Consent->AllowHTTP[0] + "/";
  r = refused.Deliver(support::Context(), request(down));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("http contact: Put ")) << r.error().Text();
}

// Neither redirect is followed: each is reported with its status line, and `other_` receives
// nothing, even for POST.
TEST_F(HTTPContact, RedirectsLeaveNotTheConsentedOrigin) {
  auto r = driver({origin_}).Deliver(support::Context(), request(contactFor("/away")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "http contact: HTTP 307 Temporary Redirect");
  manifest::Contact post = contactFor("/found");
  post.Method = "POST";
  r = driver({origin_}).Deliver(support::Context(), request(post));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "http contact: HTTP 302 Found");
  EXPECT_TRUE(other_.Requests().empty());
}

TEST_F(HTTPContact, HeaderInjectionNeverReachesTheWire) {
  manifest::Contact c = contactFor("/x");
  c.Headers = {{"X-Note", "a\r\nX-Evil: 1"}};
  auto r = driver({origin_}).Deliver(support::Context(), request(c));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("http contact: Put ")) << r.error().Text();
  EXPECT_TRUE(r.error().Text().ends_with("invalid header field value for \"X-Note\"")) << r.error().Text();
  c.Headers = {{"X-Bad\nName", "v"}};
  r = driver({origin_}).Deliver(support::Context(), request(c));
  ASSERT_FALSE(r);
  EXPECT_TRUE(server_.Requests().empty());

  // A dry run is never sent, so its curl line shows the raw value.
  c.Headers = {{"X-Note", "a\r\nX-Evil: 1"}};
  contact::Request dry = request(c);
  dry.DryRun = true;
  auto shown = driver({}).Deliver(support::Context(), dry);
  ASSERT_TRUE(shown) << shown.error().Text();
  EXPECT_NE(shown->Instruction.find(" -H 'X-Note: a\r\nX-Evil: 1' "), std::string::npos) << shown->Instruction;
}

// Programs in a temporary folder on PATH.
class ExecContact : public ::testing::Test {
 protected:
  // `echoargs` prints each argument in brackets, then " in=" and its standard input. `fails`
  // writes a line with an escape byte to standard error and exits 3. `quiet` reads its input and
  // prints nothing.
  void SetUp() override {
    dir_.Write("echoargs", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\nprintf ' in='\ncat\n", true);
    dir_.Write("fails", "#!/bin/sh\nprintf 'bad\\033[2J thing\\n  happened\\n' >&2\nexit 3\n", true);
    dir_.Write("quiet", "#!/bin/sh\ncat > /dev/null\n", true);
  }

  Driver driver(std::vector<std::string> allowed) {
    Driver d;
    d.ContactKind = "exec";
    d.Consent = consent({}, std::move(allowed));
    return d;
  }

  // The first word becomes `Command` and the rest `Args`.
  static manifest::Contact command(std::vector<std::string> words, std::string stdinText = "") {
    manifest::Contact c;
    c.Kind = "exec";
    c.Command = {words.front()};
    c.Args.assign(words.begin() + 1, words.end());
    c.Stdin = std::move(stdinText);
    return c;
  }

  TempDir dir_{"modpact-exec-"};
  // The lookup can find only the scripts here and the system folders.
  testkit::EnvGuard path_{"PATH", dir_.path() + ":/usr/bin:/bin"};
};

TEST_F(ExecContact, RunsAllowedProgramsWithTheirWordsAndInput) {
  // `{module}` expands inside an argument. With no declared stdin, the message is written to the
  // program's input.
  auto r = driver({"echoargs"}).Deliver(support::Context(), request(command({"echoargs", "{module}", "a b"}), "msg\n"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "[acme][a b] in=msg");
  EXPECT_EQ(r->State, "sent");
  EXPECT_EQ(r->Driver, "exec:echoargs");

  // A declared stdin replaces the message: "{intent}" gives "in=question", and "Hi there" is not
  // sent.
  r = driver({"echoargs"}).Deliver(support::Context(), request(command({"echoargs"}, "{intent}")));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "in=question");

  // Newline and tab in the output collapse to single spaces in the ID.
  r = driver({"cat"}).Deliver(support::Context(), request(command({"cat"}), "line one\nline\ttwo"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "line one line two");

  // With empty output, the ID falls back to the program name.
  r = driver({"quiet"}).Deliver(support::Context(), request(command({"quiet"})));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "quiet");
}

TEST_F(ExecContact, TheArgvLineNamesTheWordsTheProgramReceives) {
  // The arguments include the origin, embedded quotes and an empty word, while stdin may use
  // `{message}`. The dry run's ID is the program name.
  const manifest::Contact c = command({"echoargs", "{origin}", "it's \"q\"", ""}, "{message} for {module}");
  contact::Request dry = request(c);
  dry.DryRun = true;
  auto shown = driver({"echoargs"}).Deliver(support::Context(), dry);
  ASSERT_TRUE(shown) << shown.error().Text();
  EXPECT_EQ(shown->Instruction,
            "argv \"echoargs\" \"https://git.example/acme/lib\" \"it's \\\"q\\\"\" \"\" with stdin \"Hi there for acme\"");
  EXPECT_EQ(shown->ID, "echoargs");
  EXPECT_EQ(shown->Kind, "exec");
  auto ran = driver({"echoargs"}).Deliver(support::Context(), request(c));
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_EQ(ran->ID, "[https://git.example/acme/lib][it's \"q\"][] in=Hi there for acme");

  // A program missing from the allow list yields the same argv line as a dry run.
  auto unlisted = driver({"echo"}).Deliver(support::Context(), request(c));
  ASSERT_TRUE(unlisted) << unlisted.error().Text();
  EXPECT_EQ(unlisted->Instruction, shown->Instruction);
}

TEST_F(ExecContact, Failures) {
  struct Case {
    Driver driver;
    manifest::Contact contact;
    bool dryRun;
    std::string want;
  } cases[] = {
      {driver({"fails"}), command({"fails"}), false, "exec contact: exit status 3: bad [2J thing happened"},
      {driver({"absent-tool"}), command({"absent-tool"}), false,
       "exec contact: absent-tool is allowed but not found on PATH"},
      {driver({"echoargs"}), command({"echoargs", "{message}"}), true,
       "exec contact: argv: unsupported placeholder {message}"},
      {driver({"echoargs"}), command({"echoargs"}, "{nope}"), true, "exec contact: stdin: unsupported placeholder {nope}"},
      {driver({"echoargs"}), manifest::Contact{}, false, "exec contact: command is empty"},
  };
  for (Case& c : cases) {
    contact::Request req = request(c.contact);
    req.DryRun = c.dryRun;
    auto r = c.driver.Deliver(support::Context(), req);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
  }

  // With `MCP` set, an allowed command is still refused.
  Driver mcp = driver({"echoargs"});
  mcp.MCP = true;
  auto r = mcp.Deliver(support::Context(), request(command({"echoargs"})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "exec contact: refused through MCP; run modpact contact from an approved CLI session");
}

// `PATH` holds "." and the folder holds `planted`, yet the relative entry does not resolve, so the
// lookup reports it not found.
TEST_F(ExecContact, AProgramInTheWorkingFolderIsNotFound) {
  TempDir work{"modpact-exec-cwd-"};
  work.Write("planted", "#!/bin/sh\necho ran\n", true);
  testkit::CwdGuard cwd(work.path());
  testkit::EnvGuard path("PATH", ".:/usr/bin:/bin");
  auto r = driver({"planted"}).Deliver(support::Context(), request(command({"planted"})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "exec contact: planted is allowed but not found on PATH");
}

}  // namespace
}  // namespace modpact::declared
