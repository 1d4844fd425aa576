/*
 * Integration tests for the submodule vendoring mode, driven through Manager with a recording
 * runner that can inject failures. Each test applies, inspects or removes a "lib" or "outer"
 * dependency in a scratch consumer repository, then checks HEAD, the index entry, .gitmodules and
 * .git/modules. They cover the findings Inspect reports, the refusal to replace or remove dirty
 * content without force, and the rollback of a half-done add. They also check that the
 * file-transport override is passed only for the dependency's own URL and never to nested
 * submodules.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "internal/vendor/detail.h"
#include "internal/testing/consumer.h"
#include "internal/vendor/vendor.h"

namespace modpact::vendor {
namespace {

using testkit::Exists;
using testkit::Git;
using testkit::ReadFile;
using testkit::WriteFile;

// Fixture holding two commits of "lib" and a dependency vendored as a submodule, locked at the
// older commit.
class Submodule : public testkit::ConsumerTest {
 protected:
  manifest::Manifest m;
  // The manager runs git through the fixture's runner, so every call is recorded in runner_->calls
  // and can be made to fail.
  Manager mgr{runner_, nullptr};
  std::string first, second;
  manifest::Dependency dep;
  manifest::LockedDependency lock;

  void SetUp() override {
    ConsumerTest::SetUp();
    first = commitDependency("lib", {{"lib.h", {"v1\n"}}});
    second = commitDependency("lib", {{"lib.h", {"v2\n"}}});
    dep = dependency("lib", url("lib"), "submodule");
    // The older commit, so that a checkout of the branch tip would show.
    lock = locked(url("lib"), first);
  }

  std::string vendorDir() { return root + "/deps/lib"; }

  // Applies with no previous state and checks the returned record. Tree stays empty because only
  // copy mode fills it.
  void apply() {
    auto r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, dep, lock, false);
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->Mode, "submodule");
    EXPECT_EQ((*r)->Path, "deps/lib");
    EXPECT_EQ((*r)->Tree, "");
    // Storing the record makes later Apply calls pass the lock as previous state, which triggers
    // CheckPrevious, and lets Inspect and Remove find the path.
    lock.Vendor = **r;
  }
  Inspection inspect() { return mgr.Inspect(support::Context(), root, dep, lock); }
};

TEST_F(Submodule, AppliesAtTheLockedCommitWithTheFileOverride) {
  apply();
  EXPECT_EQ(Git(vendorDir(), {"rev-parse", "HEAD"}), first);
  // Mode 160000 is a gitlink; the entry records the locked commit at stage 0.
  EXPECT_EQ(indexEntry("deps/lib"), "160000 " + first + " 0\tdeps/lib");
  EXPECT_NE(ReadFile(root + "/.gitmodules").find("url = " + url("lib")), std::string::npos);
  // Both paths are staged by the final "add -- .gitmodules path" step of the apply.
  EXPECT_EQ(Git(root, {"diff", "--cached", "--name-only"}), ".gitmodules\ndeps/lib");
  // Every run names the file:// source, so each carries the override.
  for (const auto& c : runner_->calls) {
    ASSERT_GE(c.args.size(), 3u);
    EXPECT_EQ(c.args[0], "-c");
    EXPECT_EQ(c.args[1], "protocol.file.allow=always");
  }

  runner_->calls.clear();
  Inspection in = inspect();
  ASSERT_FALSE(in.Err) << in.Err.Text();
  // With no findings, State is "submodule @" plus the first seven characters of the commit.
  EXPECT_EQ(in.State, "submodule @" + first.substr(0, 7));
  EXPECT_TRUE(in.Findings.empty());
}

TEST_F(Submodule, InspectionFindings) {
  // Not in the index at all.
  Inspection in = inspect();
  ASSERT_FALSE(in.Err) << in.Err.Text();
  EXPECT_EQ(in.State, "missing");
  // ls-files prints nothing for the path, so there are fewer than two fields: one "missing"
  // finding with the expected commit and an empty actual value.
  EXPECT_EQ(in.Findings, (std::vector<Finding>{{"missing", first, ""}}));

  // A regular file where the gitlink should be; the folder has no ".git".
  WriteFile(vendorDir() + "/f", "x\n");
  // ls-files on deps/lib now lists the file as "100644 <blob> 0 deps/lib/f". Its mode and id
  // differ from "160000 <first>", which gives a gitlink finding. The missing .git then adds
  // "uninitialised" and ends the inspection before HEAD is read.
  Git(root, {"add", "deps/lib/f"});
  std::string blob = Git(root, {"rev-parse", ":deps/lib/f"});
  in = inspect();
  EXPECT_EQ(in.State, "missing");
  EXPECT_EQ(in.Findings, (std::vector<Finding>{{"gitlink", "160000 " + first, "100644 " + blob},
                                               {"uninitialised", first, "missing"}}));
  // Clears the staged file so that apply finds the path unindexed and adds the submodule fresh.
  Git(root, {"rm", "-q", "-r", "-f", "deps/lib"});

  apply();
  // The index still records first, so there is no gitlink finding; only HEAD differs, which yields
  // a single checkout finding and State "drift".
  Git(vendorDir(), {"checkout", "-q", "--detach", second});
  in = inspect();
  EXPECT_EQ(in.State, "drift");
  EXPECT_EQ(in.Findings, (std::vector<Finding>{{"checkout", first, second}}));
}

TEST_F(Submodule, DirtyContentIsProtectedUnlessForced) {
  apply();
  WriteFile(vendorDir() + "/scratch.txt", "mine\n");
  Inspection in = inspect();
  EXPECT_EQ(in.State, "drift");
  EXPECT_EQ(in.Findings, (std::vector<Finding>{{"dirty", "clean", "?? scratch.txt"}}));

  // Apply passes the vendored lock as previous state; CheckPrevious finds the dirty finding and
  // refuses because force is false.
  auto again = mgr.Apply(support::Context(), root, m, dep, lock, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(),
            "vendored dependency lib is dirty or drifted (dirty); rerun with --force to replace it");
  auto removed = mgr.Remove(support::Context(), root, dep, lock, false);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Text(),
            "vendored dependency lib is dirty or drifted (dirty); rerun with --force to remove it");
  EXPECT_TRUE(Exists(vendorDir() + "/scratch.txt"));

  // With force, the dirty submodule is fetched and checked out at the newer commit, and the
  // gitlink follows it.
  lock.Commit = second;
  auto forced = mgr.Apply(support::Context(), root, m, dep, lock, true);
  ASSERT_TRUE(forced) << forced.error().Text();
  EXPECT_EQ(Git(vendorDir(), {"rev-parse", "HEAD"}), second);
  EXPECT_EQ(indexEntry("deps/lib"), "160000 " + second + " 0\tdeps/lib");

  // The forced removal also drops the emptied .gitmodules and prunes .git/modules up to and
  // including the modules folder once it is empty.
  ASSERT_TRUE(mgr.Remove(support::Context(), root, dep, lock, true));
  EXPECT_FALSE(Exists(vendorDir()));
  EXPECT_FALSE(Exists(root + "/.gitmodules"));
  EXPECT_FALSE(Exists(root + "/.git/modules"));
  EXPECT_EQ(indexEntry("deps/lib"), "");
  EXPECT_EQ(Git(root, {"status", "--porcelain"}), "");
}

// A vendor record with nothing on disk inspects as "missing", which is not an unsafe finding kind,
// so the previous state does not block the apply.
TEST_F(Submodule, PreviousStateThatIsOnlyMissingDoesNotBlock) {
  lock.Vendor = record("submodule", "deps/lib");
  auto r = mgr.Apply(support::Context(), root, m, dep, lock, false);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Git(vendorDir(), {"rev-parse", "HEAD"}), first);
}

// A branch is passed to "submodule add -b" only for floating tracking with a non-empty ref that is
// not 40 characters long; the full commit id `second` is 40 characters.
TEST_F(Submodule, BranchOnlyForFloatingNamedRefs) {
  struct Case {
    std::string track, ref;
    bool branch;
  } cases[] = {
      {"floating", "main", true},
      {"floating", "", false},
      {"floating", second, false},
      {"locked", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track + " " + c.ref);
    dep.Track = c.track;
    dep.Ref = c.ref;
    // Each case starts without a vendor record and is removed with force afterwards, so the next
    // apply adds the submodule again and rewrites .gitmodules.
    lock.Vendor.reset();
    apply();
    bool hasBranch = ReadFile(root + "/.gitmodules").find("branch = main") != std::string::npos;
    EXPECT_EQ(hasBranch, c.branch);
    ASSERT_TRUE(mgr.Remove(support::Context(), root, dep, lock, true));
  }
}

// A later step that fails after the submodule was added takes it away
// again and puts ".gitmodules" back byte for byte, or removes it.
TEST_F(Submodule, FailedStepRollsTheAddBack) {
  // An unrelated submodule entry that must survive the rollback byte for byte.
  const std::string other = "[submodule \"keep\"]\n\tpath = keep\n\turl = https://example.invalid/keep.git\n";
  for (bool hadGitmodules : {false, true}) {
    SCOPED_TRACE(hadGitmodules ? "with .gitmodules" : "without .gitmodules");
    if (hadGitmodules) {
      WriteFile(root + "/.gitmodules", other);
      Git(root, {"add", ".gitmodules"});
      Git(root, {"commit", "-q", "-m", "gitmodules"});
    }
    // checkout runs after "submodule add", so the add is rolled back.
    runner_->FailOn("checkout");
    auto r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, dep, lock, false);
    // Cleared so later runs through the runner, including the next loop pass, are not failed.
    runner_->failWhen = nullptr;
    ASSERT_FALSE(r);
    // The override comes first, so the runner names "-c".
    EXPECT_EQ(r.error().Text(), "git -c: injected failure of checkout");
    EXPECT_FALSE(Exists(vendorDir()));
    EXPECT_FALSE(Exists(root + "/.git/modules/deps/lib"));
    EXPECT_EQ(indexEntry("deps/lib"), "");
    if (hadGitmodules) {
      EXPECT_EQ(ReadFile(root + "/.gitmodules"), other);
    } else {
      EXPECT_FALSE(Exists(root + "/.gitmodules"));
    }
    // Empty porcelain output means the rollback left the index and tree matching HEAD, with the
    // restored .gitmodules re-added.
    EXPECT_EQ(Git(root, {"status", "--porcelain"}), "");
  }
}

// The path is already in the index before this call, so nothing counts as added and the failed
// fetch leaves the earlier gitlink and checkout as they were.
TEST_F(Submodule, PathAlreadyInTheIndexIsNotRolledBack) {
  apply();
  runner_->FailOn("fetch");
  lock.Commit = second;
  auto r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, dep, lock, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(indexEntry("deps/lib"), "160000 " + first + " 0\tdeps/lib");
  EXPECT_EQ(Git(vendorDir(), {"rev-parse", "HEAD"}), first);
}

// A failed deinit or rm is reported by a removal; a roll-back goes on past
// it and reports the step that failed.
TEST_F(Submodule, RemovalFailuresAreReported) {
  // Remove uses strict removal, so a failed deinit or rm is returned and the gitlink stays
  // indexed. A second Remove with no injected failure then clears it for the next pass.
  for (std::string step : {"deinit", "rm"}) {
    SCOPED_TRACE(step);
    apply();
    runner_->failWhen = [step](const std::vector<std::string>& args) {
      std::string sub = testkit::SubcommandOf(args);
      // "submodule" calls fail only when they are deinit in the deinit pass; any rm fails in the
      // rm pass.
      if (sub == "submodule") return step == "deinit" && std::find(args.begin(), args.end(), "deinit") != args.end();
      return step == "rm" && sub == "rm";
    };
    auto st = mgr.Remove(support::Context(), root, dep, lock, false);
    runner_->failWhen = nullptr;
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Text().find("injected failure"), std::string::npos) << st.error().Text();
    EXPECT_NE(indexEntry("deps/lib"), "");
    ASSERT_TRUE(mgr.Remove(support::Context(), root, dep, lock, false));
  }

  lock.Vendor.reset();
  // The checkout fails, then the rollback's deinit fails as well. Best-effort removal goes on with
  // rm and deletion and reports the checkout error.
  runner_->failWhen = [](const std::vector<std::string>& args) {
    std::string sub = testkit::SubcommandOf(args);
    if (sub == "checkout") return true;
    return sub == "submodule" && std::find(args.begin(), args.end(), "deinit") != args.end();
  };
  auto r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, dep, lock, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "git -c: injected failure of checkout");
  EXPECT_EQ(indexEntry("deps/lib"), "");
  EXPECT_FALSE(Exists(vendorDir()));
}

// Nothing is indexed, so deinit is skipped and "rm --ignore-unmatch" succeeds on the absent path.
TEST_F(Submodule, RemovingWhatIsAlreadyGoneSucceeds) {
  lock.Vendor = record("submodule", "deps/lib");
  EXPECT_TRUE(mgr.Remove(support::Context(), root, dep, lock, false));
}

// The "outer" dependency records a nested submodule and is vendored recursively, which the
// "--recursive" run checked below depends on.
class NestedSubmodule : public Submodule {
 protected:
  std::string outer;
  void SetUp() override {
    Submodule::SetUp();
    // The dependency records a nested submodule whose URL is another
    // file:// repository.
    std::string inner = commitDependency("inner", {{"inner.txt", {"inner\n"}}});
    commitDependency("outer", {{"outer.txt", {"outer\n"}}});
    Git(work("outer"), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", url("inner"), "inner"});
    Git(work("outer"), {"commit", "-q", "-m", "nested"});
    Git(work("outer"), {"push", "-q", "origin", "HEAD:refs/heads/main"});
    outer = Git(work("outer"), {"rev-parse", "HEAD"});
    dep = dependency("outer", url("outer"), "submodule", "", true);
    lock = locked(url("outer"), outer);
  }
};

TEST_F(NestedSubmodule, OverrideDoesNotReachNestedSubmodules) {
  auto r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, dep, lock, false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("transport 'file' not allowed"), std::string::npos) << r.error().Text();
  // The recursive run is made inside the dependency, without the override.
  const auto& last = std::find_if(runner_->calls.begin(), runner_->calls.end(), [](const auto& c) {
    return std::find(c.args.begin(), c.args.end(), "--recursive") != c.args.end();
  });
  ASSERT_NE(last, runner_->calls.end());
  EXPECT_EQ(last->args,
            (std::vector<std::string>{"--literal-pathspecs", "submodule", "update", "--init", "--recursive"}));
  EXPECT_EQ(last->dir, root + "/deps/outer");
  // The failed dependency was rolled back.
  EXPECT_FALSE(Exists(root + "/deps/outer"));
  EXPECT_FALSE(Exists(root + "/.gitmodules"));
}

TEST_F(NestedSubmodule, UsersOwnTransportSettingsApplyToNestedOnes) {
  // With file transport allowed in the user's own settings, the nested update succeeds without any
  // override from the manager.
  allowFileTransport();
  auto r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, dep, lock, false);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(ReadFile(root + "/deps/outer/inner/inner.txt"), "inner\n");
  lock.Vendor = **r;
  Inspection in = mgr.Inspect(support::Context(), root, dep, lock);
  EXPECT_EQ(in.State, "submodule @" + outer.substr(0, 7));
  ASSERT_TRUE(mgr.Remove(support::Context(), root, dep, lock, false));
  // The removal prunes the module folders, including the nested one, and then the emptied
  // .git/modules itself.
  EXPECT_FALSE(Exists(root + "/.git/modules"));
}

}  // namespace
}  // namespace modpact::vendor

namespace modpact::vendor {
namespace {

// A dependency whose own submodule is an "ext::" URL: a command that git
// would run to reach it.
class ExtSubmodule : public Submodule {
 protected:
  // A file path that exists only if the ext:: command was run.
  std::string marker;
  void SetUp() override {
    Submodule::SetUp();
    marker = tmp_ / "ran";
    commitDependency("outer", {{"outer.txt", {"outer\n"}}});
    Git(work("outer"), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", url("lib"), "evil"});
    // Rewrites the nested submodule's URL in outer's .gitmodules to an ext:: command that would
    // create the marker.
    Git(work("outer"), {"config", "-f", ".gitmodules", "submodule.evil.url", "ext::sh -c touch% " + marker});
    Git(work("outer"), {"commit", "-q", "-a", "-m", "ext"});
    Git(work("outer"), {"push", "-q", "origin", "HEAD:refs/heads/main"});
    dep = dependency("outer", url("outer"), "submodule", "", true);
    lock = locked(url("outer"), Git(work("outer"), {"rev-parse", "HEAD"}));
  }
};

TEST_F(ExtSubmodule, RunsNothingEvenWhenTheUserAllowsEveryTransport) {
  // The user's configuration allows every protocol; the apply must still fail, naming the ext
  // transport, with the marker absent and the dependency rolled back.
  git_.WriteConfig("[init]\n\tdefaultBranch = main\n[protocol]\n\tallow = always\n");
  auto r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, dep, lock, false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("transport 'ext' not allowed"), std::string::npos) << r.error().Text();
  EXPECT_FALSE(Exists(marker));
  EXPECT_FALSE(Exists(root + "/deps/outer"));
}

}  // namespace
}  // namespace modpact::vendor
