// The review of update: plain line diffs of what a new commit of a
// dependency changes in its manifest, its agents' cards and its published
// surface, printed while the update proceeds. Nothing here can fail.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace modpact::cli {

// writerIsTerminal is true only when the stream writes straight to an
// operating-system file handle whose mode has the character-device bit set;
// a string stream, any other buffer and every failure give false.
bool writerIsTerminal(std::ostream& writer);

// textDiff is one block of differences between two versions of a file: the
// header "--- TITLE (locked)" / "+++ TITLE (fetched)", up to two lines of
// common head as context, every old line between the common head and the
// common tail with "-", every new one with "+", and up to two lines of the
// common tail. Lines are split at "\n" after one final line break is
// dropped; an empty version has no lines.
std::string textDiff(std::string_view title, std::string_view locked, std::string_view fetched);

// surfaceText dumps every file under the folder, by relative path in byte
// order: "== PATH ==", at most its first 1 MiB, and a line break when that
// part is empty or does not end with one. Files that cannot be read or hold
// a zero byte are left out; a walk error (a missing folder too) ends the
// dump with what was found.
std::string surfaceText(const std::string& folder);

// reviewText is a diff made safe for a terminal: it shows text from other
// repositories, so every control character but the tab and the line feed
// becomes a blank.
std::string reviewText(std::string_view diff);

}  // namespace modpact::cli
