/*
 * Tests ResolveDetailed against real repositories built in a temporary folder, NormalizeURL
 * through a table of cases, and the refusals of CheckURL. ResolveTest's SetUp builds and pushes
 * one remote, and every resolve test reads its refs. A recording runner shows how many git runs a
 * call made and with which arguments, and marker files show that a refused URL never reached git.
 * The equality and print helpers let gtest compare ResolvedRef values and show them on failure.
 */
#include "internal/gitx/refs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/testing/git.h"
#include "internal/support/text/text.h"

namespace modpact::gitx {

// Field-by-field equality, which EXPECT_EQ on ResolvedRef needs.
bool operator==(const ResolvedRef& a, const ResolvedRef& b) {
  return a.Commit == b.Commit && a.Ref == b.Ref && a.Kind == b.Kind && a.Ambiguous == b.Ambiguous;
}

// gtest finds PrintTo through the type's namespace, so a failed comparison prints the four fields
// rather than raw bytes.
void PrintTo(const ResolvedRef& r, std::ostream* os) {
  *os << "{" << r.Commit << ", " << r.Ref << ", " << r.Kind << ", " << (r.Ambiguous ? "ambiguous" : "unique") << "}";
}

namespace {

namespace fs = std::filesystem;
using testkit::Git;
using testkit::RecordingRunner;

class ResolveTest : public testkit::GitTest {
 protected:
  // A remote with branches main (HEAD), dev and "head", a lightweight tag,
  // an annotated tag, a tag and a branch that share a name, and a ref
  // outside heads and tags.
  void SetUp() override {
    testkit::GitRepo repo(root_ + "/work", root_ + "/remote.git");
    // c1_ carries the tags light and same. The branches and v1, made after the second commit, sit
    // on c2_.
    c1_ = repo.Commit("first");
    repo.Tag("light");
    repo.Tag("same");
    c2_ = repo.Commit("second");
    repo.Git({"branch", "dev"});
    repo.Git({"branch", "same"});
    repo.Git({"branch", "head"});
    repo.Tag("v1", "release");
    repo.Git({"update-ref", "refs/custom/x", c1_});
    // Moving main back to c1_ after the branches exist leaves main on c1_, while dev, same and
    // head stay on c2_.
    repo.Git({"reset", "-q", "--hard", c1_});
    repo.Push();
    repo.Git({"push", "-q", "origin", "refs/custom/x:refs/custom/x"});
    // The annotated tag's own object id differs from c2_, which shows that v1 resolves through its
    // peeled line.
    annotated_ = Git(repo.Bare(), {"rev-parse", "refs/tags/v1"});
    url_ = repo.URL();
  }

