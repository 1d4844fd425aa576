// modpact contact through the consumer's own tools and servers, the real
// ones: e-mail submitted over SMTPS to an aiosmtpd server, e-mail handed to
// msmtp as sendmail, and an issue created by the GitHub CLI against a
// loopback forge. A test whose tool is not installed skips (scripts/setup
// installs them all).
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/support/json/json.h"
#include "internal/support/proc/proc.h"
#include "internal/testing/http.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using namespace std::chrono_literals;
using testkit::WriteFile;
namespace json = support::json;

// Every variable that could give a driver a credential, another server or
// a way out; the harness inherits the environment of whoever runs the suite.
const std::vector<std::string> kToolCleanEnv = {
    "GH_TOKEN=",      "GITHUB_TOKEN=",   "GH_ENTERPRISE_TOKEN=", "GITHUB_ENTERPRISE_TOKEN=", "GITHUB_API_URL=",
    "GH_HOST=",       "GITLAB_TOKEN=",   "GLAB_TOKEN=",          "GITEA_TOKEN=",             "FORGEJO_TOKEN=",
    "MODPACT_SMTP_URL=", "MODPACT_SMTP_PASSWORD=", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "XDG_DATA_HOME=",
    "XDG_CACHE_HOME=", "http_proxy=",    "https_proxy=",         "HTTP_PROXY=",              "HTTPS_PROXY=",
    "ALL_PROXY=",     "all_proxy=",      "NO_PROXY=",            "no_proxy=",
};

RunOptions toolClean(const std::vector<std::string>& extra) {
  RunOptions opts;
  opts.env = kToolCleanEnv;
  opts.env.insert(opts.env.end(), extra.begin(), extra.end());
  return opts;
}

const std::string kPython = "/usr/bin/python3";

bool pythonHas(const std::string& module) {
  support::proc::Command cmd;
  cmd.program = kPython;
  cmd.args = {"-c", "import " + module};
  return !support::proc::RunCapture(support::Context(), cmd).error;
}

// The aiosmtpd server of fixtures/smtpd on a free port of 127.0.0.1, over
// implicit TLS with the authority's certificate and AUTH PLAIN for one user
// when a TestCA is given, else plain and without AUTH; it runs until the
// object goes. Records() is what it accepted, as the script writes it.
class Smtpd {
 public:
  static bool Installed() { return pythonHas("aiosmtpd"); }

  Smtpd(const testkit::TestCA* ca, const std::vector<std::string>& refusals = {}) {
    support::proc::Command cmd;
    cmd.program = kPython;
    cmd.args = {std::string(MODPACT_FIXTURES) + "/smtpd/server.py", "--port-file", dir_ / "port", "--record",
                dir_ / "record"};
    if (ca != nullptr) {
      cmd.args.insert(cmd.args.end(), {"--cert", ca->CertFile(), "--key", ca->KeyFile(), "--user", kUser,
                                       "--password", kPassword});
    }
    for (const std::string& r : refusals) cmd.args.insert(cmd.args.end(), {"--refuse", r});
    auto started = support::proc::Start(support::Context(), cmd);
    if (!started) {
      ADD_FAILURE() << "the SMTP server did not start: " << started.error().Text();
      return;
    }
    process_.emplace(std::move(*started));
    for (int i = 0; i < 200 && !testkit::Exists(dir_ / "port"); ++i) std::this_thread::sleep_for(100ms);
    if (!testkit::Exists(dir_ / "port")) {
      ADD_FAILURE() << "the SMTP server did not start listening within 20 seconds";
      return;
    }
    port_ = std::stoi(testkit::ReadFile(dir_ / "port"));
  }

  static constexpr const char* kUser = "me@example.org";
  static constexpr const char* kPassword = "s3cret";

  int Port() const { return port_; }
  // The URL of the consumer's settings, with the user percent-encoded.
  std::string URL(const std::string& host = "127.0.0.1") const {
    return fmt::format("smtps://me%40example.org@{}:{}", host, port_);
  }

