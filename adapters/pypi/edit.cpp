/*
 * Edits pyproject.toml text by splicing spans in place, so every other byte is kept. It finds a
 * table's body from its header, the quoted items of the [project] dependencies array, and key
 * lines inside a table. ensureProjectDependency and removeDependency set or cut one requirement.
 * When [project] has no dependencies array, ensureProjectDependency creates one between marker
 * comments, and removeDependency removes that whole block again once it holds only the name's
 * items. upsertTableEntry, removeTableEntry and the uv-source pair do the same for single key
 * lines, and the last three functions read values back without editing.
 */
#include "adapters/pypi/edit.h"

#include <re2/re2.h>

#include "internal/support/json/json.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::pypi::detail {
namespace {

using adapter::Span;
using support::Fail;
using support::Result;
using support::text::Quote;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The line starts of [from, to): from itself and every position after a
// line feed.
template <typename F>
std::optional<size_t> firstLineStart(std::string_view text, size_t from, size_t to, F&& matches) {
  // The loop runs through `to` inclusive, so the end of the range can match too. The range start
  // counts as a line start even when it lies mid-line.
  for (size_t p = from; p <= to; p++) {
    if ((p == from || text[p - 1] == '\n') && matches(p)) return p;
    if (p == to) break;
  }
  return std::nullopt;
}

// Whether white space (line feeds included), "[", one or more characters
// other than "]" and "]" follow p before `to`: the start of a header.
bool headerAt(std::string_view text, size_t p, size_t to) {
  while (p < to && isSpace(text[p])) p++;
  // Because blank-skipping crosses line feeds, the first line of a run of blank lines before a
  // header already matches, so a body ends before those lines: in "[a]\nx = 1\n\n[b]\n" the body
  // of a is "\nx = 1\n".
  if (p >= to || text[p] != '[') return false;
  size_t close = text.find(']', p + 1);
  // The header name must not be empty, and the closing bracket must lie before `to`.
  return close != std::string_view::npos && close > p + 1 && close < to;
}

// The position after the string whose quote is at i, or npos when the text
// ends before it closes. A backslash makes the next character inert.
size_t skipString(std::string_view text, size_t i, size_t to) {
  char quote = text[i];
  for (size_t k = i + 1; k < to; k++) {
    if (text[k] == '\\') {
      k++;
    } else if (text[k] == quote) {
      return k + 1;
    }
  }
  return std::string_view::npos;
}

std::string decodeDouble(std::string_view raw) {
  // The content is read as a JSON string so that its escapes decode, so raw a\"b becomes a"b.
  // Content that JSON rejects is kept raw.
  auto v = support::json::Parse("\"" + std::string(raw) + "\"");
  if (v && v->is_string()) return v->get<std::string>();
  return std::string(raw);
}

// The start of the line that holds position i.
size_t lineStart(std::string_view text, size_t i) {
  // Searching from i - 1 makes a line feed at i belong to the line it ends: in "ab\ncd", i = 2
  // gives 0 and i = 4 gives 3.
  size_t nl = text.rfind('\n', i == 0 ? 0 : i - 1);
  return i == 0 || nl == std::string_view::npos ? 0 : nl + 1;
}

bool onlyBlanks(std::string_view s) {
  for (char c : s) {
    if (!isBlank(c)) return false;
  }
  return true;
}

// The span to cut for the item: with its separating comma, and with its
// whole line when it stands alone on one, so that the array stays valid.
Span itemCut(std::string_view text, const QuotedItem& item, const ArrayRange& array) {
  size_t after = item.end;
  while (after < array.close && isBlank(text[after])) after++;
  size_t ls = lineStart(text, item.start);
  // firstOnLine holds when only blanks precede the item on a line that starts after the opening
  // bracket.
  bool firstOnLine = ls > array.open && onlyBlanks(text.substr(ls, item.start - ls));
  if (after < array.close && text[after] == ',') {
    size_t end = after + 1;
    size_t rest = end;
    while (rest < text.size() && isBlank(text[rest])) rest++;
    // An item alone on its line with a comma after it loses the whole line, line feed included.
    if (firstOnLine && rest < text.size() && text[rest] == '\n') return {ls, rest + 1};
    // When "]" follows the comma and blanks on the item's own line, the line feed before the item
    // goes instead, so "]" keeps its place.
    if (firstOnLine && rest == array.close) return {ls - 1, end};
    // Otherwise the item goes with its comma and the blanks after it, so ["a", "b"] without a
    // becomes ["b"].
    return {item.start, rest};
  }
  size_t before = item.start;
  while (before > array.open + 1 && isSpace(text[before - 1])) before--;
  // A last item takes the comma before it and the white space between, so ["a", "b"] without b
  // becomes ["a"].
  if (before > array.open + 1 && text[before - 1] == ',') return {before - 1, item.end};
  if (firstOnLine && after < text.size() && text[after] == '\n') return {ls, after + 1};
  // A lone item leaves an empty array, so ["a"] becomes [].
  return {item.start, item.end};
}

std::unique_ptr<RE2> entryLineRe(std::string_view name) {
  // Matches a whole line whose key is one of the name's key forms followed by "=". The .* stops at
  // the line feed.
  return adapter::Compile("(?m)^[ \\t]*(?:" + tomlKeyPattern(name) + ")[ \\t]*=.*$");
}

// The spans of the entry lines of the name in the body, each with its line
// feed when `withLineFeed`.
std::vector<Span> entryLines(std::string_view text, Body body, std::string_view name, bool withLineFeed) {
  auto re = entryLineRe(name);
  std::vector<Span> out;
  std::string_view in = text.substr(0, body.end);
  size_t pos = body.begin;
  while (auto m = adapter::Find(*re, in, pos)) {
    // "^" must sit at a line start inside the body.
    if (m->begin < body.begin) break;
    Span s = *m;
    if (withLineFeed && s.end < text.size() && text[s.end] == '\n') s.end++;
    out.push_back(s);
    // The search resumes past the line feed after the match.
    pos = m->end + 1;
    if (pos > in.size()) break;
  }
  return out;
}

Result<Edited> upsertLine(std::string_view text, Body body, std::string_view name, const std::string& line) {
  auto lines = entryLines(text, body, name, false);
  std::string out;
  if (!lines.empty()) {
    // An entry line whose trimmed text already equals the new line leaves the text unchanged.
    // Otherwise every entry line of the name is handed to ReplaceSpans with the new line.
    if (support::text::TrimSpace(adapter::At(text, lines.front())) == line) return Edited{std::string(text), false};
    out = adapter::ReplaceSpans(text, lines, line);
  } else {
    // With no entry, the line goes at the end of the body. The body excludes blank lines before
    // the next header, so those lines stay below the new one. A line feed comes first when the
    // body is empty or does not end in one, as with a header on the last line.
    out = std::string(text.substr(0, body.end));
    std::string_view b = text.substr(body.begin, body.end - body.begin);
    if (b.empty() || b.back() != '\n') out += '\n';
    out += line + "\n";
    out.append(text.substr(body.end));
  }
  bool changed = out != text;
  return Edited{std::move(out), changed};
}

constexpr std::string_view kUVSources = "tool.uv.sources";
constexpr std::string_view kBegin = "# modpact:begin dependencies ";
constexpr std::string_view kEnd = "# modpact:end dependencies ";

// The block that ensureProjectDependency created for the name: from the
// line feed before its begin marker through the line feed after its end
// marker.
std::optional<Span> createdBlock(std::string_view text, std::string_view name) {
  // Both markers are matched with the line feed before them, so a marker at the very start of the
  // text is not found. The span also takes the line feed that ensureProjectDependency writes
  // before its begin marker.
  std::string begin = "\n" + std::string(kBegin) + std::string(name) + "\n";
  std::string end = "\n" + std::string(kEnd) + std::string(name) + "\n";
  size_t b = text.find(begin);
  if (b == std::string_view::npos) return std::nullopt;
  // Searching from the begin marker's closing line feed lets an end marker on the very next line
  // match.
  size_t e = text.find(end, b + begin.size() - 1);
  if (e == std::string_view::npos) return std::nullopt;
  return Span{b, e + end.size()};
}

}  // namespace

