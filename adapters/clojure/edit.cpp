/*
 * Edits the text of deps.edn so that a lib's Git coordinate entry is written, replaced, removed or
 * detected. Modpact owns only its marked regions: blocks inside the :deps map, and containers that
 * carry a :deps map of their own inside the top-level map. upsert tries a container first, then a
 * block, then inserts a block into :deps, and adds a container only when no :deps map is found.
 * remove, declaresLib and wiredText find regions with the same two patterns, and matchingBrace
 * finds where a map ends while skipping strings and comments.
 */
#include "adapters/clojure/edit.h"

#include "internal/support/text/text.h"

namespace modpact::adapters::clojure::detail {
namespace {

using support::Result;
using adapter::Edited;
using adapter::Span;

// Quoting keeps characters such as "." or "+" in a lib name literal inside the patterns.
std::string literal(std::string_view s) { return RE2::QuoteMeta(std::string(s)); }

std::unique_ptr<RE2> managedBlockRe(std::string_view lib) {
  // The inline form begins at the newline before its marker, so removing the span also removes the
  // line break that upsert put there. Both forms end with the newline after the first matching end
  // line, because .*? is lazy.
  return adapter::Compile("(?ms)(?:\\n[ \\t]*;; modpact:begin-inline |^[ \\t]*;; modpact:begin )" + literal(lib) +
                           "\\n.*?^[ \\t]*;; modpact:end " + literal(lib) + "\\n");
}

std::unique_ptr<RE2> containerRe(std::string_view lib) {
  return adapter::Compile("(?ms)\\n[ \\t]*;; modpact:begin-container " + literal(lib) +
                           "\\n.*?^[ \\t]*;; modpact:end-container " + literal(lib) + "\\n");
}

// The opening of the :deps map.
const RE2& depsOpening() {
  static const auto re = adapter::Compile(R"((?m):deps\s*\{)");
  return *re;
}

std::string splice(std::string_view text, Span s, std::string_view with) {
  return adapter::ReplaceSpans(text, {s}, with);
}

// The entry of the lib inside a container: from the lib name followed by an
// opening brace through the brace that closes that map.
std::optional<Span> containerEntry(std::string_view container, std::string_view lib) {
  // The match ends just past "{", so m->end - 1 is the brace that opens the lib's map.
  auto re = adapter::Compile(literal(lib) + "\\s+\\{");
  auto m = adapter::Find(*re, container);
  if (!m) return std::nullopt;
  auto close = matchingBrace(container, m->end - 1);
  if (!close) return std::nullopt;
  // The close position is inclusive, so adding 1 makes the span take in the closing brace.
  return Span{m->begin, *close + 1};
}

// The block with every entry line of the lib replaced by the entry, indented
// like the block's begin marker (two blanks when it has none).
std::string replaceEntryLines(std::string_view block, std::string_view lib, std::string_view entry) {
  size_t marker = block.find(";; modpact:begin");
  // When the marker sits on the block's first line with no newline before it, the search fails and
  // the line starts at 0. An inline block starts with "\n", so its line starts at 1.
  size_t lineStart = block.rfind('\n', marker);
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  std::string indent(block.substr(lineStart, marker - lineStart));
  if (indent.empty()) indent = "  ";
  std::string out;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t nl = block.find('\n', pos);
    size_t end = nl == std::string_view::npos ? block.size() : nl;
    std::string_view line = block.substr(pos, end - pos);
    std::string_view t = support::text::TrimSpace(line);
    // "a/b {:git/url ...}" counts as an entry line, but "a/bc {...}" does not, because the
    // character after the lib must be a blank or tab.
    bool entryLine = t.starts_with(lib) && t.size() > lib.size() && (t[lib.size()] == ' ' || t[lib.size()] == '\t') &&
                     support::text::TrimSpace(t.substr(lib.size())).starts_with("{") && t.ends_with("}");
    out += entryLine ? indent + std::string(entry) : std::string(line);
    if (nl != std::string_view::npos) out += '\n';
    // After the last line, end equals the block size, so pos passes the size and the loop stops.
    pos = end + 1;
  }
  return out;
}

}  // namespace

bool validLib(std::string_view name) {
  static const auto re = adapter::Compile(R"(^[A-Za-z0-9*+!_?<>.=-]+/[A-Za-z0-9*+!_?<>.=-]+$)");
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), *re);
}

std::string entryFor(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked) {
  using support::text::Quote;
  std::string entry = fmt::format("{} {{:git/url {} :git/sha {}", exp.Name, Quote(dep.Git), Quote(locked.Commit));
  if (!exp.Path.empty() && exp.Path != ".") entry += " :deps/root " + Quote(exp.Path);
  return entry + "}";
}

