/*
 * Keeps a generated file made of named marker blocks in step with the project, and links it to a
 * user file through one reference line. ParseBlocks splits the file's text into blocks keyed by
 * name and flags any other text as foreign. RenderBlocks writes the blocks back in name order
 * between the format's header and footer. WireOwned, UnwireOwned and DriftOwned each read and
 * parse the owned file first, then either write the new block and the reference line, drop the
 * block (and, with the last one, the file and the line), or only report differences. The remaining
 * functions are line-editing, path, XML and validation helpers that the adapters share.
 */
#include "internal/adapter/owned.h"

#include "internal/adapter/textedit.h"
#include "internal/support/file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapter {

using support::Fail;
using support::Result;
using support::Status;

// Matches one whole block, from a "modpact:begin name" line to a "modpact:end name" line, each
// wrapped in the quoted leader and trailer. With leader "# " and an empty trailer, "#
// modpact:begin lib\nx\n# modpact:end lib\n" matches with both groups "lib". (?s) lets .*? cross
// lines, and its laziness stops at the first end line. The final line feed is optional, so a block
// at the very end of the text still matches.
std::string MarkerBlockPattern(std::string_view leader, std::string_view trailer) {
  std::string lead = RE2::QuoteMeta(leader), trail = RE2::QuoteMeta(trailer);
  return fmt::format(R"((?ms)^{0}modpact:begin ([a-z0-9][a-z0-9._-]*){1}\n.*?^{0}modpact:end ([a-z0-9][a-z0-9._-]*){1}\n?)",
                     lead, trail);
}

OwnedBlocks ParseBlocks(const OwnedFormat& format, std::string_view text) {
  OwnedBlocks out;
  if (text.empty()) return out;
  std::string_view rest = text;
  // Framed only when the header opens the text and the footer closes what follows it. An empty
  // Footer always matches, so framing then rests on the header alone.
  const bool header = rest.starts_with(format.Header);
  if (header) rest.remove_prefix(format.Header.size());
  const bool framed = header && rest.ends_with(format.Footer);
  if (rest.ends_with(format.Footer)) rest.remove_suffix(format.Footer.size());
  // A copy from which each matched block is erased; whatever is left decides Foreign.
  std::string remainder(rest);

  const int groups = format.Block.NumberOfCapturingGroups();
  re2::StringPiece m[3];
  // A third match slot is requested only when the pattern has a second group, so that the begin
  // and end names can be compared.
  const int n = groups >= 2 ? 3 : 2;
  size_t pos = 0;
  // Blocks are searched in the whole text, header and footer included, not in rest.
  while (pos < text.size() && format.Block.Match(text, pos, text.size(), RE2::UNANCHORED, m, n)) {
    std::string_view whole(m[0].data(), m[0].size());
    size_t start = static_cast<size_t>(m[0].data() - text.data());
    // Stepping one past an empty match keeps the loop from matching the same spot forever.
    pos = whole.empty() ? start + 1 : start + whole.size();
    // A block whose end name differs from its begin name is skipped, so its text stays in
    // remainder and makes the file foreign.
    if (groups >= 2 && m[1] != m[2]) continue;
    std::string name(m[1].data(), m[1].size());
    // Gather joins every block that shares a name; otherwise the last one found wins.
    if (format.Gather) {
      out.Blocks[name] += whole;
    } else {
      out.Blocks[name] = std::string(whole);
    }
    // Erases the first equal copy, so duplicate blocks each remove one copy.
    if (size_t at = remainder.find(whole); at != std::string::npos) remainder.erase(at, whole.size());
  }
  // Empty text returned earlier, so a missing or empty file is never foreign.
  out.Foreign = !framed || !support::text::TrimSpace(remainder).empty();
  return out;
}

