/*
 * Locates the repository's state folder, checks that what stands there is a real folder rather
 * than a link, opens it without following a link, writes and reads its files relative to that
 * descriptor, and makes scratch folders in it. StateWorkFolder::Make opens the state folder,
 * creating it if needed, then claims a free random name with mkdirat. The object owns that name
 * and removes it with its contents on Remove, on move-assignment or on destruction; if Make
 * created the state folder, it also tries to remove it. RemoveStaleWork lists the folder once,
 * then removes each entry of the work or temporary shapes relative to the same descriptor.
 */
#include "internal/support/statefolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "internal/support/file.h"

namespace modpact::support {

// Examples: "" and "." give ".modpact", while "repo" and "repo/" both give "repo/.modpact",
// because a slash is added only when missing.
std::string StateFolderPath(std::string_view root) {
  if (root.empty() || root == ".") return std::string(kStateFolderName);
  std::string out(root);
  if (!out.ends_with('/')) out += '/';
  return out + std::string(kStateFolderName);
}

namespace {

// Chooses the message from the lstat mode: a link, a regular file, or any other non-folder type
// such as a named pipe.
Error notAFolder(const std::string& shown, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    return Errorf("the state folder {} is a symbolic link, not a folder of the repository", shown);
  }
  if (S_ISREG(st.st_mode)) return Errorf("the state folder {} is a file, not a folder of the repository", shown);
  return Errorf("the state folder {} is not a folder of the repository", shown);
}

}  // namespace

// lstat rather than stat, so a link at the name is reported as a link instead of being judged by
// its target. A missing entry passes because OpenStateFolder may create it; any other lstat
// failure is returned with the path.
Status CheckStateFolder(std::string_view root) {
  const std::string shown = StateFolderPath(root);
  struct stat st {};
  if (::lstat(shown.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(PathError("lstat", shown, errno));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(notAFolder(shown, st));
  return {};
}

Result<RootFolder> OpenStateFolder(std::string_view root, bool make, bool* made) {
  const std::string shown = StateFolderPath(root);
  // Reset first, so every failure path leaves made false.
  if (made != nullptr) *made = false;
  if (make) {
    // EEXIST is not an error here: whatever already stands there is judged by the no-link open
    // below.
    if (::mkdir(shown.c_str(), 0755) == 0) {
      if (made != nullptr) *made = true;
    } else if (errno != EEXIST) {
      return Fail(PathError("mkdir", shown, errno));
    }
  }
  auto state = RootFolder::OpenNoLink(shown);
  if (state) return state;
  // Name what stands there rather than the open's errno.
  if (auto st = CheckStateFolder(root); !st) return Fail(st.error());
  // Reached only when a real folder stands there, or nothing does, so the open failed for some
  // other cause and its own error is kept.
  return Fail(state.error());
}

Status WriteStateFile(const RootFolder& state, std::string_view name, std::string_view data) {
  return detail::WriteAtomicAt(state.Descriptor(), state.Path(), name, data, 0644, {});
}

Result<std::string> ReadStateFile(const RootFolder& state, std::string_view name, size_t limit) {
  // The joined path serves only the error messages; the file is opened by name relative to the
  // descriptor.
  std::string shown = state.Path() + "/" + std::string(name);
  return detail::ReadRegularAt(state.Descriptor(), name, shown, limit, false);
}

Result<StateWorkFolder> StateWorkFolder::Make(std::string_view root, std::string_view prefix) {
  bool made = false;
  auto state = OpenStateFolder(root, true, &made);
  if (!state) return Fail(state.error());
  std::string name;
  // A new random name until one is free.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    name = MakeTempName({prefix, ""});
    if (::mkdirat(state->Descriptor(), name.c_str(), 0700) == 0) {
      std::string path = state->Path() + "/" + name;
      StateWorkFolder folder(std::move(*state), std::move(name), std::move(path));
      folder.made_ = made;
      return folder;
    }
    if (errno != EEXIST) break;
  }
  // errno is saved before rmdir can change it; after 10000 taken names it is the last EEXIST.
  const int err = errno;
  // Removes the state folder only if this call made it, and rmdir succeeds only while it is still
  // empty.
  if (made) (void)::rmdir(state->Path().c_str());
  return Fail(PathError("mkdir", state->Path() + "/" + name, err));
}

// The moved-from object is left with an empty name, so its destructor's Remove does nothing.
StateWorkFolder::StateWorkFolder(StateWorkFolder&& other) noexcept
    : state_(std::move(other.state_)),
      name_(std::exchange(other.name_, {})),
      path_(std::exchange(other.path_, {})),
      made_(other.made_) {}

StateWorkFolder& StateWorkFolder::operator=(StateWorkFolder&& other) noexcept {
  if (this != &other) {
    (void)Remove();
    state_ = std::move(other.state_);
    name_ = std::exchange(other.name_, {});
    path_ = std::exchange(other.path_, {});
    made_ = other.made_;
  }
  return *this;
}

StateWorkFolder::~StateWorkFolder() { (void)Remove(); }

Status StateWorkFolder::Remove() {
  // An empty name means the object was moved from or already removed, so repeated calls do
  // nothing.
  if (name_.empty()) return {};
  auto st = detail::RemoveAllAt(state_.Descriptor(), name_, path_);
  // The name is cleared even when removal failed, so the destructor does not try again; what stays
  // is left for the sweep.
  name_.clear();
  // A state folder made for this folder goes with it when nothing else
  // was put there (rmdir takes a link as it is, and leaves a full folder).
  if (made_) (void)::rmdir(state_.Path().c_str());
  return st;
}

void RemoveStaleWork(const RootFolder& state) {
  // Opening "." relative to the descriptor lists the same folder without resolving the path again.
  // fdopendir takes over fd, so closedir closes it, and close is needed only when fdopendir fails.
  const int fd = ::openat(state.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  // Names are collected first and removed after the listing is closed, so removals do not change
  // the folder while readdir walks it.
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    // Three shapes match: staging work folders, vendor work folders, and IsTempName's default
    // temporary-file shape.
    if (IsTempName(name, {kStagingPrefix, ""}) || IsTempName(name, {kVendorPrefix, ""}) || IsTempName(name)) {
      stale.emplace_back(name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    (void)detail::RemoveAllAt(state.Descriptor(), name, state.Path() + "/" + name);
  }
}

}  // namespace modpact::support
