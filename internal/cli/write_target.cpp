/*
 * Finds the file that a write to a path really changes, by resolving the path's folder with
 * realpath and following a final symbolic link by hand, then checks that this file lies under a
 * repository root.
 */
#include "internal/cli/write_target.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/support/path/path.h"

namespace modpact::cli {

using support::Fail;
using support::PathError;
namespace path = support::path;

namespace {

constexpr int kMaxLinks = 40;

// The real path of a folder; a missing one is its parent's real path and
// its name, so that a folder that a write would create resolves too.
support::Result<std::string> realFolder(const std::string& dir) {
  char buf[PATH_MAX];
  if (::realpath(dir.c_str(), buf) != nullptr) return std::string(buf);
  // A missing folder recurses on its parent and joins its name back on, so /repo/new/sub resolves
  // through /repo's real path; any other error, or reaching a folder that is its own Dir, fails.
  if (errno != ENOENT || path::Dir(dir) == dir) return Fail(PathError("realpath", dir, errno));
  auto parent = realFolder(path::Dir(dir));
  if (!parent) return parent;
  return path::Join(*parent, path::Base(dir));
}

}  // namespace

support::Result<std::string> resolveWritePath(std::string_view p) {
  std::string current(p);
  for (int links = 0; links <= kMaxLinks; ++links) {
    auto dir = realFolder(path::Dir(current));
    if (!dir) return dir;
    const std::string file = path::Join(*dir, path::Base(current));
    struct stat st {};
    // A missing file, or one that is not a link, is the answer as it stands.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(file.c_str(), target, sizeof target - 1);
    if (n < 0) return Fail(PathError("readlink", file, errno));
    const std::string next(target, static_cast<size_t>(n));
    // A relative target is taken from the link's own real folder.
    current = path::IsAbs(next) ? next : path::Join(*dir, next);
  }
  return Fail(PathError("resolve", p, ELOOP));
}

support::Result<std::string> writeTargetInside(std::string_view root, std::string_view p) {
  char buf[PATH_MAX];
  const std::string r(root);
  if (::realpath(r.c_str(), buf) == nullptr) return Fail(PathError("realpath", r, errno));
  const std::string realRoot(buf);
  auto target = resolveWritePath(p);
  if (!target) return target;
  // The appended slash keeps /repo2 out of /repo; a root of / already ends in one.
  const bool inside = *target == realRoot || target->starts_with(realRoot == "/" ? realRoot : realRoot + "/");
  if (!inside) return Fail(fmt::format("a symbolic link leads outside the repository, to {}", *target));
  return target;
}

}  // namespace modpact::cli