  std::vector<json::Value> Records() const {
    std::vector<json::Value> out;
    if (!testkit::Exists(dir_ / "record")) return out;
    const std::string text = testkit::ReadFile(dir_ / "record");
    for (size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) {
      auto v = json::Parse(std::string_view(text).substr(at, lf - at));
      EXPECT_TRUE(v.has_value()) << text;
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }
  // The accepted messages alone.
  std::vector<json::Value> Messages() const {
    std::vector<json::Value> out;
    for (auto& r : Records()) {
      if (r["event"] == "message") out.push_back(r);
    }
    return out;
  }
  // How many sessions the client ended with QUIT.
  int Quits() const {
    int n = 0;
    for (auto& r : Records()) n += r["event"] == "quit" ? 1 : 0;
    return n;
  }

 private:
  testkit::TempDir dir_{"modpact-smtpd-"};
  std::optional<support::proc::Process> process_;
  int port_ = 0;
};

void cacheManifest(const Sandbox& sb, const std::string& id, const std::string& yaml) {
  WriteFile(sb.Dir() + "/.modpact/cache/" + id + "/pactmodule.yml", yaml);
  WriteFile(sb.Dir() + "/.modpact/cache/" + id + "/meta.yml",
            "commit: 0123456789abcdef0123456789abcdef01234567\nmethod: archive\n");
}

// The consumer, allowing the origins, and lib with one owner's contacts.
void setUpTools(const Sandbox& sb, const std::string& allowHTTP, const std::string& contacts) {
  WriteFile(sb.Dir() + "/pactmodule.yml",
            "schema: 1\nmodule:\n  id: app\n  repository: https://github.com/acme/app\n"
            "settings:\n  contact:\n    allow-http: [" + allowHTTP + "]\n"
            "dependencies:\n  - {id: lib, git: \"https://github.com/acme/lib.git\"}\n");
  cacheManifest(sb, "lib",
                "schema: 1\nmodule:\n  id: lib\n  repository: https://github.com/acme/lib\n"
                "agents:\n  - name: lib-owner\n    role: owner\n    contacts:\n" + contacts);
}

// A folder for the search path that holds only the named system programs.
std::string searchPath(const Sandbox& sb, const std::vector<std::pair<std::string, std::string>>& links) {
  const std::string bin = sb.Dir() + "/bin";
  std::filesystem::create_directories(bin);
  for (const auto& [name, target] : links) {
    std::filesystem::remove(bin + "/" + name);
    std::filesystem::create_symlink(target, bin + "/" + name);
  }
  return "PATH=" + bin;
}

const std::string kEmailContact =
    "      - {intents: [\"*\"], kind: email, address: \"Lib Owner <lib@example.com>\", subject-prefix: \"[lib]\"}\n";

// The message of the mail tests: a heading, a line that is a lone dot (the
// end of the data, unless it is stuffed), a line that begins with a dot, a
// line ended CRLF already and some UTF-8.
const std::string kMessage = "## Parser crash\n\nIt fails on {}.\n.\n.hidden line\r\nGrüße\n";
const std::string kMail =
    "To: lib@example.com\r\nSubject: [lib] Parser crash\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "## Parser crash\r\n\r\nIt fails on {}.\r\n.\r\n.hidden line\r\nGrüße\r\n";

// The consumer with lib's e-mail contact and the message of the mail
// tests, and a certificate authority for the server.
class ContactToolsSMTPS : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Smtpd::Installed()) FAIL() << "python3-aiosmtpd is not installed (scripts/setup installs it)";
    setUpTools(sb_, "", kEmailContact);
    WriteFile(sb_.Dir() + "/request.md", kMessage);
  }
  Sandbox sb_;
  testkit::TestCA ca_;
};

TEST_F(ContactToolsSMTPS, SubmitsToARealServer) {
  Smtpd server(&ca_);
  ASSERT_NE(server.Port(), 0);
  const auto env = toolClean({searchPath(sb_, {}), "SSL_CERT_FILE=" + ca_.RootFile(), "MODPACT_SMTP_URL=" + server.URL(),
                          std::string("MODPACT_SMTP_PASSWORD=") + Smtpd::kPassword});

  Result r = sb_.Run({"contact", "lib", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "agent=\"lib-owner\" kind=email id=\"lib@example.com\" state=sent driver=smtp\n");
  EXPECT_EQ(r.err, "");
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["login"], Smtpd::kUser);
  EXPECT_EQ(messages[0]["from"], Smtpd::kUser);
  EXPECT_EQ(messages[0]["to"], json::Value({"lib@example.com"}));
  EXPECT_EQ(messages[0]["options"], json::Value({"BODY=8BITMIME", "SMTPUTF8"}));
  EXPECT_EQ(messages[0]["data"].get<std::string>(), kMail);
  EXPECT_EQ(server.Quits(), 1);
}

