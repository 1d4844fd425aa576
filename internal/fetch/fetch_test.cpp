/*
 * Tests Fetcher against a local repository fixture with three commits: first_ tagged v1, middle_
 * named by no ref, and second_ at main. Each test sets server configuration such as
 * uploadArchive.allowUnreachable or uploadpack.allowReachableSHA1InWant to decide which strategy
 * can succeed. It then checks the content, the commit, the ref and Method. The recording runner_
 * lets tests count or list the git subcommands that ran. A git wrapper script, installed through
 * bin_.WrapGit, injects failures or side effects into chosen runs.
 */
#include "internal/fetch/fetch.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/fetch/detail.h"
#include "internal/testing/git.h"

namespace modpact::fetch {
namespace {

using testkit::Exists;
using testkit::Git;
using testkit::WriteFile;
namespace fs = std::filesystem;

// Used to pass a commit hash in upper case, which shows that Ref keeps the string as passed while
// Commit is the resolved lower-case hash.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

class FetchTest : public testkit::RepoTest {
 protected:
  // OnlyStrategy stays Any, and every run is recorded in runner_.
  Fetcher fetcher() const { return Fetcher{runner_}; }
  // Makes every git run in a sparse strategy's clone fail.
  void failSparse() {
    // The clone itself runs outside ".src" and succeeds. rev-parse fails there but is ignored, so
    // it is the fetch or show inside the clone that fails the strategy.
    bin_.WrapGit("case \"$(pwd)\" in */.src) echo 'injected failure' >&2; exit 1 ;; esac");
  }

  FetchTest() {
    // Both manifests are written in first_, so "libs/core" exists at every later commit too.
    first_ = repo_.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule: {id: root}\n"},
                                {"libs/core/pactmodule.yml", "schema: 1\nmodule: {id: core}\n"}},
                               "first");
    Git(repo_.Work(), {"tag", "v1"});
    middle_ = repo_.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule: {id: middle}\n"}}, "middle");
    second_ = repo_.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule: {id: root2}\n"}}, "second");
  }
  std::string first_, middle_, second_;  // first_ is tagged v1, middle_ is named by no ref
};

// Covers an empty ref (the default branch), short and full tag names, and depPath given as "",
// ".", with and without a trailing slash.
TEST_F(FetchTest, ArchiveReadsTheFileAtEveryFormOfRef) {
  struct Case {
    std::string ref, depPath;
    std::string content, commit, resolved;
  };
  const std::string root2 = "schema: 1\nmodule: {id: root2}\n";
  const std::string core = "schema: 1\nmodule: {id: core}\n";
  for (const auto& c : {
           Case{"", "", root2, second_, "refs/heads/main"},
           Case{"main", ".", root2, second_, "refs/heads/main"},
           Case{"v1", "", "schema: 1\nmodule: {id: root}\n", first_, "refs/tags/v1"},
           Case{"refs/tags/v1", "libs/core/", core, first_, "refs/tags/v1"},
           Case{"v1", "libs/core", core, first_, "refs/tags/v1"},
       }) {
    SCOPED_TRACE("ref " + c.ref + " path " + c.depPath);
    auto got = fetcher().Fetch(Context(), repo_.URL(), c.ref, c.depPath, tmp_ / "w");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Content, c.content);
    EXPECT_EQ(got->Commit, c.commit);
    EXPECT_EQ(got->Ref, c.resolved);
    EXPECT_EQ(got->Method, "archive");
  }
  // No clone was needed for any of them.
  EXPECT_EQ(runner_->Count("clone"), 0);
  // The archive strategy never touches the work folder, so it is not even created.
  EXPECT_FALSE(Exists(tmp_ / "w"));
}

TEST_F(FetchTest, CommitAsRefIsArchivedAsPassedOrFallsBackToSparse) {
  // The server archives only named refs by default, so archiving this hash fails and the sparse
  // clone reads it.
  const std::string passed = upper(first_);
  // Without allowUnreachable the server archives only named refs.
  auto got = fetcher().Fetch(Context(), repo_.URL(), passed, "", tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Content, "schema: 1\nmodule: {id: root}\n");
  EXPECT_EQ(got->Commit, first_);
  EXPECT_EQ(got->Ref, passed);
  EXPECT_EQ(got->Method, "sparse");
  // A hash is not looked up on the remote; resolution needs no ls-remote.
  EXPECT_EQ(runner_->Count("ls-remote"), 0);
  ASSERT_FALSE(runner_->calls.empty());
  // The first recorded run is the archive attempt, and it carried the hash exactly as passed.
  const auto& archiveCall = runner_->calls.front().args;
  EXPECT_EQ(testkit::SubcommandOf(archiveCall), "archive");
  EXPECT_NE(std::find(archiveCall.begin(), archiveCall.end(), passed), archiveCall.end());

  // With unreachable archives allowed, the same commit is served by the archive strategy.
  repo_.ServerConfig("uploadArchive.allowUnreachable", "true");
  got = fetcher().Fetch(Context(), repo_.URL(), first_, "", tmp_ / "w2");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "archive");
  EXPECT_EQ(got->Content, "schema: 1\nmodule: {id: root}\n");
}

