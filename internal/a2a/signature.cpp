/*
 * Checks the signatures of a stored card. VerifySignatures validates the card, writes its
 * canonical payload once as unpadded base64url, and hands each signature object in turn to
 * verifySignature, stopping at the first that verifies. verifySignature decodes the protected
 * header and applies the origin and pin rules before asking keySetFor for the key set its jku
 * names. It then picks the key by kid, checks its thumbprint against the pins, and verifies the
 * JWS. A single KeySets map lives for one VerifySignatures call, so signatures of the same card
 * share fetched key sets and failures.
 */
#include "internal/a2a/signature.h"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/detail.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::a2a {

using support::Error;
using support::Errorf;
using support::Fail;
namespace text = support::text;

namespace {

using detail::member;
using detail::textMember;

// Both pin checks return this one text, so a jku refused before any request reads the same as a
// key refused after its key set was fetched.
constexpr std::string_view kNotPinned = "signature key is not pinned by trust.jwks or trust.keys";

bool listed(const std::vector<std::string>& list, const std::string& value) {
  for (const auto& entry : list) {
    if (entry == value) return true;
  }
  return false;
}

// The key sets that the signatures of one card obtained, by jku: each is
// obtained once, a failure included, and at most MaxKeySets of them.
using KeySets = std::map<std::string, support::Result<detail::KeySet>>;

// A failed read is stored too, so a later signature naming the same jku gets that error without a
// new request. The cap counts distinct jku values, failed ones included: with MaxKeySets at 4, a
// fifth new jku is refused unread, while a repeat of the first is still answered from the map.
support::Result<const detail::KeySet*> keySetFor(const std::string& jku, const VerifyOptions& opts, KeySets& sets) {
  auto it = sets.find(jku);
  if (it == sets.end()) {
    if (sets.size() >= MaxKeySets) {
      return Fail(Errorf("key set not requested: a card's signatures may name at most {} key sets", MaxKeySets));
    }
    it = sets.emplace(jku, detail::readJWKS(jku, opts)).first;
  }
  if (!it->second) return Fail(it->second.error());
  return &*it->second;
}

// Checks run from cheapest to costliest: the fields and header first, then the origin and pin
// rules, then the fetch and key selection, and the signature bytes last.
support::Result<VerifyResult> verifySignature(const Card& sig, const std::string& payload, const VerifyOptions& opts,
                                              KeySets& sets) {
  const std::string protectedText = textMember(sig, "protected");
  const std::string signatureText = textMember(sig, "signature");
  if (protectedText.empty() || signatureText.empty()) return Fail("protected and signature are required");

  auto headerBytes = text::DecodeBase64Text(protectedText, text::Base64::RawURL);
  if (!headerBytes) return Fail(Error::Wrap("protected header", headerBytes.error()));
  auto header = support::json::Parse(*headerBytes);
  if (!header) return Fail(Error::Wrap("protected header", header.error()));
  if (!header->is_object()) {
    return Fail(Errorf("protected header: header is a JSON {}, not an object", header->type_name()));
  }
  const std::string alg = textMember(*header, "alg");
  const std::string kid = textMember(*header, "kid");
  const std::string jku = textMember(*header, "jku");
  if (alg.empty() || kid.empty() || jku.empty()) return Fail("protected header requires alg, kid, and jku");
  // typ may be absent, and a typ that is not text is ignored. The comparison ignores ASCII case,
  // so "jose" passes.
  if (const Card* typ = member(*header, "typ"); typ != nullptr && typ->is_string() &&
                                                !text::EqualFoldASCII(typ->get_ref<const std::string&>(), "JOSE")) {
    return Fail("protected typ must be JOSE");
  }

  // Without pins only the card's own origin may name the key set, and that
  // is settled before anything is fetched.
  if (!opts.Pinned() && !detail::sameOrigin(jku, opts.CardURL)) {
    return Fail("unpinned jku must have the same origin as the card URL");
  }
  // Pins of key sets alone trust no other key set, so a jku outside them
  // cannot verify and is not requested: a card cannot send the consumer to
  // an address of its choosing.
  if (opts.Keys.empty() && !opts.JWKS.empty() && !listed(opts.JWKS, jku)) return Fail(std::string(kNotPinned));
  auto keySet = keySetFor(jku, opts, sets);
  if (!keySet) return Fail(keySet.error());
  auto key = detail::selectJWK((*keySet)->Set, kid, alg);
  if (!key) return Fail(key.error());
  auto thumbprint = JWKThumbprint(*key);
  if (!thumbprint) return Fail(thumbprint.error());
  // Once pins exist, the key passes if its jku is a listed key set or its thumbprint is a listed
  // key. Without pins this check is skipped, and the origin rule above is the only limit.
  if (opts.Pinned() && !listed(opts.JWKS, jku) && !listed(opts.Keys, *thumbprint)) {
    return Fail(std::string(kNotPinned));
  }

  auto signature = text::DecodeBase64Text(signatureText, text::Base64::RawURL);
  if (!signature) return Fail(Error::Wrap("signature encoding", signature.error()));
  // The signing input uses the protected text exactly as received, not re-encoded, then a dot and
  // the canonical payload, since the payload is detached.
  if (auto st = detail::verifyJWS(alg, *key, protectedText + "." + payload, *signature); !st) return Fail(st.error());
  return VerifyResult{kid, alg, jku, *thumbprint, (*keySet)->Age, !opts.Pinned()};
}

}  // namespace

