#include "internal/template/template.h"

#include <algorithm>

#include <fmt/format.h>

namespace modpact::tmpl {
namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// placeholderAt reports the name of the placeholder that opens at p (where
// text[p] is "{"), and the position right after its "}"; an empty name when
// no placeholder opens there.
std::string_view placeholderAt(std::string_view text, size_t p, size_t& end) {
  size_t q = p + 1;
  while (q < text.size() && isLower(text[q])) ++q;
  if (q == p + 1 || q >= text.size() || text[q] != '}') return {};
  end = q + 1;
  return text.substr(p + 1, q - p - 1);
}

bool isEscape(std::string_view text, size_t p) {
  if (p + 1 >= text.size()) return false;
  return (text[p] == '{' && text[p + 1] == '{') || (text[p] == '}' && text[p + 1] == '}');
}

// scan walks text once, in order: literal(c) for each character of the
// text as written ("{{" and "}}" give one brace), placeholder(name) for
// each placeholder, which stops the walk with its error when it gives one.
template <typename Literal, typename Placeholder>
support::Status scan(std::string_view text, Literal literal, Placeholder placeholder) {
  size_t p = 0;
  while (p < text.size()) {
    if (isEscape(text, p)) {
      literal(text[p]);
      p += 2;
      continue;
    }
    if (text[p] == '{') {
      size_t end = 0;
      if (std::string_view name = placeholderAt(text, p, end); !name.empty()) {
        if (auto st = placeholder(name); !st) return st;
        p = end;
        continue;
      }
    }
    literal(text[p]);
    ++p;
  }
  return {};
}

}  // namespace

support::Result<std::string> Expand(std::string_view text,
                                    const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(text.size());
  auto st = scan(
      text, [&](char c) { out += c; },
      [&](std::string_view name) -> support::Status {
        auto it = values.find(std::string(name));
        if (it == values.end()) return support::Fail(fmt::format("unsupported placeholder {{{}}}", name));
        out += it->second;
        return {};
      });
  if (!st) return support::Fail(st.error());
  return out;
}

std::vector<std::string> Names(std::string_view text) {
  std::vector<std::string> names;
  (void)scan(
      text, [](char) {},
      [&](std::string_view name) -> support::Status {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
        return {};
      });
  return names;
}

}  // namespace modpact::tmpl
