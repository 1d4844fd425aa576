#include <string>

#include "internal/render/render.h"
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

// Latin-1 control characters become spaces and invalid bytes U+FFFD. The
// code points are read with the text layer's decoder: a span of one byte at
// or above 0x80 is a byte that is not valid UTF-8, and U+0080..U+009F are the
// two bytes C2 80..C2 9F.
std::string cleanCharacters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    std::string_view r = support::text::CutRunes(s, 1);
    s.remove_prefix(r.size());
    auto b0 = static_cast<unsigned char>(r[0]);
    if (r.size() == 1 && (b0 < 0x20 || b0 == 0x7F)) {
      out += ' ';
    } else if (r.size() == 1 && b0 >= 0x80) {
      out += "\uFFFD";
    } else if (r.size() == 2 && b0 == 0xC2 && static_cast<unsigned char>(r[1]) <= 0x9F) {
      out += ' ';
    } else {
      out += r;
    }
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
