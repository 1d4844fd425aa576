/*
 * Tests seedVendorLock and applyVendorTransition against a real consumer repository from
 * testkit::ConsumerTest, whose git runner records each call and can be made to fail on chosen
 * subcommands. VendorTransitionBase commits two versions of the dependency "lib", vendors it for
 * real through vendor::Manager, and reads its state back through Inspect. A parameterised table
 * runs each kind of transition twice: once to success followed by its roll-back, and once with one
 * git step failing followed by the undo it returns. Both runs must end with the old state
 * standing. Separate cases cover dirty content, a failed restore, a request without a lock record,
 * refused paths and a renamed dependency.
 */
#include "internal/cli/vendor.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/testing/consumer.h"
#include "internal/vendor/vendor.h"

namespace modpact::cli {
namespace {

using testkit::Exists;
using testkit::WriteFile;

TEST(SeedVendorLock, FromTheRequest) {
  manifest::Manifest m;
  m.Settings = manifest::Settings{};
  m.Settings->VendorDir = "third";
  // The rows cover three requests. No request clears the record. An empty request takes the
  // submodule mode under the settings' VendorDir plus the id, giving "third/acme". An explicit
  // copy path is normalised, so "./libs//acme/" becomes "libs/acme".
  struct Case {
    std::optional<manifest::Vendor> request;
    std::optional<std::pair<std::string, std::string>> want;  // mode, path
  } cases[] = {
      {std::nullopt, std::nullopt},
      {manifest::Vendor{}, std::pair<std::string, std::string>{"submodule", "third/acme"}},
      {manifest::Vendor{"copy", "./libs//acme/", false, {}}, std::pair<std::string, std::string>{"copy", "libs/acme"}},
  };
  for (const auto& c : cases) {
    manifest::Dependency entry;
    entry.ID = "acme";
    entry.Vendor = c.request;
    manifest::LockedDependency lock;
    // The lock starts with a stale copy record, so each case shows that seeding replaces or clears
    // it rather than keeping any of its fields.
    lock.Vendor = manifest::LockedVendor{"copy", "old", "tree:" + std::string(40, 'a'), {}};
    seedVendorLock(m, lock, entry);
    if (!c.want) {
      EXPECT_FALSE(lock.Vendor);
      continue;
    }
    ASSERT_TRUE(lock.Vendor);
    EXPECT_EQ(lock.Vendor->Mode, c.want->first);
    EXPECT_EQ(lock.Vendor->Path, c.want->second);
    // Seeding records only what the request asks for; the tree is unknown until something is
    // materialised.
    EXPECT_EQ(lock.Vendor->Tree, "");
  }
}

// Fixture shared by the table and the single cases. It vendors and inspects directly through a
// Manager on the same runner_ that the tests hand to applyVendorTransition.
class VendorTransitionBase : public testkit::ConsumerTest {
 protected:
  manifest::Manifest m;
  vendor::Manager mgr{runner_, nullptr};
  std::string c1, c2;

  void SetUp() override {
    ConsumerTest::SetUp();
    // Two successive commits of "lib" whose lib.h differs ("v1" then "v2"), so moving from c1 to
    // c2 changes the vendored content.
    c1 = commitDependency("lib", {{"lib.h", {"v1\n"}}});
    c2 = commitDependency("lib", {{"lib.h", {"v2\n"}}});
  }

