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

// The largest target file that is read.
inline constexpr size_t MaxTargetBytes = 16u << 20;

// Target gives the file that splicing into the target at path (inside the
// repository at root, or named absolutely) reads and writes: the path
// itself, or, when it is a symbolic link (AGENTS.md to CLAUDE.md), the file
// it leads to, which must lie in the repository and out of its Git folder
// ("AGENTS.md: a symbolic link leads outside the repository, to
// /dev/zero", shown names the target as the caller writes it).
support::Result<std::string> Target(std::string_view root, std::string_view path, std::string_view shown);

// Apply splices the block into the file at path (a missing file reads as
// empty) and, unless check is set, writes the result through support::WriteFileAtomic
// with mode 0644 when it differs. Changed tells whether the file differs
// (or, in check mode, would). Malformed markers are refused and nothing is
// written: "managed block has more than one end delimiter", "managed block
// has only one delimiter". Only a regular file of at most MaxTargetBytes is
// read (a named pipe or a device is refused, never waited on). Read errors other than a missing file and write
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
