// Text services with Go's semantics: %q quoting, durations, Unicode white
// space, code-point lengths and cuts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::support::text {

// Quote is Go's strconv.Quote (what %q prints for a string).
std::string Quote(std::string_view s);

// ParseDuration reads a duration as Go's time.ParseDuration does ("90s",
// "1h30m", "1.5h", "-2m", "0"); its errors read `time: invalid duration "x"`.
Result<Duration> ParseDuration(std::string_view s);
// FormatDuration prints a duration as Go's Duration.String does (90 seconds
// prints "1m30s", zero prints "0s").
std::string FormatDuration(Duration d);

// Unicode white space as Go's unicode.IsSpace decides it.
bool IsSpace(char32_t c);
std::string_view TrimSpace(std::string_view s);  // strings.TrimSpace
std::vector<std::string> Fields(std::string_view s);  // strings.Fields

// Length in code points (invalid bytes count one each, as Go's
// utf8.RuneCountInString) and the first n code points of s.
size_t RuneCount(std::string_view s);
std::string_view CutRunes(std::string_view s, size_t n);

}  // namespace modpact::support::text
