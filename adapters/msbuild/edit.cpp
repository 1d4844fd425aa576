/*
 * Edits a consumer MSBuild project as plain text. hasImport and removeImport compare the file line
 * by line against kImport, while ensureImport inserts that line before the closing tag that
 * closingProject finds outside comments and CDATA.
 */
#include "adapters/msbuild/edit.h"

#include "internal/support/text/text.h"

namespace modpact::adapters::msbuild::detail {

using support::Fail;
using support::Result;

bool hasImport(std::string_view text) {
  std::string_view rest = text;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (support::text::TrimSpace(line) == kImport) return true;
    if (nl == std::string_view::npos) return false;
    rest.remove_prefix(nl + 1);
  }
}

// The last match wins because found is overwritten; an unterminated comment or CDATA section ends
// the scan and keeps what was found before it.
std::optional<size_t> closingProject(std::string_view text) {
  std::optional<size_t> found;
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("<!--")) {
      size_t end = text.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
    } else if (text.substr(i).starts_with("<![CDATA[")) {
      size_t end = text.find("]]>", i + 9);
      if (end == std::string_view::npos) break;
      i = end + 3;
    } else {
      if (text.substr(i).starts_with("</Project>")) found = i;
      i++;
    }
  }
  return found;
}

Result<std::string> ensureImport(std::string_view text) {
  if (hasImport(text)) return std::string(text);
  // A single CRLF anywhere in the file makes the inserted line end in CRLF.
  std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::optional<size_t> at = closingProject(text);
  if (!at) return Fail("consumer MSBuild project has no closing </Project>");
  size_t lineStart = text.rfind('\n', *at);
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  std::string_view indent = text.substr(lineStart, *at - lineStart);
  // Example: for "<Project><A /></Project>" the text before the tag is not blank, so the cut falls
  // at the tag and a line ending is added before the element; for "  </Project>" the cut falls at
  // the line start.
  size_t cut = indent.find_first_not_of(" \t") == std::string_view::npos ? lineStart : *at;
  std::string out(text.substr(0, cut));
  if (!out.empty() && !out.ends_with('\n')) out += eol;
  out += "  ";
  out += kImport;
  out += eol;
  out += text.substr(cut);
  return out;
}

std::string removeImport(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view piece = text.substr(0, len);
    if (support::text::TrimSpace(piece) != kImport) out += piece;
    text.remove_prefix(len);
  }
  return out;
}

}  // namespace modpact::adapters::msbuild::detail
