// The roster refresh that follows every command that changes the manifest
// or the lock.
#pragma once

#include <string_view>

#include "internal/support/error.h"

namespace modpact::cli {

// refreshExistingManagedBlock renders the owners' roster again (full form)
// into AGENTS.md of the root ("." when empty) when that file already holds
// the block, and otherwise does nothing. The first error of loading the
// manifest and the lock, building the block or writing it is returned; the
// caller reports it and undoes nothing. Files named with sync --target are
// left to sync.
support::Status refreshExistingManagedBlock(std::string_view root);

}  // namespace modpact::cli
