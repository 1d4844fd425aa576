// Helpers of the card operations that other files of this package share
// (the origin rule and signature checks see a card as stored).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/a2a/card.h"
#include "internal/a2a/signature.h"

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
// The text of a member, or empty when it is absent or of another type.
std::string textMember(const Card& object, std::string_view key);

// The origin rule's helpers.
bool sameGitIdentity(std::string_view a, std::string_view b);
bool originIn(std::string_view rawURL, const std::vector<std::string>& origins);
bool sameRepositoryHost(std::string_view rawURL, std::string_view repository);
std::string repositoryHost(std::string_view repository);

// Whether an address is plain HTTP to a host other than loopback (an
// address that does not parse is left to the request to report).
bool clearTextElsewhere(std::string_view address);

// The raw SHA-256 of the bytes.
std::string sha256(std::string_view bytes);

// The signature checks' helpers.

// Both parse as URLs with a scheme and a host, and the schemes and the hosts
// (with their ports, as written) are equal ignoring case.
bool sameOrigin(std::string_view a, std::string_view b);

// A key-set request reads at most this many bytes of the body.
inline constexpr int64_t MaxJWKSBytes = 2 << 20;
// The cache file of the key set of a jku below a root:
// root/.modpact/jwks/ and the lower-case hexadecimal SHA-256 of the jku's
// bytes, ".json".
std::string jwksCacheFile(std::string_view root, std::string_view jku);
// A key set and the age of the cached copy it came from (zero when fetched
// in this call).
struct KeySet {
  Card Set;
  support::Duration Age{0};
};
// readJWKS reads the cache file below opts.Root without following a link
// (".modpact", ".modpact/jwks" or the file itself), and treats one that the
// repository's index tracks as no cache: it is neither read nor replaced.
support::Result<KeySet> readJWKS(std::string_view jku, const VerifyOptions& opts);
support::Result<Card> parseJWKS(std::string_view bytes);
// Writes the fetched bytes to the cache file name ("jwks/<hex>.json") of
// the state folder of root, made when missing, through a temporary file
// ".jwks-*" and a rename; no link on the way is followed, and a link at the
// name is replaced.
support::Status writeCache(std::string_view root, const std::string& name, std::string_view bytes);
// The first signing key of the set with the kid whose "alg", if any, is alg.
support::Result<Card> selectJWK(const Card& set, std::string_view kid, std::string_view alg);
// Checks the signature of the signing input with the key by the algorithm.
support::Status verifyJWS(std::string_view alg, const Card& key, std::string_view signingInput,
                          std::string_view signature);

// The canonical form's helpers.
support::Status appendCanonical(std::string& out, const Card& value);
// Whether a comes before b as sequences of UTF-16 code units (invalid UTF-8
// read as U+FFFD).
bool utf16Less(std::string_view a, std::string_view b);

}  // namespace modpact::a2a::detail
