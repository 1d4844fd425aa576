/*
 * Implements quoting, duration text, Unicode white space, code-point counts and cuts, control
 * blanking and shell quoting on top of the UTF-8 decoding declared in the header. Quote and the
 * helpers that trim, split or count decode with DecodeRune, which gives an invalid byte as U+FFFD
 * with width one, so every byte is visited once. ParseDuration and FormatDuration work in unsigned
 * nanoseconds with 2^63 as the largest magnitude, so the most negative duration can be read and
 * written. Excerpt chains BlankControls, Fields and CutRunes, OneLine chains Split and TrimSpace,
 * and ShellWord falls back to ShellQuote.
 */
#include "internal/support/text/text.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "internal/support/text/control.h"
#include "internal/support/text/detail.h"

namespace modpact::support::text {
namespace {

// Lower-case digits, so escapes read "\x7f" and "\U000e0001", as the tests expect.
constexpr char kLowerHex[] = "0123456789abcdef";

// High nibble first: 0x1f gives "\x1f".
void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kLowerHex[b >> 4];
  out += kLowerHex[b & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHexByte(out, static_cast<unsigned char>(r));
  } else if (r < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
  }
}

// QuoteForTime is the time package's own quoting, which writes every byte
// outside printable ASCII as \xNN instead of following Quote.
std::string QuoteForTime(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    // Each byte of a multi-byte sequence is escaped on its own, so "1µ" reads "1\xc2\xb5", and a
    // tab reads "\x09", not "\t".
    if (b >= 0x80 || b < ' ') {
      AppendHexByte(out, b);
      continue;
    }
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

Error InvalidDuration(std::string_view orig) {
  return Error("time: invalid duration " + QuoteForTime(orig));
}

// Only negative results may reach this value; positive totals are held to 2^63 - 1 at the end of
// ParseDuration.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |math.MinInt64|

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

// Names are compared exactly and with case, so "S" and "d" are unknown units.
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\u00b5s", 1000},  // micro sign
    {"\u03bcs", 1000},  // Greek small letter mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60ull * 1000000000},
    {"h", 3600ull * 1000000000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Writes the fraction v/10^prec without trailing zeros (and without the point
// when nothing is left) in front of the text built so far; returns v/10^prec.
uint64_t PrependFraction(std::string& rev, uint64_t v, int prec) {
  // Example: v = 1100 and prec = 3 skip the two trailing zeros, add "1." to rev and return 1.
  // PrependInt then adds "1", and reversed the text reads "1.1".
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) rev += static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) rev += '.';
  return v;
}

void PrependInt(std::string& rev, uint64_t v) {
  // Zero still writes a digit, which gives the "0m0s" of "1h0m0s".
  if (v == 0) {
    rev += '0';
    return;
  }
  while (v > 0) {
    rev += static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    // Width one separates an invalid byte from a real U+FFFD, which decodes with width three and
    // is printable.
    if (r.Width == 1 && r.Value == kRuneError) {
      AppendHexByte(out, static_cast<unsigned char>(s[i]));
    } else if (r.Value == '"' || r.Value == '\\') {
      out += '\\';
      out += static_cast<char>(r.Value);
    } else if (detail::IsPrintable(r.Value)) {
      // The original bytes are copied, not re-encoded from the code point.
      out.append(s.substr(i, r.Width));
    } else {
      AppendEscapedRune(out, r.Value);
    }
    i += r.Width;
  }
  out += '"';
  return out;
}

Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero, signed or not, needs no unit; "0s" goes through the loop.
  if (s == "0") return Duration(0);
  // The empty text and a sign on its own are refused here.
  if (s.empty()) return Fail(InvalidDuration(orig));

  uint64_t total = 0;
  while (!s.empty()) {
    // Each component must start with a digit or a point, so " 1s" fails here.
    if (!(s[0] == '.' || IsDigit(s[0]))) return Fail(InvalidDuration(orig));

    // The integer part; an overflow here is an error.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Checked before the multiply so v * 10 cannot wrap. v may reach 2^63, which only a negative
      // result can use.
      if (v > kMaxMagnitude / 10) return Fail(InvalidDuration(orig));
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMaxMagnitude) return Fail(InvalidDuration(orig));
    }
    // pre and post together accept "5.s" and ".5s" but refuse "." and ".s".
    bool pre = i > 0;
    s.remove_prefix(i);

