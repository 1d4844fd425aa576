/*
 * Builds and inspects chained errors: Wrap and WithCause keep the cause as a shared node, Join
 * keeps each error as its own value, and Is and As search the whole tree.
 */
#include "internal/support/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace modpact::support {

Error Error::Wrap(std::string_view context, const Error& cause) {
  // For example, a context of "read x" and a cause of "denied" give "read x: denied".
  return WithCause(fmt::format("{}: {}", context, cause.Text()), cause);
}

Error Error::WithCause(std::string text, const Error& cause) {
  Error e(std::move(text));
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::Join(std::vector<Error> errors) {
  Error e;
  for (auto& one : errors) {
    // Empty errors are skipped, so joining only empty errors stays falsy.
    if (!one) continue;
    if (!e.text_.empty()) e.text_ += '\n';
    e.text_ += one.Text();
    e.joined_.push_back(std::move(one));
  }
  return e;
}

bool Error::Is(ErrorKind kind) const {
  if (kind_ == kind) return true;
  if (cause_ && cause_->Is(kind)) return true;
  for (const auto& j : joined_) {
    if (j.Is(kind)) return true;
  }
  return false;
}

const Error& NotFoundError() {
  static const Error err("not found", ErrorKind::NotFound);
  return err;
}

ErrorKind KindOfErrno(int err) {
  switch (err) {
    case ENOENT: return ErrorKind::NotExist;
    case EEXIST:
    case ENOTEMPTY: return ErrorKind::Exist;
    case EACCES:
    case EPERM: return ErrorKind::Permission;
    case ENOTDIR: return ErrorKind::NotDirectory;
    default: return ErrorKind::None;
  }
}

Error ErrnoError(int err) {
  std::string text = std::strerror(err);
  // strerror's text is lowercased at its first letter, e.g. "No such file or directory" becomes
  // "no such file or directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(std::move(text), KindOfErrno(err));
}

Error PathError(std::string_view op, std::string_view path, int err) {
  Error cause = ErrnoError(err);
  // The outer error has kind None; Is(NotExist) for ENOENT finds the kind through the wrapped
  // cause.
  return Error::WithCause(fmt::format("{} {}: {}", op, path, cause.Text()), cause);
}

}  // namespace modpact::support