TEST_F(FetchTest, ServerSettingsDecideWhichStrategyWorks) {
  // No ref names middle_: over protocol version 0 a checkout can
  // fetch it only when the server allows wants of reachable commits.
  auto none = fetcher().Fetch(Context(), repo_.URL(), middle_, "", tmp_ / "w1");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Text().starts_with(
      "fetch manifest: archive, sparse, and shallow strategies failed: git fetch: exit status"))
      << none.error().Text();
  // Two clones: the sparse and the shallow strategy each made one before their fetch of middle_
  // failed.
  EXPECT_EQ(runner_->Count("clone"), 2);

  const std::string reachable = "uploadpack.allowReachableSHA1InWant", any = "uploadpack.allowAnySHA1InWant";
  // Each setting alone is enough for the sparse strategy to fetch middle_ by its hash.
  for (const auto& [on, off] : {std::pair{reachable, any}, std::pair{any, reachable}}) {
    SCOPED_TRACE(on);
    // Setting the other one to false would clear this one too.
    (void)gitx::ExecRunner().Run(Context(), repo_.Bare(), std::nullopt, {"config", "--unset", off});
    repo_.ServerConfig(on, "true");
    auto got = fetcher().Fetch(Context(), repo_.URL(), middle_, "", tmp_ / ("w-" + on));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Method, "sparse");
    EXPECT_EQ(got->Content, "schema: 1\nmodule: {id: middle}\n");
  }

  // With filters allowed the sparse clone is really without blobs.
  repo_.ServerConfig("uploadpack.allowFilter", "true");
  auto got = fetcher().Fetch(Context(), repo_.URL(), middle_, "", tmp_ / "wf");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The filter is recorded in the clone's configuration only when the server accepted it.
  EXPECT_EQ(Git(tmp_ / "wf/.src", {"config", "remote.origin.partialclonefilter"}), "blob:none");
}

TEST_F(FetchTest, ShallowTakesOverWhenSparseFailsAndTheWorkFolderIsReused) {
  repo_.ServerConfig("uploadpack.allowReachableSHA1InWant", "true");
  auto got = fetcher().Fetch(Context(), repo_.URL(), first_, "", tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "sparse");
  // One clone, made by the sparse strategy in ".src"; first_ was then fetched into it.
  EXPECT_EQ(runner_->Count("clone"), 1);

  // A second fetch in the same folder uses the clone that is there.
  runner_->calls.clear();
  // The clone's HEAD is still second_, so bloblessClone reuses it without a clone or fetch.
  got = fetcher().Fetch(Context(), repo_.URL(), second_, "libs/core", tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "sparse");
  EXPECT_EQ(got->Content, "schema: 1\nmodule: {id: core}\n");
  EXPECT_EQ(runner_->Count("clone"), 0);

  // The shallow clone is rebuilt by every fetch that reaches it.
  failSparse();
  WriteFile(tmp_ / "w/.shallow/stale", "x");
  // Run twice to show that ".shallow" is rebuilt on every call: the planted stale file is gone
  // each time and one clone runs.
  for (int i = 0; i < 2; ++i) {
    runner_->calls.clear();
    got = fetcher().Fetch(Context(), repo_.URL(), first_, "", tmp_ / "w");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Method, "shallow");
    EXPECT_EQ(got->Content, "schema: 1\nmodule: {id: root}\n");
    EXPECT_EQ(runner_->Count("clone"), 1);
    EXPECT_FALSE(Exists(tmp_ / "w/.shallow/stale"));
    WriteFile(tmp_ / "w/.shallow/stale", "x");
  }
}

