// The repository lock between holders of one process (each Acquire opens
// the lock file afresh, so they exclude each other as processes do), the
// state folder it makes and removes, and the removal of abandoned work.
#include "internal/support/repolock.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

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

  // Without a folder to put the lock in, the lock holds nothing.
  auto missing = RepositoryLock::Acquire(Context(), root_ + "/nowhere", LockMode::Exclusive, "modpact add");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Held());
}

TEST_F(RepoLock, StaleWorkIsRemovedAndNothingElse) {
  ASSERT_TRUE(MkdirAll(root_ + "/.modpact/staging-123/cache"));
  ASSERT_TRUE(MkdirAll(root_ + "/.modpact/cache/acme"));
  ASSERT_TRUE(WriteFile(root_ + "/.modpact-42.tmp", "half"));
  ASSERT_TRUE(MkdirAll(root_ + "/sub"));
  ASSERT_TRUE(WriteFile(root_ + "/sub/.modpact-43.tmp", "kept"));
  ASSERT_TRUE(WriteFile(root_ + "/.modpact-notes", "kept"));
  RemoveStaleWork(root_);
  EXPECT_FALSE(fs::exists(root_ + "/.modpact/staging-123"));
  EXPECT_FALSE(fs::exists(root_ + "/.modpact-42.tmp"));
  EXPECT_TRUE(fs::exists(root_ + "/.modpact/cache/acme"));
  EXPECT_TRUE(fs::exists(root_ + "/sub/.modpact-43.tmp"));
  EXPECT_TRUE(fs::exists(root_ + "/.modpact-notes"));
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

}  // namespace
}  // namespace modpact::support
