// Lexical slash-separated paths as on Unix: Clean("") is ".", Join drops
// empty elements, Rel fails across roots.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/support/error.h"

namespace modpact::support::path {

std::string Clean(std::string_view p);
std::string Join(const std::vector<std::string_view>& elems);
// Only for texts, so that a vector of elements always reaches the overload above.
template <typename... Ts>
  requires(std::is_convertible_v<Ts, std::string_view> && ...)
std::string Join(Ts&&... elems) {
  return Join(std::vector<std::string_view>{std::string_view(elems)...});
}
// Rel gives a path that, joined to base, is lexically target; errors read
// "Rel: can't make T relative to B".
Result<std::string> Rel(std::string_view base, std::string_view target);
std::string Base(std::string_view p);
std::string Dir(std::string_view p);
bool IsAbs(std::string_view p);

}  // namespace modpact::support::path
