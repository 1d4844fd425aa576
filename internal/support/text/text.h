// Text services: quoting, durations, Unicode white space, code-point
// lengths and cuts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::support::text {

// Quote is what %q prints: the text in double quotes, with backslash
// escapes for quotes, backslashes and control characters, \xNN for invalid
// bytes, and \u or \U for code points that are not printable.
std::string Quote(std::string_view s);

// ParseDuration reads a duration: decimal numbers with units ("90s",
// "1h30m", "1.5h", "-2m", "0"); its errors read `time: invalid duration "x"`.
Result<Duration> ParseDuration(std::string_view s);
// FormatDuration prints a duration with its units (90 seconds prints
// "1m30s", 1.5 milliseconds "1.5ms", zero "0s").
std::string FormatDuration(Duration d);

// Unicode white space: ASCII \t \n \v \f \r and space, U+0085, U+00A0, and
// the code points of the White_Space property beyond Latin-1.
bool IsSpace(char32_t c);
std::string_view TrimSpace(std::string_view s);  // white space cut at both ends
std::vector<std::string> Fields(std::string_view s);  // the runs between white space

// Length in code points (an invalid byte counts as one code point) and the
// first n code points of s.
size_t RuneCount(std::string_view s);
std::string_view CutRunes(std::string_view s, size_t n);

}  // namespace modpact::support::text
