// The version and hint helpers behind ToolFor, InspectTool and
// VersionAtLeast, kept out of the public header.
#pragma once

#include <string>
#include <string_view>

namespace modpact::adapter::detail {

// The leftmost run of two or more digit groups joined by dots ("1.22.3" in
// "go version go1.22.3 linux/amd64"), or empty when there is none.
std::string numericVersion(std::string_view text);
// -1, 0 or 1 as a is lower than, equal to or higher than b, comparing the
// dot-separated parts as numbers (missing parts count as 0; a part's
// trailing non-digits are ignored; a part that still is no number counts as 0).
int compareVersions(std::string_view a, std::string_view b);
// The text before the first line feed, or the whole text.
std::string_view firstLine(std::string_view text);
// How to install the command: an apt-get line, the tool makers' install
// page, or "https://" + command + ".org".
std::string installHint(std::string_view command);

// What a failed package-manager command said, for the end of its error: its
// standard error, or, when that is blank once terminal escape sequences are
// taken out (Maven writes only colour resets there), the last lines of its
// standard output; either without escape sequences and control characters,
// and trimmed.
std::string failureDetail(std::string_view err, std::string_view out);

}  // namespace modpact::adapter::detail
