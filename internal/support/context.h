// The command context: a deadline and a cancellation flag, passed down by
// value. Children see their parents' cancellation and never outlive their
// parents' deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "internal/support/error.h"

namespace modpact::support {

class Progress;

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

class Context {
 public:
  // A background context: no deadline, never cancelled.
  Context() = default;
  static Context Background() { return Context(); }

  // A child that also ends after the timeout (or at the deadline).
  Context WithTimeout(Duration timeout) const;
  Context WithDeadline(Clock::time_point deadline) const;
  // A child with its own cancellation flag.
  Context WithCancel() const;
  // A child whose deadline error reads the text (the limit and how to raise
  // it) in place of "context deadline exceeded"; its children keep the text
  // for as long as that deadline is the one that ends them.
  Context WithDeadlineText(std::string text) const;
  // A child whose work, and its children's, reports its steps there.
  Context WithProgress(std::shared_ptr<const support::Progress> progress) const;
  // A child whose steps name the dependency they are for; itself when
  // nobody watches.
  Context WithProgressFor(std::string dependency) const;
  // The progress that steps report to, or nullptr when nobody watches.
  const support::Progress* Reporter() const;

  // Cancels this context and every child made from it after the flag was
  // made (a context without a flag of its own cancels nothing).
  void Cancel() const;

  // While the returned guard lives, SIGINT, SIGTERM and SIGHUP cancel this
  // context (it must have a flag of its own, from WithCancel) as its
  // deadline would: the handler only sets the flag and records the signal,
  // and every wait that watches the context ends. After the first, SIGINT
  // and SIGTERM take their default action again, so that a second one ends
  // a program stuck where it cannot see its context. One context at a time
  // listens; the guard puts the signals back as they were.
  class SignalCancel {
   public:
    explicit SignalCancel(const Context& ctx);
    ~SignalCancel();
    SignalCancel(const SignalCancel&) = delete;
    SignalCancel& operator=(const SignalCancel&) = delete;

   private:
    std::shared_ptr<void> keep_;  // the flag's owner, alive while the handler may set it
  };

  std::optional<Clock::time_point> Deadline() const;
  // Time left until the deadline, or nullopt without one. Never negative.
  std::optional<Duration> Remaining() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // "context deadline exceeded" (DeadlineExceeded) or "context canceled"
  // (Canceled) once the context has ended; an empty Error before.
  Error Err() const;

 private:
  struct State {
    std::shared_ptr<const State> parent;
    std::optional<Clock::time_point> deadline;
    std::atomic<bool> cancelled{false};
    std::shared_ptr<const std::string> deadlineText;  // nullptr: "context deadline exceeded"
    std::shared_ptr<const support::Progress> progress;
  };
  // A child that carries this context's deadline, its text and progress.
  std::shared_ptr<State> child() const;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// The first of SIGINT, SIGTERM and SIGHUP that a SignalCancel caught, or 0.
int CaughtSignal();

Error DeadlineExceededError();
Error CanceledError();

}  // namespace modpact::support
