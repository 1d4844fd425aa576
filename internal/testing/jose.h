// Signed Agent Cards for tests, made by the jose package from the npm
// registry (tests/node/jose-sign.mjs), an implementation of JOSE that owes
// nothing to modpact's, so that signature checks are tested against
// someone else's signer.
#pragma once

#include <nlohmann/json.hpp>

namespace modpact::testkit {

// RunJoseSigner hands the request to the signer and gives its reply; a
// signer that cannot run (Node, or the package that scripts/test installs
// with npm ci in tests/node, is missing) fails the test.
//
// Request: {"keys": [{"name": "ec", "alg": "ES256"|"RS256"|"EdDSA", "kid":
// "ec-1"}, ...], "sign": [{"key": "ec", "card": "<card JSON text>",
// "header": {"jku": "...", "typ": "JOSE", ...}}, ...]}.
// Reply: {"jwks": {"keys": [...]}, "jwk": {name: public key}, "thumbprints":
// {name: RFC 7638 thumbprint}, "signatures": [{"protected", "signature"}],
// "payloads": [canonical payload]}, each signature a detached JWS over the
// card's canonical form.
nlohmann::ordered_json RunJoseSigner(const nlohmann::ordered_json& request);

// The card text with a "signatures" member of the given elements added as
// its last member.
std::string WithSignatures(std::string_view card, const nlohmann::ordered_json& signatures);

}  // namespace modpact::testkit
