// Signed Agent Cards: JWS signatures (RFC 7515) with a detached payload over
// the card's canonical form, keys from the JSON Web Key Set that each
// signature's "jku" names, pinned by the consumer or held to the card's own
// origin, and key sets cached below the repository's state folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/a2a/card.h"
#include "internal/gitx/runner.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/http/http.h"

namespace modpact::a2a {

// The most signatures of one card that are tried, and the most distinct
// key sets that they may name, so that a card of thousands of signatures or
// key-set addresses cannot hold a command for hours.
inline constexpr size_t MaxSignatures = 32;
inline constexpr size_t MaxKeySets = 4;

struct VerifyOptions {
  std::string Root;  // repository root of the key-set cache; empty: no cache
  std::shared_ptr<support::http::Client> Client;  // nullptr: CardClient()
  // Asks the index of the repository at Root whether it tracks a cache
  // file; nullptr: an ExecRunner.
  std::shared_ptr<gitx::Runner> Git;
  bool Offline = false;         // cached key sets only, never a request
  std::string CardURL;          // the card's http(s) URL; empty for a file
  std::vector<std::string> JWKS;  // pinned key-set URLs
  std::vector<std::string> Keys;  // pinned key thumbprints
  support::Duration MaxAge{0};    // zero or negative: 24 hours
  // The command's context: a key-set request ends at its deadline or
  // cancellation as well as at its own time-out, and no signature is tried
  // once it has ended.
  support::Context Ctx;

  // Pinned options trust only the listed key sets and keys; unpinned ones
  // only a key set on the card's own origin.
  bool Pinned() const { return !JWKS.empty() || !Keys.empty(); }
};

// The signature that verified a card.
struct VerifyResult {
  std::string KeyID;       // "kid" of the protected header
  std::string Alg;         // "alg" of the protected header
  std::string JKU;         // "jku" of the protected header
  std::string Thumbprint;  // RFC 7638 thumbprint of the key used
  support::Duration Age{0};  // age of the cached key set used; zero when fetched now
  bool Unpinned = false;   // the options were unpinned
};

// VerifySignatures validates the card as stored (no rewriting of the
// earlier layout; those errors come back unchanged), then tries its
// "signatures" in order: the first that verifies gives the result. A card
// without signatures fails with "card is unsigned"; when none verifies,
// "no signature verified: " lists each one's failure, numbered from 1
// ("signature 2: ...") and joined by "; ". A jku that pins naming only key
// sets do not list is refused before any request. At most MaxSignatures
// signatures are tried and at most MaxKeySets distinct key sets obtained
// per card (a key set that failed fails every signature that names it,
// without another request), and none once the options' context has ended:
// the signatures left are named together in one failure. The form over raw
// bytes decodes them first and returns a decoding error unchanged.
support::Result<VerifyResult> VerifySignatures(const DecodedCard& card, const VerifyOptions& opts);
support::Result<VerifyResult> VerifySignatures(std::string_view raw, const VerifyOptions& opts);

// JWKThumbprint is the RFC 7638 thumbprint of an EC, RSA or OKP key:
// unpadded base64url of the SHA-256 of its required members written
// canonically.
support::Result<std::string> JWKThumbprint(const support::json::Value& jwk);

// CanonicalPayload is the card without "signatures", with the empty lists
// that stand for defaults removed ("securityRequirements" of the card and
// of each skill, "extensions" of "capabilities", "examples", "inputModes"
// and "outputModes" of each skill), written by the JSON Canonicalization
// Scheme (RFC 8785). The card itself is not changed.
support::Result<std::string> CanonicalPayload(const Card& card);

}  // namespace modpact::a2a
