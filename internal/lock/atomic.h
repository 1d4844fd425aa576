// Replacing a file so that readers see its old or its new content, never a
// part of it: the manifest, the lock and every other file that users own and
// review are written this way.
#pragma once

#include <string_view>
#include <sys/types.h>

#include "internal/support/error.h"

namespace modpact::lock {

// The name of the temporary file: the prefix, a random part, the suffix.
struct TempName {
  std::string_view prefix = ".modpact-";
  std::string_view suffix = ".tmp";
};

// The payload of Atomic's error when the temporary file could not be
// created, so that a caller can tell that failure from the later ones.
struct TempFileError : support::ErrorPayload {};

// Atomic writes bytes to a new temporary file ".modpact-*.tmp" (or another
// name) in the folder of path (created exclusively), gives it mode, flushes
// it to disk, and renames it over path; the folder is then flushed too, so
// a crash leaves either the old file or the complete new one. Every failure
// removes the temporary file and leaves path as it was. Errors are the
// platform's, in the form "open X: no such file or directory".
support::Status Atomic(std::string_view path, std::string_view bytes, mode_t mode, TempName name = {});

}  // namespace modpact::lock
