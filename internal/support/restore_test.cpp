// The restore of old bytes on a disk that has no room left, on a small
// tmpfs of a mount namespace of the test's own.
#include "internal/support/restore.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/support/file.h"

namespace modpact::support {
namespace {

constexpr int kNoMount = 99;

bool writeProc(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text) == 0;
  ::close(fd);
  return ok;
}

// Runs body in a child process that sees a tmpfs of the given size at dir,
// in a mount namespace of its own (and, for a user who is not root, a user
// namespace in which it is); gives the body's exit status, or nullopt where
// no such mount can be made.
std::optional<int> onSmallDisk(const std::string& dir, size_t bytes, const std::function<int()>& body) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeProc("/proc/self/setgroups", "deny") ||
          !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        ::_exit(kNoMount);
      }
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ::_exit(kNoMount);
    }
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kNoMount) return std::nullopt;
  return WEXITSTATUS(status);
}

// Fills the file system of dir until no byte more fits.
void fill(const std::string& dir) {
  const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const std::string block(4096, 'f');
  while (fd >= 0 && WriteAll(fd, block) == 0) {
  }
  ::close(fd);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// With no room for a temporary copy, the old bytes go back in place, over
// the bytes that the change wrote; bytes that do not fit even there are an
// error that names the file.
TEST(RestoreFile, WritesInPlaceWhenTheDiskIsFull) {
  auto made = TempFolder::Make("modpact-restore-test-");
  ASSERT_TRUE(made) << made.error().Text();
  const std::string dir = made->Path();
  const std::string old(4000, 'o');
  auto code = onSmallDisk(dir, 64 * 1024, [&]() -> int {
    const std::string file = dir + "/Cargo.toml";
    if (!WriteFile(file, std::string(4000, 'n'), 0600)) return 1;
    fill(dir);
    if (WriteFileAtomic(file, old, 0600)) return 2;  // the disk is full indeed
    if (!RestoreFile(dir, file, old)) return 3;
    if (ReadFile(file).value_or("") != old || modeOf(file) != 0600) return 4;
    if (!RestoreFile(dir, file, std::string(4000, 'm'), 0640)) return 5;
    if (modeOf(file) != 0640) return 6;
    auto tooBig = RestoreFile(dir, file, std::string(9000, 'b'));
    if (tooBig || tooBig.error().Text() != "write " + file + ": no space left on device") return 7;
    return 0;
  });
  if (!code) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(*code, 0) << "check " << *code << " failed";
}

}  // namespace
}  // namespace modpact::support
