/*
 * Finds, writes and removes the gem lines of one name in a Gemfile's text. A regular expression
 * built for each name matches whole gem lines with the name in either quote style. upsert and
 * remove find every match, refuse the edit when any matched line goes on over the next line, and
 * then replace or cut the matched spans. entryFor builds the line that upsert writes, so a second
 * upsert with the same entry finds that line and reports no change. foundLine and foundLines read
 * the matches back, trimmed, for the adapter's ownership and drift checks.
 */
#include "adapters/gem/edit.h"

#include "internal/support/text/text.h"

namespace modpact::adapters::gem::detail {
namespace {

using support::Result;
using adapter::Edited;
using adapter::Span;

// A gem line for the name: "gem", the name in double quotes (as Wire quotes
// it) or in single quotes, then nothing or a comma and the rest of the line.
std::unique_ptr<RE2> gemLineRe(std::string_view name) {
  // The double-quoted form must match rubyQuote's escaping, so a name holding "#{" is found again
  // as "\#{". The single-quoted form uses the raw name, since Ruby interpolates nothing there.
  // Only a comma or the line end may follow the name, so "lib-extra" and "libx" never match "lib".
  // The match takes the line feed, so a removed line leaves no blank line behind.
  return adapter::Compile("(?m)^[ \\t]*gem[ \\t]+(?:" + RE2::QuoteMeta(rubyQuote(name)) + "|'" +
                           RE2::QuoteMeta(std::string(name)) + "')[ \\t]*(?:,.*)?(?:\\n|$)");
}

// Whether a Ruby line goes on over the next line: an argument list that ends
// in a comma or a backslash, or a bracket or string left open. Strings and
// a trailing comment are skipped.
bool continues(std::string_view line) {
  // depth counts open brackets, and last holds the last non-blank character; a closed string sets
  // last to its quote, so a comma inside a string never ends the line.
  int depth = 0;
  char last = 0;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c == '\n' || c == '#') break;
    if (c == '"' || c == '\'') {
      size_t k = i + 1;
      while (k < line.size() && line[k] != c && line[k] != '\n') k += line[k] == '\\' ? 2 : 1;
      if (k >= line.size() || line[k] != c) return true;
      i = k;
      last = c;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') depth++;
    if (c == ')' || c == ']' || c == '}') depth--;
    if (c != ' ' && c != '\t' && c != '\r') last = c;
  }
  // Example: 'gem "lib",' ends in a comma and goes on; 'gem "lib", ref: "1," # [note,' stops at
  // the "#" with last set to the quote and depth zero, so it does not.
  return depth > 0 || last == ',' || last == '\\';
}

// Every matched line is checked, not only the first, because one name can stand in several groups.
support::Status checkOneLine(std::string_view text, const std::vector<Span>& lines, std::string_view name) {
  for (const auto& l : lines) {
    if (continues(adapter::At(text, l))) {
      return support::Fail(fmt::format(
          "Gemfile: the gem line for {} goes on over several lines; modpact edits one-line gem lines only", name));
    }
  }
  return {};
}

}  // namespace

std::string rubyQuote(std::string_view s) { return adapter::QuoteInterpolated(s, "{$@"); }

std::string entryFor(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked) {
  bool floating = adapter::Floating(dep);
  // A floating dependency gets "branch:" and any other gets "ref:", each with the revision from
  // adapter::Revision.
  std::string entry = fmt::format("gem {}, git: {}, {}: {}", rubyQuote(exp.Name), rubyQuote(dep.Git),
                                  floating ? "branch" : "ref", rubyQuote(adapter::Revision(dep, locked)));
  if (!exp.Path.empty()) {
    std::string_view path = exp.Path;
    if (path.ends_with('/')) path.remove_suffix(1);
    entry += fmt::format(", glob: {}", rubyQuote(std::string(path) + "/*.gemspec"));
  }
  return entry;
}

Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view entry) {
  auto lines = adapter::FindAll(*gemLineRe(name), text);
  if (!lines.empty()) {
    // Only the first match is compared with the entry. When it is equal, the text comes back
    // unchanged before any continuation check.
    if (support::text::TrimSpace(adapter::At(text, lines.front())) == entry) return Edited{std::string(text), false};
    if (auto st = checkOneLine(text, lines, name); !st) return support::Fail(st.error());
    // Each matched span, with its indent and line feed, becomes the entry and a line feed, so an
    // indented line inside a group is written unindented.
    std::string out = adapter::ReplaceSpans(text, lines, std::string(entry) + "\n");
    bool changed = out != text;
    return Edited{std::move(out), changed};
  }
  std::string out(text);
  // A missing final line feed is added first; an empty file also gets one, so there the entry
  // follows an empty line.
  if (out.empty() || out.back() != '\n') out += '\n';
  out.append(entry).append("\n");
  return Edited{std::move(out), true};
}

Result<Edited> remove(std::string_view text, std::string_view name) {
  auto lines = adapter::FindAll(*gemLineRe(name), text);
  // With no gem line for the name there is nothing to do and no error, so unwiring twice succeeds.
  if (lines.empty()) return Edited{std::string(text), false};
  if (auto st = checkOneLine(text, lines, name); !st) return support::Fail(st.error());
  return Edited{adapter::RemoveSpans(text, lines), true};
}

std::vector<std::string> foundLines(std::string_view text, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& l : adapter::FindAll(*gemLineRe(name), text)) {
    out.emplace_back(support::text::TrimSpace(adapter::At(text, l)));
  }
  return out;
}

std::string foundLine(std::string_view text, std::string_view name) {
  auto m = adapter::Find(*gemLineRe(name), text);
  if (!m) return "";
  return std::string(support::text::TrimSpace(adapter::At(text, *m)));
}

}  // namespace modpact::adapters::gem::detail
