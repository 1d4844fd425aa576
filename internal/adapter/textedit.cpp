/*
 * Gives the text-editing adapters byte-wise pattern search and span rewriting, a check that a file
 * is in the root, and a read-edit-write cycle through editWith. ToLineFeeds records the file's
 * byte order mark and CRLF endings in a Layout. The edit then sees plain line-feed text, and
 * FromLineFeeds restores that layout on the bytes written back. The rest checks values before they
 * are written as quoted strings, scans JSON strings and brackets without decoding them, and
 * applies small TOML-key and Git-address rules.
 */
#include "internal/adapter/textedit.h"

#include <algorithm>

#include <sys/stat.h>

#include <cerrno>

#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/rootfolder.h"
#include "internal/support/text/text.h"

namespace modpact::adapter {

using support::Fail;
using support::Result;

std::unique_ptr<RE2> Compile(const std::string& pattern) {
  RE2::Options opts;
  // Latin-1 makes each byte one character, so offsets in a match are byte offsets into the file.
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_log_errors(false);
  return std::make_unique<RE2>(pattern, opts);
}

std::optional<Span> Find(const RE2& re, std::string_view text, size_t from) {
  if (from > text.size()) return std::nullopt;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  // Matching the whole text from `from`, rather than a suffix, lets anchors and word boundaries
  // see the bytes before `from`.
  if (!re.Match(whole, from, text.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
  size_t b = static_cast<size_t>(m.data() - text.data());
  return Span{b, b + m.size()};
}

std::vector<Span> FindAll(const RE2& re, std::string_view text) {
  std::vector<Span> out;
  size_t pos = 0;
  while (auto m = Find(re, text, pos)) {
    // An empty match would leave pos where it was and repeat forever, so the walk stops at the
    // first one.
    if (m->end == m->begin) break;
    out.push_back(*m);
    pos = m->end;
  }
  return out;
}

std::string FirstGroup(const RE2& re, std::string_view text) {
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m[2];
  // With no capture group, or no match, the result is empty; a group that took no part in the
  // match also gives empty.
  if (re.NumberOfCapturingGroups() < 1 || !re.Match(whole, 0, text.size(), RE2::UNANCHORED, m, 2)) return "";
  return std::string(m[1].data(), m[1].size());
}

// Spans must be ascending and non-overlapping, as FindAll gives them. For example, "aXbXc" with
// spans {1,2} and {3,4} and with "-" gives "a-b-c".
std::string ReplaceSpans(std::string_view text, const std::vector<Span>& spans, std::string_view with) {
  std::string out;
  size_t pos = 0;
  for (const auto& s : spans) {
    out.append(text.substr(pos, s.begin - pos));
    out.append(with);
    pos = s.end;
  }
  out.append(text.substr(pos));
  return out;
}

Result<bool> RootHas(const std::string& root, std::string_view name) { return support::ExistsInside(root, name); }

Result<std::string> ReadRootFile(const std::string& root, std::string_view rel) {
  return support::ReadInside(root, rel, MaxFileBytes);
}

bool RootPresent(const std::string& root, std::string_view name) {
  auto found = RootHas(root, name);
  // A link that leads out is there, so that the read that follows refuses it by name.
  if (!found) return found.error().As<support::OutsideError>() != nullptr;
  return *found;
}

Result<Detection> DetectFile(const std::string& root, std::string_view name, std::string_view variant) {
  auto found = RootHas(root, name);
  if (!found) return Fail(found.error());
  // A missing entry is a default Detection, not an error.
  if (!*found) return Detection{};
  return Detection{true, std::string(variant)};
}

namespace {

// Reads the file, hands its text to the edit through `in` and writes back
// what `out` makes of the edited text.
Result<Change> editWith(const std::string& root, std::string_view file, std::string_view entry, const Edit& edit,
                        const std::function<Result<std::string>(std::string_view)>& in,
                        const std::function<std::string(std::string_view)>& out) {
  // The Change starts unchanged; only a completed write below sets Changed.
  Change change{std::string(file), std::string(entry), "", false};
  std::string path = support::path::Join(root, file);
  auto raw = ReadRootFile(root, file);
  if (!raw) return Fail(raw.error());
  auto text = in(*raw);
  if (!text) return Fail(text.error());
  auto edited = edit(*text);
  if (!edited) return Fail(edited.error());
  // An edit that reports no change writes nothing, so the file's bytes and time stay as they were.
  if (!edited->Changed) return change;
  if (auto st = support::ReplaceFile(root, path, out(edited->Text)); !st) return Fail(st.error());
  change.Changed = true;
  return change;
}

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    // Every caller passes a non-empty `from`, so each step moves pos past the match.
    size_t i = s.find(from, pos);
    if (i == std::string_view::npos) break;
    out.append(s.substr(pos, i - pos)).append(to);
    pos = i + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace

Result<Change> EditFile(const std::string& root, std::string_view file, std::string_view entry, const Edit& edit) {
  return editWith(
      root, file, entry, edit, [](std::string_view raw) -> Result<std::string> { return std::string(raw); },
      [](std::string_view text) { return std::string(text); });
}

Result<std::string> ToLineFeeds(std::string_view file, std::string_view raw, Layout& layout) {
  // The mark is taken off before counting, so it never reaches the edit; layout.bom puts it back
  // on write.
  if (raw.starts_with(kBOM)) {
    layout.bom = true;
    raw.remove_prefix(kBOM.size());
  }
  size_t crlf = 0, lf = 0;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '\n') continue;
    // Only a line feed directly after a carriage return counts as CRLF; a lone carriage return
    // counts as neither. For example, "a\r\nb\n" gives crlf=1 and lf=1 and is refused.
    if (i > 0 && raw[i - 1] == '\r') {
      crlf++;
    } else {
      lf++;
    }
  }
  // With no CRLF at all the text goes through as is, and layout.crlf stays false.
  if (crlf == 0) return std::string(raw);
  if (lf > 0) {
    return Fail(fmt::format(
        "{}: lines end in both CRLF and LF; convert the file to one kind of line ending so that modpact can edit it",
        file));
  }
  layout.crlf = true;
  return replaceAll(raw, "\r\n", "\n");
}

std::string FromLineFeeds(std::string_view text, const Layout& layout) {
  std::string out = layout.bom ? std::string(kBOM) : std::string();
  // Every line feed becomes CRLF, including those in lines the edit added.
  out += layout.crlf ? replaceAll(text, "\n", "\r\n") : std::string(text);
  return out;
}

// Unlike ToLineFeeds, mixed endings are not refused here, since nothing is written back.
std::string LineFeedText(std::string_view raw) {
  if (raw.starts_with(kBOM)) raw.remove_prefix(kBOM.size());
  return replaceAll(raw, "\r\n", "\n");
}

Result<Change> EditLines(const std::string& root, std::string_view file, std::string_view entry, const Edit& edit) {
  // Both lambdas share this layout; editWith calls `in` before `out`, so FromLineFeeds sees what
  // ToLineFeeds recorded.
  Layout layout;
  return editWith(
      root, file, entry, edit, [&](std::string_view raw) { return ToLineFeeds(file, raw, layout); },
      [&](std::string_view text) { return FromLineFeeds(text, layout); });
}

Result<Change> UnwireLines(const std::string& root, std::string_view file, std::string_view name,
                           const Edit& edit) {
  // Returns an unchanged Change without reading the file.
  if (!CheckText("export name", name)) return Change{std::string(file), std::string(name), "", false};
  return EditLines(root, file, name, edit);
}

std::optional<Edited> ReplaceBlocks(const RE2& re, std::string_view text, std::string_view block) {
  auto blocks = FindAll(re, text);
  if (blocks.empty()) return std::nullopt;
  // Only the first block is compared. If the first equals `block`, the text stays as it is even
  // when later blocks differ.
  if (At(text, blocks.front()) == block) return Edited{std::string(text), false};
  return Edited{ReplaceSpans(text, blocks, block), true};
}

Edited RemoveBlocks(const RE2& re, std::string_view text) {
  auto blocks = FindAll(re, text);
  if (blocks.empty()) return Edited{std::string(text), false};
  return Edited{RemoveSpans(text, blocks), true};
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

support::Status CheckQuotable(std::string_view what, std::string_view value, std::string_view escapes,
                              std::string_view format) {
  if (auto st = CheckText(what, value); !st) return st;
  std::string quoted = support::text::Quote(value);
  // Starts after the opening quote and stops before the closing one; ++i steps over the escape
  // letter, so "\\" counts as one escape.
  for (size_t i = 1; i + 1 < quoted.size(); i++) {
    if (quoted[i] != '\\') continue;
    char letter = quoted[++i];
    if (letter == '\\' || letter == '"' || escapes.find(letter) != std::string_view::npos) continue;
    return Fail(NotWirable(fmt::format("{} {} holds a character that {} strings cannot write as it stands", what,
                                       quoted, format)));
  }
  return {};
}

std::optional<size_t> JSONStringEnd(std::string_view text, size_t open, size_t end) {
  end = std::min(end, text.size());
  for (size_t i = open + 1; i < end; i++) {
    if (text[i] == '\\') {
      // Skips the escaped character, so \" never ends the string. For example, "a\"b" with open 0
      // returns 6.
      i++;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::nullopt;
}

std::optional<size_t> MatchingBracket(std::string_view text, size_t open, size_t end) {
  end = std::min(end, text.size());
  // Any character at `open` other than "{" is paired with "]".
  const char o = text[open], c = o == '{' ? '}' : ']';
  int depth = 0;
  for (size_t i = open; i < end; i++) {
    if (text[i] == '"') {
      auto after = JSONStringEnd(text, i, end);
      if (!after) return std::nullopt;
      // Setting i to *after - 1 means the loop's i++ lands just past the string's closing quote,
      // so brackets inside strings are never counted.
      i = *after - 1;
    } else if (text[i] == o) {
      depth++;
    } else if (text[i] == c && --depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

bool IsBareTomlKey(std::string_view name) {
  // An empty name is never bare, so TomlKey quotes it.
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string TomlKey(std::string_view name) {
  return IsBareTomlKey(name) ? std::string(name) : support::text::Quote(name);
}

std::string SSHFromSCP(std::string_view git) {
  if (!git.starts_with("git@")) return std::string(git);
  size_t colon = git.find(':');
  if (colon == std::string_view::npos) return std::string(git);
  return fmt::format("ssh://{}/{}", git.substr(0, colon), git.substr(colon + 1));
}

}  // namespace modpact::adapter