// Each step the server refuses ends the command with its own message and
// exit 1, and the session still ends with QUIT; nothing is retried.
TEST_F(ContactToolsSMTPS, EachRefusedStepHasItsMessage) {
  struct Case {
    std::vector<std::string> refusals;
    std::string password;
    std::string err;
  };
  const std::string via = "contact: lib-owner via email: email: ";
  const Case cases[] = {
      {{}, "wrong", via + "SMTP auth: 535 5.7.8 Authentication credentials invalid\n"},
      {{"AUTH=454 4.7.0 Temporary authentication failure"}, Smtpd::kPassword,
       via + "SMTP auth: 454 4.7.0 Temporary authentication failure\n"},
      {{"MAIL=550 5.7.1 Sender rejected"}, Smtpd::kPassword, via + "SMTP sender: 550 5.7.1 Sender rejected\n"},
      {{"RCPT=550 5.1.1 No such user"}, Smtpd::kPassword, via + "SMTP recipient: 550 5.1.1 No such user\n"},
      {{"DATA=554 5.3.4 Not now"}, Smtpd::kPassword, via + "SMTP data: 554 5.3.4 Not now\n"},
      {{"BODY=552 5.3.4 Message too big"}, Smtpd::kPassword, via + "SMTP body: 552 5.3.4 Message too big\n"},
  };
  for (const auto& c : cases) {
    Smtpd server(&ca_, c.refusals);
    ASSERT_NE(server.Port(), 0);
    Result r = sb_.Run({"contact", "lib", "--message", "request.md"},
                      toolClean({searchPath(sb_, {}), "SSL_CERT_FILE=" + ca_.RootFile(), "MODPACT_SMTP_URL=" + server.URL(),
                             "MODPACT_SMTP_PASSWORD=" + c.password}));
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(server.Messages().empty()) << c.err;
    EXPECT_EQ(server.Quits(), 1) << c.err;
  }
}

// The certificate must be for the host of the URL and from a trusted root.
TEST_F(ContactToolsSMTPS, ConnectChecksTheCertificate) {
  Smtpd server(&ca_);
  ASSERT_NE(server.Port(), 0);
  struct Case {
    std::string name;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      // The server's certificate names 127.0.0.1 only.
      {"another name", {"SSL_CERT_FILE=" + ca_.RootFile(), "MODPACT_SMTP_URL=" + server.URL("localhost")}},
      {"an unknown root", {"MODPACT_SMTP_URL=" + server.URL()}},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env.push_back(searchPath(sb_, {}));
    env.push_back(std::string("MODPACT_SMTP_PASSWORD=") + Smtpd::kPassword);
    Result r = sb_.Run({"contact", "lib", "--message", "request.md"}, toolClean(env));
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_TRUE(r.err.starts_with("contact: lib-owner via email: email: SMTP connect: ")) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("certificate"), std::string::npos) << c.name << ": " << r.err;
  }
  EXPECT_TRUE(server.Records().empty());
}

