// Error values: a text, an optional wrapped cause, a kind that callers test
// through the whole chain, an optional typed payload, and joined errors that
// keep each problem as its own value.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace modpact::support {

// Kinds that callers look for anywhere in a chain (with Error::Is).
enum class ErrorKind {
  None,
  NotExist,          // a missing file or folder ("no such file or directory")
  Exist,             // a file that exists where none may
  Permission,        // "permission denied"
  NotDirectory,      // a file where a folder must be ("not a directory")
  DeadlineExceeded,  // "context deadline exceeded"
  Canceled,          // "context canceled"
  NotFound,          // the shared "not found" value, NotFoundError()
  ExitStatus,        // a child process exited with a non-zero status
  Signaled,          // a child process was killed by a signal
  StartFailed,       // a child process could not be started
};

// Base of typed payloads (found with Error::As), such as the schema number
// of an unsupported-schema error. Payload types derive from it.
struct ErrorPayload {
  virtual ~ErrorPayload() = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::None)
      : text_(std::move(text)), kind_(kind) {}

  // "context: cause", keeping the cause reachable.
  static Error Wrap(std::string_view context, const Error& cause);
  // A whole new text that still wraps the cause (for a text that does not
  // end with the cause's).
  static Error WithCause(std::string text, const Error& cause);
  // Several problems in one: each stays its own value; the text joins the
  // texts with line feeds. Joining nothing gives an empty, falsy Error.
  static Error Join(std::vector<Error> errors);
  // An error that carries a typed payload, found again by As<T>.
  template <typename T>
  static Error WithPayload(std::string text, T payload, ErrorKind kind = ErrorKind::None) {
    Error e(std::move(text), kind);
    e.payload_ = std::make_shared<T>(std::move(payload));
    return e;
  }

  // "context: cause" that also carries a typed payload, for an error type
  // that both wraps its cause and can be found by As<T>.
  template <typename T>
  static Error WrapWithPayload(std::string_view context, const Error& cause, T payload) {
    Error e = Wrap(context, cause);
    e.payload_ = std::make_shared<T>(std::move(payload));
    return e;
  }

  const std::string& Text() const { return text_; }
  ErrorKind Kind() const { return kind_; }
  const Error* Cause() const { return cause_.get(); }
  const std::vector<Error>& Joined() const { return joined_; }
  bool IsJoined() const { return !joined_.empty(); }
  explicit operator bool() const { return !text_.empty() || !joined_.empty(); }

  // True when this error or any error it wraps or joins has the kind.
  bool Is(ErrorKind kind) const;
  // The first payload of type T in the chain, depth first, or nullptr.
  template <typename T>
  const T* As() const {
    if (auto p = dynamic_cast<const T*>(payload_.get())) return p;
    if (cause_) {
      if (auto p = cause_->As<T>()) return p;
    }
    for (const auto& j : joined_) {
      if (auto p = j.As<T>()) return p;
    }
    return nullptr;
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::None;
  std::shared_ptr<const Error> cause_;
  std::vector<Error> joined_;
  std::shared_ptr<const ErrorPayload> payload_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::None) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}

// Errorf builds a new error text with {fmt} formatting.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// The shared "not found" error: a record edit that finds nothing to change
// returns it, and a caller tells it from every other failure, however it was
// wrapped, with Is(ErrorKind::NotFound).
const Error& NotFoundError();

// The error of a failed system call on a path, in the platform's words:
// "open X: no such file or directory", with the kind taken from errno.
Error PathError(std::string_view op, std::string_view path, int err);
// The bare error of an errno value, in the platform's words ("no such file
// or directory"), with its kind.
Error ErrnoError(int err);
// The kind that an errno value stands for.
ErrorKind KindOfErrno(int err);

}  // namespace modpact::support

template <>
struct fmt::formatter<modpact::support::Error> : fmt::formatter<std::string_view> {
  auto format(const modpact::support::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
