// Where a write to a file of the repository lands. The atomic writer renames
// a new file over the path, which would turn a symbolic link (an AGENTS.md
// that links to CLAUDE.md, say) into a file of its own; writers that keep
// such links write to the file the link leads to instead.
#pragma once

#include <string>
#include <string_view>

#include "internal/support/error.h"

namespace modpact::cli {

// resolveWritePath gives the file that a write to path changes: the real
// path of its nearest existing folder, then the rest of the path as written,
// with a final symbolic link followed to its target (a dangling link gives
// the file it would create). More than 40 links fail with "too many levels
// of symbolic links".
support::Result<std::string> resolveWritePath(std::string_view path);

// writeTargetInside is resolveWritePath for a file that must stay inside
// the root: one that leads elsewhere fails with "a symbolic link leads
// outside the repository, to X".
support::Result<std::string> writeTargetInside(std::string_view root, std::string_view path);

}  // namespace modpact::cli