    // The fraction keeps only the digits that fit; later ones are dropped.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        if (overflow) continue;
        // scale counts the kept digits, so f / scale is the fraction read. For
        // "0.100000000000000000000h" the nineteenth digit leaves f at 10^18 with scale 10^19, and
        // the digits after it are dropped.
        if (f > (kMaxMagnitude - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kMaxMagnitude) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return Fail(InvalidDuration(orig));

    // The unit is the run of bytes up to the next digit or point, so "1s " has the unit "s ". In
    // "1.5.5s" the run after "1.5" is empty, which gives the missing-unit error.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
    if (u == 0) return Fail(Error("time: missing unit in duration " + QuoteForTime(orig)));
    std::string_view name = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = 0;
    for (const auto& known : kUnits) {
      if (known.name == name) unit = known.nanos;
    }
    // No unit has zero nanoseconds, so zero means the name matched nothing.
    if (unit == 0) {
      return Fail(Error("time: unknown unit " + QuoteForTime(name) + " in duration " +
                        QuoteForTime(orig)));
    }
    // Example: "2562048h" fails here, because 2562048 * 3.6e12 is above 2^63.
    if (v > kMaxMagnitude / unit) return Fail(InvalidDuration(orig));
    v *= unit;
    if (f > 0) {
      // Double precision is enough here: it is exact to the
      // nanosecond for fractions of the largest unit.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return Fail(InvalidDuration(orig));
    }
    total += v;
    // Both values are at most 2^63 here, so the unsigned sum cannot wrap before the check.
    if (total > kMaxMagnitude) return Fail(InvalidDuration(orig));
  }
  if (neg) {
    // Negating in unsigned arithmetic reaches the most negative value too.
    return Duration(static_cast<Duration::rep>(0 - total));
  }
  // Example: "9223372036854775808ns" gets through every step above with 2^63 and is refused only
  // here.
  if (total > kMaxMagnitude - 1) return Fail(InvalidDuration(orig));
  return Duration(static_cast<Duration::rep>(total));
}

std::string FormatDuration(Duration d) {
  const int64_t n = d.count();
  const bool neg = n < 0;
  // The cast keeps the bit pattern, so 0 - u gives the magnitude, and 2^63 for the most negative
  // value.
  uint64_t u = static_cast<uint64_t>(n);
  if (neg) u = 0 - u;

  // Built back to front, then reversed.
  std::string rev;
  constexpr uint64_t kSecond = 1000000000;
  // Below one second a single unit is printed with a fraction: 1100 ns uses prec 3 and prints
  // "1.1µs".
  if (u < kSecond) {
    int prec = 0;
    rev += 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      rev += 'n';
    } else if (u < 1000000) {
      prec = 3;
      // The two bytes of U+00B5 are written in reverse order because the whole string is reversed
      // at the end.
      rev += "\xb5\xc2";  // the micro sign U+00B5, reversed
    } else {
      prec = 6;
      rev += 'm';
    }
    u = PrependFraction(rev, u, prec);
    PrependInt(rev, u);
  } else {
    rev += 's';
    // Example: for 90 s the fraction is all zeros and leaves 90 whole seconds. 90 % 60 writes "30"
    // and 1 minute remains, so the text reads "1m30s".
    u = PrependFraction(rev, u, 9);
    PrependInt(rev, u % 60);
    u /= 60;
    // Once an hour is present the minutes are printed even when they are zero.
    if (u > 0) {
      rev += 'm';
      PrependInt(rev, u % 60);
      u /= 60;
      // Hours are the largest unit because days vary in length.
      if (u > 0) {
        rev += 'h';
        PrependInt(rev, u);
      }
    }
  }
  if (neg) rev += '-';
  return std::string(rev.rbegin(), rev.rend());
}

