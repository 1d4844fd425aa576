// Replacing a file so that readers see its old or its new content, never a
// part of it: the manifest, the lock and every other file that users own and
// review are written this way.
#pragma once

#include <string_view>
#include <sys/types.h>

#include "internal/support/error.h"

namespace modpact::lock {

// Atomic writes bytes to a new temporary file ".modpact-*.tmp" in the folder
// of path (created exclusively), gives it mode, flushes it to disk, and
// renames it over path; the folder is then flushed too, so a crash leaves
// either the old file or the complete new one. Every failure removes the
// temporary file and leaves path as it was. Errors are the platform's, in
// the form "open X: no such file or directory".
support::Status Atomic(std::string_view path, std::string_view bytes, mode_t mode);

}  // namespace modpact::lock
