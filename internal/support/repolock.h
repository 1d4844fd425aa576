// The repository lock: one advisory lock (flock) on ".modpact/lock" of a
// repository, shared by the calls that only read it and held alone by a
// command that writes it, from its first read of the manifest to its last
// write. The kernel releases it when the process ends, however it ends.
#pragma once

#include <string>
#include <string_view>

#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::support {

enum class LockMode { Shared, Exclusive };

class RepositoryLock {
 public:
  // Acquire waits until the lock of the repository at root can be had in the
  // mode, or until the context ends: then it fails with "timed out waiting
  // for the repository lock held by pid N (WORDS)" (or "canceled waiting
  // ..."), naming the process that holds it exclusively as its record in
  // the lock file says ("another modpact process" without a living one).
  // An exclusive holder records its pid and holder text in the file. A
  // repository where the lock file cannot be made (no such folder, a file
  // named .modpact, a read-only tree) gives a lock that holds nothing: the
  // command then meets the same condition and reports it in its own words.
  // The lock file goes on release when no other holder shares it, and a
  // state folder that Acquire made goes too when nothing else was put in it.
  static Result<RepositoryLock> Acquire(const Context& ctx, std::string_view root, LockMode mode,
                                        std::string_view holder);

  RepositoryLock(RepositoryLock&& other) noexcept;
  RepositoryLock& operator=(RepositoryLock&& other) noexcept;
  RepositoryLock(const RepositoryLock&) = delete;
  RepositoryLock& operator=(const RepositoryLock&) = delete;
  ~RepositoryLock();

  bool Held() const { return fd_ >= 0; }

 private:
  RepositoryLock() = default;
  void release();
  int fd_ = -1;
  LockMode mode_ = LockMode::Shared;
  std::string file_;   // the lock file
  bool made_ = false;  // whether Acquire made the state folder
};

// RemoveStaleWork removes what commands killed before their end left in the
// repository at root: ".modpact/staging-*" folders and root-level
// ".modpact-*.tmp" files. Only the holder of the exclusive lock may call
// it: that no other writer runs proves them abandoned.
void RemoveStaleWork(std::string_view root);

}  // namespace modpact::support
