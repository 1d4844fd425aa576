// Base64 in the four forms of RFC 4648 that the system uses.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/support/text/text.h"

namespace modpact::support::text {
namespace {

// The two alphabets differ only in their last two characters, which is why valueOf checks letters
// and digits directly and looks up just indexes 62 and 63.
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Std and RawStd use the standard alphabet, and the other forms use the URL one; only Std and URL
// add "=" padding.
const char* alphabetOf(Base64 e) { return e == Base64::Std || e == Base64::RawStd ? kStdAlphabet : kURLAlphabet; }
bool padded(Base64 e) { return e == Base64::Std || e == Base64::URL; }

// The six bits a character stands for, or -1 when it is not of the alphabet.
int valueOf(char c, Base64 e) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const char* alphabet = alphabetOf(e);
  if (c == alphabet[62]) return 62;
  if (c == alphabet[63]) return 63;
  return -1;
}

}  // namespace

std::string EncodeBase64(std::string_view data, Base64 encoding) {
  const char* alphabet = alphabetOf(encoding);
  std::string out;
  // Every 3 bytes give 4 characters, with a partial group rounded up; for example, 4 bytes reserve
  // 8.
  out.reserve((data.size() + 2) / 3 * 4);
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(data[i])); };
  size_t i = 0;
  // Whole 3-byte groups only; writing the test as i + 2 < size avoids underflow on short input.
  for (; i + 2 < data.size(); i += 3) {
    unsigned n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(n >> shift) & 63]);
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  // One leftover byte gives 2 characters plus "==" when padded, and two leftover bytes give 3
  // characters plus "=".
  unsigned n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out.push_back(alphabet[(n >> 18) & 63]);
  out.push_back(alphabet[(n >> 12) & 63]);
  if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
  if (padded(encoding)) out.append(rest == 2 ? "=" : "==");
  return out;
}

Result<std::string> DecodeBase64Text(std::string_view text, Base64 encoding) {
  std::string in;
  std::vector<size_t> offset;  // where each character of in stands in text
  in.reserve(text.size());
  offset.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Line breaks are dropped, and offset maps each kept character back, so errors name its byte
    // in the original text.
    if (text[i] == '\n' || text[i] == '\r') continue;
    in.push_back(text[i]);
    offset.push_back(i);
  }
  auto illegal = [&](size_t k) {
    // An index past the kept characters is reported as the text's length.
    return Fail(Errorf("illegal base64 data at input byte {}", k < offset.size() ? offset[k] : text.size()));
  };
  if (padded(encoding)) {
    // Padded input must have a length divisible by 4 once line breaks are removed. Example: 6
    // characters fail at the kept character at index 4.
    if (in.size() % 4 != 0) return illegal(in.size() - in.size() % 4);
    // At most two trailing "=" are stripped; an "=" anywhere else fails in valueOf as a character
    // outside the alphabet.
    size_t pad = in.ends_with("==") ? 2 : in.ends_with('=') ? 1 : 0;
    in.resize(in.size() - pad);
  }
  // A lone character in the last group carries only 6 bits, which is less than a byte.
  if (in.size() % 4 == 1) return illegal(in.size() - 1);
  std::string out;
  out.reserve(in.size() / 4 * 3 + 2);
  unsigned n = 0;
  int bits = 0;
  for (size_t k = 0; k < in.size(); ++k) {
    int v = valueOf(in[k], encoding);
    if (v < 0) return illegal(k);
    n = (n << 6) | static_cast<unsigned>(v);
    bits += 6;
    // A byte is output each time 8 bits have built up. Only n's low bits are read, so its older
    // high bits, which unsigned shifting can push out, do not matter.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((n >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text, Base64 encoding) {
  // Keeps only success or failure and drops the error text.
  auto out = DecodeBase64Text(text, encoding);
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace modpact::support::text
