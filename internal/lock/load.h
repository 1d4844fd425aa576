// Reading the lock of a repository root, where a lock that does not exist
// yet is simply empty.
#pragma once

#include <string_view>

#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::lock {

// Load reads "pactmodule.lock" in the root with manifest::LoadLock. When the
// file (or a folder on its path) does not exist it gives an empty lock of
// schema 1; every other error (unreadable, malformed, invalid) comes back
// unchanged.
support::Result<manifest::Lock> Load(std::string_view root);

}  // namespace modpact::lock
