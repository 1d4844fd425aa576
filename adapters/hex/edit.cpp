#include "adapters/hex/edit.h"

#include "internal/support/text/text.h"

namespace modpact::adapters::hex::detail {
namespace {

using support::Result;
using adapter::Edited;
using adapter::Span;

std::string literal(std::string_view s) { return RE2::QuoteMeta(std::string(s)); }

bool plainName(std::string_view name) {
  static const auto re = adapter::Compile("^[a-z_][a-zA-Z0-9_]*[!?]?$");
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), *re);
}

std::string atomPattern(std::string_view name) {
  std::string alts = literal(":" + elixirQuote(name));
  if (plainName(name)) alts += "|" + literal(":" + std::string(name));
  return "(?:" + alts + ")";
}

std::unique_ptr<RE2> tupleLineRe(std::string_view name) {
  return adapter::Compile("(?m)^[ \\t]*\\{[ \\t]*" + atomPattern(name) + "[ \\t]*,.*\\}[ \\t]*,?[ \\t]*(?:\\n|$)");
}

// A block, from the line feed before its begin line to the name in its end line.
std::unique_ptr<RE2> managedBlockRe(std::string_view name) {
  std::string n = literal(name);
  return adapter::Compile("(?ms)\\n[ \\t]*# modpact:begin " + n + "\\n.*?^[ \\t]*# modpact:end " + n);
}

std::string separatorMarker(std::string_view name) { return ", # modpact:separator " + std::string(name); }

// The separator markers of exactly this name: followed by the end of the
// line, the next marker, or the comment that stood after the element.
std::vector<Span> separatorSpans(std::string_view text, std::string_view name) {
  auto re = adapter::Compile("(?m)(" + literal(separatorMarker(name)) + ")(?:[ \\t]*$|, # modpact:separator |[ \\t]+#)");
  std::vector<Span> out;
  size_t pos = 0;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m[2];
  while (pos <= text.size() && re->Match(whole, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    size_t b = static_cast<size_t>(m[1].data() - text.data());
    out.push_back({b, b + m[1].size()});
    pos = b + m[1].size();
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the last code in the text (after its last character that is
// neither white space nor inside a comment), skipping strings and charlists.
size_t lastCodeEnd(std::string_view text) {
  size_t end = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '#') {
      size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos) break;
      i = nl;
    } else if (c == '"' || c == '\'') {
      for (i++; i < text.size() && text[i] != c; i++) {
        if (text[i] == '\\') i++;
      }
      end = std::min(i + 1, text.size());
    } else if (!isBlank(c)) {
      end = i + 1;
    }
  }
  return end;
}

}  // namespace

std::string elixirQuote(std::string_view s) { return adapter::QuoteInterpolated(s, "{"); }

std::string atom(std::string_view name) {
  return plainName(name) ? ":" + std::string(name) : ":" + elixirQuote(name);
}

std::string tupleFor(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked) {
  if (locked.Vendor) {
    return fmt::format("    {{{}, path: {}}}", atom(exp.Name), elixirQuote(adapter::VendorSourcePath(exp, locked)));
  }
  bool floating = adapter::Floating(dep);
  std::string tuple = fmt::format("    {{{}, git: {}, {}: {}", atom(exp.Name), elixirQuote(dep.Git),
                                  floating ? "branch" : "ref", elixirQuote(adapter::Revision(dep, locked)));
  if (!exp.Path.empty() && exp.Path != ".") tuple += ", sparse: " + elixirQuote(exp.Path);
  return tuple + "}";
}

std::optional<size_t> matchingBracket(std::string_view text, size_t start) {
  int depth = 0;
  for (size_t i = start; i < text.size(); i++) {
    char c = text[i];
    if (c == '"') {
      for (i++; i < text.size() && text[i] != '"'; i++) {
        if (text[i] == '\\') i++;
      }
      if (i >= text.size()) return std::nullopt;
    } else if (c == '[') {
      depth++;
    } else if (c == ']') {
      if (depth == 1) return i;
      depth--;
    }
  }
  return std::nullopt;
}