  // A dependency vendored for real in the given mode at the commit.
  std::pair<manifest::Dependency, manifest::LockedDependency> vendored(const std::string& mode,
                                                                       const std::string& commit) {
    auto entry = dependency("lib", url("lib"), mode);
    auto lock = locked(url("lib"), commit);
    // Apply yields a result holding an optional record. Only a present record is stored, so
    // without one lock.Vendor stays unset.
    auto r = mgr.Apply(support::Context(), root, m, entry, lock, false);
    EXPECT_TRUE(r) << r.error().Text();
    if (r && r->has_value()) lock.Vendor = **r;
    return {entry, lock};
  }
  std::string state(const manifest::Dependency& entry, const manifest::LockedDependency& lock) {
    vendor::Inspection in = mgr.Inspect(support::Context(), root, entry, lock);
    if (in.Err) return "error: " + in.Err.Text();
    // Appending the first finding's kind and value means a mismatch shows why the state is not
    // clean, for example "(dirty: ...)".
    if (!in.Findings.empty()) return in.State + " (" + in.Findings[0].Kind + ": " + in.Findings[0].Got + ")";
    return in.State;
  }
  // The state text of an untouched vendoring: "copy", or "submodule @" followed by the first seven
  // characters of the commit.
  static std::string clean(const std::string& mode, const std::string& commit) {
    return mode == "copy" ? "copy" : "submodule @" + commit.substr(0, 7);
  }
};

// One row of the transition table: the old state (none, or a mode at the
// first commit), the new request (none, or a mode and path) and commit, and
// the step whose failure inside the transition is injected.
struct Row {
  std::string name;
  std::optional<std::string> oldMode;
  std::optional<std::string> newMode;
  // Empty means the default path for the mode; otherwise it is the requested vendor path.
  std::string newPath;
  // Picks c2 over c1 for the new lock.
  bool newCommit;
  // The git subcommand that FailOn makes fail in the failure test.
  std::string failStep;
};

class VendorTransition : public VendorTransitionBase, public ::testing::WithParamInterface<Row> {
 protected:
  std::optional<manifest::Dependency> oldEntry;
  std::optional<manifest::LockedDependency> oldLock;
  manifest::Dependency newEntry;
  manifest::LockedDependency newLock;