// msmtp as the consumer's sendmail, reading the recipients from the
// headers (-t) and handing the message to a plain SMTP server: it must see
// the one recipient of the record and the subject on one line, whatever
// control characters the dependency's texts carry.
TEST(ContactToolsSendmail, MsmtpDeliversToTheOneRecipient) {
  if (!Smtpd::Installed()) FAIL() << "python3-aiosmtpd is not installed (scripts/setup installs it)";
  if (!testkit::Exists("/usr/bin/msmtp")) FAIL() << "msmtp is not installed (scripts/setup installs it)";
  Smtpd server(nullptr);
  ASSERT_NE(server.Port(), 0);
  Sandbox sb;
  setUpTools(sb, "",
        "      - {intents: [\"*\"], kind: email, address: \"Lib Owner <lib@example.com>\", "
        "subject-prefix: \"[lib]\\nBcc: prefix@evil.example\"}\n");
  WriteFile(sb.Home() + "/.msmtprc",
            fmt::format("account default\nhost 127.0.0.1\nport {}\nfrom app@example.org\nauth off\ntls off\n",
                        server.Port()));
  ASSERT_EQ(chmod((sb.Home() + "/.msmtprc").c_str(), 0600), 0);
  // A carriage return inside the first line reaches the subject through the
  // title; a reader of -t would take what follows for a header of its own.
  WriteFile(sb.Dir() + "/request.md", "Parser crash\rBcc: title@evil.example\n\nIt fails.\n");
  const auto env = toolClean({searchPath(sb, {{"sendmail", "/usr/bin/msmtp"}})});

  Result r = sb.Run({"contact", "lib", "--list-drivers"}, env);
  EXPECT_EQ(r.out, "kind=email driver=sendmail reason=\"sendmail found on consumer PATH\"\n");
  r = sb.Run({"contact", "lib", "--message", "request.md"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "agent=\"lib-owner\" kind=email id=\"lib@example.com\" state=sent driver=sendmail\n");
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["from"], "app@example.org");
  EXPECT_EQ(messages[0]["to"], json::Value({"lib@example.com"}));
  const std::string data = messages[0]["data"].get<std::string>();
  EXPECT_NE(data.find("To: lib@example.com\r\nSubject: [lib]Bcc: prefix@evil.example Parser crashBcc: "
                      "title@evil.example\r\nMIME-Version: 1.0\r\n"),
            std::string::npos)
      << data;
  EXPECT_TRUE(data.ends_with("\r\n\r\nParser crash\rBcc: title@evil.example\r\n\r\nIt fails.\r\n")) << data;
}

// A sendmail that fails: its diagnostics on the command's error, exit 1.
TEST(ContactToolsSendmail, MsmtpFailureIsReported) {
  if (!testkit::Exists("/usr/bin/msmtp")) FAIL() << "msmtp is not installed (scripts/setup installs it)";
  Sandbox sb;
  setUpTools(sb, "", kEmailContact);
  WriteFile(sb.Home() + "/.msmtprc",
            fmt::format("account default\nhost 127.0.0.1\nport {}\nfrom app@example.org\nauth off\ntls off\n",
                        testkit::FreePort()));
  ASSERT_EQ(chmod((sb.Home() + "/.msmtprc").c_str(), 0600), 0);
  WriteFile(sb.Dir() + "/request.md", "Parser crash\n");
  Result r = sb.Run({"contact", "lib", "--message", "request.md"},
                    toolClean({searchPath(sb, {{"sendmail", "/usr/bin/msmtp"}})}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("contact: lib-owner via email: email: sendmail: exit status ")) << r.err;
  EXPECT_NE(r.err.find("cannot connect to 127.0.0.1"), std::string::npos) << r.err;
}

// A fake GitHub on loopback HTTPS that answers the GraphQL requests of gh's
// issue creation: the repository, the ids of its labels, the mutation.
class FakeForge {
 public:
  explicit FakeForge(const testkit::TestCA& ca) : server_(ca) {
    server_.Server().Post("/api/graphql", [this](const httplib::Request& req, httplib::Response& w) {
      server_.Record(req);
      // The repository is private: a request without the host's token is
      // refused, as the forge does.
      if (req.get_header_value("Authorization") != "token " + std::string(kToken)) {
        w.status = 401;
        w.set_content(R"({"message":"Bad credentials"})", "application/json");
        return;
      }
      auto q = json::Parse(req.body);
      const std::string query = q && q->contains("query") ? (*q)["query"].get<std::string>() : "";
      json::Value reply;
      if (query.find("query RepositoryInfo") != std::string::npos) {
        reply = json::Parse(R"({"data":{"repository":{"id":"R_1","name":"name","owner":{"login":"owner"},
          "hasIssuesEnabled":true,"viewerPermission":"WRITE","defaultBranchRef":{"name":"main"}}}})")
                    .value();
      } else if (query.find("query RepositoryResolveMetadataIDs") != std::string::npos) {
        reply = json::Parse(R"({"data":{"repository":{"l000":{"id":"LA_7","name":"bug"}}}})").value();
      } else if (query.find("mutation IssueCreate") != std::string::npos) {
        reply = json::Value{{"data", {{"createIssue", {{"issue", {{"id", "I_9"}, {"url", IssueURL()}}}}}}}};
      } else {
        w.status = 400;
        return;
      }
      w.set_content(reply.dump(), "application/json");
    });
    server_.Server().Post(".*", [this](const httplib::Request& req, httplib::Response& w) {
      server_.Record(req);
      w.status = 404;
    });
    server_.Server().Get(".*", [this](const httplib::Request& req, httplib::Response& w) {
      server_.Record(req);
      w.status = 404;
    });
    server_.Start();
  }
  static constexpr const char* kToken = "enterprise-token";
  testkit::HttpServer& Server() { return server_; }
  std::string IssueURL() const { return "https://" + server_.HostPort() + "/owner/name/issues/12"; }

 private:
  testkit::HttpServer server_;
};

