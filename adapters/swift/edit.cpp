/*
 * Adds, replaces and removes one .package entry in the top-level dependencies array of a
 * Package.swift Package(...) call, leaving modpact comment markers so that unwire can take out
 * exactly what upsert put in. A small scanner skips Swift strings (plain, multi-line and raw) and
 * comments, so brackets and labels are found only in code. topLevelArgument, matching and
 * dependencyArray use it to locate the array, and packageEntries and findEntry pick entries by
 * normalized git URL. upsert does one of four edits: replace a matching entry, fill an empty array
 * behind an empty marker, append a begin/end block after the last entry, or insert a whole
 * dependencies argument before targets inside container markers. unwire looks for the container
 * marker, then the empty marker, then begin/end blocks, and otherwise falls back to remove.
 */
#include "adapters/swift/edit.h"

#include <re2/re2.h>

#include "internal/gitx/refs.h"

namespace modpact::adapters::swift::detail {
namespace {

using support::Fail;
using support::Result;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Letters and underscore only, so that stringAt and topLevelArgument can tell whether a "#" or a
// label directly follows an identifier.
bool labelChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// The end of the string literal that opens at i: "…" with backslash
// escapes, """…""" over several lines, and raw strings #"…"# whose hashes
// close them and whose backslashes are text. npos when it never closes.
size_t stringEnd(std::string_view text, size_t i) {
  // A raw string opens with hashes and closes only at a quote followed by as many hashes; for
  // example ##"a"#b"## ends at its final "##.
  size_t hashes = 0;
  while (i + hashes < text.size() && text[i + hashes] == '#') hashes++;
  size_t q = i + hashes;
  const bool triple = text.substr(q, 3) == "\"\"\"";
  std::string close = (triple ? "\"\"\"" : "\"") + std::string(hashes, '#');
  for (size_t k = q + (triple ? 3 : 1); k < text.size(); k++) {
    // A backslash escapes the next character only in non-raw strings, so "a\"b" closes at its last
    // quote.
    if (text[k] == '\\' && hashes == 0) {
      k++;
    } else if (text.substr(k, close.size()) == close) {
      return k + close.size();
    }
  }
  return std::string_view::npos;
}

bool stringAt(std::string_view text, size_t i) {
  if (text[i] == '"') return true;
  if (text[i] != '#') return false;
  size_t k = i;
  while (k < text.size() && text[k] == '#') k++;
  // Hashes that directly follow a letter or underscore are not taken as the start of a raw string.
  return k < text.size() && text[k] == '"' && (i == 0 || !labelChar(text[i - 1]));
}

// When a string, or with `comments` a line or block comment, opens at i:
// the position after it (the end of the text when it never closes); else i.
size_t skip(std::string_view text, size_t i, bool comments) {
  if (stringAt(text, i)) {
    size_t end = stringEnd(text, i);
    return end == std::string_view::npos ? text.size() : end;
  }
  if (comments && text.substr(i, 2) == "//") {
    size_t nl = text.find('\n', i);
    // The newline itself is not skipped, so callers still scan it as code.
    return nl == std::string_view::npos ? text.size() : nl;
  }
  if (comments && text.substr(i, 2) == "/*") {
    size_t end = text.find("*/", i + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
  }
  return i;
}

// The first occurrence of the word in code.
std::optional<size_t> findInCode(std::string_view text, std::string_view word) {
  for (size_t i = 0; i < text.size();) {
    size_t next = skip(text, i, true);
    if (next != i) {
      i = next;
      continue;
    }
    // This is a plain substring test with no word boundary check.
    if (text.substr(i, word.size()) == word) return i;
    i++;
  }
  return std::nullopt;
}

size_t lineStart(std::string_view text, size_t i) {
  // Searching from i-1 keeps a newline at i on the line it ends: in "ab\ncd", i=3 gives 3 and i=2
  // gives 0.
  size_t nl = i == 0 ? std::string_view::npos : text.rfind('\n', i - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

bool onlyBlanks(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

const RE2& urlRe() {
  // Captures the first double-quoted url: value; entryURL yields an empty string when there is
  // none.
  static const RE2 re(R"re(url\s*:\s*"([^"]*)")re");
  return re;
}

std::string entryURL(std::string_view entry) {
  std::string url;
  RE2::PartialMatch(entry, urlRe(), &url);
  return url;
}

std::string quoted(std::string_view name) { return RE2::QuoteMeta(std::string(name)); }

// The lazy match runs from a begin line to the nearest end line of the same name, taking its
// newline. The newline that upsert put before the begin line stays in place of the original one.
std::unique_ptr<RE2> managedEntry(std::string_view name) {
  return adapter::Compile("(?ms)^[ \\t]*// modpact:begin " + quoted(name) + "\n.*?^[ \\t]*// modpact:end " +
                          quoted(name) + "(?:\n|$)");
}

// Matches from the "[ // modpact:empty name" line to the first "]" after it, which unwire replaces
// with "[]".
std::unique_ptr<RE2> emptyDependencies(std::string_view name) {
  return adapter::Compile("(?ms)\\[[ \\t]*// modpact:empty " + quoted(name) + "\n.*?\\]");
}

// The trailing newline is part of the match, as it is part of the block upsert inserts before the
// targets line.
std::unique_ptr<RE2> createdDependencies(std::string_view name) {
  return adapter::Compile("(?ms)^[ \\t]*// modpact:begin-container " + quoted(name) +
                          "\n.*?^[ \\t]*// modpact:end-container " + quoted(name) + "\n");
}

// The separator comments of the export. Its name ends the line, or is
// followed by blanks and the comment that the entry carried before Wire
// put the separator in front of it; so the comment of a longer name that
// begins with it is never taken.
std::vector<Span> separatorMarkers(std::string_view text, std::string_view name) {
  const std::string marker = ", // modpact:separator " + std::string(name);
  auto re = adapter::Compile("(?m)" + RE2::QuoteMeta(marker) + "(?:[ \\t]*$|[ \\t]+/[/*])");
  std::vector<Span> spans = adapter::FindAll(*re, text);
  // Each span is cut back to the marker, so a comment the entry carried keeps its place after
  // removal.
  for (auto& s : spans) s.end = s.begin + marker.size();
  return spans;
}

// Whether every entry of the dependencies array names the repository.
Result<bool> onlyOwnEntries(std::string_view text, std::string_view git) {
  auto array = dependencyArray(text);
  if (!array) return Fail(array.error());
  // With no array there are no entries to check; an empty array also gives true.
  if (!*array) return true;
  const std::string want = gitx::NormalizeURL(git);
  for (const auto& e : packageEntries(text, (*array)->open + 1, (*array)->close)) {
    if (gitx::NormalizeURL(entryURL(adapter::At(text, e))) != want) return false;
  }
  return true;
}

}  // namespace

std::optional<size_t> topLevelArgument(std::string_view text, std::string_view label) {
  auto call = findInCode(text, "Package(");
  if (!call) return std::nullopt;
  int parens = 1, brackets = 0, braces = 0;
  // Scanning starts after the 8 characters of "Package(", with that open parenthesis already
  // counted.
  for (size_t i = *call + 8; i < text.size();) {
    size_t next = skip(text, i, true);
    if (next != i) {
      i = next;
      continue;
    }
    switch (text[i]) {
      case '(': parens++; break;
      case ')':
        // Reaching the close of the Package call ends the search.
        if (--parens == 0) return std::nullopt;
        break;
      case '[': brackets++; break;
      case ']': brackets--; break;
      case '{': braces++; break;
      case '}': braces--; break;
      default: break;
    }
    // A label counts only at the Package call's own argument depth, with no letter or underscore
    // before it and a colon after optional blanks; a dependencies: inside .target(...) sits one
    // level deeper and is passed over.
    if (parens == 1 && brackets == 0 && braces == 0 && text.substr(i, label.size()) == label &&
        (i == 0 || !labelChar(text[i - 1]))) {
      size_t k = i + label.size();
      while (k < text.size() && isBlank(text[k])) k++;
      if (k < text.size() && text[k] == ':') return i;
    }
    i++;
  }
  return std::nullopt;
}

std::optional<size_t> matching(std::string_view text, size_t open) {
  // open must index "(" or "["; any other character is paired with "]".
  const char o = text[open], c = o == '(' ? ')' : ']';
  int depth = 0;
  for (size_t i = open; i < text.size();) {
    // Strings are skipped here but comments are not.
    size_t next = skip(text, i, false);
    if (next != i) {
      i = next;
      continue;
    }
    if (text[i] == o) depth++;
    if (text[i] == c && --depth == 0) return i;
    i++;
  }
  return std::nullopt;
}

Result<std::optional<Array>> dependencyArray(std::string_view text) {
  auto label = topLevelArgument(text, "dependencies");
  // A missing argument is not an error; upsert then creates it.
  if (!label) return std::optional<Array>{};
  // The value must be the array itself, not a name or a call whose later
  // "[" would be taken for it.
  size_t i = text.find(':', *label) + 1;
  while (i < text.size()) {
    size_t next = skip(text, i, true);
    // A string at i breaks the loop instead of being skipped, so a string value fails the "[" test
    // below.
    if (next != i && !stringAt(text, i)) {
      i = next;
    } else if (isSpace(text[i])) {
      i++;
    } else {
      break;
    }
  }
  if (i >= text.size() || text[i] != '[') {
    return Fail(adapter::NotWirable(
        "Package.swift: the top-level dependencies argument must be an array literal so that modpact can add an entry "
        "to it"));
  }
  auto close = matching(text, i);
  // An array that never closes is treated as absent.
  if (!close) return std::optional<Array>{};
  return std::optional<Array>{Array{i, *close}};
}

std::vector<Span> packageEntries(std::string_view text, size_t from, size_t to) {
  if (to > text.size()) to = text.size();
  std::vector<Span> out;
  std::string_view in = text.substr(0, to);
  size_t pos = from;
  while (true) {
    // ".package" is searched as plain text; cutting the view at to keeps entries inside the
    // array's brackets.
    size_t start = in.find(".package", pos);
    if (start == std::string_view::npos) break;
    size_t open = in.find('(', start);
    if (open == std::string_view::npos) break;
    auto close = matching(in, open);
    if (!close) break;
    out.push_back({start, *close + 1});
    // The search resumes after the entry's closing parenthesis, so text nested inside it is not
    // found again.
    pos = *close + 1;
  }
  return out;
}

std::optional<Span> findEntry(std::string_view text, std::string_view git, size_t from, size_t to) {
  const std::string want = gitx::NormalizeURL(git);
  for (const auto& e : packageEntries(text, from, to)) {
    std::string url;
    if (RE2::PartialMatch(adapter::At(text, e), urlRe(), &url) && gitx::NormalizeURL(url) == want) return e;
  }
  return std::nullopt;
}

Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view git, std::string_view entry) {
  auto array = dependencyArray(text);
  if (!array) return Fail(array.error());
  const std::string n(name);
  std::string out(text);
  if (*array) {
    const Array a = **array;
    if (auto found = findEntry(text, git, a.open + 1, a.close)) {
      // An identical entry leaves the text as it is and reports no change.
      if (adapter::At(text, *found) == entry) return Edited{std::string(text), false};
      return Edited{adapter::ReplaceSpans(text, {*found}, entry), true};
    }
    std::string_view inner = text.substr(a.open + 1, a.close - a.open - 1);
    static const RE2 indentRe(R"re((?m)^([ \t]*)\.package\s*\()re");
    std::string indent;
    // New lines copy the indentation of the first .package line, or eight spaces when there is
    // none.
    if (!RE2::PartialMatch(inner, indentRe, &indent)) indent = "        ";
    size_t last = a.close;
    while (last > a.open + 1 && isSpace(text[last - 1])) last--;
    // Only whitespace inside: "[]" becomes "[ // modpact:empty name", the entry line, and "    ]".
    if (last == a.open + 1) {
      std::string replaced = "[ // modpact:empty " + n + "\n" + indent + std::string(entry) + ",\n    ]";
      out.replace(a.open, a.close - a.open + 1, replaced);
      return Edited{std::move(out), true};
    }
    if (text.substr(last, a.close - last).find('\n') == std::string_view::npos) {
      // The markers are line comments, which would take the "]" with them.
      return Fail(adapter::NotWirable(
          "Package.swift: the dependencies array must close with its \"]\" on a line of its own so that modpact can "
          "add an entry to it"));
    }
    size_t at = last;
    auto entries = packageEntries(text, a.open + 1, a.close);
    if (!entries.empty()) {
      size_t after = entries.back().end;
      while (after < a.close && isBlank(text[after])) after++;
      // after may reach a.close, whose "]" is not a comma, so the separator is still added.
      if (text[after] != ',') {
        std::string separator = ", // modpact:separator " + n;
        out.insert(entries.back().end, separator);
        // The separator goes in before at, so at moves by its length.
        at += separator.size();
      }
    }
    // The block goes after the last non-space character, so the original newline and the indented
    // "]" follow the end marker unchanged.
    out.insert(at, "\n" + indent + "// modpact:begin " + n + "\n" + indent + std::string(entry) + ",\n" + indent +
                       "// modpact:end " + n);
    return Edited{std::move(out), true};
  }
  auto targets = topLevelArgument(text, "targets");
  if (!targets) return Fail(adapter::NotWirable("Package.swift: top-level Package targets argument is required"));
  size_t ls = lineStart(text, *targets);
  std::string indent(text.substr(ls, *targets - ls));
  // The targets line's indentation is reused for the inserted argument.
  if (!onlyBlanks(indent)) {
    return Fail(adapter::NotWirable(
        "Package.swift: the targets argument must begin its own line so that modpact can add a dependencies argument "
        "before it"));
  }
  // The inserted argument ends with "]," because targets follows it.
  out.insert(ls, indent + "// modpact:begin-container " + n + "\n" + indent + "dependencies: [\n" + indent + "    " +
                     std::string(entry) + ",\n" + indent + "],\n" + indent + "// modpact:end-container " + n + "\n");
  return Edited{std::move(out), true};
}

Result<Edited> remove(std::string_view text, std::string_view git) {
  auto array = dependencyArray(text);
  if (!array) return Fail(array.error());
  if (!*array) return Edited{std::string(text), false};
  auto found = findEntry(text, git, (*array)->open + 1, (*array)->close);
  if (!found) return Edited{std::string(text), false};
  size_t begin = found->begin, end = found->end;
  size_t ls = lineStart(text, begin);
  // When only blanks precede the entry, removal starts at the line start.
  if (onlyBlanks(text.substr(ls, begin - ls))) begin = ls;
  while (end < text.size() && isBlank(text[end])) end++;
  if (end < text.size() && text[end] == ',') end++;
  // Trailing blanks, one comma and one newline go with the entry.
  if (end < text.size() && text[end] == '\n') end++;
  return Edited{adapter::RemoveSpans(text, {{begin, end}}), true};
}

Result<Edited> unwire(std::string_view text, std::string_view name, std::string_view git) {
  // If every entry in the array is the repository's own, the whole inserted argument goes;
  // otherwise entries added later stay and only this one is removed.
  if (auto c = adapter::Find(*createdDependencies(name), text)) {
    auto own = onlyOwnEntries(text, git);
    if (!own) return Fail(own.error());
    if (*own) return Edited{adapter::RemoveSpans(text, {*c}), true};
    return remove(text, git);
  }
  if (auto e = adapter::Find(*emptyDependencies(name), text)) {
    auto own = onlyOwnEntries(text, git);
    if (!own) return Fail(own.error());
    // Replacing the marked span with "[]" restores the empty array.
    if (*own) return Edited{adapter::ReplaceSpans(text, {*e}, "[]"), true};
    return remove(text, git);
  }
  auto blocks = adapter::FindAll(*managedEntry(name), text);
  if (!blocks.empty()) {
    std::string out = adapter::RemoveSpans(text, blocks);
    // Separators are searched in the text left after the blocks are removed.
    out = adapter::RemoveSpans(out, separatorMarkers(out, name));
    return Edited{std::move(out), true};
  }
  // With no markers, the entry is taken out as an unmarked one.
  return remove(text, git);
}

}  // namespace modpact::adapters::swift::detail