  void SetUp() override {
    VendorTransitionBase::SetUp();
    const Row& row = GetParam();
    // With an old mode, lib is vendored for real at c1, and the new entry starts as a copy of the
    // old one so its id and URL match. Only its Vendor request is then swapped for the row's.
    if (row.oldMode) {
      auto [e, l] = vendored(*row.oldMode, c1);
      oldEntry = e;
      oldLock = l;
      newEntry = e;
    } else {
      newEntry.ID = "lib";
      newEntry.Git = url("lib");
    }
    newEntry.Vendor.reset();
    if (row.newMode) newEntry.Vendor = manifest::Vendor{*row.newMode, row.newPath, false, {}};
    newLock = locked(url("lib"), row.newCommit ? c2 : c1);
    seedVendorLock(m, newLock, newEntry);
  }
  std::string newDir() { return root + "/" + vendor::Path(&m, newEntry); }
  // What stands after the old state came back (or nothing, without one).
  void expectOldState() {
    const Row& row = GetParam();
    // No folder that only the new state needed stays, even empty.
    const std::string newParent = std::filesystem::path(newDir()).parent_path();
    // The new parent folder must be gone only when it is not also the old path's parent, which the
    // restored old state still needs. For movedCopy, the new path "third/lib" has the parent
    // "third", which the transition made and the undo must take away.
    if (newEntry.Vendor && (!row.oldMode || newParent != std::filesystem::path(root + "/" + oldLock->Vendor->Path).parent_path())) {
      EXPECT_FALSE(Exists(newParent));
    }
    if (row.oldMode) {
      EXPECT_EQ(state(*oldEntry, *oldLock), clean(*row.oldMode, c1));
      // When the new path equals the old one, the folder there belongs to the restored old state,
      // so only a distinct new path must be absent.
      if (newEntry.Vendor && vendor::Path(&m, newEntry) != oldLock->Vendor->Path) {
        EXPECT_FALSE(Exists(newDir()));
      }
    } else {
      // Without an old state, the undo must also leave no .gitmodules file and no index entry,
      // both of which a submodule add creates.
      EXPECT_FALSE(Exists(newDir()));
      EXPECT_FALSE(Exists(root + "/.gitmodules"));
      EXPECT_EQ(indexEntry(vendor::Path(&m, newEntry)), "");
    }
  }
};

TEST_P(VendorTransition, AppliesAndRollsBack) {
  const Row& row = GetParam();
  // The command's context has ended by the time its roll-back runs (a
  // signal, the deadline): the roll-back runs under the one it is given.
  const support::Context command = support::Context().WithCancel();
  VendorResult r = applyVendorTransition(command, runner_, root, m, oldEntry, oldLock, newLock, false, newEntry);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  ASSERT_TRUE(r.Undo);
  if (row.newMode) {
    ASSERT_TRUE(newLock.Vendor);
    EXPECT_EQ(newLock.Vendor->Mode, *row.newMode);
    EXPECT_EQ(newLock.Vendor->Path, vendor::Path(&m, newEntry));
    // A copy records the tree it placed; a submodule's record carries none.
    EXPECT_EQ(newLock.Vendor->Tree.empty(), *row.newMode == "submodule");
    EXPECT_EQ(state(newEntry, newLock), clean(*row.newMode, newLock.Commit));
  } else {
    EXPECT_FALSE(newLock.Vendor);
    EXPECT_FALSE(Exists(root + "/" + oldLock->Vendor->Path));
  }
  // When the path changed, as in movedCopy, the old folder must already be gone after the success.
  if (oldLock && newEntry.Vendor && newLock.Vendor->Path != oldLock->Vendor->Path) {
    EXPECT_FALSE(Exists(root + "/" + oldLock->Vendor->Path));
  }

  // A later step of the caller failed.
  command.Cancel();
  auto undone = r.Undo(support::Context());
  ASSERT_TRUE(undone) << undone.error().Text();
  expectOldState();
}

// A failed step gives its error, and, where it may have changed the old
// state, the undo that materialises the old state again.
TEST_P(VendorTransition, FailedStepRestoresTheOldState) {
  const Row& row = GetParam();
  // Makes every git run with this subcommand fail. It is cleared right after the call so that the
  // undo's own git runs can succeed.
  runner_->FailOn(row.failStep);
  VendorResult r = applyVendorTransition(support::Context(), runner_, root, m, oldEntry, oldLock, newLock, false,
                                         newEntry);
  runner_->failWhen = nullptr;
  ASSERT_TRUE(r.Err);
  EXPECT_NE(r.Err.Text().find("injected failure of " + row.failStep), std::string::npos) << r.Err.Text();
  // A refused removal of the old state changed nothing to undo.
  EXPECT_EQ(static_cast<bool>(r.Undo), row.newMode.has_value());
  if (r.Undo) {
    auto undone = r.Undo(support::Context());
    ASSERT_TRUE(undone) << undone.error().Text();
  }
  expectOldState();
}

// Each row names the step that materialises or removes its new state: checkout for a submodule,
// archive for a copy, and submodule for the removal in drop.
INSTANTIATE_TEST_SUITE_P(
    Table, VendorTransition,
    ::testing::Values(Row{"add", std::nullopt, "submodule", "", false, "checkout"},
                      Row{"addCopy", std::nullopt, "copy", "", false, "archive"},
                      Row{"drop", "submodule", std::nullopt, "", false, "submodule"},
                      Row{"updateInPlace", "submodule", "submodule", "", true, "checkout"},
                      Row{"copyToSubmodule", "copy", "submodule", "", false, "checkout"},
                      Row{"submoduleToCopy", "submodule", "copy", "", false, "archive"},
                      Row{"movedCopy", "copy", "copy", "third/lib", true, "archive"}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

using VendorTransitionCases = VendorTransitionBase;

// An untracked file makes the submodule dirty. The unforced run changes nothing, so the forced run
// starts from the same entry and lock.
TEST_F(VendorTransitionCases, RemoveRefusesADirtySubmoduleUnlessForced) {
  auto [entry, lock] = vendored("submodule", c1);
  WriteFile(root + "/deps/lib/untracked.txt", "mine\n");
  manifest::Dependency newEntry = entry;
  newEntry.Vendor.reset();
  for (bool force : {false, true}) {
    manifest::LockedDependency newLock = lock;
    newLock.Vendor.reset();
    VendorResult r = applyVendorTransition(support::Context(), runner_, root, m, entry, lock, newLock, force, newEntry);
    if (!force) {
      EXPECT_EQ(r.Err.Text(), "vendored dependency lib is dirty or drifted (dirty); rerun with --force to remove it");
      EXPECT_FALSE(r.Undo);
      EXPECT_TRUE(Exists(root + "/deps/lib/untracked.txt"));
      EXPECT_NE(indexEntry("deps/lib"), "");
    } else {
      ASSERT_FALSE(r.Err) << r.Err.Text();
      EXPECT_FALSE(Exists(root + "/deps/lib"));
      EXPECT_EQ(indexEntry("deps/lib"), "");
    }
  }
}

// A refused update leaves the edited copy alone: nothing is restored over
// it, so the user's files survive.
TEST_F(VendorTransitionCases, UpdateKeepsADirtyCopyUnlessForced) {
  auto [entry, lock] = vendored("copy", c1);
  WriteFile(root + "/deps/lib/notes.txt", "mine\n");
  WriteFile(root + "/deps/lib/lib.h", "edited\n");
  for (bool force : {false, true}) {
    manifest::LockedDependency newLock = locked(url("lib"), c2);
    // Seeding from the unchanged entry makes this an update in place. The content goes through
    // CheckPrevious, and a refusal there returns before any undo is built.
    seedVendorLock(m, newLock, entry);
    VendorResult r = applyVendorTransition(support::Context(), runner_, root, m, entry, lock, newLock, force, entry);
    if (!force) {
      EXPECT_EQ(r.Err.Text(), "vendored dependency lib is dirty or drifted (dirty); rerun with --force to replace it");
      // No forced restore may run over the edited copy.
      EXPECT_FALSE(r.Undo);
      EXPECT_EQ(testkit::ReadFile(root + "/deps/lib/notes.txt"), "mine\n");
      EXPECT_EQ(testkit::ReadFile(root + "/deps/lib/lib.h"), "edited\n");
    } else {
      ASSERT_FALSE(r.Err) << r.Err.Text();
      EXPECT_FALSE(Exists(root + "/deps/lib/notes.txt"));
      EXPECT_EQ(testkit::ReadFile(root + "/deps/lib/lib.h"), "v2\n");
      EXPECT_EQ(state(entry, newLock), "copy");
    }
  }
}

TEST_F(VendorTransitionCases, AFailedRestoreNamesWhatStayed) {
  auto [entry, lock] = vendored("submodule", c1);
  manifest::Dependency newEntry = entry;
  newEntry.Vendor->Mode = "copy";
  manifest::LockedDependency newLock = locked(url("lib"), c1);
  seedVendorLock(m, newLock, newEntry);
  // Fails the copy's archive, so the transition fails, and also the submodule add, so the undo's
  // restore of the old submodule fails as well.
  runner_->failWhen = [](const std::vector<std::string>& args) {
    std::string sub = testkit::SubcommandOf(args);
    return sub == "archive" || (sub == "submodule" && std::find(args.begin(), args.end(), "add") != args.end());
  };
  VendorResult r = applyVendorTransition(support::Context(), runner_, root, m, entry, lock, newLock, false, newEntry);
  EXPECT_EQ(r.Err.Text(), "git -c: injected failure of archive");
  ASSERT_TRUE(r.Undo);
  auto undone = r.Undo(support::Context());
  ASSERT_FALSE(undone);
  // The restore error is wrapped with the id and old path, naming what stayed unrestored.
  EXPECT_EQ(undone.error().Text(), "previous vendored lib at deps/lib not restored: git -c: injected failure of submodule");
}

// A copy request whose lock has no vendor record does not count as old vendoring. No Remove or
// CheckPrevious runs, and the roll-back skips restoring.
TEST_F(VendorTransitionCases, RequestWithoutLockRecordIsNotOldVendoring) {
  auto oldEntry = dependency("lib", url("lib"), "copy");
  auto oldLock = locked(url("lib"), c1);
  manifest::LockedDependency newLock = locked(url("lib"), c2);
  seedVendorLock(m, newLock, oldEntry);
  VendorResult r = applyVendorTransition(support::Context(), runner_, root, m, oldEntry, oldLock, newLock, false, oldEntry);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  // Nothing was inspected or removed: after the check of the ignore rules,
  // the first git run is the copy's clone.
  ASSERT_GE(runner_->calls.size(), 2u);
  EXPECT_EQ(testkit::SubcommandOf(runner_->calls[0].args), "check-ignore");
  EXPECT_EQ(testkit::SubcommandOf(runner_->calls[1].args), "clone");
  // Its roll-back only removes the new state.
  runner_->calls.clear();
  ASSERT_TRUE(r.Undo(support::Context()));
  EXPECT_FALSE(Exists(root + "/deps/lib"));
}

// A move to a path that would be refused is refused before anything runs:
// the old vendored state stays as it was, never removed and cloned again.
TEST_F(VendorTransitionCases, MoveToARefusedPathChangesNothing) {
  // A symlinked folder inside root pointing outside it gives the first refused path. The other two
  // name the root itself and a path inside .git.
  std::filesystem::create_directories(tmp_ / "elsewhere");
  std::filesystem::create_symlink(tmp_ / "elsewhere", root + "/linked");
  struct Case {
    std::string path, want;
  } cases[] = {
      {"linked/lib", "vendor path \"linked/lib\" contains symlink component \"" + root + "/linked\""},
      {".", "vendor path \".\" names the repository root; it must name a folder below it"},
      {".git/lib", "vendor path \".git/lib\" must not be inside .git or .modpact"},
  };
  for (const char* mode : {"copy", "submodule"}) {
    auto [entry, lock] = vendored(mode, c1);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode) + " to " + c.path);
      manifest::Dependency moved = entry;
      moved.Vendor->Path = c.path;
      manifest::LockedDependency newLock = locked(url("lib"), c2);
      seedVendorLock(m, newLock, moved);
      runner_->calls.clear();
      VendorResult r = applyVendorTransition(support::Context(), runner_, root, m, entry, lock, newLock, false, moved);
      EXPECT_EQ(r.Err.Text(), c.want);
      EXPECT_FALSE(r.Undo);
      // CheckTarget refuses before any git run, so neither the old state nor the index is touched.
      EXPECT_TRUE(runner_->calls.empty()) << runner_->calls.size() << " git runs";
      EXPECT_EQ(state(entry, lock), clean(mode, c1));
    }
    // The old vendoring is removed by force so that the next mode starts from an empty deps/lib.
    ASSERT_TRUE(mgr.Remove(support::Context(), root, entry, lock, true));
  }
}

// A dependency whose id changes keeps its vendor path without reading as an
// overlap with its own former entry.
TEST_F(VendorTransitionCases, RenamedDependencyDoesNotOverlapItself) {
  auto [entry, lock] = vendored("copy", c1);
  // The path is made explicit. The renamed entry keeps "deps/lib" instead of taking the default
  // for "lib2", and the old entry stays in m, where it would otherwise read as an overlap.
  entry.Vendor->Path = "deps/lib";
  m.Dependencies.push_back(entry);
  manifest::Dependency renamed = entry;
  renamed.ID = "lib2";
  manifest::LockedDependency newLock = locked(url("lib"), c1);
  seedVendorLock(m, newLock, renamed);
  VendorResult r = applyVendorTransition(support::Context(), runner_, root, m, entry, lock, newLock, false, renamed);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(newLock.Vendor->Path, "deps/lib");
}

}  // namespace
}  // namespace modpact::cli
