// UTF-8 decoding and validity, and ASCII case.
#include <cstdint>
#include <cstring>
#include <string>

#include "internal/support/text/text.h"

namespace modpact::support::text {

// Reads the rune that starts at byte i, which must lie inside s, and returns its code point and
// byte width. Each malformed case returns kRuneError with width 1, so a caller steps past exactly
// one byte: a bad lead or continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF, or a sequence cut short by the end of s.
Rune DecodeRune(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    // After E0 the second byte must be at least A0, because smaller ones give code points below
    // U+0800 that fit in two bytes. F0 needs at least 90 for the same reason at U+10000.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // excludes the UTF-16 surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  // The last continuation byte is at i + need, so that index must be below s.size().
  if (i + need >= s.size()) return {kRuneError, 1};
  for (size_t k = 1; k <= need; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    unsigned char klo = k == 1 ? lo : 0x80, khi = k == 1 ? hi : 0xBF;
    if (b < klo || b > khi) return {kRuneError, 1};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, need + 1};
}

Rune DecodeLastRune(std::string_view s) {
  size_t end = s.size();
  // Expects a non-empty text. The scan back stops after three continuation bytes, the most a valid
  // rune has, and the rune found must end exactly at the end of the text. For example, with C3 A9,
  // start moves from 1 to 0 and the width-2 rune matches.
  auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1};
  size_t start = end - 1;
  size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Rune r = DecodeRune(s, start);
  if (start + r.Width != end) return {kRuneError, 1};
  return r;
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // Any byte with its top bit set makes the masked word nonzero, so eight ASCII bytes pass in
      // one test; memcpy reads the bytes regardless of alignment.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // Beyond ASCII, a width of one is always a bad byte.
    Rune r = DecodeRune(s, i);
    if (r.Width == 1) return false;
    i += r.Width;
  }
  return true;
}

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

}  // namespace modpact::support::text
