// The two path operations that consult the file system.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/support/path/path.h"

namespace modpact::support::path {

namespace {

// The index of the last "/" of dest at or after from, or -1.
long lastSlash(const std::string& dest, long from) {
  for (long r = static_cast<long>(dest.size()) - 1; r >= from; --r) {
    if (dest[static_cast<size_t>(r)] == '/') return r;
  }
  return -1;
}

}  // namespace

Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return Fail(Error::Wrap("getwd", ErrnoError(errno)));
  return Join(std::string_view(buf), p);
}

Result<std::string> EvalSymlinks(std::string_view input) {
  std::string p(input);
  long volLen = IsAbs(p) ? 1 : 0;  // a leading "/" is never taken back
  std::string vol = p.substr(0, static_cast<size_t>(volLen));
  std::string dest = vol;
  int links = 0;
  for (size_t start = static_cast<size_t>(volLen), end = start; start < p.size(); start = end) {
    while (start < p.size() && p[start] == '/') ++start;
    end = start;
    while (end < p.size() && p[end] != '/') ++end;
    if (end == start) break;
    const std::string elem = p.substr(start, end - start);
    if (elem == ".") continue;
    if (elem == "..") {
      // Take back the last element resolved, unless there is none or it is
      // a ".." that had to stay.
      const long r = lastSlash(dest, volLen);
      if (r < volLen || dest.substr(static_cast<size_t>(r) + 1) == "..") {
        if (static_cast<long>(dest.size()) > volLen) dest += '/';
        dest += "..";
      } else {
        dest.resize(static_cast<size_t>(r));
      }
      continue;
    }
    if (static_cast<long>(dest.size()) > volLen && dest.back() != '/') dest += '/';
    dest += elem;

    struct stat st {};
    if (::lstat(dest.c_str(), &st) != 0) return Fail(PathError("lstat", dest, errno));
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISDIR(st.st_mode) && end < p.size()) return Fail(ErrnoError(ENOTDIR));
      continue;
    }
    if (++links > 255) return Fail("EvalSymlinks: too many links");
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(dest.c_str(), link.data(), link.size());
    if (n < 0) return Fail(PathError("readlink", dest, errno));
    link.resize(static_cast<size_t>(n));
    p = link + p.substr(end);
    if (IsAbs(link)) {
      dest = vol = "/";
      end = 1;
      volLen = 1;
    } else {
      // A relative link is read from the folder that holds it.
      const long r = lastSlash(dest, volLen);
      dest = r < volLen ? vol : dest.substr(0, static_cast<size_t>(r));
      end = 0;
    }
  }
  return Clean(dest);
}

}  // namespace modpact::support::path
