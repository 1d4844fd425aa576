/*
 * Matches patterns over raw bytes, splices text around the spans it finds, detects a file and runs
 * a read-edit-write cycle, for adapters that rewrite a package-manager file as text. Compile
 * builds the pattern that Find, FindAll and FirstGroup run over the whole text. FindAll's ordered
 * spans feed ReplaceSpans. EditFile hands the file's text to the caller's edit and writes only
 * when that edit reports a change. QuoteInterpolated post-processes a quoted string so that a "#"
 * before a sigil gets a backslash.
 */
#include "adapters/textedit/textedit.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::textedit {

std::unique_ptr<RE2> Compile(const std::string& pattern) {
  RE2::Options opts;
  // Latin-1 makes each byte one character, so match offsets are byte offsets.
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_log_errors(false);
  return std::make_unique<RE2>(pattern, opts);
}

std::optional<Span> Find(const RE2& re, std::string_view text, size_t from) {
  if (from > text.size()) return std::nullopt;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  // Matching inside the whole piece from `from`, rather than on a substring, lets "^" and "\b" see
  // the bytes before it.
  if (!re.Match(whole, from, text.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
  // The match comes back as a pointer into text: a match at text+5 of length 3 gives {5, 8}.
  size_t b = static_cast<size_t>(m.data() - text.data());
  return Span{b, b + m.size()};
}

std::vector<Span> FindAll(const RE2& re, std::string_view text) {
  std::vector<Span> out;
  size_t pos = 0;
  while (auto m = Find(re, text, pos)) {
    // An empty match would leave pos unchanged and loop forever, so the walk stops there and drops
    // it and everything after.
    if (m->end == m->begin) break;
    out.push_back(*m);
    pos = m->end;
  }
  return out;
}

std::string FirstGroup(const RE2& re, std::string_view text) {
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m[2];
  // With no capture group there is no m[1], so that case, a miss and an empty capture all give "".
  if (re.NumberOfCapturingGroups() < 1 || !re.Match(whole, 0, text.size(), RE2::UNANCHORED, m, 2)) return "";
  return std::string(m[1].data(), m[1].size());
}

std::string ReplaceSpans(std::string_view text, const std::vector<Span>& spans, std::string_view with) {
  std::string out;
  size_t pos = 0;
  for (const auto& s : spans) {
    // Spans must be ascending and not overlapping, as FindAll yields them: "abcdef" with
    // {1,2},{4,5} and "X" gives "aXcdXf".
    out.append(text.substr(pos, s.begin - pos));
    out.append(with);
    pos = s.end;
  }
  out.append(text.substr(pos));
  return out;
}

support::Result<adapter::Detection> DetectFile(const std::string& root, std::string_view file,
                                               std::string_view variant) {
  std::string path = support::path::Join(root, file);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file answers "not found" with a default Detection; any other stat failure carries
    // errno.
    if (errno == ENOENT) return adapter::Detection{};
    return support::Fail(support::PathError("stat", path, errno));
  }
  return adapter::Detection{true, std::string(variant)};
}

support::Result<adapter::Change> EditFile(const std::string& root, std::string_view file, std::string_view entry,
                                          const Edit& edit) {
  adapter::Change change{std::string(file), std::string(entry), "", false};
  std::string path = support::path::Join(root, file);
  auto text = support::ReadFile(path);
  if (!text) return support::Fail(text.error());
  auto edited = edit(*text);
  if (!edited) return support::Fail(edited.error());
  if (!edited->Changed) return change;
  if (auto st = support::WriteFile(path, edited->Text); !st) return support::Fail(st.error());
  change.Changed = true;
  return change;
}

std::string QuoteInterpolated(std::string_view s, std::string_view sigils) {
  std::string quoted = support::text::Quote(s);
  std::string out;
  out.reserve(quoted.size());
  for (size_t i = 0; i < quoted.size(); i++) {
    // The quoting never writes "\#", so every "#" here is one of the text's own.
    if (quoted[i] == '#' && i + 1 < quoted.size() && sigils.find(quoted[i + 1]) != std::string_view::npos) {
      out += '\\';
    }
    out += quoted[i];
  }
  return out;
}

}  // namespace modpact::adapters::textedit