TEST_F(FetchTest, RefThatMovesWhileArchivedIsReadAtTheFirstCommit) {
  // Needed because the sparse clone's HEAD will be the moved commit, so second_ must be fetched by
  // its hash.
  repo_.ServerConfig("uploadpack.allowReachableSHA1InWant", "true");
  std::string moved = repo_.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule: {id: moved}\n"}}, "moved");
  Git(repo_.Bare(), {"update-ref", "refs/heads/main", second_});
  // The branch moves on as soon as the archive has been read.
  const std::string& git = bin_.RealGit();
  // After the archive of main returns second_'s bytes, main moves on. Fetch's second resolution
  // then sees the moved commit, discards the archive and reads second_ by checkout.
  bin_.WrapGit("if [ \"$sub\" = archive ]; then " + git + " \"$@\"; rc=$?; " + git + " -C " + repo_.Bare() +
               " update-ref refs/heads/main " + moved + "; exit $rc; fi");
  auto got = fetcher().Fetch(Context(), repo_.URL(), "main", "", tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Commit, second_);
  EXPECT_EQ(got->Content, "schema: 1\nmodule: {id: root2}\n");
  EXPECT_EQ(got->Method, "sparse");
  EXPECT_EQ(got->Ref, "refs/heads/main");
}

TEST_F(FetchTest, CarriageReturnsPreferTheStoredObject) {
  // The archive of this file contains "\r\n", so Fetch tries the sparse clone and returns the
  // stored object.
  std::string crlf = "schema: 1\r\nmodule: {id: crlf}\r\n";
  std::string c = repo_.CommitFiles({{"pactmodule.yml", crlf}}, "crlf");
  auto got = fetcher().Fetch(Context(), repo_.URL(), "main", "", tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "sparse");
  EXPECT_EQ(got->Content, crlf);
  EXPECT_EQ(got->Commit, c);

  // When the sparse clone fails the archive's bytes stand; shallow is not tried.
  failSparse();
  runner_->calls.clear();
  got = fetcher().Fetch(Context(), repo_.URL(), "main", "", tmp_ / "w2");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "archive");
  EXPECT_EQ(got->Content, crlf);
  // No ".shallow" folder shows that the shallow strategy did not run after the sparse clone
  // failed.
  EXPECT_FALSE(Exists(tmp_ / "w2/.shallow"));
}

TEST_F(FetchTest, ManifestOverTheArchiveLimitIsReadWholeByACheckout) {
  // The "#" line alone is kFileLimit bytes, so the whole file exceeds the archive limit of 2097152
  // bytes.
  std::string big = "schema: 1\n#" + std::string(detail::kFileLimit, 'x') + "\n";
  std::string c = repo_.CommitFiles({{"pactmodule.yml", big}}, "big");

  auto archived = detail::archive(fetcher(), Context(), repo_.URL(), "main", "pactmodule.yml");
  ASSERT_FALSE(archived.has_value());
  EXPECT_EQ(archived.error().Text(), "archive entry \"pactmodule.yml\" exceeds the read limit of 2097152 bytes");

  auto got = fetcher().Fetch(Context(), repo_.URL(), "main", "", tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "sparse");
  // The checkout reads the whole file, with no limit applied.
  EXPECT_EQ(got->Content.size(), big.size());
  EXPECT_EQ(got->Content, big);
}

TEST_F(FetchTest, FailuresBeforeAndOfEveryStrategy) {
  auto noRunner = Fetcher{}.Fetch(Context(), repo_.URL(), "main", "", tmp_ / "w");
  ASSERT_FALSE(noRunner.has_value());
  EXPECT_EQ(noRunner.error().Text(), "fetch: runner is required");

  auto noRef = fetcher().Fetch(Context(), repo_.URL(), "nope", "", tmp_ / "w");
  ASSERT_FALSE(noRef.has_value());
  // A ref that cannot be resolved fails before any strategy runs.
  EXPECT_EQ(noRef.error().Text(), "ref \"nope\" was not found at " + repo_.URL());

  // A dependency without a manifest: every strategy fails and the error
  // says so in a way IsMissingManifest recognises.
  auto missing = fetcher().Fetch(Context(), repo_.URL(), "main", "docs", tmp_ / "w");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Text().starts_with("fetch manifest: archive, sparse, and shallow strategies failed: "))
      << missing.error().Text();
  EXPECT_TRUE(IsMissingManifest(missing.error())) << missing.error().Text();
}

