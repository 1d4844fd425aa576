/*
 * Edits the dependencies of a pubspec.yaml text line by line, without parsing YAML, and works on
 * byte spans into that text. dependenciesRange finds the block below a top-level "dependencies:"
 * line, and entryRange finds one two-blank entry in it, rejecting blocks that are not mappings.
 * upsert replaces that entry, appends it to the block, or adds a new block wrapped in modpact
 * begin and end marker lines. remove deletes such a marked block whole when it holds only that
 * name, and otherwise deletes just the entry.
 */
#include "adapters/pub/edit.h"

#include <re2/re2.h>

namespace modpact::adapters::pub::detail {
namespace {

using support::Fail;
using support::Result;

constexpr std::string_view kNotMapping = "pubspec.yaml: dependencies must be a block mapping";

// The lines of the text from `from` on, each as the span of its text
// without the line feed.
template <typename F>
void eachLine(std::string_view text, size_t from, size_t to, F&& visit) {
  // A visit returning false stops the walk; a final line feed yields no empty last line, since p
  // then equals to.
  for (size_t p = from; p < to;) {
    size_t nl = text.find('\n', p);
    size_t end = nl == std::string_view::npos || nl > to ? to : nl;
    if (!visit(Span{p, end})) return;
    p = end + 1;
  }
}

bool keyStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool keyChar(char c) { return keyStart(c) || (c >= '0' && c <= '9'); }

// The key of a line that begins with exactly `indent` blanks and a key made
// of a letter or "_", then letters, digits, "_" (and "-" when `dash`), then
// ":"; empty otherwise.
std::string_view keyOf(std::string_view line, size_t indent, bool dash) {
  // For example keyOf("  http: ^1.0", 2, false) gives "http", while "  - http" or "   http:" give
  // empty.
  if (line.size() <= indent || line.substr(0, indent) != std::string(indent, ' ') || !keyStart(line[indent])) return {};
  size_t i = indent + 1;
  while (i < line.size() && (keyChar(line[i]) || (dash && line[i] == '-'))) i++;
  if (i >= line.size() || line[i] != ':') return {};
  return line.substr(indent, i - indent);
}

const RE2& dependenciesLine() {
  // Only a comment may follow the colon, so "dependencies: {}" starts no block here.
  static const RE2 re(R"re(\Adependencies:[ \t]*(?:#.*)?\z)re");
  return re;
}

// The created block of the name: its begin line through the line feed of
// its end line.
std::unique_ptr<RE2> createdDependencies(std::string_view name) {
  std::string n = RE2::QuoteMeta(std::string(name));
  return adapter::Compile("(?ms)^# modpact:begin " + n + "\ndependencies:\n.*?^# modpact:end " + n + "\n");
}

}  // namespace

std::optional<Span> dependenciesRange(std::string_view text) {
  std::optional<size_t> begin;
  std::optional<Span> range;
  eachLine(text, 0, text.size(), [&](Span line) {
    std::string_view l = adapter::At(text, line);
    if (!begin) {
      // The block begins after this line's feed; if the line ends the text without one, the block
      // is empty at the text end.
      if (RE2::FullMatch(l, dependenciesLine())) begin = line.end == text.size() ? text.size() : line.end + 1;
      return true;
    }
    // Skips the dependencies line itself.
    if (line.begin < *begin) return true;
    // The block ends at the next top-level key (dashes allowed) or at an end marker line.
    if (!keyOf(l, 0, true).empty() || l.starts_with("# modpact:end ")) {
      range = Span{*begin, line.begin};
      return false;
    }
    return true;
  });
  if (begin && !range) range = Span{*begin, text.size()};
  return range;
}

Result<std::optional<Span>> entryRange(std::string_view text, std::string_view name) {
  auto block = dependenciesRange(text);
  if (!block) {
    // A value on the "dependencies:" line itself, such as "{}", is a
    // mapping that these line edits cannot extend.
    bool inline_ = false;
    eachLine(text, 0, text.size(), [&](Span line) {
      inline_ = inline_ || adapter::At(text, line).starts_with("dependencies:");
      return !inline_;
    });
    if (inline_) return Fail(std::string(kNotMapping));
    return std::optional<Span>{};
  }
  bool content = false, mapping = false;
  eachLine(text, block->begin, block->end, [&](Span line) {
    std::string_view l = adapter::At(text, line);
    content = content || l.find_first_not_of(" \t\r") != std::string_view::npos;
    // A line such as "  - foo" is content but not a mapping key, so a list block fails below.
    mapping = mapping || (l.size() > 2 && l.starts_with("  ") && keyStart(l[2]));
    return true;
  });
  if (content && !mapping) return Fail(std::string(kNotMapping));

  std::optional<size_t> begin;
  std::optional<Span> entry;
  const std::string key = "  " + std::string(name) + ":";
  eachLine(text, block->begin, block->end, [&](Span line) {
    std::string_view l = adapter::At(text, line);
    if (!begin) {
      // The key includes the colon, so "  http_x:" does not match the name "http".
      if (l.starts_with(key)) begin = line.begin;
      return true;
    }
    // Deeper lines such as "    hosted: x" stay in the entry; it ends at the next two-blank key.
    if (line.begin > *begin && !keyOf(l, 2, false).empty()) {
      entry = Span{*begin, line.begin};
      return false;
    }
    return true;
  });
  if (begin && !entry) entry = Span{*begin, block->end};
  return entry;
}

Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view entry) {
  auto found = entryRange(text, name);
  if (!found) return Fail(adapter::NotWirable(found.error().Text()));
  std::string out;
  if (*found) {
    Span s = **found;
    // An identical entry returns the text unchanged.
    if (adapter::At(text, s) == entry) return Edited{std::string(text), false};
    out = adapter::ReplaceSpans(text, {s}, entry);
  } else if (auto block = dependenciesRange(text)) {
    out = std::string(text.substr(0, block->end));
    // A block that ends the text without a line feed gets one before the entry.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += entry;
    out.append(text.substr(block->end));
  } else {
    out = std::string(text);
    if (out.empty() || out.back() != '\n') out += '\n';
    // This marked form is the one that createdDependencies matches in remove.
    out += "# modpact:begin " + std::string(name) + "\ndependencies:\n" + std::string(entry) + "# modpact:end " +
           std::string(name) + "\n";
  }
  bool changed = out != text;
  return Edited{std::move(out), changed};
}

Result<Edited> remove(std::string_view text, std::string_view name) {
  auto created = createdDependencies(name);
  if (auto block = adapter::Find(*created, text)) {
    // The marked block is removed whole only if each of its keys is the name; otherwise only the
    // entry is removed below.
    bool onlyOwn = true;
    eachLine(text, block->begin, block->end, [&](Span line) {
      std::string_view key = keyOf(adapter::At(text, line), 2, false);
      if (!key.empty() && key != name) onlyOwn = false;
      return onlyOwn;
    });
    if (onlyOwn) return Edited{adapter::RemoveSpans(text, {*block}), true};
  }
  auto found = entryRange(text, name);
  if (!found) return Fail(found.error());
  if (!*found) return Edited{std::string(text), false};
  return Edited{adapter::RemoveSpans(text, {**found}), true};
}

}  // namespace modpact::adapters::pub::detail