// The 0x2000 to 0x200A range stops before U+200B, so the zero width space is not white space.
bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s, 0);
    // A lone 0x85 byte decodes as U+FFFD, not U+0085, so it is not trimmed.
    if (!IsSpace(r.Value)) break;
    s.remove_prefix(r.Width);
  }
  while (!s.empty()) {
    Rune r = DecodeLastRune(s);
    if (!IsSpace(r.Value)) break;
    s.remove_suffix(r.Width);
  }
  return s;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  while (true) {
    size_t at = s.find(sep);
    // substr with npos takes the rest, so the last piece is pushed before the return. Example: ""
    // gives [""] and "," gives ["", ""].
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    s.remove_prefix(at + 1);
  }
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> fields;
  size_t start = 0;
  bool inField = false;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    // Invalid bytes decode as U+FFFD, which is not space, so they stay inside a field: "a\xff b"
    // gives "a\xff" and "b".
    bool space = IsSpace(r.Value);
    if (space && inField) {
      // Uses the byte offset of the space that ends the field.
      fields.emplace_back(s.substr(start, i - start));
      inField = false;
    } else if (!space && !inField) {
      start = i;
      inField = true;
    }
    i += r.Width;
  }
  // Catches a field that runs to the end of the text without a space after it.
  if (inField) fields.emplace_back(s.substr(start));
  return fields;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // Each invalid byte counts as one.
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).Width) ++n;
  return n;
}

std::string_view CutRunes(std::string_view s, size_t n) {
  size_t i = 0;
  // Cuts only at code-point boundaries and stops at the end when n is larger.
  for (size_t k = 0; k < n && i < s.size(); ++k) i += DecodeRune(s, i).Width;
  return s.substr(0, i);
}

bool IsControl(char32_t r) {
  // C0, DEL and C1, plus the bidirectional embeddings and overrides (U+202A to U+202E) and the
  // isolates (U+2066 to U+2069).
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

std::string BlankControls(std::string_view s, std::string_view keep) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    // keep is matched only against one-byte code points.
    const bool kept = r.Width == 1 && keep.find(s[i]) != std::string_view::npos;
    // An invalid byte decodes as U+FFFD, which is no control: it stays.
    if (IsControl(r.Value) && !kept) {
      out += ' ';
    } else {
      out.append(s.substr(i, r.Width));
    }
    i += r.Width;
  }
  return out;
}

std::string Excerpt(std::string_view s, size_t limit) {
  std::string joined;
  // With an empty keep, tabs and line feeds become blanks first. Fields then drops blanks at both
  // ends and merges runs of them.
  for (const std::string& field : Fields(BlankControls(s))) {
    if (!joined.empty()) joined += ' ';
    joined += field;
  }
  // The cut counts code points of the joined text, so no multi-byte character is split.
  return std::string(CutRunes(joined, limit));
}

std::string OneLine(std::string_view s) {
  std::string out;
  for (std::string_view line : Split(s, '\n')) {
    // Also strips the carriage return of a CRLF line.
    line = TrimSpace(line);
    if (line.empty()) continue;
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quote, writes an escaped quote and opens again: it's gives 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string ShellWord(std::string_view s) {
  auto bare = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:@%+=,").find(c) != std::string_view::npos;
  };
  // all_of is true for an empty range, so the empty check sends "" to ShellQuote, which gives ''.
  if (!s.empty() && std::all_of(s.begin(), s.end(), bare)) return std::string(s);
  return ShellQuote(s);
}

}  // namespace modpact::support::text