TEST_F(FetchTest, PathsThatReadAsOptionsAreRefusedBeforeGitRuns) {
  std::string marker = tmp_ / "ran";
  // If this were passed to git archive as an option, it would create the marker file.
  std::string exec = "--exec=sh -c 'touch " + marker + "'";
  auto viaFetch = fetcher().Fetch(Context(), repo_.URL(), "main", exec, tmp_ / "w");
  ASSERT_FALSE(viaFetch.has_value());
  EXPECT_EQ(viaFetch.error().Text(), "refusing path \"--exec=sh -c 'touch " + marker +
                                         "'/pactmodule.yml\": it begins with \"-\"");

  struct Case {
    std::string commit, path, error;
  };
  for (const auto& c : {
           // File refuses the same path at its own check, without the "/pactmodule.yml" suffix
           // Fetch adds.
           Case{first_, exec, "refusing path \"" + exec + "\": it begins with \"-\""},
           Case{first_, "./-card.json", "refusing path \"-card.json\": it begins with \"-\""},
           Case{"--output=" + marker, "pactmodule.yml", "refusing commit \"--output=" + marker + "\": it begins with \"-\""},
       }) {
    SCOPED_TRACE(c.path);
    auto got = fetcher().File(Context(), repo_.URL(), c.commit, c.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }
  // All refusals happened before the runner was called even once.
  EXPECT_TRUE(runner_->calls.empty());
  EXPECT_FALSE(Exists(marker));
}

TEST_F(FetchTest, FileReadsAtACommitAndLeavesNoTemporaryFolder) {
  // An empty tmp_/"tmp" after each File call means its temporary clone folder was removed, both
  // after success and after failure.
  auto tmpIsEmpty = [&] { return fs::is_empty(tmp_ / "tmp"); };

  repo_.ServerConfig("uploadArchive.allowUnreachable", "true");
  // The leading "./" is cleaned away before archiving.
  auto got = fetcher().File(Context(), repo_.URL(), first_, "./libs/core/pactmodule.yml");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Content, "schema: 1\nmodule: {id: core}\n");
  EXPECT_EQ(got->Commit, first_);
  EXPECT_EQ(got->Ref, "");
  EXPECT_EQ(got->Method, "archive");
  EXPECT_EQ(runner_->Count("ls-remote"), 0);

  // Archives of commits refused: the checkout runs in a temporary folder.
  Git(repo_.Bare(), {"config", "--unset", "uploadArchive.allowUnreachable"});
  repo_.ServerConfig("uploadpack.allowReachableSHA1InWant", "true");
  got = fetcher().File(Context(), repo_.URL(), first_, "libs/core/pactmodule.yml");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "sparse");
  EXPECT_EQ(got->Content, "schema: 1\nmodule: {id: core}\n");
  EXPECT_TRUE(tmpIsEmpty());

  auto bad = fetcher().File(Context(), repo_.URL(), first_, "nosuch.json");
  ASSERT_FALSE(bad.has_value());
  // Without a work folder, File still wraps the final shallow error, and the temporary folder is
  // gone afterwards.
  EXPECT_TRUE(bad.error().Text().starts_with("fetch file: archive, sparse, and shallow strategies failed: git show: "))
      << bad.error().Text();
  EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(FetchTest, FileTriesOnlyTheForcedStrategy) {
  repo_.ServerConfig("uploadArchive.allowUnreachable", "true");
  repo_.ServerConfig("uploadpack.allowReachableSHA1InWant", "true");
  const std::pair<Strategy, std::string> forced[] = {
      {Strategy::Archive, "archive"}, {Strategy::Sparse, "sparse"}, {Strategy::Shallow, "shallow"}};
  for (const auto& [strategy, method] : forced) {
    SCOPED_TRACE(method);
    Fetcher f = fetcher();
    f.OnlyStrategy = strategy;
    // Each strategy gets its own work folder, so their clones can be checked afterwards.
    auto got = f.File(Context(), repo_.URL(), first_, "libs/core/pactmodule.yml", tmp_ / ("w-" + method));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Method, method);
    EXPECT_EQ(got->Content, "schema: 1\nmodule: {id: core}\n");
  }
  // The work folder given holds the clone of the checkout strategies.
  EXPECT_TRUE(Exists(tmp_ / "w-sparse/.src/.git"));
  EXPECT_TRUE(Exists(tmp_ / "w-shallow/.shallow/.git"));

  // A forced strategy that fails gives its own error and nothing else runs.
  Git(repo_.Bare(), {"config", "--unset", "uploadArchive.allowUnreachable"});
  runner_->calls.clear();
  Fetcher archiveOnly = fetcher();
  archiveOnly.OnlyStrategy = Strategy::Archive;
  auto refused = archiveOnly.File(Context(), repo_.URL(), first_, "libs/core/pactmodule.yml");
  ASSERT_FALSE(refused.has_value());
  // A forced strategy's error is returned unwrapped, without the "fetch file:" prefix.
  EXPECT_FALSE(refused.error().Text().starts_with("fetch file:")) << refused.error().Text();
  // Only the archive ran; no checkout strategy followed.
  EXPECT_EQ(runner_->Subcommands(), std::vector<std::string>{"archive"});

  runner_->calls.clear();
  Fetcher sparseOnly = fetcher();
  sparseOnly.OnlyStrategy = Strategy::Sparse;
  auto missing = sparseOnly.File(Context(), repo_.URL(), first_, "nosuch.json", tmp_ / "w-missing");
  ASSERT_FALSE(missing.has_value());
  // The forced sparse strategy reports git show's own error after making its single clone.
  EXPECT_TRUE(missing.error().Text().starts_with("git show: ")) << missing.error().Text();
  EXPECT_EQ(runner_->Count("archive"), 0);
  EXPECT_EQ(runner_->Count("clone"), 1);
}

