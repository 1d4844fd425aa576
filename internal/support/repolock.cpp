#include "internal/support/repolock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>
#include <utility>

#include "internal/support/statefolder.h"

namespace modpact::support {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetry = 20ms;
constexpr auto kWaitNotice = 1s;
constexpr const char* kLockName = "lock";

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

// Whether fd is still the file "lock" of the state folder: a holder that
// made the state folder removes the lock file on release, and a waiter that
// then gets the lock of the removed file must open the new one.
bool stillThere(int fd, const RootFolder& state) {
  struct stat held {}, now {};
  if (::fstat(fd, &held) != 0 || ::fstatat(state.Descriptor(), kLockName, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

// Opens the lock file in the state folder: without following a link,
// without waiting on a named pipe, and only when it is a regular file.
int openLockFile(const RootFolder& state) {
  const int fd = ::openat(state.Descriptor(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

Result<RepositoryLock> RepositoryLock::Acquire(const Context& ctx, std::string_view root, LockMode mode,
                                               std::string_view holder,
                                               const std::function<void(std::string_view)>& waiting) {
  RepositoryLock lock;
  lock.mode_ = mode;
  const int op = mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH;
  const std::string folder = StateFolderPath(root);
  // A writer never runs unlocked; a reader of a tree it cannot write reads
  // without a lock, as no writer can change that tree either.
  auto cannot = [&](const Error& cause) -> Result<RepositoryLock> {
    if (mode == LockMode::Shared) return std::move(lock);
    return Fail(Error::Wrap(fmt::format("cannot take the repository lock in {}", folder), cause));
  };
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    bool made = false;
    auto state = OpenStateFolder(root, true, &made);
    if (!state) return cannot(state.error());
    int fd = openLockFile(*state);
    if (fd < 0) {
      const int err = errno;
      if (made) (void)::rmdir(folder.c_str());
      if (err == ENOENT) continue;  // the folder went in the meantime
      return cannot(err == EINVAL ? Errorf("{}/lock is not a regular file", folder)
                                  : PathError("open", folder + "/lock", err));
    }
    for (;;) {
      if (::flock(fd, op | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        const int err = errno;
        ::close(fd);
        return cannot(PathError("flock", folder + "/lock", err));
      }
      if (Error e = ctx.Err()) {
        const std::string who = holderText(fd);
        ::close(fd);
        const bool timedOut = e.Is(ErrorKind::DeadlineExceeded);
        return Fail(Error(fmt::format("{} waiting for the repository lock held by {}",
                                      timedOut ? "timed out" : "canceled", who),
                          timedOut ? ErrorKind::DeadlineExceeded : ErrorKind::Canceled));
      }
      if (!told && waiting && std::chrono::steady_clock::now() - start >= kWaitNotice) {
        told = true;
        waiting(fmt::format("waiting for the repository lock held by {}", holderText(fd)));
      }
      std::this_thread::sleep_for(kRetry);
    }
    if (!stillThere(fd, *state)) {
      ::close(fd);
      continue;
    }
    lock.fd_ = fd;
    lock.state_.emplace(std::move(*state));
    lock.folder_ = folder;
    lock.made_ = made;
    if (mode == LockMode::Exclusive) {
      const std::string record = fmt::format("{}\n{}\n", ::getpid(), holder);
      if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, record.data(), record.size(), 0);
    }
    return lock;
  }
}

RepositoryLock::RepositoryLock(RepositoryLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      state_(std::exchange(other.state_, std::nullopt)),
      folder_(std::move(other.folder_)),
      made_(other.made_) {}

RepositoryLock& RepositoryLock::operator=(RepositoryLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
    state_ = std::exchange(other.state_, std::nullopt);
    folder_ = std::move(other.folder_);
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
    (void)::unlinkat(state_->Descriptor(), kLockName, 0);
    // A state folder this lock made goes too when nothing was put in it
    // (rmdir takes a link there as it is, never what it leads to).
    if (made_) (void)::rmdir(folder_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
  state_.reset();
}

}  // namespace modpact::support
