// Helpers of the card operations that other files of this package share
// (the origin rule and signature checks see a card as stored).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/a2a/card.h"

namespace modpact::a2a::detail {

// decodeCard reads one JSON object with its number literals, without
// rewriting or checking it. The literal null reads as an empty card; any
// other value than an object, and anything but white space after the first
// value ("card contains trailing JSON"), fail.
support::Result<Card> decodeCard(std::string_view raw);

// normalizeLegacy turns a card of the earlier layout (url,
// preferredTransport, protocolVersion, additionalInterfaces) into one with
// supportedInterfaces; a card that has supportedInterfaces, or no url, is
// left as it is.
void normalizeLegacy(Card& card);

// The member of an object, or null when the value is no object or has no
// such member.
const Card* member(const Card& object, std::string_view key);

// The origin rule's helpers.
bool sameGitIdentity(std::string_view a, std::string_view b);
bool originIn(std::string_view rawURL, const std::vector<std::string>& origins);
bool sameRepositoryHost(std::string_view rawURL, std::string_view repository);
std::string repositoryHost(std::string_view repository);

}  // namespace modpact::a2a::detail
