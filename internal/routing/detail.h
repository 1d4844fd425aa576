// The scope matching of routing, open to its tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace modpact::routing::detail {

struct ScopeScore {
  int score = 0;         // the longest literal part of a matching pattern
  bool matched = false;  // at least one pattern covers the path
};

// scopeScore: no patterns count as "**"; an empty path matches with score
// 0 without consulting them; otherwise the best matching pattern's length
// in bytes without its "*" and "?".
ScopeScore scopeScore(const std::vector<std::string>& scope, std::string_view path);

// glob: whether the pattern covers the whole path. "**" is any run of
// characters, "/" included; "*" any run without "/"; "?" one character
// other than "/"; everything else matches itself. One leading "./" of a
// path longer than one character is dropped; the pattern is taken as is.
bool glob(std::string_view pattern, std::string_view path);

}  // namespace modpact::routing::detail