std::optional<Body> section(std::string_view text, std::string_view table) {
  std::string header = "[" + std::string(table) + "]";
  std::optional<size_t> found;
  // Leading blanks are allowed, and only the first matching header counts. "[project.urls]" does
  // not match "[project]", since the closing bracket is part of the header.
  for (size_t p = 0; p < text.size(); p = text.find('\n', p) == std::string_view::npos ? text.size() : text.find('\n', p) + 1) {
    size_t q = p;
    while (q < text.size() && isBlank(text[q])) q++;
    if (text.substr(q).starts_with(header)) {
      found = q + header.size();
      break;
    }
  }
  if (!found) return std::nullopt;
  Body body{*found, text.size()};
  // The body runs to the first line start followed by a header, or to the end of the text when
  // there is none.
  if (auto end = firstLineStart(text, body.begin, text.size(), [&](size_t p) { return headerAt(text, p, text.size()); })) {
    body.end = *end;
  }
  return body;
}

namespace {

// The `KEY = [ ... ]` array of a table body whose key the pattern's opening
// matches.
std::optional<ArrayRange> keyArrayRange(std::string_view text, Body body, const RE2& opening) {
  std::optional<size_t> bracket;
  auto start = firstLineStart(text, body.begin, body.end, [&](size_t p) {
    re2::StringPiece in(text.data() + p, body.end - p);
    re2::StringPiece m;
    // The match is anchored at the line start and ends at "[", so its length gives the bracket's
    // position. Because \s* may cross line feeds, the start can be a blank line above the key.
    if (!opening.Match(in, 0, in.size(), RE2::ANCHOR_START, &m, 1)) return false;
    bracket = p + m.size() - 1;
    return true;
  });
  if (!start || !bracket) return std::nullopt;
  // The closing bracket is searched up to the end of the text, not the body, and quoted strings
  // are skipped so that a "]" inside one does not close the array. An unclosed string gives no
  // range.
  for (size_t i = *bracket + 1; i < text.size(); i++) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      size_t end = skipString(text, i, text.size());
      if (end == std::string_view::npos) return std::nullopt;
      i = end - 1;
    } else if (c == ']') {
      return ArrayRange{*start, *bracket, i};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ArrayRange> dependencyArrayRange(std::string_view text, Body body) {
  // "dependencies" must be followed by blanks and "=", so keys that only begin with that word do
  // not match.
  static const RE2 opening(R"re(\A\s*dependencies\s*=\s*\[)re");
  return keyArrayRange(text, body, opening);
}

std::vector<QuotedItem> quotedItems(std::string_view body, size_t offset) {
  std::vector<QuotedItem> items;
  for (size_t i = 0; i < body.size(); i++) {
    char c = body[i];
    if (c != '"' && c != '\'') continue;
    size_t close = std::string_view::npos;
    for (size_t k = i + 1; k < body.size(); k++) {
      // Only double-quoted items take backslash escapes, and single-quoted ones are literal.
      if (c == '"' && body[k] == '\\') {
        k++;
      } else if (body[k] == c) {
        close = k;
        break;
      }
    }
    // An unclosed quote ends the scan, and the items found before it are kept.
    if (close == std::string_view::npos) break;
    std::string_view raw = body.substr(i + 1, close - i - 1);
    // Start and end are offsets in the text when offset is where the body begins. The value is the
    // decoded content.
    items.push_back({offset + i, offset + close + 1, c == '"' ? decodeDouble(raw) : std::string(raw)});
    i = close;
  }
  return items;
}

std::string_view requirementName(std::string_view requirement) {
  size_t i = 0;
  // The name ends at white space or at the first of @ [ < > = ! ~, so "Foo_Bar[extra]>=1.0" gives
  // "Foo_Bar" and "lib @ ./lib" gives "lib".
  while (i < requirement.size() && !isSpace(requirement[i]) &&
         std::string_view("@[<>=!~").find(requirement[i]) == std::string_view::npos) {
    i++;
  }
  return requirement.substr(0, i);
}

std::string normalizeProjectName(std::string_view name) {
  // "Foo_Bar.X" becomes "foo-bar-x", so these spellings of one project compare equal.
  std::string out = support::text::LowerASCII(name);
  for (char& c : out) {
    if (c == '_' || c == '.') c = '-';
  }
  return out;
}

Result<Edited> ensureProjectDependency(std::string_view text, std::string_view requirement, std::string_view name) {
  auto project = section(text, "project");
  if (!project) return Fail("pyproject.toml: [project] table is required");
  const std::string quoted = Quote(requirement);
  auto array = dependencyArrayRange(text, *project);
  if (!array) {
    // The new block starts with the line feed that createdBlock matches before the begin marker,
    // and its array holds only the quoted requirement.
    std::string out(text.substr(0, project->end));
    out += "\n" + std::string(kBegin) + std::string(name) + "\ndependencies = [" + quoted + "]\n" + std::string(kEnd) +
           std::string(name) + "\n";
    out.append(text.substr(project->end));
    return Edited{std::move(out), true};
  }
  std::string_view body = text.substr(array->open + 1, array->close - array->open - 1);
  auto items = quotedItems(body, array->open + 1);
  const std::string want = normalizeProjectName(name);
  for (const auto& item : items) {
    // A requirement of the same project under any of these spellings is the one to set. Identical
    // text changes nothing, and any other text is replaced by the double-quoted requirement.
    if (normalizeProjectName(requirementName(item.value)) != want) continue;
    if (item.value == requirement) return Edited{std::string(text), false};
    std::string out(text);
    out.replace(item.start, item.end - item.start, quoted);
    return Edited{std::move(out), true};
  }

  std::string out(text.substr(0, array->open + 1));
  // A one-line array is rewritten over several lines, each item requoted from its decoded value
  // with two blanks and a trailing comma, so ["a"] plus b gives "[", then "  "a",", then "  "b",",
  // then "]".
  if (body.find('\n') == std::string_view::npos) {
    out += "\n";
    for (const auto& item : items) out += "  " + Quote(item.value) + ",\n";
    out += "  " + quoted + ",\n]";
    out.append(text.substr(array->close + 1));
    return Edited{std::move(out), true};
  }

  std::string indent = "  ";
  // The indentation of the first body line that starts with blanks and a quote is reused, with two
  // blanks when no line does.
  for (size_t p = 0; p < body.size(); p = body.find('\n', p) == std::string_view::npos ? body.size() : body.find('\n', p) + 1) {
    if (p > 0 && body[p - 1] != '\n') continue;
    size_t q = p;
    while (q < body.size() && isBlank(body[q])) q++;
    if (q > p && q < body.size() && (body[q] == '"' || body[q] == '\'')) {
      indent = std::string(body.substr(p, q - p));
      break;
    }
  }
  out = std::string(text);
  // Insertions into the copy can use offsets of text because only one insert is made. The loop
  // over blanks stops at close, whose "]" is not a comma.
  size_t after = items.empty() ? std::string_view::npos : items.back().end;
  while (after != std::string_view::npos && after < array->close && isBlank(text[after])) after++;
  if (!items.empty() && text[after] != ',') {
    // The last item has no comma: one goes right after it, and the new item
    // on a line of its own, without one.
    out.insert(items.back().end, ",\n" + indent + quoted);
  } else if (size_t ls = lineStart(text, array->close); onlyBlanks(text.substr(ls, array->close - ls))) {
    // Before the line of "]", so that its indentation stays with it.
    out.insert(ls, indent + quoted + ",\n");
  } else {
    // "]" shares its line with the last item: the new one goes on its own.
    out.insert(array->close, "\n" + indent + quoted + ",");
  }
  return Edited{std::move(out), true};
}

Edited removeDependency(std::string_view text, std::string_view name) {
  // A created block is cut whole when every item in its array has exactly the name as its name, or
  // when the block has no array.
  if (auto block = createdBlock(text, name)) {
    std::string_view inner = adapter::At(text, *block);
    // inner starts with the line feed before the begin marker, so its body starts at 1.
    Body whole{1, inner.size()};
    bool onlyOwn = true;
    if (auto array = dependencyArrayRange(inner, whole)) {
      // An item of another name keeps the block, and the removal then falls through to the items
      // of the [project] dependencies array.
      for (const auto& item : quotedItems(inner.substr(array->open + 1, array->close - array->open - 1))) {
        if (requirementName(item.value) != name) onlyOwn = false;
      }
    }
    if (onlyOwn) return Edited{adapter::RemoveSpans(text, {*block}), true};
  }
  auto project = section(text, "project");
  if (!project) return Edited{std::string(text), false};
  auto array = dependencyArrayRange(text, *project);
  if (!array) return Edited{std::string(text), false};
  std::string out(text);
  auto items = quotedItems(text.substr(array->open + 1, array->close - array->open - 1), array->open + 1);
  bool changed = false;
  // From the last item back, so that the offsets of the earlier ones hold.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    // Names are compared exactly here, not normalized.
    if (requirementName(it->value) != name) continue;
    ArrayRange current = *array;
    // The array's close is shifted left by the bytes already cut. Each cut lies between an item's
    // start and close, so the start and end of the earlier items keep their offsets.
    current.close = array->close - (text.size() - out.size());
    Span cut = itemCut(out, *it, current);
    out.erase(cut.begin, cut.size());
    changed = true;
  }
  // Wire wrote the item of an empty one-line array on a line of its own;
  // with that line gone the array is "[]" again.
  size_t close = array->close - (text.size() - out.size());
  // For example, "[\n  "lib",\n]" loses its item line and leaves "[\n]", whose close sits two past
  // the opening bracket.
  if (changed && close == array->open + 2 && out[array->open + 1] == '\n') out.erase(array->open + 1, 1);
  return Edited{std::move(out), changed};
}

Result<Edited> upsertTableEntry(std::string_view text, std::string_view table, std::string_view name,
                                std::string_view value) {
  auto body = section(text, table);
  if (!body) return Fail(fmt::format("pyproject.toml: [{}] table is required", table));
  // The key is written with TomlKey, and the line is found again through the key forms of
  // tomlKeyPattern.
  return upsertLine(text, *body, name, adapter::TomlKey(name) + " = " + std::string(value));
}

Edited removeTableEntry(std::string_view text, std::string_view table, std::string_view name) {
  auto body = section(text, table);
  if (!body) return Edited{std::string(text), false};
  // Every entry line of the name is cut, each with its line feed.
  auto lines = entryLines(text, *body, name, true);
  if (lines.empty()) return Edited{std::string(text), false};
  return Edited{adapter::RemoveSpans(text, lines), true};
}

Edited upsertUVSource(std::string_view text, std::string_view name, std::string_view source) {
  // The key of a uv source is the double-quoted name.
  std::string line = Quote(name) + " = " + std::string(source);
  auto body = section(text, kUVSources);
  if (!body) {
    std::string out(text);
    // A new table follows a final line feed, added when missing, and then a blank line, so "x\n"
    // becomes "x\n\n[tool.uv.sources]\n" followed by the entry line.
    if (out.empty() || out.back() != '\n') out += '\n';
    out += "\n[tool.uv.sources]\n" + line + "\n";
    return Edited{std::move(out), true};
  }
  // Without a failure: the table is there.
  return *upsertLine(text, *body, name, line);
}

Edited removeUVSource(std::string_view text, std::string_view name) {
  Edited removed = removeTableEntry(text, kUVSources, name);
  if (!removed.Changed) return removed;
  auto body = section(removed.Text, kUVSources);
  if (!body || !support::text::TrimSpace(std::string_view(removed.Text).substr(body->begin, body->end - body->begin)).empty()) {
    return removed;
  }
  // The header lies right before the body, since section starts the body just past it. One line
  // feed before the header goes too, so "x\n\n[tool.uv.sources]\n" shrinks back to "x\n", the text
  // before upsertUVSource added the table.
  size_t begin = body->begin - std::string_view("[tool.uv.sources]").size();
  if (begin > 0 && removed.Text[begin - 1] == '\n') begin--;
  removed.Text.erase(begin, body->end - begin);
  return removed;
}

std::string tomlKeyPattern(std::string_view name) {
  std::string single;
  for (char c : name) {
    if (c == '\'') single += '\\';
    single += c;
  }
  // The alternatives are the double-quoted form that Quote writes, the single-quoted form with a
  // backslash before each single quote, and the bare name when IsBareTomlKey accepts it. Each is
  // escaped for RE2.
  std::string alts = RE2::QuoteMeta(Quote(name)) + "|" + RE2::QuoteMeta("'" + single + "'");
  if (adapter::IsBareTomlKey(name)) alts += "|" + RE2::QuoteMeta(std::string(name));
  return alts;
}

std::optional<std::string> projectDependency(std::string_view text, std::string_view name) {
  auto project = section(text, "project");
  if (!project) return std::nullopt;
  auto array = dependencyArrayRange(text, *project);
  if (!array) return std::nullopt;
  const std::string want = normalizeProjectName(name);
  // Without an offset only the values are used. The first requirement of the same normalized
  // project is returned.
  for (auto& item : quotedItems(text.substr(array->open + 1, array->close - array->open - 1))) {
    if (normalizeProjectName(requirementName(item.value)) == want) return std::move(item.value);
  }
  return std::nullopt;
}

std::optional<std::string> tableEntry(std::string_view text, std::string_view table, std::string_view name) {
  auto body = section(text, table);
  if (!body) return std::nullopt;
  auto lines = entryLines(text, *body, name, false);
  if (lines.empty()) return std::nullopt;
  // The first entry line of the name, trimmed, with its key included.
  return std::string(support::text::TrimSpace(adapter::At(text, lines.front())));
}

bool dynamicDependencies(std::string_view text) {
  static const RE2 opening(R"re(\A\s*dynamic\s*=\s*\[)re");
  auto project = section(text, "project");
  if (!project) return false;
  auto array = keyArrayRange(text, *project, opening);
  if (!array) return false;
  for (const auto& item : quotedItems(text.substr(array->open + 1, array->close - array->open - 1))) {
    // The item must be exactly "dependencies".
    if (item.value == "dependencies") return true;
  }
  return false;
}

}  // namespace modpact::adapters::pypi::detail
