// The helpers other tests stand on: a helper that quietly does less than it
// says would let those tests pass without showing anything.
#include "internal/testing/testing.h"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/support/proc/proc.h"
#include "internal/testing/git.h"

namespace modpact::testkit {
namespace {

// One variable starts unset and one starts set, so both ways back are checked: a guard that only
// set values would leave the first one behind, and one that only unset would lose the second one's
// old value.
TEST(EnvGuard, PutsBackWhatWasThereOrNothing) {
  ::unsetenv("TESTUTIL_UNSET");
  ::setenv("TESTUTIL_SET", "old", 1);
  {
    EnvGuard a("TESTUTIL_UNSET", "new");
    EnvGuard b("TESTUTIL_SET", std::nullopt);
    EXPECT_STREQ(::getenv("TESTUTIL_UNSET"), "new");
    EXPECT_EQ(::getenv("TESTUTIL_SET"), nullptr);
  }
  EXPECT_EQ(::getenv("TESTUTIL_UNSET"), nullptr);
  EXPECT_STREQ(::getenv("TESTUTIL_SET"), "old");
  ::unsetenv("TESTUTIL_SET");
}

// The CwdGuard is destroyed before the TempDir, so the folder is removed while it is no longer the
// working folder but is still read-only.
TEST(TempDir, RemovesEvenReadOnlyContent) {
  std::string kept;
  {
    TempDir dir;
    kept = dir.path();
    EXPECT_EQ(dir.Write("ro/file", "x"), dir / "ro/file");
    // Owner read and execute only: nothing inside can be unlinked until the folder's mode is
    // changed, which the removal has to cope with.
    std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    CwdGuard in(dir / "ro");
    EXPECT_EQ(std::filesystem::current_path(), dir / "ro");
  }
  EXPECT_FALSE(Exists(kept));
}

class RecordingRunnerTest : public GitTest {};

TEST_F(RecordingRunnerTest, FailsTheNthRunOfASubcommandAndRecordsEveryRun) {
  RecordingRunner& runner = *runner_;
  // The second run of version fails: the help run between does not count, and the "-c" pair before
  // the subcommand is skipped when it is named.
  runner.FailOn("version", 2);
  auto run = [&](std::vector<std::string> args) { return runner.Run(support::Context(), "", std::nullopt, args); };
  EXPECT_TRUE(run({"version"}).has_value());
  EXPECT_TRUE(run({"-c", "a.b=c", "help", "-a"}).has_value());
  auto second = run({"-c", "a.b=c", "version"});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "git -c: injected failure of version");
  EXPECT_TRUE(run({"version"}).has_value());
  // Failed runs are counted and recorded too: three version runs, one of them failed, and four
  // runs in all.
  EXPECT_EQ(runner.Count("version"), 3);
  EXPECT_EQ(runner.Subcommands(), (std::vector<std::string>{"version", "help", "version", "version"}));

  // With 0, every later run of the subcommand fails.
  runner.FailOn("version", 0);
  EXPECT_FALSE(run({"version"}).has_value());
  EXPECT_FALSE(run({"version"}).has_value());

  // With failWhen cleared nothing fails any more, and the override's text takes the place of git's
  // output.
  runner.failWhen = nullptr;
  runner.overrides = {{"version", std::string("git version 0.0.1\n")}};
  EXPECT_EQ(run({"version"}).value_or(""), "git version 0.0.1\n");
}

TEST_F(RecordingRunnerTest, StandInGitFailsOnlyTheNamedSubcommands) {
  bin_.FailGit({"status"});
  auto r = runner_->Run(support::Context(), tmp_.path(), std::nullopt, {"-c", "x.y=z", "status"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "git -c: exit status 1: injected failure");
  EXPECT_TRUE(runner_->Run(support::Context(), "", std::nullopt, {"version"}).has_value());

  // Alone on the search path, the folder hides every other program.
  FakeBin alone(tmp_ / "alone", FakeBin::Search::Alone);
  EXPECT_FALSE(support::proc::LookPath("git").has_value());
  alone.Script("tool", "echo hi");
  EXPECT_EQ(RunTool("", "tool", {}), "hi\n");
}

class GitRepoTest : public RepoTest {};

TEST_F(GitRepoTest, CommitsFilesOrWholeTreesAndPushesThem) {
  // A plain string is the content; {content, true} gives mode 100755; {target, false, true} a
  // symbolic link, mode 120000, as the ls-tree below shows.
  std::string first = repo_.CommitFiles(
      {{"a.txt", "a\n"}, {"bin/run", {"#!/bin/sh\n", true}}, {"link", {"a.txt", false, true}}}, "first");
  EXPECT_EQ(Git(repo_.Bare(), {"rev-parse", "refs/heads/main"}), first);
  EXPECT_EQ(repo_.Git({"ls-tree", "-r", "--format=%(objectmode) %(path)", "HEAD"}),
            "100644 a.txt\n100755 bin/run\n120000 link");

  std::string second = repo_.CommitFiles({{"b.txt", "b\n"}}, "second");
  EXPECT_EQ(repo_.Git({"ls-tree", "-r", "--name-only", "HEAD"}), "a.txt\nb.txt\nbin/run\nlink");

  repo_.Tag("v1", "release");
  // CommitTree replaces the whole tree: earlier files leave HEAD and the work folder, and only.log
  // is committed although it matches *.log.
  std::string third = repo_.CommitTree({{".gitignore", "*.log\n"}, {"only.log", "kept\n"}}, "third");
  EXPECT_EQ(repo_.Git({"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\nonly.log");
  EXPECT_FALSE(Exists(repo_.Work() + "/a.txt"));
  EXPECT_EQ(Git(repo_.Bare(), {"rev-parse", "refs/heads/main"}), third);
  EXPECT_EQ(Git(repo_.Bare(), {"rev-parse", "v1^{commit}"}), second);
  // v1 is an annotated tag object that points at the second commit.
  EXPECT_EQ(Git(repo_.Bare(), {"cat-file", "-t", "v1"}), "tag");
}

TEST_F(GitRepoTest, DaemonServesTheRepositoriesUnderItsBase) {
  std::string commit = repo_.CommitFiles({{"a.txt", "a\n"}}, "first");
  std::string url;
  {
    GitDaemon daemon(tmp_.path());
    ASSERT_TRUE(daemon.Ready());
    url = daemon.URL("remote.git");
    EXPECT_EQ(Git("", {"ls-remote", "--", url, "refs/heads/main"}), commit + "\trefs/heads/main");
  }
  // Stopped with the object.
  support::proc::Command cmd{"git", {"ls-remote", "--", url}, "", std::nullopt, std::nullopt, false, 0, {}};
  // After the daemon's object is gone, ls-remote of the same URL ends with an exit status error.
  EXPECT_TRUE(support::proc::RunCapture(support::Context(), cmd).error.Is(support::ErrorKind::ExitStatus));
}

}  // namespace
}  // namespace modpact::testkit