  std::string root_ = tmp_.path();
  std::string c1_, c2_, annotated_, url_;
};

TEST_F(ResolveTest, ResolvesEveryFormOfRef) {
  ASSERT_NE(annotated_, c2_);  // the annotated tag is an object of its own
  struct Case {
    std::string ref;
    ResolvedRef want;
  };
  // An upper-case hash is still a pinned commit. Commit comes back lower case, while Ref keeps the
  // upper-case text.
  std::string upper = c2_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const Case& c : {
           Case{"", {c1_, "refs/heads/main", "branch", false}},
           Case{"HEAD", {c1_, "refs/heads/main", "branch", false}},
           Case{"main", {c1_, "refs/heads/main", "branch", false}},
           Case{"dev", {c2_, "refs/heads/dev", "branch", false}},
           Case{"head", {c2_, "refs/heads/head", "branch", false}},  // HEAD only in upper case
           Case{"light", {c1_, "refs/tags/light", "tag", false}},
           Case{"v1", {c2_, "refs/tags/v1", "tag", false}},  // the commit, not the tag object
           Case{"same", {c1_, "refs/tags/same", "tag", true}},
           Case{"refs/heads/same", {c2_, "refs/heads/same", "branch", false}},
           Case{"refs/tags/v1", {c2_, "refs/tags/v1", "tag", false}},
           Case{"refs/tags/light", {c1_, "refs/tags/light", "tag", false}},
           Case{"refs/custom/x", {c1_, "refs/custom/x", "ref", false}},
           Case{upper, {c2_, upper, "pinned", false}},
           Case{c1_, {c1_, c1_, "pinned", false}},
       }) {
    SCOPED_TRACE("ref " + c.ref);
    RecordingRunner runner;
    auto got = ResolveDetailed(Context(), runner, url_, c.ref);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    // A pinned commit has to return before any git run.
    if (c.want.Kind == "pinned") {
      EXPECT_TRUE(runner.calls.empty()) << "a commit needs no git call";
      continue;
    }
    // One ls-remote, with "--" before the URL so it is never an option.
    ASSERT_EQ(runner.calls.size(), 1u);
    const auto& args = runner.calls[0].args;
    auto url = std::find(args.begin(), args.end(), url_);
    ASSERT_NE(url, args.end());
    EXPECT_EQ(args[0], "ls-remote");
    // The argument just before the URL must be "--".
    EXPECT_EQ(*(url - 1), "--");
  }
}

TEST_F(ResolveTest, MissingRefsAndFailedRunsAreErrors) {
  // 39 and 41 digits are not commits, so they take the short-name path and fail as ordinary
  // missing refs.
  std::string hex39 = c1_.substr(0, 39), hex41 = c1_ + "a";
  std::string missing = "file://" + root_ + "/nosuch.git";
  struct Case {
    std::string url, ref, want;
  };
  for (const Case& c : {
           // "Head" differs from "HEAD" in case, so it is a short name. refs/tags/dev asks for a
           // tag that exists only as a branch.
           Case{url_, "nosuch", "ref \"nosuch\" was not found at " + url_},
           Case{url_, "refs/heads/nosuch", "ref \"refs/heads/nosuch\" was not found at " + url_},
           Case{url_, "refs/tags/dev", "ref \"refs/tags/dev\" was not found at " + url_},
           Case{url_, "Head", "ref \"Head\" was not found at " + url_},
           // Not exactly 40 digits: a short name, looked up and not found.
           Case{url_, hex39, "ref \"" + hex39 + "\" was not found at " + url_},
           Case{url_, hex41, "ref \"" + hex41 + "\" was not found at " + url_},
       }) {
    SCOPED_TRACE(c.ref);
    auto got = ResolveDetailed(Context(), ExecRunner(), c.url, c.ref);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }

  // An unreachable remote comes back as the runner's own error.
  auto got = ResolveDetailed(Context(), ExecRunner(), missing, "main");
  ASSERT_FALSE(got.has_value());
  // The runner's error comes back unchanged, in both its text and its kind.
  EXPECT_TRUE(got.error().Text().starts_with("git ls-remote: exit status 128: ")) << got.error().Text();
  EXPECT_TRUE(got.error().Is(support::ErrorKind::ExitStatus));
}

TEST_F(ResolveTest, RemoteHeadForms) {
  // Detached: HEAD names a commit, not a branch.
  std::string detached = root_ + "/detached.git";
  Git("", {"clone", "-q", "--bare", root_ + "/remote.git", detached});
  // Overwriting HEAD with a bare hash detaches it, so the --symref listing has no target line and
  // the kind is "head".
  std::ofstream(detached + "/HEAD") << c2_ << "\n";
  // HEAD whose target lies outside refs/heads.
  std::string custom = root_ + "/custom.git";
  Git("", {"clone", "-q", "--mirror", root_ + "/remote.git", custom});
  // HEAD now points outside refs/heads, which gives kind "ref".
  Git(custom, {"symbolic-ref", "HEAD", "refs/custom/x"});
  // An empty repository lists nothing at all.
  std::string empty = "file://" + root_ + "/empty.git";
  Git("", {"init", "-q", "--bare", root_ + "/empty.git"});

  struct Case {
    std::string url;
    ResolvedRef want;
  };
  for (const Case& c : {
           Case{"file://" + detached, {c2_, "HEAD", "head", false}},
           Case{"file://" + custom, {c1_, "refs/custom/x", "ref", false}},
       }) {
    SCOPED_TRACE(c.url);
    auto got = ResolveDetailed(Context(), ExecRunner(), c.url, "HEAD");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }

  // With no HEAD listed, both HEAD forms give the HEAD error, while a short name gives the ref
  // error.
  for (const std::string ref : {"", "HEAD"}) {
    auto got = ResolveDetailed(Context(), ExecRunner(), empty, ref);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "remote HEAD was not found at " + empty);
  }
  auto got = ResolveDetailed(Context(), ExecRunner(), empty, "main");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "ref \"main\" was not found at " + empty);
}

