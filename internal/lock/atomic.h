// Replacing a file so that readers see its old or its new content, never a
// part of it: the manifest, the lock and every other file that users own and
// review are written this way (support::WriteFileAtomic).
#pragma once

#include <string_view>
#include <sys/types.h>

#include "internal/support/error.h"
#include "internal/support/file.h"

namespace modpact::lock {

using TempName = support::TempName;
using TempFileError = support::TempFileError;

// Atomic is support::WriteFileAtomic.
support::Status Atomic(std::string_view path, std::string_view bytes, mode_t mode, TempName name = {});

}  // namespace modpact::lock