// std::map iterates in key order, so the output is the same whatever order the blocks had in the
// file.
std::string RenderBlocks(const OwnedFormat& format, const std::map<std::string, std::string>& blocks) {
  std::string out(format.Header);
  bool open = false;  // the text so far ends with a block that lacks its line feed
  for (const auto& [id, block] : blocks) {
    // A line feed goes in only after a block that lacks one: blocks "a" and "b\n" render as header
    // + "a\nb\n" + footer.
    if (open) out += '\n';
    out += block;
    open = !block.empty() && !block.ends_with('\n');
  }
  if (!format.Footer.empty()) {
    if (open) out += '\n';
    out += format.Footer;
  }
  return out;
}

namespace {

std::string ownedPath(const std::string& root, const OwnedFormat& format) {
  return support::path::Join(root, format.File);
}

}  // namespace

// A missing file reads as empty text, which ParseBlocks turns into no blocks and no foreign
// content. Any other read error is passed on.
Result<std::string> ReadOwned(const std::string& root, const OwnedFormat& format) {
  auto data = ReadRootFile(root, format.File);
  if (!data && data.error().Is(support::ErrorKind::NotExist)) return std::string();
  return data;
}

Status WriteOwned(const std::string& root, const OwnedFormat& format, std::string_view data) {
  std::string path = ownedPath(root, format);
  // Parent folders are created first, so an owned file can sit in a folder that does not exist
  // yet.
  if (auto st = support::MkdirAll(support::path::Dir(path)); !st) return st;
  return support::ReplaceFile(root, path, data);
}

Status RemoveOwned(const std::string& root, const OwnedFormat& format) {
  std::string path = ownedPath(root, format);
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(support::PathError("remove", path, errno));
  return {};
}

std::string ForeignWarning(std::string_view file) {
  return fmt::format("{} contained foreign content; modpact regenerated the owned file and discarded it", file);
}

Finding ForeignFinding(std::string_view file) {
  return {std::string(file), "owned file", "only generated modpact content", "foreign content"};
}

// Each callback holds its own copy of the line, so the reference can be copied or moved freely.
OwnedReference LineReference(std::string file, std::string entry, std::string line) {
  OwnedReference ref{std::move(file), std::move(entry), std::move(line), {}, {}, {}};
  ref.Has = [l = ref.Text](std::string_view text) { return HasLine(text, l); };
  ref.Ensure = [l = ref.Text](std::string_view text) -> Result<std::string> { return EnsureLine(text, l); };
  ref.Remove = [l = ref.Text](std::string_view text) { return RemoveLine(text, l); };
  return ref;
}

Result<Change> WireOwned(const std::string& root, const OwnedFormat& format, const OwnedReference& ref,
                         const std::string& id, const BlockFor& block) {
  auto bytes = ReadOwned(root, format);
  if (!bytes) return Fail(bytes.error());
  OwnedBlocks parsed = ParseBlocks(format, *bytes);
  auto it = parsed.Blocks.find(id);
  // The callback gets the stored block, or an empty view when there is none, and its result
  // replaces the block.
  parsed.Blocks[id] = block(it == parsed.Blocks.end() ? std::string_view() : std::string_view(it->second));
  std::string rendered = RenderBlocks(format, parsed.Blocks);

  std::string userPath = support::path::Join(root, ref.File);
  // Unlike the owned file, a user file that cannot be read fails the call.
  auto user = ReadRootFile(root, ref.File);
  if (!user) return Fail(user.error());
  auto ensured = ref.Ensure(*user);
  if (!ensured) return Fail(ensured.error());

  Change change{std::string(format.File), id, "", false};
  // Nothing is written when neither file would change, and Changed stays false.
  if (rendered == *bytes && *ensured == *user) return change;
  // The owned file is written before the user file, so if the second write fails the new block is
  // already on disk.
  if (auto st = WriteOwned(root, format, rendered); !st) return Fail(st.error());
  if (auto st = support::ReplaceFile(root, userPath, *ensured); !st) return Fail(st.error());
  change.Warning = parsed.Foreign ? ForeignWarning(format.File) : "";
  change.Changed = true;
  return change;
}

