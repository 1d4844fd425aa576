// A folder tree entered at its top and worked in through descriptors: every
// path below the top is walked one name at a time without following a
// symbolic link (or following one only while it stays inside the tree and
// out of its Git folder), and every read, write, rename and removal is then
// done relative to the folder it reached. A name swapped for a link after
// the walk cannot redirect what is done, and a link committed to a
// repository cannot lead a command out of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/support/error.h"
#include "internal/support/file.h"

namespace modpact::support {

// An open descriptor, closed when the object goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// How a walk below the top treats a symbolic link that it meets.
enum class Links {
  // Every link fails, with the platform's "too many levels of symbolic
  // links" (the state folder, whose entries modpact alone makes).
  Refuse,
  // A link is followed while its target lies inside the tree and outside
  // its Git folder; one that leads elsewhere fails with "a symbolic link
  // leads outside the repository, to X" (or "… into the repository's Git
  // folder, to X").
  StayInside,
};

// Whether a walk follows a link at the path's last name (a file written
// through AGENTS.md -> CLAUDE.md), or takes the link itself (a removal).
enum class LastName { Follow, Keep };

// A name below the top that a walk reached: the open folder that holds it
// and the name in that folder. The name itself may not exist.
struct Place {
  Fd Folder;
  std::string Name;
  std::string Path;  // the path as the caller named it, joined to the top, for messages
};

class RootFolder {
 public:
  // Open opens the folder at path (a link there is followed: the caller
  // chose the path). A failure gives "open X: ...".
  static Result<RootFolder> Open(std::string_view path);
  // OpenNoLink opens the folder at path, refusing anything but a real
  // folder there: a link gives "open X: too many levels of symbolic
  // links", a file "open X: not a directory".
  static Result<RootFolder> OpenNoLink(std::string_view path);

  // The top as the caller named it, and its descriptor.
  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_.Get(); }

  // Find walks rel ('/'-separated, relative to the top; "." or "" is the
  // top itself, which has no name and cannot be found) under the link rule.
  // A name called ".git" anywhere on the way fails, and so does the folder
  // that the top's ".git" file names (a worktree's or a separate Git
  // folder) when it lies inside: the repository's Git folder counts as
  // outside. A missing folder on the way fails with "open
  // X: no such file or directory", unless makeFolders makes it (mode 0755,
  // narrowed by the umask). A file where a folder should be gives "open X:
  // not a directory". More than 40 links give "too many levels of symbolic
  // links".
  Result<Place> Find(std::string_view rel, Links links, LastName last = LastName::Follow,
                     bool makeFolders = false) const;

  // OpenFolder walks rel as Find does, every name of it a folder (made
  // when makeFolders is set), and gives that folder's descriptor (O_PATH:
  // for the *at calls, not for reading).
  Result<Fd> OpenFolder(std::string_view rel, Links links, bool makeFolders = false) const;

  // What is at rel, its last name not followed: nothing (Exists false), a
  // folder, a link or something else.
  Result<FileInfo> Lstat(std::string_view rel, Links links) const;

  // ReadFile reads the regular file at rel, of at most limit bytes, opened
  // without waiting (a named pipe is refused, never waited on): a folder
  // gives "read X: is a directory", anything else that is not a regular
  // file "read X: not a regular file", a longer file "read X: file is
  // larger than N bytes".
  Result<std::string> ReadFile(std::string_view rel, size_t limit, Links links) const;

  // WriteFile replaces the file at rel atomically (WriteFileAtomic's
  // temporary file and rename, both in the file's own folder): an existing
  // file keeps its mode, a new one gets mode (narrowed by nothing). Missing
  // folders are made when makeFolders is set.
  Status WriteFile(std::string_view rel, std::string_view data, Links links, mode_t mode = 0644,
                   bool makeFolders = false, TempName name = {}) const;

  // Remove removes the file (or empty folder) at rel, a link at its last
  // name being removed itself; nothing there is no error.
  Status Remove(std::string_view rel, Links links) const;

  // RemoveAll removes rel and everything below it, never following a link;
  // nothing there is no error. A failure gives "unlinkat X: ...".
  Status RemoveAll(std::string_view rel, Links links) const;

  // Rename moves from to to, both below the top, their last names taken as
  // they are: "rename FROM TO: ..." on failure.
  Status Rename(std::string_view from, std::string_view to, Links links) const;

  // MkdirAll makes the folder at rel and its missing parents.
  Status MkdirAll(std::string_view rel, Links links) const;

 private:
  Result<Place> walk(std::string_view rel, Links links, LastName last, bool makeFolders, bool folder) const;
  RootFolder(Fd fd, std::string path, std::string real);
  Fd fd_;
  std::string path_;
  std::string real_;    // the top's real path, to judge absolute link targets
  std::string gitDir_;  // the Git folder that the top's ".git" file names, below the top; empty when none
};

// The payload of the errors that refuse a link leading outside the tree or
// into its Git folder, so that a caller can name the file it asked for.
struct OutsideError : ErrorPayload {};

// ReadInside reads the regular file rel of the tree at root (a repository)
// as RootFolder::ReadFile does with Links::StayInside, at most limit bytes.
// A link that leads outside or into the Git folder is refused with the
// file's name in front ("AGENTS.md: a symbolic link leads outside the
// repository, to /dev/zero"); the other errors name it already.
Result<std::string> ReadInside(std::string_view root, std::string_view rel, size_t limit);

// ExistsInside tells whether anything is at rel in the tree at root, a link
// followed under the same rule and refused with the same message.
Result<bool> ExistsInside(std::string_view root, std::string_view rel);

// GitFolderBelow gives the Git folder of the repository whose top has the
// real path realTop, relative to it, when that folder lies inside the top
// under another name than ".git" (the ".git" file of a worktree or of a
// separate Git folder names it); empty otherwise.
std::string GitFolderBelow(const std::string& realTop);

// The steps that RootFolder and the path-based functions of file.h share,
// each relative to an open folder fd (or AT_FDCWD).
namespace detail {
// The links that a path's resolution follows before it fails with ELOOP,
// as the kernel's own bound.
inline constexpr int kMaxLinks = 40;
// Writes data to a new temporary file in the folder fd, flushes it, renames
// it over name and flushes the folder. shown is the folder as messages name
// it. Every failure removes the temporary file.
Status WriteAtomicAt(int fd, std::string_view shown, std::string_view name, std::string_view data, mode_t mode,
                     TempName temp);
// Removes name in the folder fd and everything below it, never following a
// link. shown is name's path for messages.
Status RemoveAllAt(int fd, std::string_view name, std::string_view shown);
// Reads the regular file name in the folder fd, bounded by limit, opened
// without waiting; a link at name is followed only with followLink.
Result<std::string> ReadRegularAt(int fd, std::string_view name, std::string_view shown, size_t limit,
                                  bool followLink = false);
}  // namespace detail

}  // namespace modpact::support
