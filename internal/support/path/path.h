// Lexical slash-separated paths as on Unix: Clean("") is ".", Join drops
// empty elements, Rel fails across roots. Abs and EvalSymlinks alone consult
// the file system (the working folder, symbolic links).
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

// Abs makes a path absolute against the working folder and cleans it; an
// absolute path is only cleaned. A working folder that cannot be found
// fails with "getwd: ...".
Result<std::string> Abs(std::string_view p);

// EvalSymlinks gives the path with every symbolic link in it resolved, one
// element at a time ("." dropped, ".." taking back the element resolved
// before it), cleaned; a relative path stays relative to the working
// folder. Every element must exist: the first that does not fails with
// "lstat X: no such file or directory" (X the path up to it), a file where
// a folder must be with "not a directory", more than 255 links with
// "EvalSymlinks: too many links".
Result<std::string> EvalSymlinks(std::string_view p);

}  // namespace modpact::support::path
