/*
 * Resolves paths inside a repository one name at a time, starting from a descriptor of its top
 * folder, so that each "..", symbolic link and ".git" on the way is judged here rather than by the
 * kernel. A RootFolder holds that descriptor, the path it was opened by (for messages), its real
 * path, and the Git folder that a ".git" file names below the top. Find and OpenFolder run walk,
 * which yields a Place (a folder descriptor, the last name and the path to show). The other
 * methods act on that Place with *at calls, writing through detail::WriteAtomicAt and deleting
 * trees through detail::RemoveAllAt.
 */
#include "internal/support/rootfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace modpact::support {

namespace {

// Empty parts are dropped, while "." and ".." are kept for the caller: "a//b/" gives a, b, and
// "/x" gives x alone.
std::deque<std::string> split(std::string_view rel) {
  std::deque<std::string> out;
  while (!rel.empty()) {
    const size_t slash = rel.find('/');
    std::string_view part = rel.substr(0, slash);
    if (!part.empty()) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

// ("repo", "a/b") and ("repo/", "a/b") both give "repo/a/b"; an empty or "." top adds nothing.
std::string joinShown(std::string_view top, std::string_view rel) {
  if (top.empty() || top == ".") return std::string(rel);
  if (rel.empty()) return std::string(top);
  std::string out(top);
  if (!out.ends_with('/')) out += '/';
  out += rel;
  return out;
}

// The lexical normal form of an absolute path: no ".", no "..", no double
// or trailing slashes.
std::string cleanAbsolute(std::string_view p) {
  // "/a/./b/../c//" becomes "/a/c"; ".." at the root stays there, so "/.." becomes "/".
  std::vector<std::string> parts;
  for (auto& part : split(p)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The part of an absolute, clean path below top, or nullopt when it is not
// below it.
std::optional<std::string> below(const std::string& top, const std::string& p) {
  if (p == top) return std::string();
  if (top == "/") return p.substr(1);
  // The slash check keeps "/repo2/x" from counting as below "/repo", while "/repo/x" gives "x".
  if (p.starts_with(top) && p.size() > top.size() && p[top.size()] == '/') return p.substr(top.size() + 1);
  return std::nullopt;
}

// The real path of p, or of its folder joined with its name when p itself
// does not exist; nullopt when neither resolves.
std::optional<std::string> realOf(const std::string& p) {
  char buf[PATH_MAX];
  // realpath needs every part to exist, so a name not yet made is resolved through its folder:
  // with /t leading to /r, "/t/new" gives "/r/new".
  if (::realpath(p.c_str(), buf) != nullptr) return std::string(buf);
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string dir = slash == 0 ? "/" : p.substr(0, slash);
  if (::realpath(dir.c_str(), buf) == nullptr) return std::nullopt;
  return cleanAbsolute(std::string(buf) + "/" + p.substr(slash + 1));
}

// Each name gets a leading slash, so {"a", "b"} gives "/a/b" and no names give "".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += "/" + n;
  return out;
}

std::string joined(const std::deque<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += "/" + n;
  return out;
}

// Through a link, the message names the link's target; otherwise it names the path asked for. Both
// carry OutsideError, which named() looks for.
Error outside(bool viaLink, std::string_view shown, const std::string& target) {
  if (viaLink) {
    return Error::WithPayload(fmt::format("a symbolic link leads outside the repository, to {}", target),
                              OutsideError{});
  }
  return Error::WithPayload(fmt::format("{} lies outside the repository", shown), OutsideError{});
}

Error gitFolder(bool viaLink, std::string_view shown, const std::string& target) {
  if (viaLink) {
    return Error::WithPayload(fmt::format("a symbolic link leads into the repository's Git folder, to {}", target),
                              OutsideError{});
  }
  return Error::WithPayload(fmt::format("{} lies in the repository's Git folder", shown), OutsideError{});
}

// Flushes the entries of the folder fd (an O_PATH descriptor is reopened
// for it); file systems that cannot flush a folder are not an error.
void syncFolderAt(int fd) {
  int real = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (real < 0) return;
  (void)::fsync(real);
  ::close(real);
}

}  // namespace

std::string GitFolderBelow(const std::string& realTop) {
  // A ".git" folder is refused by its name; only a ".git" file names
  // another folder ("gitdir: PATH", relative to the top or absolute).
  auto text = detail::ReadRegularAt(AT_FDCWD, realTop + "/.git", ".git", 4096);
  // A missing ".git" file, one that cannot be read as a regular file, or text of another form
  // means there is no Git folder beyond ".git" itself.
  if (!text || !text->starts_with("gitdir:")) return "";
  std::string dir = text->substr(7);
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r' || dir.back() == ' ')) dir.pop_back();
  while (!dir.empty() && dir.front() == ' ') dir.erase(dir.begin());
  if (dir.empty()) return "";
  // With realTop "/r", "gitdir: .repo/git\n" trims to ".repo/git", becomes "/r/.repo/git", and
  // gives ".repo/git".
  if (!dir.starts_with('/')) dir = realTop + "/" + dir;
  // When neither the folder nor its parent resolves, the lexical form stands.
  const std::string real = realOf(cleanAbsolute(dir)).value_or(cleanAbsolute(dir));
  auto inside = below(realTop, real);
  // A Git folder outside the top gives "", as walk never reaches it.
  return inside ? *inside : "";
}

// gitDir_ is computed once from real_, and walk compares every folder it enters against it.
RootFolder::RootFolder(Fd fd, std::string path, std::string real)
    : fd_(std::move(fd)), path_(std::move(path)), real_(std::move(real)), gitDir_(GitFolderBelow(real_)) {}

namespace {

// A refused link named by the file that was asked for; other errors name it already.
Error named(std::string_view root, std::string_view rel, const Error& err) {
  // An OutsideError may name only a link's target, so the asked path is put in front of it.
  if (err.As<OutsideError>() == nullptr) return err;
  return Error::Wrap(joinShown(root, rel), err);
}

// The top opened for a read below it; a missing top fails as the file
// itself would ("open ROOT/REL: no such file or directory").
Result<RootFolder> openFor(std::string_view root, std::string_view rel) {
  // Other failures of the top, such as a permission error, pass on as Open gives them.
  auto top = RootFolder::Open(root);
  if (!top && top.error().Is(ErrorKind::NotExist)) return Fail(PathError("open", joinShown(root, rel), ENOENT));
  if (!top && top.error().Is(ErrorKind::NotDirectory)) return Fail(PathError("open", joinShown(root, rel), ENOTDIR));
  return top;
}

}  // namespace

Result<std::string> ReadInside(std::string_view root, std::string_view rel, size_t limit) {
  auto top = openFor(root, rel);
  if (!top) return Fail(top.error());
  // StayInside follows links only while they lead inside the root.
  auto data = top->ReadFile(rel, limit, Links::StayInside);
  if (!data) return Fail(named(root, rel, data.error()));
  return data;
}

Result<bool> ExistsInside(std::string_view root, std::string_view rel) {
  auto top = openFor(root, rel);
  if (!top) {
    // A missing top means the file is missing, not an error.
    if (top.error().Is(ErrorKind::NotExist)) return false;
    return Fail(top.error());
  }
  // walk returns a Place even for a missing last name, so existence is decided by the stat below.
  auto place = top->Find(rel, Links::StayInside);
  if (!place) {
    if (place.error().Is(ErrorKind::NotExist)) return false;
    // A name that leads to a folder is there too.
    if (top->OpenFolder(rel, Links::StayInside)) return true;
    return Fail(named(root, rel, place.error()));
  }
  struct stat st {};
  if (::fstatat(place->Folder.Get(), place->Name.c_str(), &st, 0) == 0) return true;
  // The name may have gone between the walk and this stat.
  if (errno == ENOENT) return false;
  return Fail(PathError("stat", place->Path, errno));
}

// The moved-from Fd holds -1, so only one of the two closes the descriptor.
Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RootFolder> RootFolder::Open(std::string_view path) {
  // An empty path opens ".", but path_ keeps the empty string so that shown paths get no prefix.
  const std::string p(path.empty() ? std::string_view(".") : path);
  // O_PATH needs no read permission on the folder; the descriptor only anchors the *at calls.
  int fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", p, errno));
  Fd owned(fd);
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return Fail(PathError("realpath", p, errno));
  return RootFolder(std::move(owned), std::string(path), std::string(buf));
}

Result<RootFolder> RootFolder::OpenNoLink(std::string_view path) {
  const std::string p(path.empty() ? std::string_view(".") : path);
  // O_NOFOLLOW applies to the last name only; links in earlier parts are still followed.
  int fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A link opened with O_PATH|O_NOFOLLOW and O_DIRECTORY reports ENOTDIR;
    // name it as what it is.
    struct stat st {};
    if (err == ENOTDIR && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
    return Fail(PathError("open", p, err));
  }
  Fd owned(fd);
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return Fail(PathError("realpath", p, errno));
  return RootFolder(std::move(owned), std::string(path), std::string(buf));
}

Result<Place> RootFolder::Find(std::string_view rel, Links links, LastName last, bool makeFolders) const {
  // false: the last name is looked up, not walked into.
  return walk(rel, links, last, makeFolders, false);
}

Result<Fd> RootFolder::OpenFolder(std::string_view rel, Links links, bool makeFolders) const {
  // Every name is walked into, a final link included, so the result is the deepest folder's
  // descriptor.
  auto place = walk(rel, links, LastName::Follow, makeFolders, true);
  if (!place) return Fail(place.error());
  return std::move(place->Folder);
}

Result<Place> RootFolder::walk(std::string_view rel, Links links, LastName last, bool makeFolders,
                               bool folder) const {
  const std::string shown = joinShown(path_, rel);
  // Names still to walk; a link's target is pushed onto the front.
  std::deque<std::string> pending = split(rel);
  // ".." pops this stack, so going up never leaves the folders opened from the top.
  std::vector<Fd> folders;         // below the top, deepest last
  std::vector<std::string> names;  // their names
  // Counts followed links, both for the kMaxLinks limit and so that errors name the target once a
  // link was taken.
  int followed = 0;
  auto current = [&] { return folders.empty() ? fd_.Get() : folders.back().Get(); };
  auto here = [&] {
    // The Place gets its own duplicate, because the stack's Fds close theirs when walk returns.
    int fd = ::fcntl(current(), F_DUPFD_CLOEXEC, 0);
    return Fd(fd);
  };
  // The absolute path that the walk stands at, with what is left of it.
  auto absolute = [&](const std::string& name) { return cleanAbsolute(real_ + joined(names) + "/" + name + joined(pending)); };

  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Going above the top is outside: with real_ "/r" and "../x" left at the top, the message
      // names "/x".
      if (folders.empty()) return Fail(outside(followed > 0, shown, absolute("..")));
      folders.pop_back();
      names.pop_back();
      continue;
    }
    // ".git" is refused by name at any depth, including names taken from a link's target.
    if (name == ".git") return Fail(gitFolder(followed > 0, shown, absolute(name)));
    // In a folder walk no name is last, so each one must be a folder to enter.
    const bool isLast = pending.empty() && !folder;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW shows a link as a link, to be judged below instead of followed by the
    // kernel.
    if (::fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err != ENOENT) return Fail(PathError("lstat", shown, err));
      // A missing last name is still a Place, so callers can create it or report it missing
      // themselves.
      if (isLast) return Place{here(), name, shown};
      if (!makeFolders) return Fail(PathError("open", shown, ENOENT));
      // EEXIST means another process made it first; either way the openat below enters it.
      if (::mkdirat(current(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return Fail(PathError("mkdir", shown, errno));
      }
    } else if (S_ISLNK(st.st_mode)) {
      // With Keep, a final link is the thing itself, as Lstat, Remove and Rename need.
      if (isLast && last == LastName::Keep) return Place{here(), name, shown};
      if (links == Links::Refuse || ++followed > detail::kMaxLinks) return Fail(PathError("open", shown, ELOOP));
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(current(), name.c_str(), target.data(), target.size());
      if (n < 0) return Fail(PathError("readlink", shown, errno));
      target.resize(static_cast<size_t>(n));
      std::deque<std::string> next;
      // An absolute target is followed only when it lies below the top's real path, lexically or
      // once resolved, and the walk restarts from the top: with real_ "/r", target "/r/lib/x"
      // walks "lib/x".
      if (target.starts_with('/')) {
        std::string clean = cleanAbsolute(target);
        auto inside = below(real_, clean);
        if (!inside) {
          // A target named through another path to the same place.
          if (auto real = realOf(clean)) {
            inside = below(real_, *real);
            // The error then names the resolved place.
            if (!inside) clean = *real;
          }
        }
        if (!inside) return Fail(outside(true, shown, cleanAbsolute(clean + joined(pending))));
        folders.clear();
        names.clear();
        next = split(*inside);
      } else {
        // A relative target is walked from the folder holding the link, as the kernel would; its
        // ".." names pop the stack.
        next = split(target);
      }
      // The target's names come before whatever followed the link.
      pending.insert(pending.begin(), next.begin(), next.end());
      continue;
    } else if (isLast) {
      return Place{here(), name, shown};
    } else if (!S_ISDIR(st.st_mode)) {
      return Fail(PathError("open", shown, ENOTDIR));
    }
    int fd = ::openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      // A link swapped in since the lstat fails with ENOTDIR under O_NOFOLLOW and O_DIRECTORY, so
      // it is reported as a loop.
      return Fail(PathError("open", shown, err == ENOTDIR ? ELOOP : err));
    }
    folders.emplace_back(fd);
    names.push_back(std::move(name));
    // An absolute target clears names, so names is always the path from the top: gitDir_
    // ".repo/git" matches names .repo, git.
    if (!gitDir_.empty() && joined(names) == "/" + gitDir_) {
      return Fail(gitFolder(followed > 0, shown, real_ + joined(names) + joined(pending)));
    }
  }
  // A folder walk ends with the folder's descriptor and an empty name.
  if (folder) return Place{here(), "", shown};
  // The path named a folder (the top itself, or a link to a folder).
  return Fail(PathError("open", shown, EISDIR));
}

Result<FileInfo> RootFolder::Lstat(std::string_view rel, Links links) const {
  // Keep reports a final link as a link, not as its target.
  auto place = Find(rel, links, LastName::Keep);
  if (!place) {
    // A name missing on the way or at the end gives an empty FileInfo rather than an error.
    if (place.error().Is(ErrorKind::NotExist)) return FileInfo{};
    return Fail(place.error());
  }
  struct stat st {};
  if (::fstatat(place->Folder.Get(), place->Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return FileInfo{};
    return Fail(PathError("lstat", place->Path, errno));
  }
  return FileInfo{true, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
}

Result<std::string> RootFolder::ReadFile(std::string_view rel, size_t limit, Links links) const {
  auto place = Find(rel, links);
  if (!place) return Fail(place.error());
  return detail::ReadRegularAt(place->Folder.Get(), place->Name, place->Path, limit);
}

Status RootFolder::WriteFile(std::string_view rel, std::string_view data, Links links, mode_t mode,
                             bool makeFolders, TempName name) const {
  auto place = Find(rel, links, LastName::Follow, makeFolders);
  if (!place) return Fail(place.error());
  struct stat st {};
  // An existing regular file keeps its own permission bits; mode applies only to a new file or one
  // of another type.
  if (::fstatat(place->Folder.Get(), place->Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  }
  // Path "repo/a/b.toml" with Name "b.toml" gives "repo/a/", then "repo/a"; a bare name gives ".".
  std::string shownDir = place->Path.substr(0, place->Path.size() - std::min(place->Path.size(), place->Name.size()));
  while (shownDir.size() > 1 && shownDir.ends_with('/')) shownDir.pop_back();
  if (shownDir.empty()) shownDir = ".";
  return detail::WriteAtomicAt(place->Folder.Get(), shownDir, place->Name, data, mode, name);
}

Status RootFolder::Remove(std::string_view rel, Links links) const {
  // Keep removes a link itself, never what it leads to; a name that is already missing counts as
  // removed.
  auto place = Find(rel, links, LastName::Keep);
  if (!place) return place.error().Is(ErrorKind::NotExist) ? Status() : Fail(place.error());
  if (::unlinkat(place->Folder.Get(), place->Name.c_str(), 0) == 0) return {};
  int err = errno;
  // Linux refuses unlink of a folder with EISDIR; only an empty folder is then removed.
  if (err == EISDIR && ::unlinkat(place->Folder.Get(), place->Name.c_str(), AT_REMOVEDIR) == 0) return {};
  // The rmdir's own error, such as ENOTEMPTY, is the one reported.
  if (err == EISDIR) err = errno;
  if (err == ENOENT) return {};
  return Fail(PathError("remove", place->Path, err));
}

Status RootFolder::RemoveAll(std::string_view rel, Links links) const {
  // Keep removes a final link, never the tree it leads to.
  auto place = Find(rel, links, LastName::Keep);
  if (!place) return place.error().Is(ErrorKind::NotExist) ? Status() : Fail(place.error());
  return detail::RemoveAllAt(place->Folder.Get(), place->Name, place->Path);
}

Status RootFolder::Rename(std::string_view from, std::string_view to, Links links) const {
  // Keep on both sides, so a link is moved or replaced as a link.
  auto a = Find(from, links, LastName::Keep);
  if (!a) return Fail(a.error());
  auto b = Find(to, links, LastName::Keep);
  if (!b) return Fail(b.error());
  if (::renameat(a->Folder.Get(), a->Name.c_str(), b->Folder.Get(), b->Name.c_str()) != 0) {
    return Fail(PathError("rename", a->Path + " " + b->Path, errno));
  }
  return {};
}

Status RootFolder::MkdirAll(std::string_view rel, Links links) const {
  // The made folder's descriptor is dropped at once.
  auto made = OpenFolder(rel, links, true);
  if (!made) return Fail(made.error());
  return {};
}

namespace detail {

Status WriteAtomicAt(int fd, std::string_view shownDir, std::string_view name, std::string_view data, mode_t mode,
                     TempName temp) {
  auto shownIn = [&](std::string_view n) {
    std::string out(shownDir);
    if (out.empty() || out == ".") return std::string(n);
    if (!out.ends_with('/')) out += '/';
    return out + std::string(n);
  };
  std::string tmp;
  int out = -1;
  // A new random name until one is free.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    tmp = MakeTempName(temp);
    // O_EXCL and O_NOFOLLOW never open an existing file or link; 0600 holds until the fchmod
    // below.
    out = ::openat(fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name clash retries; any other error ends the loop with out below zero.
    if (out >= 0 || errno != EEXIST) break;
  }
  if (out < 0) {
    const int err = errno;
    // The TempFileError payload and the errno's kind let callers tell that the temporary file
    // could not be made.
    return Fail(Error::WithPayload(PathError("open", shownIn(tmp), err).Text(), TempFileError{}, KindOfErrno(err)));
  }

  // From here on every way out removes the temporary file by its name.
  struct Remove {
    int fd;
    const std::string& name;
    // After a successful rename the name is gone, and this unlink fails without effect.
    ~Remove() { ::unlinkat(fd, name.c_str(), 0); }
  } remove{fd, tmp};

  Error failed;
  // fchmod is not masked by umask, so the file gets exactly mode.
  if (::fchmod(out, mode) != 0) {
    failed = PathError("chmod", shownIn(tmp), errno);
  } else if (int err = WriteAll(out, data); err != 0) {
    failed = PathError("write", shownIn(tmp), err);
  } else if (::fsync(out) != 0) {
    // Without this a crash after the rename can leave an empty file.
    failed = PathError("sync", shownIn(tmp), errno);
  }
  // The descriptor is closed on every path; its error counts only when nothing failed before.
  const int closeErr = ::close(out) != 0 ? errno : 0;
  if (failed) return Fail(failed);
  if (closeErr != 0) return Fail(PathError("close", shownIn(tmp), closeErr));

  const std::string target(name);
  // A rename within one folder replaces the target at once, so readers see either the old bytes or
  // the new ones.
  if (::renameat(fd, tmp.c_str(), fd, target.c_str()) != 0) {
    return Fail(PathError("rename", shownIn(tmp) + " " + shownIn(target), errno));
  }
  // Persists the rename itself, which lives in the folder's entries.
  syncFolderAt(fd);
  return {};
}

Status RemoveAllAt(int fd, std::string_view name, std::string_view shown) {
  const std::string n(name);
  // A file or link goes at once; a link is never followed into.
  if (::unlinkat(fd, n.c_str(), 0) == 0) return {};
  const int err = errno;
  if (err == ENOENT) return {};
  // EISDIR on Linux and EPERM, as POSIX allows, both mean a folder.
  if (err != EISDIR && err != EPERM) return Fail(PathError("unlinkat", shown, err));
  const int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return Fail(PathError("unlinkat", shown, err));
  DIR* dir = ::fdopendir(sub);
  if (dir == nullptr) {
    ::close(sub);
    return Fail(PathError("unlinkat", shown, errno));
  }
  Status first;
  // Names are collected first, so no entry is removed while the folder is still being read.
  std::vector<std::string> entries;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view entry(e->d_name);
    if (entry != "." && entry != "..") entries.emplace_back(entry);
  }
  for (const auto& entry : entries) {
    std::string inner(shown);
    inner += "/" + entry;
    // Every entry is tried, but first keeps only the first failure.
    if (auto st = RemoveAllAt(::dirfd(dir), entry, inner); !st && first) first = std::move(st);
  }
  ::closedir(dir);
  // After a failure the folder stays, since it is not empty.
  if (!first) return first;
  // ENOENT means another process removed it first.
  if (::unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return Fail(PathError("unlinkat", shown, errno));
  return {};
}

}  // namespace detail

}  // namespace modpact::support
