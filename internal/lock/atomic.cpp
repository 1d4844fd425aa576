#include "internal/lock/atomic.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "internal/support/file.h"
#include "internal/support/path/path.h"

namespace modpact::lock {

using support::Fail;
using support::PathError;

namespace {

// A random part for a temporary name: from the kernel, or, should that
// fail, from the clock and the process id (the exclusive create still
// guards against a clash).
std::string randomPart() {
  uint64_t v = 0;
  if (getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
    v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 32);
  }
  return std::to_string(v % 10000000000ULL);
}

// Flushes a folder's entries to disk; file systems that cannot do so for a
// folder are not an error, and the rename has already taken effect.
void syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

support::Status Atomic(std::string_view path, std::string_view bytes, mode_t mode, TempName name) {
  const std::string target(path);
  const std::string dir = support::path::Dir(target);

  std::string tmp;
  int fd = -1;
  // A new random name until one is free.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    tmp = support::path::Join(dir, std::string(name.prefix) + randomPart() + std::string(name.suffix));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    return Fail(support::Error::WithPayload(PathError("open", tmp, err).Text(), TempFileError{},
                                            support::KindOfErrno(err)));
  }

  // From here on every way out removes the temporary file by its name.
  struct Remove {
    const std::string& name;
    ~Remove() { ::unlink(name.c_str()); }
  } remove{tmp};

  support::Error failed;
  if (::fchmod(fd, mode) != 0) {
    failed = PathError("chmod", tmp, errno);
  } else if (int err = support::WriteAll(fd, bytes); err != 0) {
    failed = PathError("write", tmp, err);
  } else if (::fsync(fd) != 0) {
    // Without this a crash after the rename can leave an empty file.
    failed = PathError("sync", tmp, errno);
  }
  int closeErr = ::close(fd) != 0 ? errno : 0;
  if (failed) return Fail(failed);
  if (closeErr != 0) return Fail(PathError("close", tmp, closeErr));

  if (auto st = support::Rename(tmp, target); !st) return st;
  syncFolder(dir);
  return {};
}

}  // namespace modpact::lock