Result<Change> UnwireOwned(const std::string& root, const OwnedFormat& format, const OwnedReference& ref,
                           const std::string& id) {
  auto bytes = ReadOwned(root, format);
  if (!bytes) return Fail(bytes.error());
  OwnedBlocks parsed = ParseBlocks(format, *bytes);
  const bool had = parsed.Blocks.erase(id) > 0;
  // Any non-empty owned file counts as changed, because it is either rewritten or removed below.
  Change change{std::string(format.File), id, "", had || parsed.Foreign || !bytes->empty()};
  // While other blocks remain, the file and the reference line both stay. Only removing the last
  // block deletes the file and takes the line out of the user file.
  if (!parsed.Blocks.empty()) {
    if (auto st = WriteOwned(root, format, RenderBlocks(format, parsed.Blocks)); !st) return Fail(st.error());
    return change;
  }
  if (auto st = RemoveOwned(root, format); !st) return Fail(st.error());
  std::string userPath = support::path::Join(root, ref.File);
  auto user = ReadRootFile(root, ref.File);
  if (!user) return Fail(user.error());
  if (auto st = support::ReplaceFile(root, userPath, ref.Remove(*user)); !st) return Fail(st.error());
  return change;
}

Result<std::vector<Finding>> DriftOwned(const std::string& root, const OwnedFormat& format,
                                        const OwnedReference& ref, const std::string& id, const BlockFor& block) {
  auto bytes = ReadOwned(root, format);
  if (!bytes) return Fail(bytes.error());
  OwnedBlocks parsed = ParseBlocks(format, *bytes);
  auto it = parsed.Blocks.find(id);
  std::string_view stored = it == parsed.Blocks.end() ? std::string_view() : std::string_view(it->second);
  std::string want = block(stored);

  std::vector<Finding> findings;
  // The comparison uses the untrimmed texts, so a whitespace-only difference is reported even
  // though the two trimmed texts shown may look alike.
  if (want != stored) {
    findings.push_back({std::string(format.File), id, std::string(support::text::TrimSpace(want)),
                        std::string(support::text::TrimSpace(stored))});
  }
  if (parsed.Foreign) findings.push_back(ForeignFinding(format.File));
  auto user = ReadRootFile(root, ref.File);
  if (!user) return Fail(user.error());
  // Reports the reference line as missing, with an empty found text.
  if (!ref.Has(*user)) findings.push_back({ref.File, ref.Entry, ref.Text, ""});
  return findings;
}

namespace {

// The pieces of the text cut after each line feed; the last piece has none
// when the text does not end with one.
std::vector<std::string_view> linesWithEnds(std::string_view text) {
  // "a\nb" gives "a\n" and "b"; empty text gives no pieces.
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    pieces.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return pieces;
}

// Strips "\n" and then "\r". Unlike HasLine, this also removes a bare "\r" at the end of a last
// piece that has no line feed.
std::string_view withoutEnd(std::string_view piece) {
  if (piece.ends_with('\n')) piece.remove_suffix(1);
  if (piece.ends_with('\r')) piece.remove_suffix(1);
  return piece;
}

}  // namespace

bool HasLine(std::string_view text, std::string_view line) {
  // Only "\r\n" counts as a line end besides "\n": a lone "\r" stays part of its line.
  for (std::string_view piece : linesWithEnds(text)) {
    std::string_view body = piece;
    if (body.ends_with('\n')) {
      body.remove_suffix(1);
      if (body.ends_with('\r')) body.remove_suffix(1);
    }
    if (body == line) return true;
  }
  return false;
}

// A text without a final line feed gets one before the new line: "a" with line "x" becomes
// "a\nx\n", and empty text becomes "x\n".
std::string EnsureLine(std::string_view text, std::string_view line) {
  std::string out(text);
  if (HasLine(text, line)) return out;
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  out += line;
  out += '\n';
  return out;
}

// Drops every matching line together with its line end, and keeps all other pieces byte for byte.
std::string RemoveLine(std::string_view text, std::string_view line) {
  std::string out;
  for (std::string_view piece : linesWithEnds(text)) {
    if (withoutEnd(piece) != line) out += piece;
  }
  return out;
}

