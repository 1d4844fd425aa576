// What makes "git archive" of a local repository hold the committed bytes
// of a tree.
#pragma once

#include <string>
#include <string_view>

#include "internal/support/error.h"

namespace modpact::gitx {

// A repository's own attributes (export-ignore, export-subst, line endings,
// filters, also from a ".gitattributes" above the archived folder) would
// make an archive differ from the tree it is made of. Written to the
// repository's info/attributes, which wins over every other attributes
// file, they are all turned off.
inline constexpr std::string_view FaithfulArchiveAttributes =
    "* -export-ignore -export-subst -text -eol -ident -filter -working-tree-encoding\n";

// Writes FaithfulArchiveAttributes into gitDir/info/attributes (gitDir is
// the repository's ".git" folder), never through a symbolic link.
support::Status WriteFaithfulAttributes(const std::string& gitDir);

// CheckEntryName refuses an archive entry whose slash-separated name has a
// component that is ".git" in any letter case: written out, such a folder
// is a repository whose settings (a core.fsmonitor command, hooks) git runs
// for whoever runs git there next.
support::Status CheckEntryName(std::string_view name);

}  // namespace modpact::gitx
