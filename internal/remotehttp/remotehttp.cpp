#include "internal/remotehttp/remotehttp.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "internal/support/text/text.h"

namespace modpact::remotehttp {
namespace {

constexpr size_t kMaxRead = 4096;
constexpr size_t kMaxExcerpt = 200;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The excerpt rule: control characters (U+0000 to U+001F and U+007F to
// U+009F) become spaces, runs of white space become one space with none at
// either end, and the text is cut after 200 code points.
std::string sanitize(std::string_view s) {
  std::string spaced;
  spaced.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7f) {
      spaced += ' ';
    } else if (b == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      spaced += ' ';  // U+0080 to U+009F in UTF-8
      ++i;
    } else {
      spaced += s[i];
    }
  }
  std::string joined;
  for (const auto& field : support::text::Fields(spaced)) {
    if (!joined.empty()) joined += ' ';
    joined += field;
  }
  return std::string(support::text::CutRunes(joined, kMaxExcerpt));
}

// The length the response declares, when it declares one; a chunked body
// has none whatever else the headers say.
std::optional<uint64_t> DeclaredLength(const support::http::Response& resp) {
  if (auto te = resp.Header("Transfer-Encoding"); te && Lower(*te) != "identity") return std::nullopt;
  auto cl = resp.Header("Content-Length");
  if (!cl || cl->empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
  if (ec != std::errc() || end != cl->data() + cl->size()) return std::nullopt;
  return n;
}

}  // namespace

std::string ErrorResponse(const support::http::Response& resp) {
  const std::string_view read = std::string_view(resp.body).substr(0, kMaxRead);
  const std::string_view text = support::text::TrimSpace(read);
  const bool html = text.starts_with("<") ||
                    Lower(resp.Header("Content-Type").value_or("")).find("text/html") != std::string::npos;
  if (html) {
    const uint64_t bytes = DeclaredLength(resp).value_or(read.size());
    return fmt::format("HTTP {} (html response, {} bytes, suppressed)", resp.statusText, bytes);
  }
  const std::string excerpt = sanitize(text);
  if (excerpt.empty()) return "HTTP " + resp.statusText;
  return fmt::format("HTTP {}: {}", resp.statusText, excerpt);
}

}  // namespace modpact::remotehttp
