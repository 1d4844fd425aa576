/*
 * Writes one dependency's cache entry. Save refuses an id that is not one plain folder name, then
 * has mkdirAll create base/.modpact/cache/<id>, parents first. It then has writeFile write the
 * manifest and after it a two-line meta note. Each step returns its first failure as a path error,
 * so a failed manifest write leaves meta.yml as it was.
 */
#include "internal/cache/cache.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::cache {

using support::Fail;
using support::PathError;

namespace {

bool isDir(const std::string& p) {
  struct stat st {};
  // This is false both when stat fails and when the path is not a folder; mkdirAll uses it to
  // accept a mkdir failure when the folder exists by then.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a folder: an existing folder is fine, an existing file is
// "not a directory", missing parents are made first.
support::Status mkdirAll(const std::string& p, mode_t mode) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", p, ENOTDIR));
  }
  std::string parent = support::path::Dir(p);
  // Recursion stops where Dir returns its own input, ".", or "/"; none of these is ever created
  // here.
  if (parent != p && parent != "." && parent != "/") {
    if (auto st2 = mkdirAll(parent, mode); !st2) return st2;
  }
  if (::mkdir(p.c_str(), mode) != 0) {
    // errno is saved first because the stat inside isDir may overwrite it.
    int err = errno;
    if (isDir(p)) return {};
    return Fail(PathError("mkdir", p, err));
  }
  return {};
}

// Creates or truncates the file in place, writes everything, closes it.
support::Status writeFile(const std::string& p, std::string_view data) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(PathError("open", p, errno));
  int werr = 0;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A write interrupted by a signal is retried, and a short write loops on the rest through
      // remove_prefix.
      if (errno == EINTR) continue;
      werr = errno;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // The descriptor is closed even after a write error, and a write error is reported ahead of a
  // close error.
  int cerr = ::close(fd) != 0 ? errno : 0;
  if (werr != 0) return Fail(PathError("write", p, werr));
  if (cerr != 0) return Fail(PathError("close", p, cerr));
  return {};
}

}  // namespace

support::Status Save(std::string_view base, std::string_view id, std::string_view bytes, std::string_view commit,
                     std::string_view method) {
  // The id names one folder; one that would lead elsewhere is refused.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos) {
    return Fail(fmt::format("invalid dependency id {}", support::text::Quote(id)));
  }
  // The id is already one plain name, so the folder is exactly base/.modpact/cache/<id>; for
  // example, base "/w" and id "acme-lib" give "/w/.modpact/cache/acme-lib".
  const std::string dir = support::path::Join(base, ".modpact", "cache", id);
  if (auto st = mkdirAll(dir, 0755); !st) return st;
  if (auto st = writeFile(support::path::Join(dir, "pactmodule.yml"), bytes); !st) return st;
  // For commit "c2" and method "lock-archive", meta.yml holds "commit: c2\nmethod:
  // lock-archive\n", and CachedCommit scans for that commit line.
  return writeFile(support::path::Join(dir, "meta.yml"), fmt::format("commit: {}\nmethod: {}\n", commit, method));
}

}  // namespace modpact::cache
