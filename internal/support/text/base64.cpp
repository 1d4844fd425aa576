// Base64 in the four forms of RFC 4648 that the system uses.
#include <optional>
#include <string>

#include "internal/support/text/text.h"

namespace modpact::support::text {
namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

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
  out.reserve((data.size() + 2) / 3 * 4);
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(data[i])); };
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(n >> shift) & 63]);
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  unsigned n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out.push_back(alphabet[(n >> 18) & 63]);
  out.push_back(alphabet[(n >> 12) & 63]);
  if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
  if (padded(encoding)) out.append(rest == 2 ? "=" : "==");
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text, Base64 encoding) {
  std::string in;
  in.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') in.push_back(c);
  }
  if (padded(encoding)) {
    if (in.size() % 4 != 0) return std::nullopt;
    size_t pad = in.ends_with("==") ? 2 : in.ends_with('=') ? 1 : 0;
    in.resize(in.size() - pad);
  }
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3 + 2);
  unsigned n = 0;
  int bits = 0;
  for (char c : in) {
    int v = valueOf(c, encoding);
    if (v < 0) return std::nullopt;
    n = (n << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((n >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace modpact::support::text
