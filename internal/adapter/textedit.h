// Helpers of the adapters that edit their package-manager file as text:
// byte-wise patterns and their matches, detection of the file in the root,
// the read-edit-write of that file with its line endings kept, the checks of
// values before they are written as quoted strings, and the small quoting
// and URL rules that several formats share.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "internal/adapter/adapter.h"
#include "internal/support/error.h"

namespace modpact::adapter {

// The result of an edit: the new text, and whether it differs.
struct Edited {
  std::string Text;
  bool Changed = false;
};

// A range of a text, as byte offsets.
struct Span {
  size_t begin = 0, end = 0;
  size_t size() const { return end - begin; }
};

// Patterns match the file byte by byte, so that a byte that is not UTF-8
// never hides a line from them.
std::unique_ptr<RE2> Compile(const std::string& pattern);

// The first match of re in text at or after from. "^", "$" and "\b" see the
// whole text around the match.
std::optional<Span> Find(const RE2& re, std::string_view text, size_t from = 0);
// Every match of re, left to right, none overlapping; empty matches end the walk.
std::vector<Span> FindAll(const RE2& re, std::string_view text);
// The first capture group of the first match, or empty.
std::string FirstGroup(const RE2& re, std::string_view text);
// The text with every span replaced by `with`, taken literally.
std::string ReplaceSpans(std::string_view text, const std::vector<Span>& spans, std::string_view with);
// The text with every span taken out.
inline std::string RemoveSpans(std::string_view text, const std::vector<Span>& spans) {
  return ReplaceSpans(text, spans, "");
}
// The text of a span.
inline std::string_view At(std::string_view text, Span s) { return text.substr(s.begin, s.size()); }

// Whether the root holds an entry of that name (following a link only while
// it stays in the repository and out of its Git folder): a missing one is
// false without error, any other failure (a link that leads out, named by
// the entry) an error.
support::Result<bool> RootHas(const std::string& root, std::string_view name);

// The largest package-manager file that an adapter reads.
inline constexpr size_t MaxFileBytes = 256u << 20;

// ReadRootFile reads the package-manager file rel ("/"-separated, relative
// to the root) as every adapter does: a regular file of at most
// MaxFileBytes, through a link only while it stays in the repository and
// out of its Git folder, so that a committed link to /dev/zero or to a file
// outside is refused with a message that names the file.
support::Result<std::string> ReadRootFile(const std::string& root, std::string_view rel);

// Detect for an adapter whose package manager is marked by one entry of the
// root: found with the variant when it is there, not found without error
// when it is missing, the error of any other failure.
support::Result<Detection> DetectFile(const std::string& root, std::string_view name, std::string_view variant);

// Whether an entry of the root can be examined; any failure counts as absent,
// but a link that leads out of the repository counts as present.
bool RootPresent(const std::string& root, std::string_view name);

// Reads the file of the root, runs the edit on its text and writes the file
// back whole (mode 0644) only when the edit changed it. The Change names the
// file and the entry and tells whether the file was written.
using Edit = std::function<support::Result<Edited>(std::string_view)>;
support::Result<Change> EditFile(const std::string& root, std::string_view file, std::string_view entry,
                                 const Edit& edit);

// How a file's bytes differ from the line-feed text that the edits work on:
// a UTF-8 byte order mark in front, and carriage return plus line feed line
// ends.
struct Layout {
  bool bom = false;
  bool crlf = false;
};

// The text to edit. A file whose lines end in both ways is refused, since
// lines written into it could not follow one style and be undone exactly.
support::Result<std::string> ToLineFeeds(std::string_view file, std::string_view raw, Layout& layout);
// The bytes to write back: the layout the file was read with.
std::string FromLineFeeds(std::string_view text, const Layout& layout);
// The text to read, whatever the file's line ends: the byte order mark
// dropped and every carriage return before a line feed.
std::string LineFeedText(std::string_view raw);

// EditFile on the line-feed text of the file, its byte order mark and
// carriage returns written back as they were.
support::Result<Change> EditLines(const std::string& root, std::string_view file, std::string_view entry,
                                  const Edit& edit);

// EditLines for Unwire: a name that CheckText refuses was never written by
// Wire, so nothing is read or changed for it.
support::Result<Change> UnwireLines(const std::string& root, std::string_view file, std::string_view name,
                                    const Edit& edit);

// The blocks that re matches, as Wire updates them: none gives nothing; the
// first equal to `block` leaves the text as it is; otherwise every one is
// replaced by `block`.
std::optional<Edited> ReplaceBlocks(const RE2& re, std::string_view text, std::string_view block);
// Every match of re taken out.
Edited RemoveBlocks(const RE2& re, std::string_view text);

// A double-quoted string with backslash escapes for a language whose
// double-quoted strings interpolate: a "#" followed by one of the sigils
// ("{" for Elixir, "{", "$" and "@" for Ruby) is escaped as "\#", so a name
// from another repository stays text and never becomes code.
std::string QuoteInterpolated(std::string_view s, std::string_view sigils);

// A NotWirableError naming the value when it holds a control character or a
// line break, or when its double-quoted form (as `text::Quote` writes it)
// would need an escape besides "\\" and "\"" whose letter is not in
// `escapes`; `format` names the strings that lack it ("JSON"). The quoting
// writes "\x" for a byte that is not UTF-8 and "\u" or "\U" for a character
// that does not print, which not every format reads, or reads the same way.
support::Status CheckQuotable(std::string_view what, std::string_view value, std::string_view escapes,
                              std::string_view format);

// JSON text scanned without decoding it, for the edits that keep every
// other byte of a file. The scan stops at `end` (the end of the text when it
// is beyond it).

// Just after the closing quote of the string whose opening quote is at
// `open`, a backslash making the next character inert; nothing when the
// scan ends first.
std::optional<size_t> JSONStringEnd(std::string_view text, size_t open, size_t end = std::string_view::npos);
// The "}" or "]" that closes the "{" or "[" at `open`, counting brackets of
// that kind outside strings; nothing when the scan ends first.
std::optional<size_t> MatchingBracket(std::string_view text, size_t open, size_t end = std::string_view::npos);

// A TOML key: the name itself when it is made of ASCII letters, digits, "_"
// and "-", otherwise double-quoted with backslash escapes.
bool IsBareTomlKey(std::string_view name);
std::string TomlKey(std::string_view name);

// An scp-like Git address ("git@host:path") as an ssh:// URL
// ("ssh://git@host/path"); any other text unchanged.
std::string SSHFromSCP(std::string_view git);

}  // namespace modpact::adapter
