/*
 * Forwards lock-file writes unchanged to support::WriteFileAtomic.
 */
#include "internal/lock/atomic.h"

namespace modpact::lock {

support::Status Atomic(std::string_view path, std::string_view bytes, mode_t mode, TempName name) {
  return support::WriteFileAtomic(path, bytes, mode, name);
}

}  // namespace modpact::lock
