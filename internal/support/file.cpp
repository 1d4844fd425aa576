/*
 * File-system helpers built on POSIX calls. Each failure becomes a PathError that reads "op path:
 * message", with a kind that follows errno. Reads go through readAll, which grows a buffer to the
 * end of the file or to one byte past a limit; bounded reads go first through
 * detail::ReadRegularAt, which refuses folders, pipes and files that are too large. Writes either
 * truncate in place (writeFile) or hand a descriptor for the target's folder to
 * detail::WriteAtomicAt. ResolveWritePath and WriteTargetInside follow a final link, so
 * ReplaceFile writes a link's target only when it lies inside the root and outside its Git folder.
 * CheckRemovable walks a tree, opening each folder relative to its parent's descriptor, to foresee
 * RemoveAll's failures, and TempFolder owns a folder made by mkdtemp.
 */
#include "internal/support/file.h"

#include "internal/support/rootfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace modpact::support {

namespace {

// Reads from fd to its end, or to one byte past limit so that a longer file
// shows. The text is sized from the file's length when it has one (files
// that grow or report no size are read on to the end).
Result<std::string> readAll(int fd, std::string_view path, off_t size, std::optional<size_t> limit) {
  // With no known size the buffer starts at 64 KiB. With a known size it is one byte longer than
  // the file, so the read that returns 0 still has room and no second resize happens.
  size_t want = 64 * 1024;
  if (size > 0) want = static_cast<size_t>(size) + 1;
  // The cap is one past the limit, so reading limit+1 bytes shows that the file is longer.
  // Example: with limit 4, a 5-byte file reads 5 bytes and stops, and the caller sees 5 > 4. With
  // no limit there is no practical bound.
  const size_t cap = limit ? *limit + 1 : SIZE_MAX;
  want = std::min(want, cap);
  std::string data;
  size_t used = 0;
  while (used < cap) {
    // A full buffer grows to at least want, otherwise to double its size, but never past the cap.
    // Example: with no size and no limit it goes 64 KiB, 128 KiB, 256 KiB and so on.
    if (used == data.size()) data.resize(std::min(std::max(want, data.size() * 2), cap));
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      // A read interrupted by a signal is simply retried.
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  // The buffer is trimmed to the bytes actually read, which drops the spare byte.
  data.resize(used);
  return data;
}

Error tooLarge(std::string_view path, size_t limit) {
  return Errorf("read {}: file is larger than {} bytes", path, limit);
}

// With a limit the read goes through ReadRegularAt from the current folder, following links.
// Without one, anything that opens is read to its end.
Result<std::string> readFile(std::string_view path, std::optional<size_t> limit) {
  if (limit) return detail::ReadRegularAt(AT_FDCWD, path, path, *limit, true);
  const std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  struct stat st {};
  // Only a regular file's st_size is used as a size hint. A failed fstat, or anything that is not
  // a regular file, reads from 64 KiB up.
  const off_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  // A folder opens but its read fails with EISDIR, which gives "read X: is a directory".
  auto out = readAll(fd, path, size, std::nullopt);
  ::close(fd);
  return out;
}

Status writeFile(std::string_view path, std::string_view data, mode_t mode, ModeRule rule, int flags) {
  const std::string p(path);
  // O_TRUNC empties an existing file in place, so the file keeps its own mode. The mode argument
  // applies only when O_CREAT creates the file, narrowed by the umask. flags adds O_NOFOLLOW for
  // WriteFileNoFollow.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | flags, mode);
  if (fd < 0) return Fail(PathError("open", path, errno));
  Error failed;
  // Exact sets the mode with fchmod, which the umask does not narrow and which also reaches an
  // existing file. If it fails, nothing is written.
  if (rule == ModeRule::Exact && ::fchmod(fd, mode) != 0) {
    failed = PathError("chmod", path, errno);
  } else if (int err = WriteAll(fd, data); err != 0) {
    failed = PathError("write", path, err);
  }
  // The descriptor is closed after a failure too. An earlier failure is reported ahead of a close
  // error, and a failed close is still reported on its own.
  int closeErr = ::close(fd) != 0 ? errno : 0;
  if (failed) return Fail(failed);
  if (closeErr != 0) return Fail(PathError("close", path, closeErr));
  return {};
}

bool isFolder(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds path's last element, without trailing slashes, or
// empty when that is the root or the current folder.
std::string parentOf(const std::string& path) {
  // Trailing slashes are skipped, then the last element, then the slashes before it. Example:
  // "a/b/c/" gives "a/b"; "/a" and "a" both give "", which ends mkdirAll's climb.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  while (start > 0 && path[start - 1] == '/') --start;
  return path.substr(0, start);
}

Status mkdirAll(const std::string& path, mode_t mode, ModeRule rule) {
  struct stat st {};
  // stat follows links, so an existing link to a folder is accepted as it is.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // Anything else already at the path is refused with "mkdir X: not a directory".
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  // Parents are made first. A file part way up is therefore reported at that ancestor:
  // "file/sub/deeper" fails as "mkdir .../file".
  if (std::string parent = parentOf(path); !parent.empty()) {
    if (auto made = mkdirAll(parent, mode, rule); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made it in the meantime; a file made there
    // is still refused.
    if (err == EEXIST && isFolder(path)) return {};
    return Fail(PathError("mkdir", path, err));
  }
  // mkdir's mode is narrowed by the umask, so Exact sets it again. Only folders made by this call
  // get it; existing ones are left alone.
  if (rule == ModeRule::Exact && ::chmod(path.c_str(), mode) != 0) return Fail(PathError("chmod", path, errno));
  return {};
}

// The folder of a path as the writers name it: "." for a bare name, "/"
// for a file at the top.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Example: "a/b" gives "a", "x" gives ".", and "/x" gives "/".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // Everything after the last slash, or the whole path when it has no slash.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinName(const std::string& dir, std::string_view name) {
  // This avoids a doubled slash when dir is "/".
  if (dir.ends_with('/')) return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// A random part for a temporary name: from the kernel, or, should that
// fail, from the clock and the process id (the exclusive create still
// guards against a clash).
std::string randomPart() {
  uint64_t v = 0;
  // GRND_NONBLOCK keeps the call from waiting for entropy. A short or failed read uses the
  // fallback instead.
  if (getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
    v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 32);
  }
  // The value is reduced modulo 10^10 and zero-padded to exactly ten digits, the width IsTempName
  // checks through kRandomDigits.
  return fmt::format("{:010}", v % 10000000000ULL);
}

// This must match the ten-digit width that randomPart formats.
constexpr size_t kRandomDigits = 10;

// The real path of a folder; a missing one is its parent's real path and
// its name, so that a folder that a write would create resolves too.
Result<std::string> realFolder(const std::string& dir) {
  char buf[PATH_MAX];
  if (::realpath(dir.c_str(), buf) != nullptr) return std::string(buf);
  // Only ENOENT climbs further. A folder that is its own folder ("." or "/") stops the climb,
  // which keeps the recursion finite.
  if (errno != ENOENT || folderOf(dir) == dir) return Fail(PathError("realpath", dir, errno));
  auto parent = realFolder(folderOf(dir));
  if (!parent) return parent;
  // Example: with "/r/a" existing and "/r/a/b" missing, the result is realpath("/r/a") followed by
  // "/b".
  return joinName(*parent, nameOf(dir));
}

std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

Result<std::string> ReadFile(std::string_view path) { return readFile(path, std::nullopt); }

std::string MakeTempName(TempName name) {
  return std::string(name.prefix) + randomPart() + std::string(name.suffix);
}

bool IsTempName(std::string_view file, TempName name) {
  // The length check below also keeps a prefix and a suffix from overlapping in a name that is too
  // short.
  if (!file.starts_with(name.prefix) || !file.ends_with(name.suffix)) return false;
  // With the default name this is 9 + 10 + 4 = 23 characters, and the ten between must all be
  // digits.
  if (file.size() != name.prefix.size() + kRandomDigits + name.suffix.size()) return false;
  const std::string_view digits = file.substr(name.prefix.size(), kRandomDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace detail {

// name is opened relative to dirfd, while shown is the path that error messages use. A false
// followLink refuses a link at name.
Result<std::string> ReadRegularAt(int dirfd, std::string_view name, std::string_view shown, size_t limit,
                                  bool followLink) {
  const std::string n(name);
  // Opened without waiting, so that a named pipe is refused at once.
  const int fd = ::openat(dirfd, n.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return Fail(PathError("open", shown, errno));
  struct stat st {};
  Result<std::string> out;
  if (::fstat(fd, &st) != 0) {
    out = Fail(PathError("stat", shown, errno));
  } else if (S_ISDIR(st.st_mode)) {
    out = Fail(PathError("read", shown, EISDIR));
  } else if (!S_ISREG(st.st_mode)) {
    out = Fail(Errorf("read {}: not a regular file", shown));
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    out = Fail(tooLarge(shown, limit));
  } else {
    out = readAll(fd, shown, st.st_size, limit);
    // The file may have grown after fstat. readAll reads up to limit+1 bytes, so that growth is
    // caught here.
    if (out && out->size() > limit) out = Fail(tooLarge(shown, limit));
  }
  ::close(fd);
  return out;
}

}  // namespace detail

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Short writes advance the view and loop; EINTR retries. Any other failure returns errno at
    // once, with part of the data possibly written.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Result<std::string> ReadFileLimited(std::string_view path, size_t limit) { return readFile(path, limit); }

Status WriteFile(std::string_view path, std::string_view data, mode_t mode, ModeRule rule) {
  return writeFile(path, data, mode, rule, 0);
}

Status WriteFileNoFollow(std::string_view path, std::string_view data, mode_t mode, ModeRule rule) {
  return writeFile(path, data, mode, rule, O_NOFOLLOW);
}

Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode, TempName name) {
  const std::string target(path);
  const std::string dir = folderOf(target);
  // An O_PATH descriptor pins the target's folder, and WriteAtomicAt works relative to it using
  // the bare file name.
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Reported as the temporary file's failure, which it is.
    const int err = errno;
    // A fresh temporary name is made up just for the message. The error carries a TempFileError
    // payload, and its kind still follows errno.
    return Fail(Error::WithPayload(PathError("open", joinName(dir, MakeTempName(name)), err).Text(), TempFileError{},
                                   KindOfErrno(err)));
  }
  auto written = detail::WriteAtomicAt(fd, dir, nameOf(target), data, mode, name);
  ::close(fd);
  return written;
}

Result<std::string> ResolveWritePath(std::string_view p) {
  std::string current(p);
  // Each round after the first follows one link. A chain of up to kMaxLinks links resolves, and a
  // longer one ends in ELOOP.
  for (int links = 0; links <= detail::kMaxLinks; ++links) {
    // The folder is resolved again each round, because a link's target may sit below folders that
    // are links themselves.
    auto dir = realFolder(folderOf(current));
    if (!dir) return dir;
    const std::string file = joinName(*dir, nameOf(current));
    struct stat st {};
    // A missing file, or anything that is not a link, ends the walk. A dangling link therefore
    // yields the file it would create.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
    char target[PATH_MAX];
    // readlink does not add a terminator, so only the n bytes it returns are used.
    const ssize_t n = ::readlink(file.c_str(), target, sizeof target - 1);
    if (n < 0) return Fail(PathError("readlink", file, errno));
    const std::string next(target, static_cast<size_t>(n));
    // A relative link target is taken from the link's real folder, not from the current folder.
    current = next.starts_with('/') ? next : joinName(*dir, next);
  }
  return Fail(PathError("resolve", p, ELOOP));
}

Result<std::string> WriteTargetInside(std::string_view root, std::string_view p) {
  char buf[PATH_MAX];
  // An empty root means the current folder.
  const std::string r(root.empty() ? std::string_view(".") : root);
  if (::realpath(r.c_str(), buf) == nullptr) return Fail(PathError("realpath", r, errno));
  const std::string realRoot(buf);
  auto target = ResolveWritePath(p);
  if (!target) return target;
  // The slash after the root keeps "/repo-other" from counting as inside "/repo". A root of "/"
  // contains every path.
  const bool inside = *target == realRoot || target->starts_with(realRoot == "/" ? realRoot : realRoot + "/");
  if (!inside) return Fail(fmt::format("a symbolic link leads outside the repository, to {}", *target));
  // The Git folder counts as outside: a roster written into .git/config
  // would break every git command.
  const std::string below = target->substr(std::min(target->size(), realRoot.size() + (realRoot == "/" ? 0 : 1)));
  const std::string gitDir = GitFolderBelow(realRoot);
  // GitFolderBelow's answer, when it is not empty, is matched as a leading folder of the relative
  // path.
  bool inGit = !gitDir.empty() && (below == gitDir || below.starts_with(gitDir + "/"));
  // Any component named ".git" also counts. Example: "sub/.git/x" is split into "sub", then
  // ".git", which stops the loop.
  for (size_t start = 0; !inGit && start < below.size();) {
    const size_t slash = below.find('/', start);
    inGit = below.substr(start, slash - start) == ".git";
    start = slash == std::string::npos ? below.size() : slash + 1;
  }
  if (inGit) return Fail(fmt::format("a symbolic link leads into the repository's Git folder, to {}", *target));
  return target;
}

Status ReplaceFile(std::string_view root, std::string_view path, std::string_view data) {
  std::string target(path);
  auto info = Lstat(target);
  if (!info) return Fail(info.error());
  // Only a link at path is resolved. A plain file, or a missing path, is written where it is.
  if (info->Symlink) {
    auto resolved = WriteTargetInside(root, target);
    if (!resolved) return Fail(resolved.error());
    // Writing to the resolved target makes the atomic rename replace the target, so the link
    // itself stays a link.
    target = std::move(*resolved);
  }
  struct stat st {};
  // stat follows links and keeps all of 07777, setuid and sticky bits included. A missing file
  // gets 0644.
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
  return WriteFileAtomic(target, data, mode);
}

Status MkdirAll(std::string_view path, mode_t mode, ModeRule rule) { return mkdirAll(std::string(path), mode, rule); }

// AT_FDCWD makes path relative to the current folder, and the same path is the name shown in
// errors.
Status RemoveAll(std::string_view path) { return detail::RemoveAllAt(AT_FDCWD, path, path); }

namespace {

// Whether the inode's flags keep it, or the entries of a folder, from
// going. A file system without such flags keeps nothing.
bool pinnedByFlags(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  // Either flag stops entries from being unlinked, so both count.
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// A folder that entries are to leave: written and passed through (and
// listed, when the walk reads it: access).
Status checkEmptiable(int fd, std::string_view shown, int access = R_OK | W_OK | X_OK) {
  // AT_EACCESS checks with the effective ids. The failure is worded as unlinkat so that it reads
  // as RemoveAll would report it.
  if (::faccessat(fd, ".", access, AT_EACCESS) != 0) return Fail(PathError("unlinkat", shown, errno));
  if (pinnedByFlags(fd)) return Fail(PathError("unlinkat", shown, EPERM));
  return {};
}

// The entry name of the folder fd, and everything below it.
Status checkRemovableAt(int fd, const std::string& name, const std::string& shown) {
  struct stat st{};
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that vanished in the meantime has nothing left to stop.
    if (errno == ENOENT) return {};
    return Fail(PathError("lstat", shown, errno));
  }
  // Only files and folders carry flags; a link goes with its folder.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return {};
  // O_NOFOLLOW keeps an entry that was swapped for a link from being followed. O_DIRECTORY makes
  // sure a folder is still a folder.
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
  const int sub = ::openat(fd, name.c_str(), flags);
  if (sub < 0) {
    // A file that cannot be opened goes all the same; a folder must be read.
    if (!S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("unlinkat", shown, errno));
  }
  if (pinnedByFlags(sub)) {
    ::close(sub);
    return Fail(PathError("unlinkat", shown, EPERM));
  }
  if (!S_ISDIR(st.st_mode)) {
    ::close(sub);
    return {};
  }
  // On success the DIR stream takes over the descriptor, and closedir closes it later.
  DIR* dir = ::fdopendir(sub);
  if (dir == nullptr) {
    ::close(sub);
    return Fail(PathError("unlinkat", shown, errno));
  }
  // All names are gathered before any recursion starts.
  std::vector<std::string> entries;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view entry(e->d_name);
    if (entry != "." && entry != "..") entries.emplace_back(entry);
  }
  Status result;
  // A folder is checked only when it has entries, since an empty folder loses nothing.
  if (!entries.empty()) result = checkEmptiable(::dirfd(dir), shown);
  // The walk stops at the first failure. The error path grows one name per level, for example
  // ".../tree/sub/f".
  for (size_t i = 0; result && i < entries.size(); i++) {
    result = checkRemovableAt(::dirfd(dir), entries[i], shown + "/" + entries[i]);
  }
  ::closedir(dir);
  return result;
}

}  // namespace

Status CheckRemovable(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.ends_with('/')) p.pop_back();
  auto info = Lstat(p);
  if (!info) return Fail(info.error());
  if (!info->Exists) return {};
  const size_t slash = p.rfind('/');
  // Example: "x" gives ".", "/x" gives "/", and "a/b" gives "a".
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("unlinkat", p, errno));
  // The parent only loses one entry and is not listed, so write and search access are enough
  // there.
  Status result = checkEmptiable(fd, p, W_OK | X_OK);
  if (result) result = checkRemovableAt(fd, slash == std::string::npos ? p : p.substr(slash + 1), p);
  ::close(fd);
  return result;
}

Status Rename(std::string_view from, std::string_view to) {
  const std::string f(from), t(to);
  // Both paths appear in the message, separated by a space.
  if (::rename(f.c_str(), t.c_str()) != 0) return Fail(PathError("rename", f + " " + t, errno));
  return {};
}

Result<FileInfo> Lstat(std::string_view path) {
  const std::string p(path);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    // A missing path is a result, not an error.
    if (errno == ENOENT) return FileInfo{};
    return Fail(PathError("lstat", path, errno));
  }
  return FileInfo{true, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
}

Result<TempFolder> TempFolder::Make(std::string_view prefix, std::string_view parent) {
  std::string dir = parent.empty() ? tempDirectory() : std::string(parent);
  if (!dir.ends_with('/')) dir += '/';
  // mkdtemp replaces the six X's in place and creates the folder, with mode 0700 as the test below
  // sees.
  std::string tmpl = dir + std::string(prefix) + "XXXXXX";
  // The message names the pattern with "*" in place of the random part.
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(PathError("mkdirtemp", dir + std::string(prefix) + "*", errno));
  return TempFolder(std::move(tmpl));
}

// exchange leaves the source with an empty path, so its destructor removes nothing.
TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    // The folder this object already owns is removed before it takes over the other one.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempFolder::~TempFolder() { remove(); }

void TempFolder::remove() {
  // An empty path means a moved-from or already removed owner.
  if (path_.empty()) return;
  (void)RemoveAll(path_);
  // RemoveAll's result is ignored. Clearing the path makes a second call do nothing.
  path_.clear();
}

}  // namespace modpact::support