support::Result<VerifyResult> VerifySignatures(std::string_view raw, const VerifyOptions& opts) {
  auto card = Decode(raw);
  if (!card) return Fail(card.error());
  return VerifySignatures(*card, opts);
}

support::Result<VerifyResult> VerifySignatures(const DecodedCard& decoded, const VerifyOptions& opts) {
  const Card& card = decoded.Stored;
  if (auto st = Validate(card); !st) return Fail(st.error());

  const Card* signatures = member(card, "signatures");
  // A "signatures" that is missing, not an array, or an empty array all count as unsigned.
  if (signatures == nullptr || !signatures->is_array() || signatures->empty()) return Fail("card is unsigned");
  auto canonical = CanonicalPayload(card);
  if (!canonical) return Fail(Error::Wrap("canonicalize card", canonical.error()));
  const std::string payload = text::EncodeBase64(*canonical, text::Base64::RawURL);

  std::vector<std::string> failures;
  KeySets sets;
  const size_t count = signatures->size();
  for (size_t i = 0; i < count; ++i) {
    // The signatures left are not tried past the cap or the deadline.
    if (i == MaxSignatures || opts.Ctx.Done()) {
      const std::string why =
          i == MaxSignatures ? fmt::format("at most {} signatures are tried", MaxSignatures) : opts.Ctx.Err().Text();
      failures.push_back(i + 1 == count ? fmt::format("signature {} not tried: {}", i + 1, why)
                                        : fmt::format("signatures {} to {} not tried: {}", i + 1, count, why));
      break;
    }
    const Card& sig = (*signatures)[i];
    if (!sig.is_object()) {
      failures.push_back(fmt::format("signature {} is not an object", i + 1));
      continue;
    }
    auto verified = verifySignature(sig, payload, opts, sets);
    // Returning at once means later signatures are never looked at and never fetch a key set.
    if (verified) return verified;
    failures.push_back(fmt::format("signature {}: {}", i + 1, verified.error()));
  }
  return Fail(Errorf("no signature verified: {}", fmt::join(failures, "; ")));
}

support::Result<std::string> JWKThumbprint(const Card& jwk) {
  const std::string type = textMember(jwk, "kty");  // empty when it is no text
  std::vector<const char*> names;
  // Each member list is in the lexicographic order that RFC 7638 requires. Other members such as
  // kid or alg never enter the thumbprint.
  if (type == "EC") {
    names = {"crv", "kty", "x", "y"};
  } else if (type == "RSA") {
    names = {"e", "kty", "n"};
  } else if (type == "OKP") {
    names = {"crv", "kty", "x"};
  } else {
    return Fail(Errorf("unsupported JWK kty {}", text::Quote(type)));
  }
  Card required = Card::object();
  for (const char* name : names) {
    const std::string value = textMember(jwk, name);
    // Every required member must be non-empty text. A number or a missing member fails here.
    if (value.empty()) return Fail(Errorf("JWK field {} is required for thumbprint", name));
    required[name] = value;
  }
  std::string canonical;
  if (auto st = detail::appendCanonical(canonical, required); !st) return Fail(st.error());
  return text::EncodeBase64(detail::sha256(canonical), text::Base64::RawURL);
}

namespace detail {

// Only the scheme and the parsed Host are compared, ignoring ASCII case, and paths play no part. A
// URL with no scheme or host, such as an empty or relative one, is never the same origin.
bool sameOrigin(std::string_view a, std::string_view b) {
  auto ua = support::url::Parse(a);
  auto ub = support::url::Parse(b);
  if (!ua || !ub) return false;
  if (ua->Scheme.empty() || ub->Scheme.empty() || ua->Host.empty() || ub->Host.empty()) return false;
  return text::EqualFoldASCII(ua->Scheme, ub->Scheme) && text::EqualFoldASCII(ua->Host, ub->Host);
}

// Returns the first object in "keys" whose kid equals kid exactly and whose alg and use do not
// forbid it. A key with "use":"enc" is skipped, while a key with no alg is accepted here for any
// alg and left for verifyJWS to check its kind.
support::Result<Card> selectJWK(const Card& set, std::string_view kid, std::string_view alg) {
  // Absent, not a text, or empty: the member puts no condition on the key.
  auto allows = [](const Card& key, std::string_view name, std::string_view want) {
    const Card* v = member(key, name);
    if (v == nullptr || !v->is_string()) return true;
    const auto& s = v->get_ref<const std::string&>();
    return s.empty() || s == want;
  };
  if (const Card* keys = member(set, "keys"); keys != nullptr && keys->is_array()) {
    for (const Card& key : *keys) {
      if (!key.is_object()) continue;
      const Card* id = member(key, "kid");
      if (id == nullptr || !id->is_string() || *id != kid) continue;
      if (allows(key, "alg", alg) && allows(key, "use", "sig")) return key;
    }
  }
  return Fail(Errorf("JWKS has no signing key {} for {}", text::Quote(kid), alg));
}

}  // namespace detail

}  // namespace modpact::a2a