TEST_F(ResolveTest, UrlThatReadsAsAnOptionIsRefusedBeforeAnyRun) {
  std::string marker = root_ + "/ran";
  // Read as an option, this URL would run a command. CheckURL refuses it for every ref form, the
  // pinned commit included, with no run, and the marker file stays absent.
  std::string url = "--upload-pack=touch " + marker;
  for (const std::string& ref : std::vector<std::string>{"", "main", "refs/heads/main", c1_}) {
    SCOPED_TRACE(ref);
    RecordingRunner runner;
    auto got = ResolveDetailed(Context(), runner, url, ref);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(),
              "git URL \"--upload-pack=touch " + marker + "\" begins with \"-\" and would be read as a git option");
    EXPECT_TRUE(runner.calls.empty());
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(CheckURL("-").error().Text().starts_with("git URL \"-\" begins with"));
  EXPECT_TRUE(CheckURL(url_).has_value());
}

TEST_F(ResolveTest, CommandTransportsAreRefusedBeforeGitRuns) {
  const std::string marker = (fs::path(root_) / "ran").string();
  struct Case {
    std::string url, transport;
  };
  for (const Case& c : {Case{"ext::sh -c touch% " + marker, "ext"}, Case{"EXT::sh -c touch% " + marker, "ext"},
                        Case{"fd::0,1", "fd"}, Case{" ext::sh", "ext"}}) {
    RecordingRunner runner;
    auto got = ResolveDetailed(Context(), runner, c.url, "");
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error().Text(), "git URL " + support::text::Quote(c.url) + " uses the " + c.transport +
                                      ":: transport, which modpact does not allow");
    EXPECT_TRUE(runner.calls.empty());
  }
  EXPECT_FALSE(fs::exists(marker));
  // A helper's "::" elsewhere, or another helper, is not these transports.
  EXPECT_TRUE(CheckURL("https://example.com/ext::x").has_value());
  // Another helper's "::" form passes.
  EXPECT_TRUE(CheckURL("codecommit::us-east-1://repo").has_value());
}

TEST_F(ResolveTest, ResolvesOverTheGitProtocol) {
  testkit::GitDaemon daemon(root_);
  ASSERT_TRUE(daemon.Ready()) << "git daemon did not start";
  std::string url = daemon.URL("remote.git");
  auto got = ResolveDetailed(Context(), ExecRunner(), url, "same");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, (ResolvedRef{c1_, "refs/tags/same", "tag", true}));
}

TEST(NormalizeURLTest, NormalForms) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : {
           Case{"git+https://Forge/Team/Lib.git", "forge/team/lib"},
           Case{"git@Forge:Team/Lib.git", "forge/team/lib"},
           Case{"ssh://git@forge:2222/team/lib.git/", "forge:2222/team/lib"},
           Case{"https://user@forge/team/lib", "user@forge/team/lib"},
           Case{"file:///srv/repos/Lib.git", "/srv/repos/lib"},
           Case{"/srv/repos/lib.git", "/srv/repos/lib"},
           Case{" \thttps://forge/team/lib.git/ \n", "forge/team/lib"},
           Case{"https://forge/team/lib.git//", "forge/team/lib.git/"},
           Case{"git@forge:/team/lib", "forge//team/lib"},
           Case{"git@forge", "git@forge"},
           // The prefix goes before the trimming: a blank in front keeps it.
           Case{" git+git@forge:team/lib", "git+git@forge:team/lib"},
           Case{"git+git@forge:team/lib", "forge/team/lib"},
           // Ports, other users, queries and fragments stay.
           Case{"HTTPS://Forge:8443/Lib?X=1#Y", "forge:8443/lib?x=1#y"},
           Case{"", ""},
       }) {
    EXPECT_EQ(NormalizeURL(c.in), c.want) << "input " << support::text::Quote(c.in);
  }
}

}  // namespace
}  // namespace modpact::gitx
