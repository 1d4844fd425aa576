// The file-system steps that the commands share, with the error texts of the
// platform that the system's messages embed ("open X: no such file or
// directory", "mkdir X: not a directory", "rename A B: permission denied").
// Every error's kind follows errno, so a missing file Is(ErrorKind::NotExist).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/support/error.h"

namespace modpact::support {

// ReadFile reads the whole file: "open X: ..." when it cannot be opened,
// "read X: ..." when it cannot be read (a folder, for one).
Result<std::string> ReadFile(std::string_view path);

// ReadFileLimited reads a regular file of at most limit bytes. A folder
// fails as ReadFile does ("read X: is a directory"), anything else that is
// not a regular file with "read X: not a regular file", and a longer file
// with "read X: file is larger than N bytes". A named pipe is refused
// without waiting for a writer.
Result<std::string> ReadFileLimited(std::string_view path, size_t limit);

// How the mode given to WriteFile, WriteFileNoFollow and MkdirAll applies:
// narrowed by the process's umask and only to what is created, as every
// program's files are; or set exactly as given (to a written file also
// when it existed, to the folders that MkdirAll creates), for copies whose
// modes are part of their content.
enum class ModeRule { Umask, Exact };

// WriteFile creates the file or truncates it in place and writes all of
// data; a failed write or close is reported ("write X: ...", "close X: ...").
Status WriteFile(std::string_view path, std::string_view data, mode_t mode = 0644,
                 ModeRule rule = ModeRule::Umask);
// WriteFileNoFollow writes as WriteFile, but never through a symbolic link
// at path: one there fails with "open X: too many levels of symbolic links".
Status WriteFileNoFollow(std::string_view path, std::string_view data, mode_t mode = 0644,
                         ModeRule rule = ModeRule::Umask);

// The name of an atomic write's temporary file: the prefix, a random part,
// the suffix.
struct TempName {
  std::string_view prefix = ".modpact-";
  std::string_view suffix = ".tmp";
};

// MakeTempName gives a fresh temporary name: the prefix, ten random
// digits, the suffix.
std::string MakeTempName(TempName name = {});
// IsTempName tells whether a file name has exactly the shape that
// MakeTempName gives for these prefix and suffix.
bool IsTempName(std::string_view file, TempName name = {});

// The payload of WriteFileAtomic's error when the temporary file could not
// be created, so that a caller can tell that failure from the later ones.
struct TempFileError : ErrorPayload {};

// WriteFileAtomic writes data to a new temporary file ".modpact-*.tmp" (or
// another name) in the folder of path (created exclusively), gives it mode,
// flushes it to disk, and renames it over path; the folder is then flushed
// too, so a crash leaves either the old file or the complete new one. Every
// failure removes the temporary file and leaves path as it was. Errors are
// the platform's, in the form "open X: no such file or directory". A
// symbolic link at path is replaced by the file.
Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode, TempName name = {});

// ResolveWritePath gives the file that a write to path changes: the real
// path of its nearest existing folder, then the rest of the path as written,
// with a final symbolic link followed to its target (a dangling link gives
// the file it would create). More than 40 links fail with "too many levels
// of symbolic links".
Result<std::string> ResolveWritePath(std::string_view path);

// WriteTargetInside is ResolveWritePath for a file that must stay inside
// the root: one that leads elsewhere fails with "a symbolic link leads
// outside the repository, to X".
Result<std::string> WriteTargetInside(std::string_view root, std::string_view path);

// ReplaceFile writes a file of the repository at root that users own (a
// package manager's file, say) as WriteFileAtomic does, so that a kill
// leaves its old bytes or its new ones: an existing file keeps its mode (a
// new one gets 0644), and a symbolic link at path
// stays one, the file it leads to being written when that lies inside the
// root (WriteTargetInside's error otherwise).
Status ReplaceFile(std::string_view root, std::string_view path, std::string_view data);

// WriteAll writes all of data to an open descriptor, going on after short
// writes and interruptions; it gives the errno of a failure, or 0.
int WriteAll(int fd, std::string_view data);

// MkdirAll makes the folder and its missing parents. What already exists
// must be a folder (or a link to one): a file there gives "mkdir X: not a
// directory". A folder that another process makes at the same time counts
// as made.
Status MkdirAll(std::string_view path, mode_t mode = 0755, ModeRule rule = ModeRule::Umask);

// RemoveAll removes the path and everything below it without following
// symbolic links; a missing path is no error. A failure gives
// "unlinkat X: ...".
Status RemoveAll(std::string_view path);

// CheckRemovable tells, before anything is removed, whether RemoveAll
// could remove the path and everything below it: every folder that loses
// an entry (the path's own folder included) must let this process list it,
// write it and pass through it, and neither those folders nor the entries
// may be immutable or append-only. A missing path passes. A problem reads
// as RemoveAll would report it: "unlinkat X: permission denied".
Status CheckRemovable(std::string_view path);

// Rename moves from to to in one step: "rename FROM TO: ..." on failure.
Status Rename(std::string_view from, std::string_view to);

// What is at a path, examined without following a final symbolic link.
struct FileInfo {
  bool Exists = false;
  bool Dir = false;
  bool Symlink = false;
};
// Lstat: nothing at path (ENOENT) is no error but Exists false; any other
// failure is "lstat X: ..." (a file where a parent folder should be gives
// "not a directory", kind NotDirectory).
Result<FileInfo> Lstat(std::string_view path);

// An owning temporary folder: made fresh with a random name, removed with
// everything in it when the object goes (moving hands the folder on).
class TempFolder {
 public:
  // Make creates parent/prefix followed by a random suffix; with an empty
  // parent, in the system's temporary folder ($TMPDIR, or /tmp). A failure
  // gives "mkdirtemp PARENT/PREFIX*: ...".
  static Result<TempFolder> Make(std::string_view prefix, std::string_view parent = "");

  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& Path() const { return path_; }

 private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  void remove();
  std::string path_;
};

}  // namespace modpact::support