// The sparse strategy reads the one file from a clone without contents:
// nothing is checked out, and the commit is fetched only when the clone's
// HEAD is another one.
TEST_F(FetchTest, SparseRunsOnlyWhatTheFileNeeds) {
  repo_.ServerConfig("uploadpack.allowReachableSHA1InWant", "true");
  repo_.ServerConfig("uploadpack.allowFilter", "true");
  Fetcher sparseOnly = fetcher();
  sparseOnly.OnlyStrategy = Strategy::Sparse;
  struct Case {
    std::string commit, content;
    std::vector<std::string> runs;
  };
  for (const auto& c : {
           // second_ is main and so the clone's HEAD, so no fetch runs; first_ needs one.
           Case{second_, "schema: 1\nmodule: {id: root2}\n", {"clone", "rev-parse", "show"}},
           Case{first_, "schema: 1\nmodule: {id: root}\n", {"clone", "rev-parse", "fetch", "show"}},
       }) {
    SCOPED_TRACE(c.content);
    runner_->calls.clear();
    auto got = sparseOnly.File(Context(), repo_.URL(), c.commit, "pactmodule.yml", tmp_ / ("w-" + c.commit));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Content, c.content);
    EXPECT_EQ(runner_->Subcommands(), c.runs);
  }
}

TEST_F(FetchTest, AMissingManifestIsRecognisedUnderATranslatedLanguage) {
  // Fails rather than skips, so a machine without git's German messages cannot pass silently.
  if (!fs::exists("/usr/share/locale/de/LC_MESSAGES/git.mo")) {
    FAIL() << "git's German messages are not installed (git's package ships them, unless dpkg leaves out /usr/share/locale)";
  }
  // With LANGUAGE set to de, git prints German messages; the missing manifest must still be
  // recognised.
  testkit::EnvGuard language("LANGUAGE", "de");
  testkit::EnvGuard all("LC_ALL", "C.UTF-8");
  repo_.ServerConfig("uploadpack.allowReachableSHA1InWant", "true");
  auto missing = fetcher().Fetch(Context(), repo_.URL(), "main", "docs", tmp_ / "w");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsMissingManifest(missing.error())) << missing.error().Text();
}

TEST_F(FetchTest, ArchiveOverTheGitProtocol) {
  testkit::GitDaemon daemon(tmp_.path());
  ASSERT_TRUE(daemon.Ready()) << "git daemon did not start";
  std::string url = daemon.URL("remote.git");
  auto got = fetcher().Fetch(Context(), url, "v1", "libs/core", tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "archive");
  EXPECT_EQ(got->Content, "schema: 1\nmodule: {id: core}\n");
  EXPECT_EQ(got->Commit, first_);
}

TEST(IsMissingManifestTest, ReadsTheReasonInTheText) {
  struct Case {
    std::string text;
    bool missing;
  };
  for (const auto& c : {
           // Matching ignores case, and each reason phrase counts only next to the manifest's
           // name.
           Case{"fatal: path 'libs/PactModule.YML' Does Not Exist in 'abc'", true},
           Case{"pactmodule.yml not present in archive", true},
           Case{"x: pactmodule.yml: not found", true},
           Case{"pactmodule.yml: permission denied", false},
           Case{"path 'other.yml' does not exist", false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsMissingManifest(Error::Wrap("fetch manifest", Error(c.text))), c.missing);
  }
  // An empty Error is never a missing manifest.
  EXPECT_FALSE(IsMissingManifest(Error()));
}

}  // namespace
}  // namespace modpact::fetch
