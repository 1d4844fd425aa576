// The package's inner steps, visible to its own code and tests only.
#pragma once

#include <string>
#include <string_view>

namespace modpact::forge::detail {

// httpsServer is the origin of a server text: trimmed, one trailing "/"
// removed, and "https://" put in front unless it begins with it ("http://x"
// thus becomes "https://http://x", and "" becomes "https://", which has no
// host).
std::string httpsServer(std::string_view server);

// truncateBytes removes whole characters from the end (a malformed
// trailing byte counts as one) until at most n bytes are left; n below 1
// gives "".
std::string truncateBytes(std::string_view s, long long n);

}  // namespace modpact::forge::detail
