// The owners' roster: one Markdown block, framed by two marker comments,
// naming the module, its agents and consumer policy, and for each locked
// dependency what it publishes about itself and who answers which intent.
// It is spliced into Markdown files so that every byte outside the block
// stays as it was. Text from other repositories passes through sanitize.
#pragma once

#include <string>
#include <string_view>

#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::render {

inline constexpr std::string_view BeginMarker = "<!-- modpact:begin -->";
inline constexpr std::string_view EndMarker = "<!-- modpact:end -->";

// Build renders the block (from the begin marker to the end marker and one
// line feed) from the module's manifest and lock, reading the cached
// manifest of every locked dependency under root. Brief keeps one contact
// per intent row. A dependency whose cached manifest cannot be loaded fails
// the whole block with "<id>: <load error>", the cause kept, so a missing
// file still Is(NotExist).
support::Result<std::string> Build(std::string_view root, const manifest::Manifest& m, const manifest::Lock& l,
                                   bool brief);

// Apply splices the block into the file at path (a missing file reads as
// empty) and, unless check is set, writes the result through support::WriteFileAtomic
// with mode 0644 when it differs. Changed tells whether the file differs
// (or, in check mode, would). Malformed markers are refused and nothing is
// written: "managed block has more than one end delimiter", "managed block
// has only one delimiter". Read errors other than a missing file and write
// errors come back unchanged; a failed write leaves the file as it was.
support::Result<bool> Apply(std::string_view path, std::string_view block, bool check);

// Current: the file can be read and already holds exactly this block.
bool Current(std::string_view path, std::string_view block);

// HasManagedBlock: the file can be read and holds a begin or an end marker.
bool HasManagedBlock(std::string_view path);

// sanitize is the one cleaner of text from other repositories: every "<!--"
// and "-->" removed (until none is left, so removing one cannot form
// another), control characters of the Latin-1 range turned into spaces and
// invalid UTF-8 into U+FFFD, runs of white space collapsed to one space and
// the ends trimmed, and a text longer than limit code points cut to
// limit - 12 of them followed by "…[truncated]". The limit is above 12 (300,
// or 600 for a description).
std::string sanitize(std::string_view text, size_t limit);

}  // namespace modpact::render