std::optional<Range> depsList(std::string_view text) {
  static const auto fnRe = adapter::Compile(R"((?m)^[ \t]*defp?[ \t]+deps[ \t]+do\b)");
  static const auto kwRe = adapter::Compile(R"((?m)\bdeps:[ \t]*)");
  for (const RE2* re : {fnRe.get(), kwRe.get()}) {
    auto m = adapter::Find(*re, text);
    if (!m) continue;
    size_t open = text.find('[', m->end);
    if (open == std::string_view::npos) continue;
    if (auto close = matchingBracket(text, open)) return Range{open, *close};
  }
  return std::nullopt;
}

Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view tuple) {
  auto lineRe = tupleLineRe(name);
  if (auto b = adapter::Find(*managedBlockRe(name), text)) {
    std::string_view block = adapter::At(text, *b);
    if (block.find(tuple) != std::string_view::npos) return Edited{std::string(text), false};
    auto line = adapter::Find(*lineRe, block);
    if (!line) return support::Fail(fmt::format("mix.exs: malformed modpact dependency block for {}", name));
    std::string replaced = adapter::ReplaceSpans(block, {*line}, std::string(tuple) + ",\n");
    return Edited{adapter::ReplaceSpans(text, {*b}, replaced), true};
  }
  auto lines = adapter::FindAll(*lineRe, text);
  if (!lines.empty()) {
    std::string_view first = support::text::TrimSpace(adapter::At(text, lines.front()));
    if (first.ends_with(',')) first = support::text::TrimSpace(first.substr(0, first.size() - 1));
    if (first == support::text::TrimSpace(tuple)) return Edited{std::string(text), false};
    return Edited{adapter::ReplaceSpans(text, lines, std::string(tuple) + ",\n"), true};
  }

  auto list = depsList(text);
  if (!list) return support::Fail("mix.exs: deps list is required");
  std::string_view contents = text.substr(list->open + 1, list->close - list->open - 1);
  size_t bodyLen = contents.size();
  while (bodyLen > 0 && isBlank(contents[bodyLen - 1])) bodyLen--;
  std::string body(contents.substr(0, bodyLen));
  std::string_view trailing = contents.substr(bodyLen);
  if (!support::text::TrimSpace(body).empty() && !body.ends_with(',')) {
    // The comma goes right after the last element, so that a comment on
    // its line cannot swallow it; after an element that has its comma
    // already, the marker only records whose block follows.
    size_t code = lastCodeEnd(body);
    size_t at = code == 0 || body[code - 1] == ',' ? body.size() : code;
    body.insert(at, separatorMarker(name));
  }
  // Without a line break before the closing bracket, the end marker's
  // comment would run over it: the bracket then goes to a line of its own,
  // and stays there after the block is unwired.
  std::string block = fmt::format("\n    # modpact:begin {}\n{},\n    # modpact:end {}", name, tuple, name);
  if (trailing.find('\n') == std::string_view::npos) block += '\n';
  std::string out(text.substr(0, list->open + 1));
  out += body;
  out += block;
  out.append(trailing);
  out.append(text.substr(list->close));
  return Edited{std::move(out), true};
}

Edited remove(std::string_view original, std::string_view name) {
  if (!adapter::FindAll(*managedBlockRe(name), original).empty()) {
    // The separator first: it ends its line only while the block follows.
    const std::string text = adapter::RemoveSpans(original, separatorSpans(original, name));
    auto blocks = adapter::FindAll(*managedBlockRe(name), text);
    // A list written on one line got a line break before its closing
    // bracket with the block; it goes with the block, so that the list is
    // on one line again.
    if (auto list = depsList(text)) {
      adapter::Span& b = blocks.front();
      size_t rest = b.end + 1;
      while (rest < list->close && isBlank(text[rest]) && text[rest] != '\n') rest++;
      if (b.begin > list->open && b.end < list->close && text[b.end] == '\n' && rest == list->close &&
          text.substr(list->open, b.begin - list->open).find('\n') == std::string_view::npos) {
        b.end++;
      }
    }
    return Edited{adapter::RemoveSpans(text, blocks), true};
  }
  auto lines = adapter::FindAll(*tupleLineRe(name), original);
  if (!lines.empty()) return Edited{adapter::RemoveSpans(original, lines), true};
  return Edited{std::string(original), false};
}

std::vector<std::string> tupleLines(std::string_view text, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& l : adapter::FindAll(*tupleLineRe(name), text)) {
    out.emplace_back(support::text::TrimSpace(adapter::At(text, l)));
  }
  return out;
}

std::string wiredLine(std::string_view text, std::string_view name) {
  auto m = adapter::Find(*tupleLineRe(name), text);
  return m ? std::string(support::text::TrimSpace(adapter::At(text, *m))) : "";
}

}  // namespace modpact::adapters::hex::detail
