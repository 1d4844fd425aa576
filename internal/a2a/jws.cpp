// The three JWS algorithms that card signatures may use, over OpenSSL:
// ES256 (ECDSA on P-256 with SHA-256), RS256 (RSASSA-PKCS1-v1_5 with
// SHA-256) and EdDSA (Ed25519 over the signing input itself).
#include <memory>
#include <string>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "internal/a2a/detail.h"
#include "internal/support/text/text.h"

namespace modpact::a2a::detail {

using support::Error;
using support::Errorf;
using support::Fail;
using support::Status;
namespace text = support::text;

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MDCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using ECSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

constexpr size_t kP256Size = 32;
constexpr size_t kEd25519Size = 32;
constexpr int kMinRSABits = 1024;

// The bytes of a base64url member of the key.
support::Result<std::string> decodeBase64Field(const Card& key, std::string_view name) {
  const std::string value = textMember(key, name);
  if (value.empty()) return Fail(Errorf("JWK field {} is required", name));
  auto bytes = text::DecodeBase64Text(value, text::Base64::RawURL);
  if (!bytes) return Fail(Error::Wrap(fmt::format("JWK field {}", name), bytes.error()));
  return bytes;
}

// An unsigned big-endian integer member, without its leading zero bytes.
support::Result<std::string> decodeBigInt(const Card& key, std::string_view name) {
  auto bytes = decodeBase64Field(key, name);
  if (!bytes) return bytes;
  const size_t first = bytes->find_first_not_of('\0');
  bytes->erase(0, first == std::string::npos ? bytes->size() : first);
  return bytes;
}

BigNum bigNum(std::string_view bytes) {
  return BigNum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                          nullptr));
}

// A public key from parameters, or nullptr when OpenSSL refuses them.
PKey fromParams(const char* type, OSSL_PARAM* params) {
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    return nullptr;
  }
  return PKey(key);
}

support::Result<PKey> ecPublicKey(const Card& key) {
  if (textMember(key, "kty") != "EC" || textMember(key, "crv") != "P-256") {
    return Fail("ES256 requires an EC P-256 key");
  }
  auto x = decodeBigInt(key, "x");
  if (!x) return Fail(x.error());
  auto y = decodeBigInt(key, "y");
  if (!y) return Fail(y.error());
  if (x->size() > kP256Size || y->size() > kP256Size) return Fail("EC key is not on P-256");
  // The uncompressed point: 0x04, then x and y of 32 bytes each.
  std::string point(1 + 2 * kP256Size, '\0');
  point[0] = 0x04;
  point.replace(1 + kP256Size - x->size(), x->size(), *x);
  point.replace(1 + 2 * kP256Size - y->size(), y->size(), *y);

  char group[] = "P-256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  PKey pkey = fromParams("EC", params);
  if (pkey) {
    PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) pkey.reset();
  }
  if (!pkey) return Fail("EC key is not on P-256");
  return pkey;
}

support::Result<PKey> rsaPublicKey(const Card& key) {
  if (textMember(key, "kty") != "RSA") return Fail("RS256 requires an RSA key");
  auto n = decodeBigInt(key, "n");
  if (!n) return Fail(n.error());
  auto e = decodeBigInt(key, "e");
  if (!e) return Fail(e.error());
  BigNum bn = bigNum(*n);
  BigNum be = bigNum(*e);
  if (!bn || !be || BN_is_zero(be.get()) || BN_num_bits(be.get()) > 63) return Fail("invalid RSA exponent");
  // A modulus this short can be factored, and then anyone can sign with it.
  if (BN_num_bits(bn.get()) < kMinRSABits) {
    return Fail(Errorf("RS256 requires an RSA key of at least {} bits", kMinRSABits));
  }
  ParamBuild build(OSSL_PARAM_BLD_new());
  if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) != 1) {
    return Fail("RS256 signature is invalid");
  }
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  PKey pkey = params ? fromParams("RSA", params.get()) : nullptr;
  if (!pkey) return Fail("RS256 signature is invalid");
  return pkey;
}

support::Result<PKey> edPublicKey(const Card& key) {
  if (textMember(key, "kty") != "OKP" || textMember(key, "crv") != "Ed25519") {
    return Fail("EdDSA requires an OKP Ed25519 key");
  }
  auto x = decodeBase64Field(key, "x");
  if (!x) return Fail(x.error());
  if (x->size() != kEd25519Size) return Fail("invalid Ed25519 key size");
  PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(x->data()),
                                        x->size()));
  if (!pkey) return Fail("EdDSA signature is invalid");
  return pkey;
}

// The signature of r and s, 32 bytes each, in the DER form that OpenSSL
// verifies; empty when it is not 64 bytes.
std::string ecdsaDER(std::string_view raw) {
  if (raw.size() != 2 * kP256Size) return {};
  ECSig sig(ECDSA_SIG_new());
  BigNum r = bigNum(raw.substr(0, kP256Size));
  BigNum s = bigNum(raw.substr(kP256Size));
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return {};
  r.release();  // owned by sig now
  s.release();
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// Whether the signature verifies; md is nullptr for Ed25519, which signs
// the message itself.
bool digestVerify(EVP_PKEY* key, const EVP_MD* md, std::string_view message, std::string_view signature) {
  MDCtx ctx(EVP_MD_CTX_new());
  const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                   signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
  return ok;
}

Status verify(std::string_view alg, const Card& key, std::string_view input, std::string_view signature) {
  if (alg == "ES256") {
    auto pkey = ecPublicKey(key);
    if (!pkey) return Fail(pkey.error());
    const std::string der = ecdsaDER(signature);
    if (der.empty() || !digestVerify(pkey->get(), EVP_sha256(), input, der)) return Fail("ES256 signature is invalid");
    return {};
  }
  if (alg == "RS256") {
    auto pkey = rsaPublicKey(key);
    if (!pkey) return Fail(pkey.error());
    if (!digestVerify(pkey->get(), EVP_sha256(), input, signature)) return Fail("RS256 signature is invalid");
    return {};
  }
  if (alg == "EdDSA") {
    auto pkey = edPublicKey(key);
    if (!pkey) return Fail(pkey.error());
    if (!digestVerify(pkey->get(), nullptr, input, signature)) return Fail("EdDSA signature is invalid");
    return {};
  }
  return Fail(Errorf("unsupported JWS algorithm {}", text::Quote(alg)));
}

}  // namespace

Status verifyJWS(std::string_view alg, const Card& key, std::string_view signingInput, std::string_view signature) {
  Status st = verify(alg, key, signingInput, signature);
  // What OpenSSL queued about a refused key or signature is not left for
  // the next caller of the library to find.
  ERR_clear_error();
  return st;
}

}  // namespace modpact::a2a::detail