TEST(ContactToolsGH, CreatesTheIssueThroughARealGH) {
  if (!testkit::Exists("/usr/bin/gh")) FAIL() << "gh is not installed (scripts/setup installs it)";
  testkit::TestCA ca;
  FakeForge forge(ca);
  const std::string host = forge.Server().HostPort();
  Sandbox sb;
  setUpTools(sb, "\"https://" + host + "\"",
        "      - {intents: [\"*\"], kind: github-issue, repo: owner/name, server: \"" + host + "\", labels: [bug]}\n");
  // The body goes to gh untrimmed, blank lines, markup and all.
  const std::string message = "\n## Parser <crash> & \"quotes\"\n\n  indented\ttab\nGrüße\n\n";
  WriteFile(sb.Dir() + "/request.md", message);
  const std::vector<std::string> ghEnv = {
      searchPath(sb, {{"gh", "/usr/bin/gh"}}), "SSL_CERT_FILE=" + ca.RootFile(), "GH_PROMPT_DISABLED=1",
      "GH_NO_UPDATE_NOTIFIER=1", "GH_CONFIG_DIR=" + sb.Home() + "/gh-config"};
  auto withToken = ghEnv;
  withToken.push_back(std::string("GH_ENTERPRISE_TOKEN=") + FakeForge::kToken);

  Result r = sb.Run({"contact", "lib", "--list-drivers"}, toolClean(withToken));
  EXPECT_EQ(r.out, "kind=github-issue driver=gh reason=\"GitHub CLI found on PATH\"\n");

  r = sb.Run({"contact", "lib", "--message", "request.md"}, toolClean(withToken));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("agent=\"lib-owner\" kind=github-issue id=\"{0}\" state=created driver=gh url=\"{0}\"\n",
                               forge.IssueURL()));
  const auto seen = forge.Server().Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.path, "/api/graphql");
    EXPECT_EQ(s.Get("Authorization"), "token enterprise-token");
  }
  const json::Value create = json::Parse(seen[2].body).value();
  const json::Value input = create["variables"]["input"];
  EXPECT_EQ(input["body"].get<std::string>(), message);
  EXPECT_EQ(input["title"], "Parser <crash> & \"quotes\"");
  EXPECT_EQ(input["labelIds"], json::Value({"LA_7"}));
  EXPECT_EQ(input["repositoryId"], "R_1");

  // Without the host's token gh fails, with its own advice when it has no
  // token at all, and with the forge's refusal when it has only the token
  // of the public host (which it keeps to itself). The REST way is not
  // tried after it, even with a token for it and an API address that leads
  // to the same server.
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string err;
  };
  const Case cases[] = {
      {"no token", {}, "contact: lib-owner via github-issue: github-issue: gh: exit status 4: "},
      {"the public host's token",
       {"GH_TOKEN=rest-token", "GITHUB_API_URL=" + forge.Server().URL("/api/v3")},
       "contact: lib-owner via github-issue: github-issue: gh: exit status 1: "},
  };
  for (const auto& c : cases) {
    auto env = ghEnv;
    env.insert(env.end(), c.env.begin(), c.env.end());
    r = sb.Run({"contact", "lib", "--message", "request.md"}, toolClean(env));
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
  }
  const auto after = forge.Server().Requests();
  for (size_t i = seen.size(); i < after.size(); ++i) {
    EXPECT_EQ(after[i].path, "/api/graphql");
    EXPECT_FALSE(after[i].Has("Authorization")) << after[i].Get("Authorization");
  }
}

}  // namespace
}  // namespace modpact::e2e
