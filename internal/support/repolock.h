// The repository lock: one advisory lock (flock) on ".modpact/lock" of a
// repository, shared by the calls that only read it and held alone by a
// command that writes it, from its first read of the manifest to its last
// write. The kernel releases it when the process ends, however it ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/rootfolder.h"

namespace modpact::support {

enum class LockMode { Shared, Exclusive };

class RepositoryLock {
 public:
  // Acquire waits until the lock of the repository at root can be had in the
  // mode, or until the context ends: then it fails with "timed out waiting
  // for the repository lock held by pid N (WORDS)" (or "canceled waiting
  // ..."), naming the process that holds it exclusively as its record in
  // the lock file says ("another modpact process" without a living one).
  // After about a second of waiting, waiting (when given) gets the line
  // "waiting for the repository lock held by ..." once. An exclusive holder
  // records its pid and holder text in the file. The state folder is opened
  // without following a link (a link or a file there fails with
  // CheckStateFolder's error), and the lock file in it without following
  // one either. An exclusive lock that cannot be taken (a state folder that
  // cannot be made or written) fails with "cannot take the repository lock
  // in .modpact: CAUSE"; a shared one then holds nothing, so that a reader
  // of a read-only tree still reads. The lock file goes on release when no
  // other holder shares it, and a state folder that Acquire made goes too
  // when nothing else was put in it.
  static Result<RepositoryLock> Acquire(const Context& ctx, std::string_view root, LockMode mode,
                                        std::string_view holder,
                                        const std::function<void(std::string_view)>& waiting = {});

  RepositoryLock(RepositoryLock&& other) noexcept;
  RepositoryLock& operator=(RepositoryLock&& other) noexcept;
  RepositoryLock(const RepositoryLock&) = delete;
  RepositoryLock& operator=(const RepositoryLock&) = delete;
  ~RepositoryLock();

  bool Held() const { return fd_ >= 0; }
  // The state folder that a held lock lies in.
  const RootFolder* State() const { return state_ ? &*state_ : nullptr; }

 private:
  RepositoryLock() = default;
  void release();
  int fd_ = -1;
  LockMode mode_ = LockMode::Shared;
  std::optional<RootFolder> state_;
  std::string folder_;  // the state folder's path, to remove one that Acquire made
  bool made_ = false;   // whether Acquire made the state folder
};

}  // namespace modpact::support
