/*
 * Builds the one-line text for an unaccepted HTTP response from at most the first kMaxRead bytes
 * of its body. ErrorResponse trims that slice and treats it as HTML when it starts with "<" or the
 * Content-Type contains "text/html". For HTML it reports a byte count from DeclaredLength, falling
 * back to the slice size; otherwise it reports an excerpt. Lower makes header comparisons ignore
 * ASCII case only.
 */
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

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The length the response declares, when it declares one; a chunked body
// has none whatever else the headers say.
std::optional<uint64_t> DeclaredLength(const support::http::Response& resp) {
  // Any Transfer-Encoding other than "identity" (for example "chunked") means the body length is
  // not declared, so the caller falls back to the bytes it read.
  if (auto te = resp.Header("Transfer-Encoding"); te && Lower(*te) != "identity") return std::nullopt;
  auto cl = resp.Header("Content-Length");
  if (!cl || cl->empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
  // Accepts only digits spanning the whole header value, so "12abc", " 12" and values too large
  // for uint64_t give no length.
  if (ec != std::errc() || end != cl->data() + cl->size()) return std::nullopt;
  return n;
}

}  // namespace

std::string ErrorResponse(const support::http::Response& resp) {
  const std::string_view read = std::string_view(resp.body).substr(0, kMaxRead);
  const std::string_view text = support::text::TrimSpace(read);
  // The "<" test runs on the trimmed text, so "  \n<p>" counts as HTML even with a text/plain
  // Content-Type.
  const bool html = text.starts_with("<") ||
                    Lower(resp.Header("Content-Type").value_or("")).find("text/html") != std::string::npos;
  if (html) {
    // A declared length of 0 is kept as 0.
    const uint64_t bytes = DeclaredLength(resp).value_or(read.size());
    return fmt::format("HTTP {} (html response, {} bytes, suppressed)", resp.statusText, bytes);
  }
  const std::string excerpt = support::text::Excerpt(text);
  if (excerpt.empty()) return "HTTP " + resp.statusText;
  return fmt::format("HTTP {}: {}", resp.statusText, excerpt);
}

}  // namespace modpact::remotehttp
