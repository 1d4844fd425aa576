#include "adapters/cargo/edit.h"

#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <re2/re2.h>

// Header-only, so that nothing of it is needed at run time, and with parse
// errors as values, not exceptions.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "internal/adapter/textedit.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::cargo::detail {
namespace {

using support::Result;

// The file is matched byte by byte, so that a stray byte that is not UTF-8
// can never make a line invisible to the patterns.
const RE2::Options& byteOptions() {
  static const RE2::Options opts = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return o;
  }();
  return opts;
}

// The header of the table, also with blanks inside the brackets or the key
// quoted, which TOML reads as the same table.
constexpr std::string_view kTableKey = R"((?:dependencies|"dependencies"|'dependencies'))";

const RE2& headerRe() {
  static const RE2 re(std::string(R"((?m)^[ \t]*\[[ \t]*)") + std::string(kTableKey) +
                          R"([ \t]*\][ \t]*(?:#.*)?$)",
                      byteOptions());
  return re;
}

// Any table or array-of-tables header.
const RE2& anyHeaderRe() {
  static const RE2 re(R"((?m)^[ \t]*\[[^\]]+\])", byteOptions());
  return re;
}

using adapter::Span;

// The first match of re in text[from, to), with absolute offsets. Searching
// a sub-range always starts at a line start, where "^" belongs.
std::optional<Span> findIn(const RE2& re, std::string_view text, size_t from, size_t to) {
  re2::StringPiece hay(text.data() + from, to - from);
  re2::StringPiece m;
  if (!re.Match(hay, 0, hay.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
  size_t b = from + static_cast<size_t>(m.data() - hay.data());
  return Span{b, b + m.size()};
}

// Every match of a line pattern (each match ends at a line feed or at the
// end of the range) in text[from, to).
std::vector<Span> findAllIn(const RE2& re, std::string_view text, size_t from, size_t to) {
  std::vector<Span> out;
  size_t pos = from;
  while (pos < to) {
    auto m = findIn(re, text, pos, to);
    if (!m || m->end == m->begin) break;
    out.push_back(*m);
    pos = m->end;
  }
  return out;
}

struct Section {
  size_t bodyBegin = 0, bodyEnd = 0;
};

// The body of the first [dependencies] table: from the line after its header
// to the next header or the end of the file.
std::optional<Section> findSection(std::string_view text) {
  auto h = findIn(headerRe(), text, 0, text.size());
  if (!h) return std::nullopt;
  Section s;
  s.bodyBegin = h->end < text.size() ? h->end + 1 : h->end;
  auto next = findIn(anyHeaderRe(), text, s.bodyBegin, text.size());
  s.bodyEnd = next ? next->begin : text.size();
  return s;
}

// The key in its double-quoted form, between single quotes, and bare when
// the name is a bare key, as alternatives of a pattern.
std::string keyAlternatives(std::string_view name) {
  std::string alts = RE2::QuoteMeta(support::text::Quote(name)) + "|" +
                     RE2::QuoteMeta(std::string("'") + std::string(name) + "'");
  if (adapter::IsBareTomlKey(name)) alts += "|" + RE2::QuoteMeta(std::string(name));
  return "(?:" + alts + ")";
}

// An entry line for the key, with its line feed.
std::unique_ptr<RE2> entryLineRe(std::string_view name) {
  return adapter::Compile("(?m)^[ \\t]*" + keyAlternatives(name) + "[ \\t]*=.*(?:\\n|$)");
}

// Whether a TOML line's value closes on the same line: no bracket or brace
// left open and no string left unterminated.
bool closesOnItsLine(std::string_view line) {
  int depth = 0;
  size_t i = 0;
  auto closeAfter = [&](std::string_view delim, bool escapes) -> bool {
    for (size_t k = i; k < line.size(); k++) {
      if (escapes && line[k] == '\\') {
        k++;
        continue;
      }
      if (line.substr(k).starts_with(delim)) {
        i = k + delim.size();
        // A multi-line string may end in up to two more quotes of its kind.
        while (delim.size() == 3 && i < line.size() && line[i] == delim[0]) i++;
        return true;
      }
    }
    return false;
  };
  while (i < line.size()) {
    char c = line[i];
    if (c == '\n' || c == '#') break;
    if (c == '"' || c == '\'') {
      bool triple = line.substr(i).starts_with(c == '"' ? "\"\"\"" : "'''");
      std::string delim(triple ? 3 : 1, c);
      i += delim.size();
      if (!closeAfter(delim, c == '"')) return false;
      continue;
    }
    if (c == '[' || c == '{') depth++;
    if (c == ']' || c == '}') depth--;
    i++;
  }
  return depth <= 0;
}

support::Status checkOneLine(std::string_view text, const std::vector<Span>& lines, std::string_view name) {
  for (const auto& l : lines) {
    if (!closesOnItsLine(text.substr(l.begin, l.end - l.begin))) {
      return support::Fail(
          fmt::format("Cargo.toml: the entry for {} runs over several lines; modpact edits one-line entries only",
                      name));
    }
  }
  return {};
}

// Shapes that already define the key, which a new entry line would define a
// second time: a [dependencies.NAME] table anywhere, or dotted keys
// (NAME.version = ...) in the table's body.
support::Status checkNoOtherDefinition(std::string_view text, const std::optional<Section>& s, std::string_view name) {
  auto subTable = adapter::Compile("(?m)^[ \\t]*\\[[ \\t]*" + std::string(kTableKey) + "[ \\t]*\\.[ \\t]*" +
                          keyAlternatives(name) + "[ \\t]*[\\].]");
  if (findIn(*subTable, text, 0, text.size())) {
    return support::Fail(fmt::format(
        "Cargo.toml: {} is defined in a [dependencies.{}] table; remove that table so that modpact can write its entry",
        name, adapter::TomlKey(name)));
  }
  if (s) {
    auto dotted = adapter::Compile("(?m)^[ \\t]*" + keyAlternatives(name) + "[ \\t]*\\.");
    if (findIn(*dotted, text, s->bodyBegin, s->bodyEnd)) {
      return support::Fail(fmt::format(
          "Cargo.toml: {} is defined with dotted keys in [dependencies]; remove that definition so that modpact can "
          "write its entry",
          name));
    }
  }
  return {};
}

// Without a [dependencies] header, dependencies may still be defined before
// the first table, as an inline table or dotted keys, and a created table
// would define them a second time.
support::Status checkNoTopLevelDependencies(std::string_view text) {
  static const RE2 topLevel(std::string(R"((?m)^[ \t]*)") + std::string(kTableKey) + R"([ \t]*[=.])",
                            byteOptions());
  auto first = findIn(anyHeaderRe(), text, 0, text.size());
  if (findIn(topLevel, text, 0, first ? first->begin : text.size())) {
    return support::Fail(
        "Cargo.toml: dependencies are defined outside a [dependencies] table; move them into one so that modpact can "
        "add its entry");
  }
  return {};
}

// Whether text[from, to) holds a line that is neither blank nor a comment.
bool holdsEntries(std::string_view text, size_t from, size_t to) {
  std::string_view rest = text.substr(from, to - from);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = support::text::TrimSpace(rest.substr(0, nl));
    if (!line.empty() && line.front() != '#') return true;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return false;
}

// A file's text with the document that TOML reads from it.
struct ParsedFile {
  std::string text;
  toml::parse_result doc;
};

// The document of the text. A report checks every export's entry against
// the same file, one after another, so the file parsed last is kept and
// serves the next check of the same text.
std::shared_ptr<const ParsedFile> parsedFile(std::string_view text) {
  static std::mutex mu;
  static std::shared_ptr<const ParsedFile> last;
  {
    std::lock_guard lock(mu);
    if (last && last->text == text) return last;
  }
  auto parsed = std::make_shared<ParsedFile>();
  parsed->text = std::string(text);
  parsed->doc = toml::parse(std::string_view(parsed->text));
  std::lock_guard lock(mu);
  last = parsed;
  return parsed;
}

}  // namespace

Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view entry) {
  auto section = findSection(text);
  if (section) {
    auto lines = findAllIn(*entryLineRe(name), text, section->bodyBegin, section->bodyEnd);
    if (!lines.empty()) {
      const Span& first = lines.front();
      if (support::text::TrimSpace(text.substr(first.begin, first.end - first.begin)) == entry) {
        return Edited{std::string(text), false};
      }
      if (auto st = checkOneLine(text, lines, name); !st) return support::Fail(st.error());
      std::string out = adapter::ReplaceSpans(text, lines, std::string(entry) + "\n");
      bool changed = out != text;
      return Edited{std::move(out), changed};
    }
    if (auto st = checkNoOtherDefinition(text, section, name); !st) return support::Fail(st.error());
    // The entry goes after the table's last line; in a table that holds
    // nothing but blank lines, right under its header, as cargo writes it.
    std::string_view body = text.substr(section->bodyBegin, section->bodyEnd - section->bodyBegin);
    const size_t at = support::text::TrimSpace(body).empty() ? section->bodyBegin : section->bodyEnd;
    std::string out(text.substr(0, at));
    if (out.empty() || out.back() != '\n') out += '\n';
    out.append(entry).append("\n");
    out.append(text.substr(at));
    return Edited{std::move(out), true};
  }

  if (auto st = checkNoTopLevelDependencies(text); !st) return support::Fail(st.error());
  if (auto st = checkNoOtherDefinition(text, std::nullopt, name); !st) return support::Fail(st.error());
  std::string out(text);
  if (out.empty() || out.back() != '\n') out += '\n';
  out += fmt::format("# modpact:begin {}\n[dependencies]\n{}\n# modpact:end {}\n", name, entry, name);
  return Edited{std::move(out), true};
}

