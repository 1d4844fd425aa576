#include "internal/support/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "internal/support/file.h"

namespace modpact::support {

Context UndoContext() { return Context::Background().WithTimeout(kUndoTimeout); }

namespace {

// Whether the error, or one that it wraps, is the platform's "no space left
// on device" or "disk quota exceeded".
bool noRoom(const Error& e) {
  for (const Error* at = &e; at != nullptr; at = at->Cause()) {
    for (int err : {ENOSPC, EDQUOT}) {
      const std::string reason = ErrnoError(err).Text();
      if (at->Text() == reason || at->Text().ends_with(": " + reason)) return true;
    }
  }
  return false;
}

// Truncates the regular file at path (creating it when it is missing) and
// writes data into it, then flushes it to disk. A given mode is set on it.
Status writeInPlace(const std::string& path, std::string_view data, std::optional<mode_t> mode) {
  // Non-blocking, so that a named pipe planted at the path cannot hold the
  // undo; it is refused below as every other file that is not regular.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.value_or(0644));
  }
  if (fd < 0) return Fail(PathError("open", path, errno));
  Error failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failed = PathError("stat", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    failed = Error(fmt::format("write {}: not a regular file", path));
  } else if (::ftruncate(fd, 0) != 0) {
    failed = PathError("truncate", path, errno);
  } else if (mode && ::fchmod(fd, *mode) != 0) {
    failed = PathError("chmod", path, errno);
  } else if (int err = WriteAll(fd, data); err != 0) {
    failed = PathError("write", path, err);
  } else if (::fsync(fd) != 0) {
    failed = PathError("sync", path, errno);
  }
  const int closeErr = ::close(fd) != 0 ? errno : 0;
  if (failed) return Fail(failed);
  if (closeErr != 0) return Fail(PathError("close", path, closeErr));
  return {};
}

}  // namespace

Status RestoreFile(std::string_view root, std::string_view path, std::string_view data, std::optional<mode_t> mode) {
  auto written = mode ? WriteFileAtomic(path, data, *mode) : ReplaceFile(root, path, data);
  if (written || !noRoom(written.error())) return written;
  // The file that the write changes, a link inside the root followed.
  auto target = WriteTargetInside(root, path);
  if (!target) return Fail(target.error());
  return writeInPlace(*target, data, mode);
}

}  // namespace modpact::support
