#include "internal/support/context.h"

namespace modpact::support {

Error DeadlineExceededError() { return Error("context deadline exceeded", ErrorKind::DeadlineExceeded); }
Error CanceledError() { return Error("context canceled", ErrorKind::Canceled); }

Context Context::WithTimeout(Duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  auto inherited = Deadline();
  s->deadline = inherited && *inherited < deadline ? *inherited : deadline;
  return Context(std::move(s));
}

Context Context::WithCancel() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = Deadline();
  return Context(std::move(s));
}

void Context::Cancel() const {
  if (state_) state_->cancelled.store(true);
}

std::optional<Clock::time_point> Context::Deadline() const {
  return state_ ? state_->deadline : std::nullopt;
}

std::optional<Duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  return left > Duration::zero() ? std::chrono::duration_cast<Duration>(left) : Duration::zero();
}

Error Context::Err() const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->cancelled.load()) return CanceledError();
  }
  if (auto d = Deadline(); d && Clock::now() >= *d) return DeadlineExceededError();
  return Error();
}

}  // namespace modpact::support
