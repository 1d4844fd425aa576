#include "adapters/zig/edit.h"

#include <re2/re2.h>

#include "internal/support/text/text.h"

namespace modpact::adapters::zig::detail {
namespace {

using adapter::Span;
using support::Fail;
using support::Result;

size_t lineEnd(std::string_view text, size_t i) {
  size_t nl = text.find('\n', i);
  return nl == std::string_view::npos ? text.size() : nl;
}

// The end of the literal that opens at i with `quote`: the character after
// the next unescaped quote, or the end of the line when it never closes.
size_t literalEnd(std::string_view text, size_t i, char quote) {
  for (size_t k = i + 1; k < text.size() && text[k] != '\n'; k++) {
    if (text[k] == '\\') {
      k++;
    } else if (text[k] == quote) {
      return k + 1;
    }
  }
  return lineEnd(text, i);
}

// When a string, character literal, "\\" string line or "//" comment opens
// at i, the position after it; else i.
size_t skipNonCode(std::string_view text, size_t i) {
  char c = text[i];
  if (c == '"' || c == '\'') return literalEnd(text, i, c);
  if (i + 1 < text.size() && ((c == '/' && text[i + 1] == '/') || (c == '\\' && text[i + 1] == '\\'))) {
    return lineEnd(text, i);
  }
  return i;
}

// Whether the position lies in code, outside every string and comment.
bool codeAt(std::string_view text, size_t pos) {
  for (size_t i = 0; i < pos;) {
    size_t next = skipNonCode(text, i);
    if (next == i) {
      i++;
    } else if (next > pos) {
      return false;
    } else {
      i = next;
    }
  }
  return true;
}

// The first match of re that begins in code.
std::optional<Span> findInCode(const RE2& re, std::string_view text) {
  size_t from = 0;
  while (auto m = adapter::Find(re, text, from)) {
    if (codeAt(text, m->begin)) return m;
    from = m->begin + 1;
  }
  return std::nullopt;
}

std::optional<Braces> object(const RE2& re, std::string_view text) {
  auto m = findInCode(re, text);
  if (!m) return std::nullopt;
  size_t open = text.rfind('{', m->end - 1);
  auto close = matchingBrace(text, open);
  if (!close) return std::nullopt;
  return Braces{open, *close};
}

std::unique_ptr<RE2> managedBlock(std::string_view name) {
  std::string n = RE2::QuoteMeta(std::string(name));
  return adapter::Compile("(?ms)^[ \\t]*// modpact:begin " + n + "\n.*?^[ \\t]*// modpact:end " + n + "\n");
}

std::unique_ptr<RE2> createdDependencies(std::string_view name) {
  std::string n = RE2::QuoteMeta(std::string(name));
  return adapter::Compile("(?ms)^[ \\t]*// modpact:begin-container " + n + "\n.*?^[ \\t]*// modpact:end-container " +
                          n + "\n");
}

bool isIdentifier(std::string_view name) {
  static const RE2 re("[A-Za-z_][A-Za-z0-9_]*");
  return RE2::FullMatch(name, re);
}

size_t lineStart(std::string_view text, size_t i) {
  size_t nl = i == 0 ? std::string_view::npos : text.rfind('\n', i - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Whether only blanks and tabs stand before the brace on its line, so that
// a field inserted at the line's start lands inside the object.
bool ownLine(std::string_view text, size_t brace) {
  size_t start = lineStart(text, brace);
  return text.substr(start, brace - start).find_first_not_of(" \t") == std::string_view::npos;
}

// A field of the name that the user wrote in the object, outside the
// export's own blocks, which a second field of the name would clash with.
bool declaresField(std::string_view text, const Braces& deps, std::string_view name) {
  std::string forms = "\\.@" + RE2::QuoteMeta(support::text::Quote(name));
  if (isIdentifier(name)) forms += "|\\." + RE2::QuoteMeta(std::string(name));
  auto field = adapter::Compile("(?:" + forms + ")\\s*=");
  int depth = 0;
  for (size_t i = deps.open + 1; i < deps.close;) {
    size_t next = skipNonCode(text, i);
    if (next != i) {
      i = next;
      continue;
    }
    char c = text[i];
    if (c == '{') depth++;
    if (c == '}') depth--;
    if (c == '.' && depth == 0) {
      re2::StringPiece in(text.data(), deps.close);
      if (field->Match(in, i, deps.close, RE2::ANCHOR_START, nullptr, 0)) return true;
    }
    i++;
  }
  return false;
}

std::string container(std::string_view name, std::string_view block) {
  return fmt::format("    // modpact:begin-container {}\n    .dependencies = .{{\n{}    }},\n    // modpact:end-container {}\n",
                     name, block, name);
}

}  // namespace

std::string fieldName(std::string_view name) {
  return isIdentifier(name) ? "." + std::string(name) : ".@" + support::text::Quote(name);
}

std::optional<size_t> matchingBrace(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size();) {
    size_t next = skipNonCode(text, i);
    if (next != i) {
      i = next;
      continue;
    }
    if (text[i] == '{') depth++;
    if (text[i] == '}' && --depth == 0) return i;
    i++;
  }
  return std::nullopt;
}

std::optional<Braces> dependenciesObject(std::string_view text) {
  static const RE2 re(R"re((?m)\.dependencies\s*=\s*\.\{)re");
  return object(re, text);
}

std::optional<Braces> rootObject(std::string_view text) {
  static const RE2 re(R"re(\.\s*\{)re");
  return object(re, text);
}

std::string_view firstBlock(std::string_view text, std::string_view name) {
  auto m = adapter::Find(*managedBlock(name), text);
  return m ? adapter::At(text, *m) : std::string_view();
}

Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view block) {
  if (auto replaced = adapter::ReplaceBlocks(*managedBlock(name), text, block)) return *replaced;
  std::string out(text);
  if (auto deps = dependenciesObject(text)) {
    if (!ownLine(text, deps->close)) {
      return Fail(adapter::NotWirable(
          "build.zig.zon: the .dependencies object must close with its \"}\" on a line of its own so that modpact can "
          "add a field to it"));
    }
    if (declaresField(text, *deps, name)) {
      return Fail(adapter::NotWirable(fmt::format(
          "build.zig.zon already declares the dependency {}; remove it so that modpact can write its own",
          fieldName(name))));
    }
    out.insert(lineStart(text, deps->close), block);
    return Edited{std::move(out), true};
  }
  if (auto root = rootObject(text)) {
    if (!ownLine(text, root->close)) {
      return Fail(adapter::NotWirable(
          "build.zig.zon: the top-level object must close with its \"}\" on a line of its own so that modpact can add "
          ".dependencies to it"));
    }
    out.insert(lineStart(text, root->close), container(name, block));
    return Edited{std::move(out), true};
  }
  return Fail("build.zig.zon: top-level object is required");
}

Edited remove(std::string_view text, std::string_view name) {
  auto managed = managedBlock(name);
  if (auto c = adapter::Find(*createdDependencies(name), text)) {
    std::string_view whole = adapter::At(text, *c);
    // Its first two and last two lines are the container's own.
    size_t first = whole.find('\n', whole.find('\n') + 1) + 1;
    size_t last = whole.rfind('\n', whole.rfind('\n', whole.size() - 2) - 1) + 1;
    std::string inner = adapter::RemoveSpans(whole.substr(first, last - first),
                                             adapter::FindAll(*managed, whole.substr(first, last - first)));
    if (support::text::TrimSpace(inner).empty()) return Edited{adapter::RemoveSpans(text, {*c}), true};
  }
  return adapter::RemoveBlocks(*managed, text);
}

}  // namespace modpact::adapters::zig::detail
