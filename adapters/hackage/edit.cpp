#include "adapters/hackage/edit.h"

#include "internal/support/text/text.h"

namespace modpact::adapters::hackage::detail {
namespace {

using support::Result;
using adapter::Edited;
using adapter::Span;

std::string literal(std::string_view s) { return RE2::QuoteMeta(std::string(s)); }

std::unique_ptr<RE2> managedBlockRe(const Format& f, std::string_view name) {
  return adapter::Compile("(?ms)^[ \\t]*" + literal(fmt::format("{} modpact:begin {}", f.Comment, name)) +
                           "\\n.*?^[ \\t]*" + literal(fmt::format("{} modpact:end {}", f.Comment, name)) + "\\n");
}

std::unique_ptr<RE2> createdKeyRe(std::string_view name) {
  return adapter::Compile("(?m)^extra-deps:[ \\t]*# modpact:created " + literal(name) + "\\n");
}

const RE2& listHeaderRe() {
  static const auto re = adapter::Compile(R"((?m)^extra-deps:[ \t]*(?:#.*)?\n)");
  return *re;
}

// Any top-level "extra-deps" key, also one whose value stands on its line.
const RE2& anyListKeyRe() {
  static const auto re = adapter::Compile(R"((?m)^extra-deps[ \t]*:)");
  return *re;
}

const RE2& topLevelKeyRe() {
  static const auto re = adapter::Compile(R"((?m)^[A-Za-z0-9_-]+:)");
  return *re;
}

// The items of the extra-deps list: from the line after its header to the
// next top-level key or the end of the file.
std::optional<Span> listItems(std::string_view text) {
  auto header = adapter::Find(listHeaderRe(), text);
  if (!header) return std::nullopt;
  auto next = adapter::Find(topLevelKeyRe(), text, header->end);
  return Span{header->end, next ? next->begin : text.size()};
}

// The blanks before the first "- " item of the list, so that a block added
// to a list with indented items lines up with them.
std::string itemIndent(std::string_view items) {
  while (!items.empty()) {
    size_t nl = items.find('\n');
    std::string_view line = items.substr(0, nl);
    size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string_view::npos && line.substr(lead).starts_with("-")) return std::string(line.substr(0, lead));
    if (nl == std::string_view::npos) break;
    items.remove_prefix(nl + 1);
  }
  return "";
}

// Whether the text holds a line that is neither blank nor a comment.
bool holdsItems(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = support::text::TrimSpace(text.substr(0, nl));
    if (!line.empty() && !line.starts_with("#")) return true;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return false;
}

// The marked block with every line indented.
std::string markedBlock(const Format& f, std::string_view name, std::string_view body, std::string_view indent) {
  std::string lines = fmt::format("{} modpact:begin {}\n{}\n{} modpact:end {}\n", f.Comment, name, body, f.Comment, name);
  if (indent.empty()) return lines;
  std::string out;
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t nl = lines.find('\n', pos);
    out.append(indent).append(lines, pos, nl + 1 - pos);
    pos = nl + 1;
  }
  return out;
}

bool adds(std::string_view path) { return !path.empty() && path != "."; }

// Whether YAML reads the text written bare as that same text: made of
// characters that are no indicator, comment or separator, beginning with
// one that starts no other kind of node, and not a number, a boolean or null.
bool plainSafe(std::string_view s) {
  static const RE2 plain(R"([A-Za-z0-9_./][A-Za-z0-9_./+@%=:~-]*)");
  static const RE2 other(R"((?i)[0-9+._:eE-]*|~|null|true|false|yes|no|on|off|y|n)");
  re2::StringPiece p(s.data(), s.size());
  return RE2::FullMatch(p, plain) && !s.ends_with(":") && !RE2::FullMatch(p, other);
}

// A double-quoted YAML scalar read back: "\\" and "\"" decoded, other
// escapes kept as written.
std::string unquoteYAML(std::string_view quoted) {
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); i++) {
    if (quoted[i] == '\\' && i + 2 < quoted.size() && (quoted[i + 1] == '\\' || quoted[i + 1] == '"')) i++;
    out += quoted[i];
  }
  return out;
}

}  // namespace

std::string yamlValue(std::string_view s) { return plainSafe(s) ? std::string(s) : support::text::Quote(s); }

support::Status checkCabalValues(const manifest::Dependency& dep, const manifest::Export& exp,
                                 const manifest::LockedDependency& locked) {
  // Views of the records' own strings: a path that is not added is checked
  // as empty.
  const std::string_view path = adds(exp.Path) ? std::string_view(exp.Path) : std::string_view();
  const std::pair<std::string_view, std::string_view> values[] = {
      {"Git URL", dep.Git}, {"revision", adapter::Revision(dep, locked)}, {"export path", path}};
  for (const auto& [what, value] : values) {
    if (value.find_first_of(" \t") != std::string_view::npos) {
      return support::Fail(adapter::NotWirable(fmt::format(
          "cabal.project cannot hold the {} {}: cabal splits its values at blanks", what, support::text::Quote(value))));
    }
  }
  return {};
}

