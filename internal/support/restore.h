// What putting a change back needs of the platform: a context that the
// command's own end does not cancel, and a restore of a file's old bytes
// that still works on a full disk.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::support {

// How long the undo of a failed or interrupted change may take.
inline constexpr std::chrono::seconds kUndoTimeout{60};

// UndoContext is the context that an undo runs under: a fresh one, bounded
// by kUndoTimeout, so that the signal or the deadline that ended the
// command's own context does not make every step of its undo fail at once.
Context UndoContext();

// RestoreFile writes the old bytes of a file back: through a temporary file
// and a rename, as WriteFileAtomic does with the mode given, or, without
// one, as ReplaceFile does (the file keeps its mode, a link inside the root
// is written through). When the temporary file cannot be made or filled for
// lack of room (ENOSPC, EDQUOT), as on a disk that the failed change filled,
// the bytes are written into the file in place instead: it is truncated
// first, which frees the blocks that the old bytes then take. Only a
// regular file is written so, never through a link that leads outside the
// root.
Status RestoreFile(std::string_view root, std::string_view path, std::string_view data,
                   std::optional<mode_t> mode = std::nullopt);

}  // namespace modpact::support