std::optional<size_t> matchingBrace(std::string_view text, size_t start) {
  int depth = 0;
  // start must point at the opening brace, which raises depth to 1. A "}" seen at depth 1 is
  // therefore its closing brace.
  for (size_t i = start; i < text.size(); i++) {
    char c = text[i];
    if (c == ';') {
      size_t nl = text.find('\n', i);
      // A comment with no newline after it runs to the end of the text, so the map cannot close.
      if (nl == std::string_view::npos) return std::nullopt;
      i = nl;
    } else if (c == '"') {
      for (i++; i < text.size() && text[i] != '"'; i++) {
        // A backslash skips the next character, so an escaped quote does not end the string.
        if (text[i] == '\\') i++;
      }
      if (i >= text.size()) return std::nullopt;
    } else if (c == '{') {
      depth++;
    } else if (c == '}') {
      if (depth == 1) return i;
      depth--;
    }
  }
  return std::nullopt;
}

Result<Edited> upsert(std::string_view text, std::string_view lib, std::string_view entry) {
  if (auto c = adapter::Find(*containerRe(lib), text)) {
    std::string_view container = adapter::At(text, *c);
    // When the exact entry text is already present, the text is returned unchanged with Changed
    // false.
    if (container.find(entry) != std::string_view::npos) return Edited{std::string(text), false};
    auto old = containerEntry(container, lib);
    if (!old) return support::Fail(fmt::format("deps.edn: malformed modpact container for {}", lib));
    std::string replaced = splice(container, *old, entry);
    return Edited{splice(text, *c, replaced), true};
  }
  if (auto b = adapter::Find(*managedBlockRe(lib), text)) {
    std::string_view block = adapter::At(text, *b);
    if (block.find(entry) != std::string_view::npos) return Edited{std::string(text), false};
    return Edited{splice(text, *b, replaceEntryLines(block, lib, entry)), true};
  }

  if (auto d = adapter::Find(depsOpening(), text)) {
    if (auto close = matchingBrace(text, d->end - 1)) {
      size_t lineStart = text.rfind('\n', *close);
      lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
      std::string_view before = text.substr(lineStart, *close - lineStart);
      std::string out;
      // The brace stands alone on its line, as in "  }". The block goes on its own lines before
      // that line, indented two blanks deeper than the brace, here four.
      if (!before.empty() && support::text::TrimSpace(before).empty()) {
        std::string indent = std::string(before) + "  ";
        out.append(text.substr(0, lineStart));
        out += fmt::format("{0};; modpact:begin {1}\n{0}{2}\n{0};; modpact:end {1}\n", indent, lib, entry);
        out.append(text.substr(lineStart));
      } else {
        // The brace follows content on its line, as in "{a/b {...}}". The inline block is inserted
        // just before the brace, so it starts with a newline.
        std::string indent = before.empty() ? "  " : "   ";
        out.append(text.substr(0, *close));
        out += fmt::format("\n{0};; modpact:begin-inline {1}\n{0}{2}\n{0};; modpact:end {1}\n", indent, lib, entry);
        out.append(text.substr(*close));
      }
      return Edited{std::move(out), true};
    }
  }

  // Without a :deps map, the first "{" is taken as the top-level map, and the container is added
  // before its closing brace.
  size_t open = text.find('{');
  if (open == std::string_view::npos) return support::Fail("deps.edn: top-level map is required");
  auto close = matchingBrace(text, open);
  if (!close) return support::Fail("deps.edn: top-level map is not balanced");
  std::string out(text.substr(0, *close));
  out += fmt::format("\n ;; modpact:begin-container {0}\n :deps {{{1}}}\n ;; modpact:end-container {0}\n", lib, entry);
  out.append(text.substr(*close));
  return Edited{std::move(out), true};
}

Edited remove(std::string_view text, std::string_view lib) {
  // Containers are tried first. Blocks are removed only when no container exists, and every match
  // of the chosen kind is removed.
  for (const auto& re : {containerRe(lib), managedBlockRe(lib)}) {
    auto spans = adapter::FindAll(*re, text);
    if (!spans.empty()) return Edited{adapter::RemoveSpans(text, spans), true};
  }
  return Edited{std::string(text), false};
}

bool declaresLib(std::string_view text, std::string_view lib) {
  std::string rest(text);
  // The lib's own regions are stripped first, so entries modpact wrote never count as a
  // declaration.
  for (const auto& re : {containerRe(lib), managedBlockRe(lib)}) rest = adapter::RemoveSpans(rest, adapter::FindAll(*re, rest));
  auto d = adapter::Find(depsOpening(), rest);
  if (!d) return false;
  auto close = matchingBrace(rest, d->end - 1);
  // When :deps never closes, the search runs to the end of the text.
  std::string_view map = std::string_view(rest).substr(d->end, (close ? *close : rest.size()) - d->end);
  // The lib followed by its coordinate map, on a line where no comment
  // has begun before it.
  auto key = adapter::Compile("(?m)^[^;\\n]*?(?:^|[\\s{,])" + literal(lib) + "\\s+\\{");
  return adapter::Find(*key, map).has_value();
}

std::string wiredText(std::string_view text, std::string_view lib) {
  // The block comes before the container here, the reverse of the order used by remove.
  for (const auto& re : {managedBlockRe(lib), containerRe(lib)}) {
    if (auto m = adapter::Find(*re, text)) return std::string(adapter::At(text, *m));
  }
  return "";
}

}  // namespace modpact::adapters::clojure::detail
