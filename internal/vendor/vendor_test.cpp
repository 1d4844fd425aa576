/*
 * Unit checks of the vendor helpers and of Manager in a real consumer repository. Path, Mode,
 * unsafeFinding and ValidatePath are driven by tables of inputs and expected results. The Manager
 * cases use the ConsumerTest fixture, whose runner logs every git call, so an empty log proves
 * that a refusal came before Git was touched. Cases that place content call Apply, copy the
 * returned vendor record into the lock entry, and then run Inspect and Remove against that entry,
 * as a command would.
 */
#include "internal/vendor/vendor.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/vendor/detail.h"
#include "internal/testing/consumer.h"

namespace modpact::vendor {
namespace {

using testkit::ConsumerTest;

// Three manifests cover the setting's states: VendorDir "third", settings present with no dir, and
// no settings at all. A null manifest is the fourth case.
TEST(VendorPath, FromRequestOrSettings) {
  manifest::Manifest withDir;
  withDir.Settings = manifest::Settings{};
  withDir.Settings->VendorDir = "third";
  manifest::Manifest emptySettings;
  emptySettings.Settings = manifest::Settings{};
  manifest::Manifest none;

  // A nullopt path leaves "acme" without a vendor request. An empty string gives a request whose
  // own path is empty. Both fall back to the settings.
  auto dep = [](std::optional<std::string> requestPath) {
    manifest::Dependency d;
    d.ID = "acme";
    if (requestPath) {
      d.Vendor = manifest::Vendor{};
      d.Vendor->Path = *requestPath;
    }
    return d;
  };
  // Worked cases: in "lib/../deps/x/", lib/.. cancels and the trailing slash drops, giving
  // "deps/x". An empty request path with VendorDir "third" gives "third/acme". With settings but
  // no dir, with no settings, or with a null manifest, the default "deps" is joined with the id.
  struct Case {
    const manifest::Manifest* m;
    std::optional<std::string> requestPath;
    std::string want;
  } cases[] = {
      {&withDir, "lib/../deps/x/", "deps/x"},
      {&withDir, "./a//b/.", "a/b"},
      {&withDir, "", "third/acme"},
      {&withDir, std::nullopt, "third/acme"},
      {&emptySettings, "", "deps/acme"},
      {&none, std::nullopt, "deps/acme"},
      {nullptr, "", "deps/acme"},
  };
  for (const auto& c : cases) {
    // The request path is streamed on failure so each row can be told apart; "<no request>" marks
    // the nullopt rows.
    EXPECT_EQ(Path(c.m, dep(c.requestPath)), c.want) << c.requestPath.value_or("<no request>");
  }
}

// Mode tells no request (empty) apart from a request with no mode (the "submodule" default).
TEST(VendorMode, OfRequest) {
  EXPECT_EQ(Mode(std::nullopt), "");
  EXPECT_EQ(Mode(manifest::Vendor{}), "submodule");
  manifest::Vendor copy;
  copy.Mode = "copy";
  EXPECT_EQ(Mode(copy), "copy");
}

// Findings of kind missing and uninitialised never block, so a list of only those gives nullptr.
// In a mixed list the first blocking entry is returned: checkout before dirty, because it comes
// first in the list.
TEST(VendorFindings, FirstBlockingKind) {
  std::vector<Finding> none = {{"missing", "", ""}, {"uninitialised", "c", "missing"}};
  EXPECT_EQ(unsafeFinding(none), nullptr);
  std::vector<Finding> mixed = {{"missing", "", ""}, {"checkout", "a", "b"}, {"dirty", "clean", "?? x"}};
  ASSERT_NE(unsafeFinding(mixed), nullptr);
  EXPECT_EQ(unsafeFinding(mixed)->Kind, "checkout");
  // Each of the four blocking kinds blocks on its own, even with empty Want and Got.
  for (std::string kind : {"tree", "dirty", "gitlink", "checkout"}) {
    std::vector<Finding> one = {{kind, "", ""}};
    EXPECT_NE(unsafeFinding(one), nullptr) << kind;
  }
}

TEST(VendorValidatePath, Table) {
  testkit::TempDir tmp;
  // Paths are judged after cleaning. "a/../.." climbs out, "a/../b" stays inside, and "x/../.git"
  // lands in .git. Only the element ".git" itself is reserved, so ".github/x" and
  // ".gitmodules-like/x" pass. Valid rows need not exist on disk.
  struct Case {
    std::string path;
    std::string want;  // empty: valid
  } cases[] = {
      {"", "vendor path is empty"},
      {"/x", "vendor path \"/x\" must be relative and ..-free"},
      {"..", "vendor path \"..\" must be relative and ..-free"},
      {"../x", "vendor path \"../x\" must be relative and ..-free"},
      {"a/../..", "vendor path \"a/../..\" must be relative and ..-free"},
      {".git", "vendor path \".git\" must not be inside .git or .modpact"},
      {".git/hooks", "vendor path \".git/hooks\" must not be inside .git or .modpact"},
      {"x/../.git", "vendor path \"x/../.git\" must not be inside .git or .modpact"},
      {".modpact/cache", "vendor path \".modpact/cache\" must not be inside .git or .modpact"},
      {".", "vendor path \".\" names the repository root; it must name a folder below it"},
      {"./", "vendor path \"./\" names the repository root; it must name a folder below it"},
      {"a/..", "vendor path \"a/..\" names the repository root; it must name a folder below it"},
      {"a/../b", ""},
      {".github/x", ""},
      {".gitmodules-like/x", ""},
      {"deps/not/yet/there", ""},
  };
  // For an invalid row, ASSERT ends the test before error() is read from a Status that passed; the
  // message must match word for word.
  for (const auto& c : cases) {
    auto st = ValidatePath(tmp.path(), c.path);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.path << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << c.path;
      EXPECT_EQ(st.error().Text(), c.want);
    }
  }
}

// Only elements that exist are checked: a link as the first element, a link as the vendor folder
// itself, and a regular file used as a folder. "deps/y" passes because deps is a real folder and y
// does not exist yet.
TEST(VendorValidatePath, ExistingElements) {
  testkit::TempDir tmp;
  testkit::TempDir elsewhere;
  std::filesystem::create_symlink(elsewhere.path(), tmp / "link");
  std::filesystem::create_directories(tmp / "deps");
  std::filesystem::create_symlink(elsewhere.path(), tmp / "deps/x");
  testkit::WriteFile(tmp / "file", "x");

  auto st = ValidatePath(tmp.path(), "link/x");
  ASSERT_FALSE(st);
  // The message names the on-disk path of the link, which is the root joined with the element.
  EXPECT_EQ(st.error().Text(), "vendor path \"link/x\" contains symlink component \"" + tmp / "link" + "\"");
  // The vendor folder itself is examined too.
  st = ValidatePath(tmp.path(), "deps/x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "vendor path \"deps/x\" contains symlink component \"" + tmp / "deps/x" + "\"");
  st = ValidatePath(tmp.path(), "file/x");
  ASSERT_FALSE(st);
  // A file used as a folder makes lstat fail with "not a directory". This is reported as a failed
  // inspection, not as a symlink.
  EXPECT_EQ(st.error().Text(), "inspect vendor path \"file/x\": lstat " + tmp / "file/x" + ": not a directory");
  EXPECT_TRUE(ValidatePath(tmp.path(), "deps/y"));
}

using VendorManager = ConsumerTest;

// A path that is refused is refused before git runs at all.
TEST_F(VendorManager, BadPathsRefusedBeforeAnyGitRun) {
  // "other" is vendored at deps/a. "plain" has its vendor request removed, so "other" is the only
  // vendored neighbour that an overlap can hit.
  manifest::Manifest m;
  m.Dependencies.push_back(dependency("other", url("other"), "", "deps/a"));
  m.Dependencies.push_back(dependency("plain", url("plain"), ""));
  m.Dependencies.back().Vendor.reset();
  // Overlap is refused both ways: deps/a/b lies below other's path, and deps lies above it.
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"../outside", "vendor path \"../outside\" must be relative and ..-free"},
      {".git/modules/x", "vendor path \".git/modules/x\" must not be inside .git or .modpact"},
      {".modpact/cache/x", "vendor path \".modpact/cache/x\" must not be inside .git or .modpact"},
      {"deps/a/b", "vendor path \"deps/a/b\" overlaps dependency other vendor path deps/a"},
      {"deps", "vendor path \"deps\" overlaps dependency other vendor path deps/a"},
  };
  // The symlink function is left empty, so the platform's symlink call would be used.
  Manager mgr{runner_, nullptr};
  for (const auto& c : cases) {
    // The call log is cleared for each case, so an empty log proves that this case ran no git.
    runner_->calls.clear();
    auto dep = dependency("acme", url("acme"), "copy", c.path);
    auto lock = locked(url("acme"), std::string(40, 'a'));
    // force is true, yet the path rules still refuse. Forcing overrides dirty or drifted content,
    // not where content may go.
    auto r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, dep, lock, true);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_TRUE(runner_->calls.empty()) << c.path;
  }
  // So is a URL that git would read as an option, in either mode.
  for (const char* mode : {"copy", "submodule"}) {
    runner_->calls.clear();
    // The URL starts with "-", so git would take it as its --upload-pack option. The expected text
    // names the URL so the refusal is clearly about it.
    auto dep = dependency("acme", "--upload-pack=touch " + tmp_ / "ran", mode);
    auto r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, dep,
                                 locked(dep.Git, std::string(40, 'a')), false);
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error().Text(), "git URL \"--upload-pack=touch " + tmp_ / "ran" +
                                    "\" begins with \"-\" and would be read as a git option");
    EXPECT_TRUE(runner_->calls.empty()) << mode;
  }

  // The lock's own record is checked before a removal deletes anything.
  runner_->calls.clear();
  auto dep = dependency("acme", url("acme"), "copy");
  auto lock = locked(url("acme"), std::string(40, 'a'));
  // For the path, Remove goes by the lock entry's vendor record, not the request. A record that
  // climbs out of the root is refused by the same rules before any git run, even when forced.
  lock.Vendor = record("copy", "../../home", "tree:" + std::string(40, 'b'));
  auto removed = mgr.Remove(support::Context(), root, dep, lock, true);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Text(), "vendor path \"../../home\" must be relative and ..-free");
  EXPECT_TRUE(runner_->calls.empty());
}

