// Writing the lock file "pactmodule.lock" of a repository.
#pragma once

#include <string>
#include <string_view>

#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::lock {

// The lock's file name in a repository root.
inline constexpr std::string_view FileName = "pactmodule.lock";

// Write replaces root's "pactmodule.lock" with the lock (through support::WriteFileAtomic,
// mode 0644) in the lock's layout: block form, four spaces per level, keys
// of records in field order, keys of maps in natural order (a9 before a10),
// texts quoted only where their plain form would read as another type.
// Bytes that Check refuses are not written: the error is "refusing to write
// invalid pactmodule.lock: " and the problems, and the old file stays.
support::Status Write(std::string_view root, const manifest::Lock& lock);

// Check reads lock bytes as the lock's reader does (decoding and every
// check of schema 1) and gives its first error.
support::Status Check(std::string_view bytes);

// The bytes that Write puts into the file.
std::string Encode(const manifest::Lock& lock);

}  // namespace modpact::lock
