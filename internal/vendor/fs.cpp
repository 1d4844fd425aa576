/*
 * Thin wrappers over POSIX calls and std::filesystem that turn each failure into a PathError
 * holding the operation name, the path and the errno, so callers get a Result or Status instead of
 * raw return codes. The functions share no state and can be called in any order. A missing path is
 * treated leniently in two places: lstatPath returns a default result and removeAll reports
 * success.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "internal/support/path/path.h"
#include "internal/vendor/detail.h"

namespace modpact::vendor::detail {

using support::Fail;
using support::PathError;

// Uses lstat, not stat, so a symlink is reported as a link rather than as whatever it points at.
Result<lstatResult> lstatPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing path is not an error; the default-constructed result stands for "not there". Any
    // other errno, such as EACCES, fails.
    if (errno == ENOENT) return lstatResult{};
    return Fail(PathError("lstat", path, errno));
  }
  return lstatResult{true, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
}

// Recurses towards the root before creating the path itself, so "a/b/c" with nothing present
// creates "a", then "a/b", then "a/b/c" on the way back out.
Status mkdirAll(const std::string& path) {
  struct stat st {};
  // stat follows links, so an existing symlink to a directory counts as done. A regular file in
  // the way fails with ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  std::string parent = support::path::Dir(path);
  // Stops the recursion when Dir no longer shortens the path or reaches "." or "/", which cannot
  // or need not be created.
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = mkdirAll(parent); !s) return s;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    int err = errno;
    // Another step may have made it in the meantime.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, err));
  }
  // The umask must not narrow the mode that copies are written with.
  ::chmod(path.c_str(), 0755);
  return {};
}

// std::filesystem::remove_all does not treat an absent path as an error, so removing something
// already gone succeeds.
Status removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Fail(PathError("unlinkat", path, ec.value()));
  return {};
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string out;
  // Reads in 64 KiB chunks until read returns 0. The descriptor is closed on every return path.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(PathError("read", path, err));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Short writes are continued from the offset reached, and EINTR on open-file writes is retried
// without moving the offset.
Status writeFile(const std::string& path, std::string_view data, unsigned mode) {
  // O_NOFOLLOW makes open fail when the final component is a symlink, so data never lands wherever
  // a link points. O_TRUNC replaces existing content.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail(PathError("open", path, errno));
  // The mode given to open applies only when the file is created and is narrowed by the umask, so
  // fchmod sets it exactly on new and existing files alike.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(PathError("chmod", path, err));
  }
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(PathError("write", path, err));
    }
    off += static_cast<size_t>(n);
  }
  // close can report a deferred write error, so its result is checked rather than ignored.
  if (::close(fd) != 0) return Fail(PathError("close", path, errno));
  return {};
}

Status renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    support::Error cause = PathError("rename", from, err);
    // The error names both paths: "rename OLD NEW: reason".
    return Fail(support::Error::WithCause(fmt::format("rename {} {}: {}", from, to, cause.Cause()->Text()),
                                          *cause.Cause()));
  }
  return {};
}

}  // namespace modpact::vendor::detail