Result<Edited> remove(std::string_view text, std::string_view name) {
  std::string quoted = RE2::QuoteMeta(std::string(name));
  auto created = adapter::Compile("(?ms)^# modpact:begin " + quoted + "\\n\\[dependencies\\]\\n.*?^# modpact:end " + quoted +
                         "\\n");
  auto tables = findAllIn(*created, text, 0, text.size());
  if (!tables.empty()) {
    std::string out;
    size_t pos = 0;
    for (const auto& t : tables) {
      out.append(text.substr(pos, t.begin - pos));
      // Entries of other exports appended after the end line belong to this
      // table; its header stays so that they stay dependencies.
      auto next = findIn(anyHeaderRe(), text, t.end, text.size());
      if (holdsEntries(text, t.end, next ? next->begin : text.size())) out += "[dependencies]\n";
      pos = t.end;
    }
    out.append(text.substr(pos));
    return Edited{std::move(out), true};
  }

  auto section = findSection(text);
  if (!section) return Edited{std::string(text), false};
  auto lines = findAllIn(*entryLineRe(name), text, section->bodyBegin, section->bodyEnd);
  if (lines.empty()) return Edited{std::string(text), false};
  if (auto st = checkOneLine(text, lines, name); !st) return support::Fail(st.error());
  std::string out = adapter::ReplaceSpans(text, lines, "");
  // Wire put a line feed into the empty body of a header that ends the file
  // (as "cargo new" writes it); when that is all that is left, it goes too.
  if (auto left = findSection(out); left && left->bodyEnd == out.size() &&
                                    std::string_view(out).substr(left->bodyBegin) == "\n") {
    out.pop_back();
  }
  return Edited{std::move(out), true};
}