// Drops the first and last lines, which are the marker lines. "# begin\nx\n# end\n" gives {"x"},
// and text with fewer than two lines gives nothing. A "\r" before a line feed is kept.
std::vector<std::string_view> BlockLines(std::string_view block) {
  std::vector<std::string_view> lines;
  for (std::string_view piece : linesWithEnds(block)) {
    if (piece.ends_with('\n')) piece.remove_suffix(1);
    lines.push_back(piece);
  }
  if (lines.size() < 2) return {};
  return {lines.begin() + 1, lines.end() - 1};
}

bool IsVendored(const manifest::Dependency& dep, const manifest::LockedDependency& locked) {
  // A dependency counts as vendored only when both the manifest and the lock say so.
  return dep.Vendor.has_value() && locked.Vendor.has_value();
}

bool PathWithin(std::string_view path, std::string_view folder) {
  std::string p = support::path::Clean(path), f = support::path::Clean(folder);
  // Folder "." holds any relative path that does not climb out of it.
  if (f == ".") return !support::path::IsAbs(p) && p != ".." && !p.starts_with("../");
  // The separator check stops "a/bc" from counting as inside "a/b"; folder "/" already ends in
  // one.
  return p == f || (p.size() > f.size() && p.starts_with(f) && (f == "/" || p[f.size()] == '/'));
}

Status CheckLiteral(std::string_view what, std::string_view value, std::string_view special,
                    std::string_view tool) {
  // Only the first special character found is named in the error.
  size_t at = value.find_first_of(special);
  if (at == std::string_view::npos) return {};
  return Fail(NotWirable(fmt::format("{} {} contains {}, which {} does not read literally", what,
                                     support::text::Quote(value), support::text::Quote(value.substr(at, 1)),
                                     tool)));
}

Status CheckXMLComment(std::string_view what, std::string_view value) {
  // A "--" cannot appear inside an XML comment.
  if (value.find("--") == std::string_view::npos) return {};
  return Fail(NotWirable(
      fmt::format("{} {} contains \"--\", which an XML comment cannot hold", what, support::text::Quote(value))));
}

std::string XMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Picks one to four bytes by range. For example, 0xE9 becomes 0xC0|(0xE9>>6) = 0xC3 and then
// 0x80|(0xE9&0x3F) = 0xA9.
void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of a numeric reference body ("#38", "#x26"), or -1.
long numericReference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return -1;
  int base = 10;
  body.remove_prefix(1);
  if (body[0] == 'x' || body[0] == 'X') {
    base = 16;
    body.remove_prefix(1);
  }
  // At most eight digits keeps cp well within long before the range check.
  if (body.empty() || body.size() > 8) return -1;
  long cp = 0;
  for (char c : body) {
    int d = -1;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    }
    if (d < 0) return -1;
    cp = cp * base + d;
  }
  // Zero, values above 0x10FFFF and surrogate values are rejected; "#x26" yields 38.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

}  // namespace

std::string XMLUnescape(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    // An '&' with no later ';' is copied as is. Unknown bodies such as "&foo;" also copy the '&',
    // and scanning goes on at the next character.
    size_t semi = s[i] == '&' ? s.find(';', i + 1) : std::string_view::npos;
    if (semi == std::string_view::npos) {
      out += s[i];
      continue;
    }
    std::string_view body = s.substr(i + 1, semi - i - 1);
    bool done = false;
    for (const auto& [name, c] : kNamed) {
      if (body == name) {
        out += c;
        done = true;
        break;
      }
    }
    if (!done) {
      if (long cp = numericReference(body); cp >= 0) {
        appendUTF8(out, static_cast<uint32_t>(cp));
        done = true;
      }
    }
    if (done) {
      // Jumps to the semicolon; the loop's i++ then moves past it.
      i = semi;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A relative root is joined onto the current working folder. If getcwd fails, the root comes back
// unchanged and still relative.
std::string AbsoluteRoot(const std::string& root) {
  if (support::path::IsAbs(root)) return support::path::Clean(root);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return root;
  return support::path::Join(std::string_view(buf), root);
}

}  // namespace modpact::adapter
