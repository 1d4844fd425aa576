/*
 * Tests the Gitea issue driver through a fixture whose hooks give it a test environment map and a
 * temp folder for its tools. The first test puts a fake tea script in that folder. The script
 * records its arguments and stdin and prints an identifier. That test checks the argument list,
 * that bad repo shapes are refused before tea runs, how tool failures read, and the note for an
 * untrusted server. The second test runs a loopback TLS forge that serves two pages of labels and
 * an issue endpoint. It checks the token header, label names turned into ids, null labels, and
 * that an untrusted origin gets no request at all.
 */
#include "internal/contact/giteaissue/giteaissue.h"

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/testing/http.h"
#include "internal/contact/forge/testing.h"
#include "internal/testing/testing.h"

namespace modpact::giteaissue {
namespace {

using testkit::ReadFile;

// Install runs in the constructor, so the driver is wired to the hooks before a test sets env or
// TrustedOrigins. Deliver fills a request with agent "owner" and the given contact and message.
struct Fixture : forge::forgetest::DriverHooks {
  Driver driver;
  Fixture() { Install(driver); }
  support::Result<contact::Record> Deliver(const manifest::Contact& c, const std::string& message) {
    contact::Request req;
    req.Agent = "owner";
    req.Contact = c;
    req.Message = message;
    return driver.Deliver(support::Context(), req);
  }
};

// Labels default to none, which lets the REST test check that no label list is read.
manifest::Contact issueContact(std::string repo, std::string server, std::vector<std::string> labels = {}) {
  manifest::Contact c;
  c.Kind = "gitea-issue";
  c.Repo = std::move(repo);
  c.Server = std::move(server);
  c.Labels = std::move(labels);
  return c;
}

TEST(GiteaIssue, ToolWordsOnATrustedServer) {
  Fixture f;
  f.driver.TrustedOrigins = {"https://codeberg.org"};
  // The script writes each argument on its own line to args and its stdin to stdin. It then prints
  // " #12 " with spaces around it, so the test checks that the driver trims the output to "#12".
  f.tmp.Write("tea",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (f.tmp / "args") + "\"\ncat > \"" +
                  (f.tmp / "stdin") + "\"\necho ' #12 '\n",
              true);
  auto r = f.Deliver(issueContact("/a/b/", "codeberg.org", {"x", "y"}), "# T\nbody\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "#12");
  EXPECT_EQ(r->Driver, "tea");
  // The repo "/a/b/" arrives as "a/b", and --login carries the server as written. The whole
  // message goes as the --body value, which is why stdin stays empty. Each label gets its own
  // --labels pair.
  EXPECT_EQ(ReadFile(f.tmp / "args"),
            "issues\ncreate\n--repo\na/b\n--login\ncodeberg.org\n--title\nT\n--body\n# T\nbody\n--labels\nx\n--labels\ny\n");
  EXPECT_EQ(ReadFile(f.tmp / "stdin"), "");

  // A repo of another shape never reaches tea.
  for (const std::string repo : {"a/b/c", "a", "../b", "a//b"}) {
    // args is deleted before each try, so its absence proves tea never ran for that repo.
    std::filesystem::remove(f.tmp / "args");
    r = f.Deliver(issueContact(repo, "codeberg.org"), "Hi");
    ASSERT_FALSE(r) << repo;
    EXPECT_EQ(r.error().Text(), "gitea-issue: repo must be owner/name");
    EXPECT_FALSE(testkit::Exists(f.tmp / "args")) << repo;
  }

  // A tea that fails: the error carries the exit status and the stderr text after the
  // "gitea-issue: tea" prefix.
  f.tmp.Write("tea", "#!/bin/sh\necho 'no login' >&2\nexit 3\n", true);
  r = f.Deliver(issueContact("a/b", "codeberg.org"), "Hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "gitea-issue: tea: exit status 3: no login");

  // A tea that prints nothing is a failure, not a record with an empty id.
  f.tmp.Write("tea", "#!/bin/sh\n", true);
  r = f.Deliver(issueContact("a/b", "codeberg.org"), "Hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "gitea-issue: tea returned no issue identifier");

  // git.evil.example is not in TrustedOrigins. Deliver still succeeds, but with a note naming the
  // https origin instead of a run of tea.
  r = f.Deliver(issueContact("a/b", "git.evil.example"), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Note, "https://git.evil.example is not in settings.contact.allow-http");
}

// A Gitea on loopback TLS: two pages of labels, then the issue.
struct TLSForge {
  // The server speaks TLS under a test CA, and the driver's client below trusts that CA through
  // its root PEM.
  testkit::TestCA ca;
  testkit::HttpServer srv{ca};
  // html_url is empty and number is 0, so the driver must fall back to "id". The expected ID
  // "/o/n/#77" shows the fallback keeps the repo exactly as written.
  std::string reply = R"({"html_url":"","number":0,"id":77})";
  int status = 201;
  TLSForge() {
    srv.Server().Get("/api/v1/repos/o/n/labels", [this](const httplib::Request& req, httplib::Response& res) {
      srv.Record(req);
      std::string list = "[";
      // Page 1 is full with 50 labels, l1..l50 with ids 1..50. Page 2 holds only bug with id 100,
      // and any other page is an empty list.
      if (req.get_param_value("page") == "1") {
        for (int i = 1; i <= 50; ++i) list += (i > 1 ? "," : "") + fmt::format(R"({{"id":{},"name":"l{}"}})", i, i);
      } else if (req.get_param_value("page") == "2") {
        list += R"({"id":100,"name":"bug"})";
      }
      res.set_content(list + "]", "application/json");
    });
    srv.Server().Post("/api/v1/repos/o/n/issues", [this](const httplib::Request& req, httplib::Response& res) {
      srv.Record(req);
      res.status = status;
      res.set_content(reply, "application/json");
    });
    srv.Start();
  }
};

TEST(GiteaIssue, RESTSendsLabelIDs) {
  TLSForge forge;
  Fixture f;
  // An empty GITEA_TOKEN is passed over, so FORGEJO_TOKEN's "fj" is the token sent.
  f.env["GITEA_TOKEN"] = "";
  f.env["FORGEJO_TOKEN"] = "fj";
  f.driver.Client =
      std::make_shared<support::http::Client>(support::http::ClientOptions{.extraRootsPEM = forge.ca.RootPEM()});
  f.driver.TrustedOrigins = {"https://" + forge.srv.HostPort()};
  // bug and l3 resolve to ids 100 and 3 across the two pages. nope is missing, so it is dropped
  // and named in the note rather than failing the delivery.
  auto r = f.Deliver(issueContact("/o/n/", forge.srv.HostPort(), {"bug", "l3", "nope"}), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "/o/n/#77");
  EXPECT_EQ(r->Driver, "gitea-rest");
  EXPECT_EQ(r->Note, "labels not found in the repository, left out: nope");
  auto seen = forge.srv.Requests();
  // Three requests: label pages 1 and 2, then the POST. The short second page ends the paging
  // without a request for page 3.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Get("Authorization"), "token fj");
  // Labels go as ids in the order they were asked for, [100,3], not as names.
  EXPECT_EQ(seen[2].body, R"({"body":"Hi","labels":[100,3],"title":"Hi"})");
  EXPECT_EQ(seen[2].Get("Authorization"), "token fj");

  // Without labels: no list is read, and labels is null.
  forge.reply = R"({"html_url":"https://h/o/n/issues/4","number":4})";
  // A server given as a full https URL with a trailing slash reaches the same host. A non-empty
  // html_url becomes the ID.
  r = f.Deliver(issueContact("o/n", "https://" + forge.srv.HostPort() + "/"), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "https://h/o/n/issues/4");
  seen = forge.srv.Requests();
  // Only one new request, the POST: with no labels the label list is never fetched.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].body, R"({"body":"Hi","labels":null,"title":"Hi"})");

  // Each bad shape fails before any request, so the count stays at 4.
  for (const std::string repo : {"o/n/x", "o", "../n", "o/."}) {
    r = f.Deliver(issueContact(repo, forge.srv.HostPort()), "Hi");
    ASSERT_FALSE(r) << repo;
    EXPECT_EQ(r.error().Text(), "gitea-issue: repo must be owner/name");
  }
  EXPECT_EQ(forge.srv.Requests().size(), 4u);

  // An untrusted server: the token is not sent.
  f.driver.TrustedOrigins.clear();
  r = f.Deliver(issueContact("o/n", forge.srv.HostPort()), "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->State, "instruction");
  EXPECT_EQ(forge.srv.Requests().size(), 4u);
}

}  // namespace
}  // namespace modpact::giteaissue
