#include <string>

#include "internal/render/render.h"
#include "internal/support/text/control.h"
#include "internal/support/text/text.h"

namespace modpact::render {
namespace {

constexpr std::string_view kTruncated = "\u2026[truncated]";
constexpr size_t kTruncatedRunes = 12;

// Removes every occurrence of marker in one left-to-right pass; true when
// one was found.
bool removeAll(std::string& s, std::string_view marker) {
  bool found = false;
  for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, at)) {
    s.erase(at, marker.size());
    found = true;
  }
  return found;
}

// Control characters (those that the text layer's IsControl tells, the
// bidirectional controls among them) become spaces and invalid bytes
// U+FFFD: a span of one byte at or above 0x80 is a byte that is not valid
// UTF-8.
std::string cleanCharacters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const support::text::Rune r = support::text::DecodeRune(s, i);
    if (r.Width == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += "\uFFFD";
    } else if (support::text::IsControl(r.Value)) {
      out += ' ';
    } else {
      out.append(s.substr(i, r.Width));
    }
    i += r.Width;
  }
  return out;
}

}  // namespace

std::string sanitize(std::string_view text, size_t limit) {
  std::string s(text);
  // Removing one marker can join the characters around it into another
  // ("<!-<!--- x --->->"), so the passes repeat until neither is left.
  for (bool again = true; again;) {
    bool opening = removeAll(s, "<!--");
    bool closing = removeAll(s, "-->");
    again = opening || closing;
  }
  std::string joined;
  for (const std::string& field : support::text::Fields(cleanCharacters(s))) {
    if (!joined.empty()) joined += ' ';
    joined += field;
  }
  if (support::text::RuneCount(joined) <= limit) return joined;
  const size_t keep = limit > kTruncatedRunes ? limit - kTruncatedRunes : 0;
  std::string cut(support::text::CutRunes(joined, keep));
  cut += kTruncated;
  return cut;
}

}  // namespace modpact::render