const Format& formatOf(std::string_view variant) {
  static const Format stack{"stack", "stack.yaml", "#", "git"};
  static const Format cabal{"cabal", "cabal.project", "--", "location"};
  return variant == "stack" ? stack : cabal;
}

std::string cabalBlock(const manifest::Dependency& dep, const manifest::Export& exp,
                       const manifest::LockedDependency& locked) {
  bool floating = adapter::Floating(dep);
  std::string out = fmt::format("source-repository-package\n    type: git\n    location: {}\n    {}: {}", dep.Git,
                                floating ? "branch" : "tag", adapter::Revision(dep, locked));
  if (adds(exp.Path)) out += "\n    subdir: " + exp.Path;
  return out;
}

std::string stackBlock(const manifest::Dependency& dep, const manifest::Export& exp,
                       const manifest::LockedDependency& locked) {
  std::string out =
      fmt::format("- git: {}\n  commit: {}", yamlValue(dep.Git), yamlValue(adapter::Revision(dep, locked)));
  if (adds(exp.Path)) out += "\n  subdirs:\n  - " + yamlValue(exp.Path);
  return out;
}

Result<Edited> upsert(const Format& f, std::string_view text, std::string_view name, std::string_view body) {
  auto blockRe = managedBlockRe(f, name);
  auto blocks = adapter::FindAll(*blockRe, text);
  if (!blocks.empty()) {
    // A block in a list keeps lining up with the list's items.
    std::string indent;
    if (f.Variant == "stack") {
      if (auto items = listItems(text)) indent = itemIndent(adapter::At(text, *items));
    }
    std::string block = markedBlock(f, name, body, indent);
    if (adapter::At(text, blocks.front()) == block) return Edited{std::string(text), false};
    return Edited{adapter::ReplaceSpans(text, blocks, block), true};
  }

  std::string out;
  if (f.Variant == "stack") {
    if (auto items = listItems(text)) {
      std::string block = markedBlock(f, name, body, itemIndent(adapter::At(text, *items)));
      out.append(text.substr(0, items->end));
      if (items->end == text.size() && !out.empty() && out.back() != '\n') out += '\n';
      out += block;
      out.append(text.substr(items->end));
      return Edited{std::move(out), true};
    }
    if (adapter::Find(anyListKeyRe(), text)) {
      return support::Fail(
          "stack.yaml: extra-deps is not a block list; write its items on lines of their own after \"extra-deps:\" so "
          "that modpact can add its entry");
    }
    out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += fmt::format("extra-deps: # modpact:created {}\n", name);
    out += markedBlock(f, name, body, "");
    return Edited{std::move(out), true};
  }
  // The empty line before the block is the one line feed that Unwire takes
  // with it: a file that does not end with a line feed gets only that one,
  // and an empty file none, so that Unwire gives back its exact bytes.
  out = text;
  if (!out.empty()) out += '\n';
  out += markedBlock(f, name, body, "");
  return Edited{std::move(out), true};
}

Edited remove(const Format& f, std::string_view text, std::string_view name) {
  auto block = adapter::Find(*managedBlockRe(f, name), text);
  if (!block) return Edited{std::string(text), false};
  Span cut = *block;
  if (f.Variant == "cabal") {
    if (cut.begin > 0 && text[cut.begin - 1] == '\n') cut.begin--;
    return Edited{adapter::RemoveSpans(text, {cut}), true};
  }
  std::string out = adapter::RemoveSpans(text, {cut});
  // The key that Wire created goes too, unless items of other exports still
  // follow it: then it stays as a plain key so that they stay in the list.
  auto created = adapter::Find(*createdKeyRe(name), out);
  if (!created) return Edited{std::move(out), true};
  auto next = adapter::Find(topLevelKeyRe(), out, created->end);
  bool others = holdsItems(std::string_view(out).substr(created->end, (next ? next->begin : out.size()) - created->end));
  out = adapter::ReplaceSpans(out, {*created}, others ? "extra-deps:\n" : "");
  return Edited{std::move(out), true};
}

std::string foundBlock(const Format& f, std::string_view text, std::string_view name) {
  auto m = adapter::Find(*managedBlockRe(f, name), text);
  return m ? std::string(adapter::At(text, *m)) : "";
}

std::string field(std::string_view block, std::string_view key) {
  auto quoted = adapter::Compile("(?m)^[ \\t-]*" + literal(key) + ":[ \\t]*(\"(?:[^\"\\\\\\n]|\\\\.)*\")");
  if (std::string q = adapter::FirstGroup(*quoted, block); !q.empty()) return unquoteYAML(q);
  auto re = adapter::Compile("(?m)^[ \\t-]*" + literal(key) + ":[ \\t]*([^\\n#]+)");
  return std::string(support::text::TrimSpace(adapter::FirstGroup(*re, block)));
}

}  // namespace modpact::adapters::hackage::detail