// Characters that git reads as a pattern in a vendor path match nothing
// but the vendor path itself: a user's folder beside it is neither read as
// drift nor removed.
TEST_F(VendorManager, VendorPathsAreNeverPatterns) {
  manifest::Manifest m;
  Manager mgr{runner_, nullptr};
  std::string commit = commitDependency("lib", {{"lib.h", {"v1\n"}}});
  // Each vendor path holds a glob character: "*", "[a-z]" or "?". The user's folder beside it
  // (cpuser, smx, cq) matches as a pattern but not as the literal path. Inspect must still report
  // the clean state, and Remove must leave that folder alone.
  struct Case {
    std::string mode, path, userFile, clean;
  } cases[] = {
      {"copy", "deps/cp*", "deps/cpuser/notes.txt", "copy"},
      {"submodule", "deps/sm[a-z]", "deps/smx/notes.txt", "submodule @" + commit.substr(0, 7)},
      {"copy", "deps/c?", "deps/cq/notes.txt", "copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto dep = dependency("lib", url("lib"), c.mode, c.path);
    auto lock = locked(url("lib"), commit);
    auto r = mgr.Apply(support::Context(), root, m, dep, lock, false);
    ASSERT_TRUE(r) << r.error().Text();
    // The returned record goes into the lock entry, so Inspect and Remove compare against what
    // Apply placed.
    lock.Vendor = **r;

    // The user's own tracked file next to it, then edited.
    testkit::WriteFile(root + "/" + c.userFile, "mine\n");
    testkit::Git(root, {"add", "--", c.userFile});
    testkit::Git(root, {"commit", "-q", "-m", "user"});
    // Editing the file after its commit makes it dirty. It would surface as a finding if the
    // vendor path matched it.
    testkit::WriteFile(root + "/" + c.userFile, "mine, edited\n");

    Inspection in = mgr.Inspect(support::Context(), root, dep, lock);
    ASSERT_FALSE(in.Err) << in.Err.Text();
    // On failure, the first finding's kind and Got text show what was taken for vendored content.
    EXPECT_EQ(in.State, c.clean) << (in.Findings.empty() ? "" : in.Findings[0].Kind + ": " + in.Findings[0].Got);

    // Remove is forced, yet the user's edited file and its index entry must survive. The commit
    // that follows records the removal so the next case starts from a committed index.
    ASSERT_TRUE(mgr.Remove(support::Context(), root, dep, lock, true));
    EXPECT_FALSE(testkit::Exists(root + "/" + c.path));
    EXPECT_EQ(testkit::ReadFile(root + "/" + c.userFile), "mine, edited\n");
    EXPECT_NE(indexEntry(c.userFile), "");
    testkit::Git(root, {"commit", "-q", "-m", "removed"});
  }
}

// A vendor path that the consumer's ignore rules exclude (Elixir projects
// ignore "deps/") is refused in both modes before anything is placed, with
// the rule that excludes it; a rule that takes it back in, or a path that
// the index already tracks, passes.
TEST_F(VendorManager, IgnoredVendorPathsAreRefused) {
  manifest::Manifest m;
  Manager mgr{runner_, nullptr};
  std::string commit = commitDependency("lib", {{"lib.h", {"v1\n"}}});
  // Git names the rule that matches, with its source and line: "deps/" at .gitignore:2 in the
  // first row. "!deps/lib" brings the path back in, and "*.o" never matches it, so those rows
  // succeed.
  struct Case {
    std::string mode, gitignore, want;
  } cases[] = {
      {"submodule", "/_build\ndeps/\n",
       "vendor path \"deps/lib\" is ignored by Git (rule \"deps/\" at .gitignore:2); choose another with "
       "--vendor-path"},
      {"copy", "deps/*\n",
       "vendor path \"deps/lib\" is ignored by Git (rule \"deps/*\" at .gitignore:1); choose another with "
       "--vendor-path"},
      {"copy", "deps/*\n!deps/lib\n", ""},
      {"submodule", "*.o\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.gitignore);
    testkit::WriteFile(root + "/.gitignore", c.gitignore);
    auto dep = dependency("lib", url("lib"), c.mode);
    auto lock = locked(url("lib"), commit);
    auto r = mgr.Apply(support::Context(), root, m, dep, lock, false);
    if (!c.want.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
      // A refused Apply leaves neither the deps folder nor .gitmodules behind.
      EXPECT_FALSE(testkit::Exists(root + "/deps"));
      EXPECT_FALSE(testkit::Exists(root + "/.gitmodules"));
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    lock.Vendor = **r;
    // Once tracked, a copy is no longer held against a rule made later.
    if (c.mode == "copy") {
      testkit::WriteFile(root + "/.gitignore", "deps/\n");
      auto again = mgr.Apply(support::Context(), root, m, dep, lock, false);
      EXPECT_TRUE(again) << again.error().Text();
    }
    // Remove takes out the vendored content, and remove_all clears anything left under deps. The
    // next case's Exists checks then start from nothing.
    ASSERT_TRUE(mgr.Remove(support::Context(), root, dep, lock, true));
    std::filesystem::remove_all(root + "/deps");
  }
}

TEST_F(VendorManager, RunnerAndModeErrors) {
  manifest::Manifest m;
  auto dep = dependency("acme", url("acme"), "copy");
  auto lock = locked(url("acme"), std::string(40, 'a'));
  // A default Manager has no runner, and ApplyTransition reports that before any path or mode
  // check.
  Manager without;
  auto r = without.ApplyTransition(support::Context(), root, m, std::nullopt, dep, lock, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vendor: runner is required");

  Manager mgr{runner_, nullptr};
  // A dependency without a request materialises nothing.
  manifest::Dependency plain;
  plain.ID = "plain";
  auto none = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, plain, lock, false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(mgr.Remove(support::Context(), root, plain, locked(url("plain"), std::string(40, 'a')), false));

  // Inspect does not skip a dependency without a request. Its empty mode is refused as
  // unsupported, but Path is already set to the default deps/plain. Neither step ran git.
  Inspection in = mgr.Inspect(support::Context(), root, plain, locked("", std::string(40, 'a')));
  EXPECT_EQ(in.Err.Text(), "vendor mode \"\" is not supported");
  EXPECT_EQ(in.Path, "deps/plain");
  EXPECT_TRUE(runner_->calls.empty());

  // An unknown mode is refused, and the error quotes the mode.
  auto odd = dependency("acme", url("acme"), "hardlink");
  r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, odd, lock, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vendor mode \"hardlink\" is not supported");
}

}  // namespace
}  // namespace modpact::vendor
