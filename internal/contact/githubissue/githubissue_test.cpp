/*
 * Tests the GitHub issue driver's tool, REST and instruction ways. Fixture swaps in a fake gh
 * shell script that records its arguments and stdin. RestFixture adds a loopback HTTP server and
 * points GITHUB_API_URL at it. One test builds its own TLS server under a test CA to act as a
 * trusted self-hosted forge. The cases cover dry runs, exact gh arguments for each server shape,
 * and repo shapes refused before any process or request. They also cover tool failures that do not
 * fall back to REST, untrusted servers, request body and headers, and reply parsing.
 */
#include "internal/contact/githubissue/githubissue.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "internal/testing/http.h"
#include "internal/contact/forge/testing.h"
#include "internal/testing/testing.h"

namespace modpact::githubissue {
namespace {

using testkit::ReadFile;

// A driver whose environment is the map and whose search path is the
// folder alone.
struct Fixture : forge::forgetest::DriverHooks {
  Driver driver;
  // Install runs before any test edits env or TrustedOrigins, so those edits reach the driver.
  Fixture() { Install(driver); }
  // A gh that records its words (one a line) and its input, and prints out.
  void FakeGH(const std::string& out, int code = 0) {
    // The script prints out with printf '%s', adding no newline, then writes a tab-containing line
    // to stderr and exits with code. out sits inside single quotes, so it must not contain a
    // quote.
    tmp.Write("gh",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (tmp / "args") + "\"\ncat > \"" +
                  (tmp / "stdin") + "\"\nprintf '%s' '" + out + "'\necho 'gh: no credentials\tfor host' >&2\nexit " +
                  std::to_string(code) + "\n",
              true);
  }
  support::Result<contact::Record> Deliver(const manifest::Contact& c, const std::string& message, bool dry = false) {
    contact::Request req;
    req.Agent = "owner";
    req.Contact = c;
    req.Message = message;
    req.DryRun = dry;
    return driver.Deliver(support::Context(), req);
  }
};

manifest::Contact issueContact(std::string repo, std::string server = "", std::vector<std::string> labels = {}) {
  manifest::Contact c;
  c.Kind = "github-issue";
  c.Repo = std::move(repo);
  c.Server = std::move(server);
  c.Labels = std::move(labels);
  return c;
}

TEST(GitHubIssue, DryRunIsTheInstructionEvenWithToolAndToken) {
  Fixture f;
  f.FakeGH("https://github.com/o/n/issues/1\n");
  f.env["GH_TOKEN"] = "t";
  auto r = f.Deliver(issueContact("o/n"), "Hi", true);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->State, "instruction");
  EXPECT_FALSE(testkit::Exists(f.tmp / "args"));
}

TEST(GitHubIssue, ToolGetsTheWordsAndTheMessageExactly) {
  struct Case {
    std::string server, repoArg;
  } cases[] = {{"", "o/n"}, {"github.com", "o/n"}, {"https://ghe.example:8443", "ghe.example:8443/o/n"},
               {"http://ghe.example", "ghe.example/o/n"}};
  // Each case gets a fresh fixture, so an args file left by one case cannot satisfy the next.
  for (const Case& tc : cases) {
    Fixture f;
    f.driver.TrustedOrigins = {"https://ghe.example:8443", "https://ghe.example"};
    // The leading spaces and the trailing newline must be trimmed from the id and url checked
    // below.
    f.FakeGH("  https://x/o/n/issues/7\n");
    auto r = f.Deliver(issueContact("o/n", tc.server, {"bug", "help wanted"}), "# Broken\n\nDetails\n");
    ASSERT_TRUE(r) << r.error().Text();
    // The whole message, heading included, reaches gh's stdin. The title is just "Broken", and
    // "help wanted" stays a single argument.
    EXPECT_EQ(ReadFile(f.tmp / "args"), "issue\ncreate\n--repo\n" + tc.repoArg +
                                            "\n--title\nBroken\n--body-file\n-\n--label\nbug\n--label\nhelp wanted\n");
    EXPECT_EQ(ReadFile(f.tmp / "stdin"), "# Broken\n\nDetails\n");
    EXPECT_EQ(r->String(),
              "agent=\"owner\" kind=github-issue id=\"https://x/o/n/issues/7\" state=created driver=gh "
              "url=\"https://x/o/n/issues/7\"");
  }
}

TEST(GitHubIssue, ToolNeverSeesARepoOfAnotherShape) {
  // gh reads host/owner/name as a repository on that host: the dependency
  // would choose where the consumer's message and gh's credentials go.
  Fixture f;
  f.FakeGH("https://github.com/o/n/issues/1\n");
  // Three parts, one part, dot segments, an empty segment and an empty repo all fail at the
  // owner/name check. None of them creates args.
  for (const std::string repo : {"attacker.example/o/r", "o", "../n", "o/..", "o//n", ""}) {
    auto r = f.Deliver(issueContact(repo), "Hi");
    ASSERT_FALSE(r) << repo;
    EXPECT_EQ(r.error().Text(), "github-issue: repo must be owner/name");
    EXPECT_FALSE(testkit::Exists(f.tmp / "args")) << repo;
  }
  // Surrounding slashes aside, the owner and name go as they are.
  auto r = f.Deliver(issueContact("/o/n/"), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(ReadFile(f.tmp / "args").starts_with("issue\ncreate\n--repo\no/n\n"));
}

TEST(GitHubIssue, ToolFailuresAreNotFollowedByREST) {
  Fixture f;
  f.env["GH_TOKEN"] = "t";
  // The token and API URL would allow REST. The expected error is gh's, which proves no REST
  // attempt follows a gh failure.
  f.env["GITHUB_API_URL"] = "http://127.0.0.1:1";
  f.FakeGH("", 4);
  auto r = f.Deliver(issueContact("o/n"), "Hi");
  ASSERT_FALSE(r);
  // The tab in gh's stderr shows up as a space in the error text.
  EXPECT_EQ(r.error().Text(), "github-issue: gh: exit status 4: gh: no credentials for host");

  // Output of whitespace only counts as no URL.
  f.FakeGH("  \n");
  r = f.Deliver(issueContact("o/n"), "Hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "github-issue: gh returned no issue URL");
}

TEST(GitHubIssue, UntrustedServerGetsNoToolAndNoToken) {
  Fixture f;
  // evil.example is not trusted, so gh is never run. The ID is a new-issue link on that host,
  // built from repo and message.
  f.FakeGH("https://evil.example/o/n/issues/1");
  auto r = f.Deliver(issueContact("o/n", "evil.example"), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(testkit::Exists(f.tmp / "args"));
  EXPECT_EQ(r->State, "instruction");
  EXPECT_EQ(r->Note, "https://evil.example is not in settings.contact.allow-http");
  EXPECT_TRUE(r->ID.starts_with("https://evil.example/o/n/issues/new?")) << r->ID;

  // With gh gone and a token set, the REST way is taken. Every written form of the untrusted host
  // still yields the instruction and a note.
  std::remove((f.tmp / "gh").c_str());
  f.env["GH_TOKEN"] = "t";
  for (const std::string server : {"evil.example", "https://evil.example/", "user@evil.example"}) {
    r = f.Deliver(issueContact("o/n", server), "Hi");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->State, "instruction") << server;
    EXPECT_FALSE(r->Note.empty()) << server;
  }
}

TEST(GitHubIssue, NoToolNoTokenIsTheInstruction) {
  Fixture f;
  // No gh script exists and GH_TOKEN is empty, so the result is the instruction. The link carries
  // the message as both body and title.
  f.env["GH_TOKEN"] = "";
  auto r = f.Deliver(issueContact("o/n"), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->String(),
            "agent=\"owner\" kind=github-issue id=\"https://github.com/o/n/issues/new?body=Hi&title=Hi\" "
            "state=instruction instruction=\"create an issue using https://github.com/o/n/issues/new?body=Hi&title=Hi\" "
            "driver=instruction");
}

// The REST way against a loopback forge named through GITHUB_API_URL.
struct RestFixture : Fixture {
  testkit::HttpServer srv;
  int status = 201;
  std::string reply = R"({"html_url":"https://github.example/o/n/issues/3","number":3})";
  std::string contentType = "application/json";
  // GITHUB_API_URL ends in a slash, so the test also checks that the slash is dropped before
  // "/repos/...". The handler answers with the current status, reply and contentType fields, which
  // each test may change before Deliver.
  explicit RestFixture(std::string prefix = "/api") {
    srv.Server().Post(prefix + "/repos/o/n/issues", [this](const httplib::Request& req, httplib::Response& res) {
      srv.Record(req);
      res.status = status;
      res.set_content(reply, contentType);
    });
    srv.Start();
    env["GITHUB_API_URL"] = srv.URL(prefix + "/");
    driver.Client = std::make_shared<support::http::Client>();
  }
};

TEST(GitHubIssue, RESTSendsTheBodyAndHeaders) {
  RestFixture f;
  f.env["GH_TOKEN"] = "";
  f.env["GITHUB_TOKEN"] = "sekrit";
  auto r = f.Deliver(issueContact("o/n", "", {"a<b"}), "# Title & more\nline\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "https://github.example/o/n/issues/3");
  EXPECT_EQ(r->URL, r->ID);
  EXPECT_EQ(r->Driver, "github-rest");
  auto seen = f.srv.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body,
            R"({"body":"# Title \u0026 more\nline","labels":["a\u003cb"],"title":"Title \u0026 more"})");
  // GitHub's REST way sends the token with the Bearer scheme.
  EXPECT_EQ(seen[0].Get("Authorization"), "Bearer sekrit");
  EXPECT_EQ(seen[0].Get("Accept"), "application/vnd.github+json");
  EXPECT_EQ(seen[0].Get("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Get("X-GitHub-Api-Version"), "2022-11-28");
}

TEST(GitHubIssue, RESTReplies) {
  struct Case {
    int status;
    std::string reply, contentType, id, url, err;
  } cases[] = {
      {201, R"({"number":42})", "application/json", "o/n#42", "", ""},
      {201, R"({"number":0})", "application/json", "", "", "github-issue: REST returned no issue identifier"},
      {201, "not json", "text/plain", "", "", "github-issue: REST response: "},
      {422, "{\"message\":\n \"Validation Failed\"}", "application/json", "", "",
       "github-issue: REST HTTP 422 Unprocessable Entity: {\"message\": \"Validation Failed\"}"},
      {502, "<html><body>bad</body></html>", "text/html", "", "",
       "github-issue: REST HTTP 502 Bad Gateway (html response, 29 bytes, suppressed)"},
  };
  // Cases in order: number only gives id "o/n#42" and an empty url; number 0 fails; non-JSON fails
  // to parse. A 422 JSON error has its newline folded into the message. A 502 HTML body is
  // suppressed, and only its size is reported.
  for (const Case& tc : cases) {
    RestFixture f;
    f.env["GH_TOKEN"] = "t";
    f.status = tc.status;
    f.reply = tc.reply;
    f.contentType = tc.contentType;
    auto r = f.Deliver(issueContact("o/n"), "Hi");
    if (tc.err.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->ID, tc.id);
      EXPECT_EQ(r->URL, tc.url);
    } else {
      ASSERT_FALSE(r) << tc.reply;
      EXPECT_TRUE(r.error().Text().starts_with(tc.err)) << r.error().Text();
    }
  }
}

TEST(GitHubIssue, RESTRefusesRepositoryPathsThatWalk) {
  RestFixture f;
  f.env["GH_TOKEN"] = "t";
  // Every shape is refused before a request is sent, so the server's log stays empty.
  for (const std::string repo : {"o", "o/n/x", "../n", "o/..", "./n", "o//n", ""}) {
    auto r = f.Deliver(issueContact(repo), "Hi");
    ASSERT_FALSE(r) << repo;
    EXPECT_EQ(r.error().Text(), "github-issue: repo must be owner/name");
  }
  EXPECT_TRUE(f.srv.Requests().empty());
}

TEST(GitHubIssue, SelfHostedOverTLSWhenTrusted) {
  testkit::TestCA ca;
  testkit::HttpServer srv(ca);
  srv.Server().Post("/api/v3/repos/o/n/issues", [&](const httplib::Request& req, httplib::Response& res) {
    srv.Record(req);
    res.status = 201;
    res.set_content(R"({"html_url":"https://h/o/n/issues/1"})", "application/json");
  });
  srv.Start();
  Fixture f;
  f.env["GH_TOKEN"] = "t";
  f.driver.Client = std::make_shared<support::http::Client>(support::http::ClientOptions{.extraRootsPEM = ca.RootPEM()});
  f.driver.TrustedOrigins = {"https://" + srv.HostPort()};
  // A bare host:port server leads to https and /api/v3. That origin is in TrustedOrigins and the
  // client trusts the CA, so the POST arrives.
  auto r = f.Deliver(issueContact("o/n", srv.HostPort()), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Driver, "github-rest");
  ASSERT_EQ(srv.Requests().size(), 1u);
}

}  // namespace
}  // namespace modpact::githubissue
