// Where a dependency's card and its interfaces may live.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/a2a/card.h"
#include "internal/support/error.h"

namespace modpact::a2a {

// CheckOrigins judges a card as stored (such as a snapshot). A card read from
// the dependency's repository itself (a location that is no http(s) URL)
// whose module extension names the repository the dependency is taken from
// (gitURL, compared by Git identity) passes as it is. Otherwise the card
// location and every interface URL that is absolute must lie on an origin
// that origins lists ("trust: origin mismatch: %s is not in
// trust.origins"), or, with no origins, on the host of moduleRepository
// ("trust: origin mismatch: %s does not match module.repository"). The
// first mismatch is returned (the form over raw bytes decodes them first and
// returns a decoding error unchanged); nothing is read from the network or
// the disk.
support::Status CheckOrigins(const DecodedCard& card, std::string_view location, std::string_view moduleRepository,
                             std::string_view gitURL, const std::vector<std::string>& origins);
support::Status CheckOrigins(std::string_view raw, std::string_view location, std::string_view moduleRepository,
                             std::string_view gitURL, const std::vector<std::string>& origins);

}  // namespace modpact::a2a
