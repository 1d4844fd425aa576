/*
 * Keeps a path from being deleted by holding a descriptor: as root, the file itself, made
 * immutable through the file-system flag ioctls; otherwise, its parent folder, made read-only with
 * fchmod. The destructor undoes the change through that descriptor only when the constructor's
 * change succeeded.
 */
#include "internal/testing/undeletable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace modpact::testkit {

namespace {

// Sets or clears the immutable flag of the open file; gives whether it
// worked.
bool immutable(int fd, bool on) {
  int flags = 0;
  // The flags are read first so that setting or clearing the immutable bit leaves the other flags
  // as they were.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
}

bool root() { return ::geteuid() == 0; }

}  // namespace

Undeletable::Undeletable(const std::string& path) {
  const std::string target = root() ? path : std::filesystem::path(path).parent_path().string();
  // With O_NOFOLLOW a final symbolic link makes open fail, and Works stays false.
  fd_ = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return;
  works_ = root() ? immutable(fd_, true) : ::fchmod(fd_, 0555) == 0;
}

Undeletable::~Undeletable() {
  if (fd_ < 0) return;
  // The folder gets 0755 back, whatever its mode was before.
  if (works_) (void)(root() ? immutable(fd_, false) : ::fchmod(fd_, 0755) == 0);
  ::close(fd_);
}

}  // namespace modpact::testkit
