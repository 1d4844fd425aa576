/*
 * Tests the GitLab issue driver through its two automatic routes: a fake glab script found by the
 * driver, and a TLS test server answering the REST route. Fixture hands its driver to the shared
 * forge test hooks, whose temporary folder and environment map the tests then use. FakeGlab writes
 * a script that records its arguments, standard input and host variables in files beside it. Where
 * an args file was never written, no tool ran. TLSForge serves POSTs and keeps the last request
 * target, and it can redirect, so tests can check paths, headers and where the token goes.
 */
#include "internal/contact/gitlabissue/gitlabissue.h"

#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "internal/testing/http.h"
#include "internal/contact/forge/testing.h"
#include "internal/testing/testing.h"

namespace modpact::gitlabissue {
namespace {

using testkit::ReadFile;

struct Fixture : forge::forgetest::DriverHooks {
  Driver driver;
  Fixture() { Install(driver); }
  // A glab that records its words, input and host variables, and prints out.
  void FakeGlab(const std::string& out, int code = 0) {
    // The output is printed by printf inside single quotes, so callers pass escapes such as "\\n"
    // and must not pass a quote. Standard error always says "glab: 401 Unauthorized", which only
    // shows up in the driver's error when the exit code is non-zero. Both host variables are
    // sorted, so the env file has a fixed order.
    tmp.Write("glab",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (tmp / "args") + "\"\ncat > \"" +
                  (tmp / "stdin") + "\"\nenv | grep -E '^(GITLAB|GLAB)_HOST=' | sort > \"" + (tmp / "env") +
                  "\"\nprintf '" + out + "'\necho 'glab: 401 Unauthorized' >&2\nexit " + std::to_string(code) + "\n",
              true);
  }
  support::Result<contact::Record> Deliver(const manifest::Contact& c, const std::string& message) {
    contact::Request req;
    req.Agent = "owner";
    req.Contact = c;
    req.Message = message;
    return driver.Deliver(support::Context(), req);
  }
};

// An empty server means the public host: with it, glab is handed gitlab.com.
manifest::Contact issueContact(std::string repo, std::string server = "", std::vector<std::string> labels = {}) {
  manifest::Contact c;
  c.Kind = "gitlab-issue";
  c.Repo = std::move(repo);
  c.Server = std::move(server);
  c.Labels = std::move(labels);
  return c;
}

// Each repo is refused before glab starts: a full URL, dot segments, a leading slash, an empty
// segment and the empty string. The missing args file proves the script never ran.
TEST(GitLabIssue, ToolNeverSeesARepoThatIsNoProjectPath) {
  Fixture f;
  f.FakeGlab("https://gitlab.com/g/p/-/issues/5\\n");
  for (const std::string repo : {"https://attacker.example/g/p", "..", "g/../p", "/g/p", "g//p", ""}) {
    auto r = f.Deliver(issueContact(repo), "Hi");
    ASSERT_FALSE(r) << repo;
    EXPECT_EQ(r.error().Text(), "gitlab-issue: repo must be a project path");
    EXPECT_FALSE(testkit::Exists(f.tmp / "args")) << repo;
  }
}

// The inherited GITLAB_HOST is replaced, and both variables reach glab as gitlab.com. The body is
// passed as the --description value with the message trimmed, and standard input stays empty. The
// title is the first line without "# ", so "\n# Crash\nsteps\n" gives "Crash".
TEST(GitLabIssue, ToolGetsTheBodyAsValueAndTheHostReplacesInherited) {
  testkit::EnvGuard inherited("GITLAB_HOST", "inherited.example");
  Fixture f;
  // The URL is followed by a line of blanks, which lastNonEmptyLine skips, so the ID is the URL
  // line.
  f.FakeGlab("Creating issue...\\n\\nhttps://gitlab.com/g/s/p/-/issues/5\\n  \\n");
  auto r = f.Deliver(issueContact("g/s/p", "", {"bug"}), "\n# Crash\nsteps\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "https://gitlab.com/g/s/p/-/issues/5");
  EXPECT_EQ(r->URL, r->ID);
  EXPECT_EQ(r->Driver, "glab");
  EXPECT_EQ(ReadFile(f.tmp / "args"),
            "issue\ncreate\n--repo\ng/s/p\n--title\nCrash\n--description\n# Crash\nsteps\n--label\nbug\n");
  EXPECT_EQ(ReadFile(f.tmp / "stdin"), "");
  EXPECT_EQ(ReadFile(f.tmp / "env"), "GITLAB_HOST=gitlab.com\nGLAB_HOST=gitlab.com\n");
}

// A non-zero exit yields an error holding the exit status and glab's standard error.
TEST(GitLabIssue, ToolOutcomes) {
  Fixture f;
  f.FakeGlab("", 1);
  auto r = f.Deliver(issueContact("g/p"), "Hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "gitlab-issue: glab: exit status 1: glab: 401 Unauthorized");

  // Output of blank lines only leaves no URL to take, which is an error even though glab exited 0.
  f.FakeGlab(" \\n \\n");
  r = f.Deliver(issueContact("g/p"), "Hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "gitlab-issue: glab returned no issue URL");

  // A body of "-" would make glab open an editor.
  std::remove((f.tmp / "args").c_str());
  // Earlier runs left an args file, which is removed above so the check below sees only this run.
  // Trimmed, the body " -\n" is "-", so the driver returns an instruction record and starts no
  // tool.
  r = f.Deliver(issueContact("g/p"), " -\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->State, "instruction");
  EXPECT_FALSE(testkit::Exists(f.tmp / "args"));

  // A self-hosted server the consumer has not listed gets no tool run.
  r = f.Deliver(issueContact("g/p", "gitlab.evil.example"), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  // A bare host is read as https, which is how the note spells the server it refused.
  EXPECT_EQ(r->Note, "https://gitlab.evil.example is not in settings.contact.allow-http");
  EXPECT_FALSE(testkit::Exists(f.tmp / "args"));
}

// Each line is trimmed, and the last one with any text wins; output of white space only gives "".
TEST(GitLabIssue, LastNonEmptyLine) {
  EXPECT_EQ(lastNonEmptyLine("a\n b \n\n  \n"), "b");
  EXPECT_EQ(lastNonEmptyLine("one"), "one");
  EXPECT_EQ(lastNonEmptyLine("\n\t\n"), "");
}

// An HTTPS server signed by a test CA. Status, reply and redirect can be set between deliveries.
// The target is held under mu because the handler runs on the server's thread while the test reads
// it.
struct TLSForge {
  testkit::TestCA ca;
  testkit::HttpServer srv{ca};
  int status = 201;
  std::string reply = R"({"iid":9})";
  std::string redirect;  // answer 307 towards it when set
  std::mutex mu;
  std::string target;  // the path of the last request as sent, escapes kept
  TLSForge() {
    srv.Server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      srv.Record(req);
      {
        std::lock_guard lock(mu);
        target = req.target;
      }
      if (!redirect.empty()) {
        res.status = 307;
        res.set_header("Location", redirect);
        return;
      }
      res.status = status;
      res.set_content(reply, "application/json");
    });
    srv.Start();
  }
};

TEST(GitLabIssue, RESTAddressesTheProjectAsOneSegment) {
  TLSForge forge;
  Fixture f;
  f.env["GLAB_TOKEN"] = "glpat";
  // The client must trust the test CA's root, or the TLS handshake with the test server fails.
  f.driver.Client =
      std::make_shared<support::http::Client>(support::http::ClientOptions{.extraRootsPEM = forge.ca.RootPEM()});
  // The server is listed as a trusted origin, so Reachable lets the token go to it; an unlisted
  // self-hosted server only gets a note, as ToolOutcomes shows.
  f.driver.TrustedOrigins = {"https://" + forge.srv.HostPort()};
  // The server is given with its scheme and a trailing slash; below it is a bare host:port, and
  // both reach the same API path.
  auto r = f.Deliver(issueContact("g/s/p", "https://" + forge.srv.HostPort() + "/"), "Hi & bye");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "g/s/p#9");
  EXPECT_EQ(r->URL, "");
  EXPECT_EQ(r->Driver, "gitlab-rest");
  auto seen = forge.srv.Requests();
  ASSERT_EQ(seen.size(), 1u);
  {
    std::lock_guard lock(forge.mu);
    EXPECT_EQ(forge.target, "/api/v4/projects/g%2Fs%2Fp/issues");
  }
  EXPECT_EQ(seen[0].body, R"({"description":"Hi \u0026 bye","labels":"","title":"Hi \u0026 bye"})");
  EXPECT_EQ(seen[0].Get("PRIVATE-TOKEN"), "glpat");
  EXPECT_EQ(seen[0].Get("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].Has("Authorization"));
  EXPECT_FALSE(seen[0].Has("Accept"));

  forge.status = 201;
  forge.reply = R"({"web_url":"https://h/g/p/-/issues/1","iid":1})";
  // Labels are joined by commas, "a,b", and a reply with web_url makes that URL the ID.
  r = f.Deliver(issueContact("g/p", forge.srv.HostPort(), {"a", "b"}), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "https://h/g/p/-/issues/1");
  EXPECT_EQ(forge.srv.Requests().back().body, R"({"description":"Hi","labels":"a,b","title":"Hi"})");

  // The REST route refuses the same repos, and "." too, before any request is made.
  for (const std::string repo : {"..", ".", "g/../p", "/g/p", "g//p", ""}) {
    r = f.Deliver(issueContact(repo, forge.srv.HostPort()), "Hi");
    ASSERT_FALSE(r) << repo;
    EXPECT_EQ(r.error().Text(), "gitlab-issue: repo must be a project path");
  }
  // Only the two successful deliveries above reached the server.
  EXPECT_EQ(forge.srv.Requests().size(), 2u);
}

// The trusted forge answers 307 towards a plain-HTTP server on another origin. Delivery still
// succeeds there, but that request carries neither token header, though the token came from
// GITLAB_TOKEN.
TEST(GitLabIssue, RESTTokenStaysWithTheFirstOriginAcrossARedirect) {
  testkit::HttpServer other;
  other.Server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    other.Record(req);
    res.status = 201;
    res.set_content(R"({"iid":2})", "application/json");
  });
  other.Start();
  TLSForge forge;
  forge.redirect = other.URL("/landing");
  Fixture f;
  f.env["GITLAB_TOKEN"] = "glpat";
  f.driver.Client =
      std::make_shared<support::http::Client>(support::http::ClientOptions{.extraRootsPEM = forge.ca.RootPEM()});
  f.driver.TrustedOrigins = {"https://" + forge.srv.HostPort()};
  auto r = f.Deliver(issueContact("g/p", forge.srv.HostPort()), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  auto seen = other.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].Has("PRIVATE-TOKEN"));
  EXPECT_FALSE(seen[0].Has("Authorization"));
}

}  // namespace
}  // namespace modpact::gitlabissue
