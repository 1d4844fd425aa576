// The steps behind card, visible to card and its tests only.
#pragma once

#include <string>
#include <string_view>

namespace modpact::cli::detail {

// The repository text without user information: a URL that carries some
// is written back without it; any other text (an scp-like "git@host:path"
// among them) is returned unchanged.
std::string stripURLUserinfo(std::string_view repository);

}  // namespace modpact::cli::detail
