// Text services: quoting, durations, Unicode white space, code-point
// lengths and cuts, UTF-8 decoding and validity, ASCII case, Base64, the
// one-line excerpt of remote text and POSIX shell quoting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::support::text {

// Quote writes the text in double quotes, with backslash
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
// Split cuts s at every sep: the pieces between them, empty ones included,
// so "" gives one empty piece and "a,,b" gives "a", "", "b".
std::vector<std::string_view> Split(std::string_view s, char sep);

// One code point read from UTF-8 text and the bytes it took.
struct Rune {
  char32_t Value;
  size_t Width;
};
inline constexpr char32_t kRuneError = 0xFFFD;

// DecodeRune reads the code point at s[i] (i < s.size()): an invalid,
// truncated, overlong or surrogate sequence gives U+FFFD with a width of one
// byte, so every byte is visited exactly once.
Rune DecodeRune(std::string_view s, size_t i = 0);
// DecodeLastRune reads the code point that ends s (not empty): the last
// byte alone, as U+FFFD, when the bytes before it do not form one valid
// sequence that ends exactly there.
Rune DecodeLastRune(std::string_view s);
// Whether s is valid UTF-8 as a whole (no surrogates, nothing above
// U+10FFFF, no overlong forms).
bool ValidUTF8(std::string_view s);

// Lower-case of the ASCII letters only; every other byte stays as it is.
char LowerASCII(char c);
std::string LowerASCII(std::string_view s);
// Whether a and b are equal when ASCII letters are compared without case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// The Base64 alphabets of RFC 4648: standard ("+/") or URL-safe ("-_"),
// each with "=" padding or without it (Raw).
enum class Base64 { Std, URL, RawStd, RawURL };
std::string EncodeBase64(std::string_view data, Base64 encoding = Base64::Std);
// DecodeBase64 skips line feeds and carriage returns anywhere; anything
// else that is not of the alphabet, padding out of place (or, for the Raw
// forms, any padding) and a length that cannot be encoded give nullopt.
std::optional<std::string> DecodeBase64(std::string_view text, Base64 encoding = Base64::Std);
// DecodeBase64Text is DecodeBase64 with the reason of a failure: "illegal
// base64 data at input byte N", N the offset in text of the first character
// that cannot stand where it is (for a length that cannot be encoded, the
// first character of the incomplete group).
Result<std::string> DecodeBase64Text(std::string_view text, Base64 encoding = Base64::Std);

// Length in code points (an invalid byte counts as one code point) and the first n code points of s.
size_t RuneCount(std::string_view s);
std::string_view CutRunes(std::string_view s, size_t n);

// BlankControls turns every control character (U+0000 to U+001F and U+007F
// to U+009F) into a blank, but those of keep (ASCII ones, such as "\t\n");
// everything else, invalid bytes included, stays.
std::string BlankControls(std::string_view s, std::string_view keep = "");
// Excerpt is the one-line excerpt of a remote reply or a child's output:
// BlankControls, runs of white space made one blank with none at either
// end, then the first limit code points, with no mark where it was cut.
inline constexpr size_t kExcerptRunes = 200;
std::string Excerpt(std::string_view s, size_t limit = kExcerptRunes);

// OneLine is a text of several lines as one line of a message: its lines
// (split at line feeds), each without white space at either end (a
// carriage return included), the blank ones left out, joined by "; ".
std::string OneLine(std::string_view s);

// ShellQuote writes s as one word of a POSIX shell: in single quotes, each
// single quote inside as '\''. ShellWord leaves a word bare when it is
// made only of ASCII letters, digits and - _ . / : @ % + = , (none of which
// a shell reads specially there), and quotes it otherwise; an empty word is
// ''.
std::string ShellQuote(std::string_view s);
std::string ShellWord(std::string_view s);

}  // namespace modpact::support::text
