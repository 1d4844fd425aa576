// The repository lock between holders of one process (each Acquire opens
// the lock file afresh, so they exclude each other as processes do), the
// state folder it makes and removes, and the removal of abandoned work.
#include "internal/support/repolock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/file.h"

namespace modpact::support {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RepoLock : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempFolder::Make("modpact-repolock-test-");
    ASSERT_TRUE(made) << made.error().Text();
    tmp_.emplace(std::move(*made));
    root_ = tmp_->Path();
  }
  Result<RepositoryLock> take(LockMode mode, std::chrono::milliseconds within = 200ms) {
    return RepositoryLock::Acquire(Context().WithTimeout(within), root_, mode, "modpact add");
  }
  std::optional<TempFolder> tmp_;
  std::string root_;
};

TEST_F(RepoLock, ReadersShareWritersHoldAlone) {
  struct Case {
    LockMode first, second;
    bool shared;
  };
  for (const Case& c : {Case{LockMode::Shared, LockMode::Shared, true}, Case{LockMode::Shared, LockMode::Exclusive, false},
                        Case{LockMode::Exclusive, LockMode::Shared, false},
                        Case{LockMode::Exclusive, LockMode::Exclusive, false}}) {
    auto one = take(c.first);
    ASSERT_TRUE(one && one->Held());
    auto two = take(c.second);
    EXPECT_EQ(two.has_value(), c.shared);
    if (!two) {
      EXPECT_TRUE(two.error().Is(ErrorKind::DeadlineExceeded));
      // Only an exclusive holder records itself.
      const std::string who = c.first == LockMode::Exclusive
                                  ? "pid " + std::to_string(::getpid()) + " (modpact add)"
                                  : "another modpact process";
      EXPECT_EQ(two.error().Text(), "timed out waiting for the repository lock held by " + who);
    }
  }
}

TEST_F(RepoLock, AWaiterGetsTheLockOnceItIsFreeAndCancelEndsTheWait) {
  auto first = take(LockMode::Exclusive);
  ASSERT_TRUE(first);
  std::optional<RepositoryLock> holder(std::move(*first));
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    holder.reset();
  });
  auto waiter = take(LockMode::Exclusive, 30s);
  release.join();
  EXPECT_TRUE(waiter && waiter->Held());

  Context cancelled = Context().WithCancel();
  cancelled.Cancel();
  auto refused = RepositoryLock::Acquire(cancelled, root_, LockMode::Shared, "modpact status");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::Canceled));
  EXPECT_EQ(refused.error().Text(),
            "canceled waiting for the repository lock held by pid " + std::to_string(::getpid()) + " (modpact add)");
}

TEST_F(RepoLock, AStateFolderItMadeGoesWhenNothingElseIsInIt) {
  const std::string state = root_ + "/.modpact";
  {
    auto lock = take(LockMode::Exclusive);
    ASSERT_TRUE(lock && lock->Held());
    EXPECT_TRUE(fs::exists(state + "/lock"));
  }
  EXPECT_FALSE(fs::exists(state));
  {
    auto lock = take(LockMode::Exclusive);
    ASSERT_TRUE(MkdirAll(state + "/cache"));
  }
  EXPECT_TRUE(fs::exists(state + "/cache"));
  // A folder that was there stays; the lock file lives only while held.
  {
    auto lock = take(LockMode::Shared);
    auto other = take(LockMode::Shared);
    other = take(LockMode::Shared);
    EXPECT_TRUE(fs::exists(state + "/lock"));
  }
  EXPECT_FALSE(fs::exists(state + "/lock"));
  EXPECT_TRUE(fs::exists(state + "/cache"));

  // Without a folder to put the lock in, a writer gets no lock and a
  // reader one that holds nothing.
  const std::string nowhere = root_ + "/nowhere";
  auto missing = RepositoryLock::Acquire(Context(), nowhere, LockMode::Exclusive, "modpact add");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "cannot take the repository lock in " + nowhere + "/.modpact: mkdir " + nowhere +
                                        "/.modpact: no such file or directory");
  auto reader = RepositoryLock::Acquire(Context(), nowhere, LockMode::Shared, "modpact status");
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->Held());
}

// A state folder that is a link or a file is never used: a writer fails
// naming it, and nothing is made where the link leads. A lock file that is
// a link or a named pipe is not opened through.
TEST_F(RepoLock, OnlyARealStateFolderAndLockFileAreUsed) {
  const std::string outside = root_ + "/outside";
  ASSERT_TRUE(MkdirAll(outside));
  const std::string repo = root_ + "/repo";
  ASSERT_TRUE(MkdirAll(repo));
  const std::string state = repo + "/.modpact";
  fs::create_directory_symlink(outside, state);
  auto linked = RepositoryLock::Acquire(Context(), repo, LockMode::Exclusive, "modpact add");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Text(), "cannot take the repository lock in " + state + ": the state folder " + state +
                                       " is a symbolic link, not a folder of the repository");
  fs::remove(state);
  ASSERT_TRUE(WriteFile(state, "x"));
  auto file = RepositoryLock::Acquire(Context(), repo, LockMode::Exclusive, "modpact add");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().Text().find("is a file, not a folder of the repository"), std::string::npos);
  fs::remove(state);
  ASSERT_TRUE(MkdirAll(state));
  fs::create_symlink(outside + "/lock", state + "/lock");
  EXPECT_FALSE(RepositoryLock::Acquire(Context(), repo, LockMode::Exclusive, "modpact add"));
  fs::remove(state + "/lock");
  ASSERT_EQ(::mkfifo((state + "/lock").c_str(), 0644), 0);
  auto fifo = RepositoryLock::Acquire(Context(), repo, LockMode::Exclusive, "modpact add");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().Text(), "cannot take the repository lock in " + state + ": " + state + "/lock is not a regular file");
  EXPECT_TRUE(fs::is_empty(outside));
}

// A waiter says once, after about a second, whom it waits for.
TEST_F(RepoLock, AWaiterSaysWhomItWaitsFor) {
  auto held = take(LockMode::Exclusive);
  ASSERT_TRUE(held);
  std::vector<std::string> lines;
  auto waiter = RepositoryLock::Acquire(Context().WithTimeout(1500ms), root_, LockMode::Exclusive, "modpact set",
                                        [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_FALSE(waiter);
  EXPECT_EQ(lines, std::vector<std::string>{"waiting for the repository lock held by pid " +
                                            std::to_string(::getpid()) + " (modpact add)"});
}

// A signal cancels the context that listens, and is remembered for the
// exit code; after the guard goes, the signal's old handling is back.
TEST(SignalCancel, ASignalCancelsTheContext) {
  Context ctx = Context().WithCancel();
  Context child = ctx.WithTimeout(1h);
  {
    Context::SignalCancel guard(ctx);
    EXPECT_FALSE(child.Done());
    ::raise(SIGHUP);
    EXPECT_TRUE(child.Err().Is(ErrorKind::Canceled));
    EXPECT_EQ(CaughtSignal(), SIGHUP);
  }
  struct sigaction now {};
  ::sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// After the first signal, a second SIGINT or SIGTERM ends the program, so
// that a command blocked where it cannot see its context can be stopped.
TEST(SignalCancel, ASecondSignalTakesTheDefaultAction) {
  for (int sig : {SIGINT, SIGTERM}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Context ctx = Context().WithCancel();
      Context::SignalCancel guard(ctx);
      ::raise(SIGINT);
      if (!ctx.Done()) ::_exit(3);
      ::raise(sig);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
  }
}

}  // namespace
}  // namespace modpact::support
