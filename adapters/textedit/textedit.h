// Helpers that the adapters which edit their package-manager file as text
// share: byte-wise patterns and their matches, the read-edit-write of one
// file in the root, detection of that file, and string quoting for the
// languages whose double-quoted strings interpolate.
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

namespace modpact::adapters::textedit {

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

// Whether the file exists in the root: found with the variant, or not found
// without error when it does not exist; any other failure is the error.
support::Result<adapter::Detection> DetectFile(const std::string& root, std::string_view file,
                                               std::string_view variant);

// Reads the file of the root, runs the edit on its text and writes the file
// back whole (mode 0644) only when the edit changed it. The Change names the
// file and the entry and tells whether the file was written.
using Edit = std::function<support::Result<Edited>(std::string_view)>;
support::Result<adapter::Change> EditFile(const std::string& root, std::string_view file, std::string_view entry,
                                          const Edit& edit);

// A double-quoted string with backslash escapes for a language whose
// double-quoted strings interpolate: a "#" followed by one of the sigils
// ("{" for Elixir, "{", "$" and "@" for Ruby) is escaped as "\#", so a name
// from another repository stays text and never becomes code.
std::string QuoteInterpolated(std::string_view s, std::string_view sigils);

}  // namespace modpact::adapters::textedit
