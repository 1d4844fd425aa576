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

}  // namespace

const Format& formatOf(std::string_view variant) {
  static const Format stack{"stack", "stack.yaml", "#", "git"};
  static const Format cabal{"cabal", "cabal.project", "--", "location"};
  return variant == "stack" ? stack : cabal;
}

std::string cabalBlock(const manifest::Dependency& dep, const manifest::Export& exp,
                       const manifest::LockedDependency& locked) {
  bool floating = dep.Track == "floating";
  std::string out = fmt::format("source-repository-package\n    type: git\n    location: {}\n    {}: {}", dep.Git,
                                floating ? "branch" : "tag", floating ? dep.Ref : locked.Commit);
  if (adds(exp.Path)) out += "\n    subdir: " + exp.Path;
  return out;
}

std::string stackBlock(const manifest::Dependency& dep, const manifest::Export& exp,
                       const manifest::LockedDependency& locked) {
  std::string out =
      fmt::format("- git: {}\n  commit: {}", dep.Git, dep.Track == "floating" ? dep.Ref : locked.Commit);
  if (adds(exp.Path)) out += "\n  subdirs:\n  - " + exp.Path;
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
    if (out.empty() || out.back() != '\n') out += '\n';
    out += fmt::format("extra-deps: # modpact:created {}\n", name);
    out += markedBlock(f, name, body, "");
    return Edited{std::move(out), true};
  }
  out = text;
  if (out.empty() || out.back() != '\n') out += '\n';
  out += '\n';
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
  auto re = adapter::Compile("(?m)^[ \\t-]*" + literal(key) + ":[ \\t]*([^\\n#]+)");
  return std::string(support::text::TrimSpace(adapter::FirstGroup(*re, block)));
}

}  // namespace modpact::adapters::hackage::detail
