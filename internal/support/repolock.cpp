#include "internal/support/repolock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/support/file.h"

namespace modpact::support {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetry = 20ms;

std::string stateFolder(std::string_view root) {
  std::string r(root.empty() ? std::string_view(".") : root);
  if (!r.ends_with('/')) r += '/';
  return r + ".modpact";
}

// The holder that the lock file records, when its process still runs.
std::string holderText(int fd) {
  std::string record(4096, '\0');
  const ssize_t n = ::pread(fd, record.data(), record.size(), 0);
  record.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const size_t lf = record.find('\n');
  if (lf == std::string::npos) return "another modpact process";
  int pid = 0;
  auto [end, ec] = std::from_chars(record.data(), record.data() + lf, pid);
  if (ec != std::errc() || end != record.data() + lf || pid <= 0) return "another modpact process";
  if (::kill(pid, 0) != 0 && errno == ESRCH) return "another modpact process";
  std::string words = record.substr(lf + 1);
  while (!words.empty() && words.back() == '\n') words.pop_back();
  for (char& c : words) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (words.empty()) return fmt::format("pid {}", pid);
  return fmt::format("pid {} ({})", pid, words);
}

std::string folderOf(const std::string& file) { return file.substr(0, file.find_last_of('/')); }

// Whether fd is still the file at path: a holder that made the state folder
// removes the lock file on release, and a waiter that then gets the lock of
// the removed file must open the new one.
bool stillThere(int fd, const std::string& path) {
  struct stat held {}, now {};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &now) != 0) return false;
  return held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

}  // namespace

Result<RepositoryLock> RepositoryLock::Acquire(const Context& ctx, std::string_view root, LockMode mode,
                                               std::string_view holder) {
  RepositoryLock lock;
  lock.mode_ = mode;
  const std::string state = stateFolder(root);
  const std::string file = state + "/lock";
  const int op = mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH;
  for (;;) {
    bool made = false;
    if (::mkdir(state.c_str(), 0755) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return lock;
    }
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (made) (void)::rmdir(state.c_str());
      if (errno == ENOENT) continue;  // the folder went in the meantime
      return lock;
    }
    for (;;) {
      if (::flock(fd, op | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        ::close(fd);
        return lock;
      }
      if (Error e = ctx.Err()) {
        const std::string who = holderText(fd);
        ::close(fd);
        const bool timedOut = e.Is(ErrorKind::DeadlineExceeded);
        return Fail(Error(fmt::format("{} waiting for the repository lock held by {}",
                                      timedOut ? "timed out" : "canceled", who),
                          timedOut ? ErrorKind::DeadlineExceeded : ErrorKind::Canceled));
      }
      std::this_thread::sleep_for(kRetry);
    }
    if (!stillThere(fd, file)) {
      ::close(fd);
      continue;
    }
    lock.fd_ = fd;
    lock.file_ = file;
    lock.made_ = made;
    if (mode == LockMode::Exclusive) {
      const std::string record = fmt::format("{}\n{}\n", ::getpid(), holder);
      if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, record.data(), record.size(), 0);
    }
    return lock;
  }
}

RepositoryLock::RepositoryLock(RepositoryLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), mode_(other.mode_), file_(std::move(other.file_)), made_(other.made_) {}

RepositoryLock& RepositoryLock::operator=(RepositoryLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
    file_ = std::move(other.file_);
    made_ = other.made_;
  }
  return *this;
}

RepositoryLock::~RepositoryLock() { release(); }

void RepositoryLock::release() {
  if (fd_ < 0) return;
  // The lock file exists only while a command holds it, so that the
  // repository's tree is the same before and after a command that changed
  // nothing; a waiter that then gets the lock of the removed file opens the
  // new one. Only a sole holder removes it: an exclusive one, or a reader
  // that no other holder shares the file with.
  if (mode_ == LockMode::Exclusive || ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    (void)::unlink(file_.c_str());
    // A state folder this lock made goes too when nothing was put in it.
    if (made_) (void)::rmdir(folderOf(file_).c_str());
  }
  ::close(fd_);
  fd_ = -1;
}

void RemoveStaleWork(std::string_view root) {
  namespace fs = std::filesystem;
  const std::string r(root.empty() ? std::string_view(".") : root);
  std::error_code ec;
  for (auto it = fs::directory_iterator(stateFolder(root), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code tec;
    if (name.starts_with("staging-") && it->symlink_status(tec).type() == fs::file_type::directory) {
      (void)RemoveAll(it->path().string());
    }
  }
  for (auto it = fs::directory_iterator(r, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code tec;
    if (name.starts_with(".modpact-") && name.ends_with(".tmp") &&
        it->symlink_status(tec).type() == fs::file_type::regular) {
      (void)::unlink(it->path().c_str());
    }
  }
}

}  // namespace modpact::support