namespace {

// Whether two TOML values are equal: tables and arrays member by member,
// other values by type and written form.
bool sameValue(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  if (const auto* t = a.as_table()) return *t == *b.as_table();
  if (const auto* arr = a.as_array()) return *arr == *b.as_array();
  std::ostringstream x, y;
  a.visit([&](const auto& v) { x << v; });
  b.visit([&](const auto& v) { y << v; });
  return x.str() == y.str();
}

}  // namespace

support::Status checkEntry(std::string_view text, std::string_view name, std::string_view entry) {
  auto refuse = [&](std::string_view why) {
    return support::Fail(adapter::NotWirable(fmt::format("Cargo.toml: {}", why)));
  };
  const std::shared_ptr<const ParsedFile> parsed = parsedFile(text);
  const toml::parse_result& doc = parsed->doc;
  if (!doc) {
    const auto& err = doc.error();
    return refuse(fmt::format("the file would not read as TOML with the entry for {} (line {}: {})", name,
                              err.source().begin.line, err.description()));
  }
  const toml::table& root = doc.table();
  if (!root.contains("package") && root.contains("workspace")) {
    return refuse("a virtual workspace ([workspace] without [package]) takes no [dependencies]; wire the export "
                  "into the Cargo.toml of a member package");
  }
  toml::parse_result want = toml::parse(std::string(entry) + "\n");
  const toml::node* wanted = want ? want.table().get(name) : nullptr;
  const toml::table* deps = root.get_as<toml::table>("dependencies");
  const toml::node* got = deps ? deps->get(name) : nullptr;
  if (!wanted || !got || !sameValue(*got, *wanted)) {
    return refuse(fmt::format(
        "the entry for {} would not be read from the top-level [dependencies] table as written (a header or "
        "the entry inside a multi-line string, or a table that TOML reads otherwise)",
        name));
  }
  return {};
}

std::string foundLine(std::string_view text, std::string_view name) {
  auto section = findSection(text);
  if (!section) return "";
  auto m = findIn(*entryLineRe(name), text, section->bodyBegin, section->bodyEnd);
  if (!m) return "";
  return std::string(support::text::TrimSpace(text.substr(m->begin, m->end - m->begin)));
}

}  // namespace modpact::adapters::cargo::detail
