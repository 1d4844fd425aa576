/*
 * Contexts form a chain of shared State nodes: each With* call makes a child that copies the
 * parent's deadline, deadline text and progress, and keeps a pointer to the parent. Err walks that
 * chain for any set cancel flag before looking at the deadline. SignalCancel points one
 * process-wide atomic at a context's flag and installs a handler that sets it. The guard restores
 * the previous handlers when it goes.
 */
#include "internal/support/context.h"

#include "internal/support/progress.h"

#include <signal.h>

#include <iterator>

namespace modpact::support {

namespace {

constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler touches: a lock-free atomic pointer and flag, and a
// sig_atomic_t, all safe to use in a signal handler.
std::atomic<std::atomic<bool>*> signalFlag{nullptr};
// The first caught signal number, kept for CaughtSignal; 0 means none.
volatile sig_atomic_t caught = 0;
// Handlers in place before the guard, indexed like kCancelSignals and restored by the destructor.
struct sigaction previous[std::size(kCancelSignals)];

void onSignal(int sig) {
  if (caught == 0) caught = sig;
  // A null pointer means no guard is active, and the signal is then only recorded.
  if (std::atomic<bool>* flag = signalFlag.load()) flag->store(true);
  // The first signal cancels the command, which then ends cleanly; a step
  // that cannot see its context (a blocked system call) would hold it for
  // ever, so the next SIGINT or SIGTERM takes the default action and a
  // user can always stop the program.
  struct sigaction dfl {};
  // Only SIGINT and SIGTERM are reset; SIGHUP keeps this handler.
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGINT, &dfl, nullptr);
  ::sigaction(SIGTERM, &dfl, nullptr);
}

}  // namespace

// The handler relies on these atomics touching no lock, so the build fails on a platform where
// they would.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free);

int CaughtSignal() { return caught; }

// keep_ shares ownership of the state, so the flag that signalFlag points to stays alive until the
// destructor has cleared it.
Context::SignalCancel::SignalCancel(const Context& ctx) : keep_(ctx.state_) {
  // A default context has no state and no flag; nothing is installed, and the destructor sees an
  // empty keep_ and restores nothing.
  if (!ctx.state_) return;
  signalFlag.store(&ctx.state_->cancelled);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART makes interrupted system calls resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kCancelSignals); ++i) ::sigaction(kCancelSignals[i], &sa, &previous[i]);
}

Context::SignalCancel::~SignalCancel() {
  if (!keep_) return;
  for (size_t i = 0; i < std::size(kCancelSignals); ++i) ::sigaction(kCancelSignals[i], &previous[i], nullptr);
  signalFlag.store(nullptr);
}

Error DeadlineExceededError() { return Error("context deadline exceeded", ErrorKind::DeadlineExceeded); }
Error CanceledError() { return Error("context canceled", ErrorKind::Canceled); }

Context Context::WithTimeout(Duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

// The new state starts uncancelled; the parent link is what lets Err see an ancestor's Cancel.
std::shared_ptr<Context::State> Context::child() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = Deadline();
  if (state_) {
    s->deadlineText = state_->deadlineText;
    s->progress = state_->progress;
  }
  return s;
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto s = child();
  // The earlier deadline wins. With a parent deadline 10s away, asking for 30s keeps 10s and its
  // text; asking for 5s takes 5s and drops the text, since the new deadline is the one that will
  // end it.
  if (!s->deadline || deadline < *s->deadline) {
    s->deadline = deadline;
    s->deadlineText = nullptr;
  }
  return Context(std::move(s));
}

Context Context::WithCancel() const { return Context(child()); }

Context Context::WithDeadlineText(std::string text) const {
  auto s = child();
  s->deadlineText = std::make_shared<const std::string>(std::move(text));
  return Context(std::move(s));
}

Context Context::WithProgress(std::shared_ptr<const support::Progress> progress) const {
  auto s = child();
  s->progress = std::move(progress);
  return Context(std::move(s));
}

Context Context::WithProgressFor(std::string dependency) const {
  const support::Progress* progress = Reporter();
  // Without a reporter no new state is made.
  if (progress == nullptr) return *this;
  return WithProgress(std::make_shared<const support::Progress>(progress->For(std::move(dependency))));
}

const support::Progress* Context::Reporter() const { return state_ ? state_->progress.get() : nullptr; }

void Context::Cancel() const {
  // Only this context's own flag is set; a background context has none and nothing happens.
  if (state_) state_->cancelled.store(true);
}

std::optional<Clock::time_point> Context::Deadline() const {
  return state_ ? state_->deadline : std::nullopt;
}

std::optional<Duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  // A passed deadline reads as zero, never negative.
  return left > Duration::zero() ? std::chrono::duration_cast<Duration>(left) : Duration::zero();
}

Error Context::Err() const {
  // Cancellation is checked before the deadline, so a context that is both cancelled and past its
  // deadline reports Canceled.
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->cancelled.load()) return CanceledError();
  }
  // A deadline equal to now counts as passed; state_ is non-null here because Deadline is set only
  // on a context with state.
  if (auto d = Deadline(); d && Clock::now() >= *d) {
    if (state_->deadlineText) return Error(*state_->deadlineText, ErrorKind::DeadlineExceeded);
    return DeadlineExceededError();
  }
  return Error();
}

}  // namespace modpact::support
