// Card signatures made by the jose package (tests/node/jose-sign.mjs), an
// implementation of JOSE of its own, checked with key sets served over
// loopback HTTPS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "internal/a2a/detail.h"
#include "internal/a2a/testing.h"
#include "internal/a2a/signature.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/testing/git.h"
#include "internal/testing/http.h"
#include "internal/testing/jose.h"
#include "internal/testing/testing.h"
#include "internal/support/text/text.h"

namespace modpact::a2a {
namespace {

using namespace std::chrono_literals;
using support::json::Value;

// A card with what the canonical form must get right: numbers held as
// literals, names beyond ASCII, escapes, and empty lists that stand for
// defaults.
constexpr std::string_view kCard = R"({
  "name": "bot", "description": "Gr\u00fc\u00dfe <&> \"quoted\"\ttab", "version": "1.0",
  "supportedInterfaces": [{"url": "https://agents.example.com/a2a", "protocolBinding": "JSONRPC", "protocolVersion": "1.0"}],
  "capabilities": {"extensions": [], "streaming": true},
  "defaultInputModes": ["text/plain"], "defaultOutputModes": ["text/plain"],
  "securityRequirements": [],
  "skills": [{"id": "s", "name": "n", "description": "d", "tags": [], "examples": []}],
  "x-rating": 1.50, "x-big": 1e21, "x-zero": -0, "\ud83d\ude00": 1, "\uff61": 2
})";

// The same card as another writer might store it: other white space and
// member order, other number literals, the default lists left out.
constexpr std::string_view kSameCard = R"({"\uff61":2,"\ud83d\ude00":1,"x-zero":0,"x-big":1E+21,"x-rating":1.5,
"skills":[{"tags":[],"description":"d","name":"n","id":"s"}],"defaultOutputModes":["text/plain"],
"defaultInputModes":["text/plain"],"capabilities":{"streaming":true},
"supportedInterfaces":[{"protocolVersion":"1.0","protocolBinding":"JSONRPC","url":"https://agents.example.com/a2a"}],
"version":"1.0","description":"Grüße <&> \"quoted\"\ttab","name":"bot"})";

std::string withSignatures(std::string_view card, const std::vector<Value>& signatures) {
  return testkit::WithSignatures(card, Value(signatures));
}

// A signature object whose protected header is the given JSON text; its
// signature bytes sign nothing.
Value craftedSignature(const std::string& header) {
  return Value::object({{"protected", support::text::EncodeBase64(header, support::text::Base64::RawURL)},
                        {"signature", "AAAA"}});
}

// Key sets by path, each with the status it is answered with, and how often
// each path was asked for.
class KeySetServer {
 public:
  explicit KeySetServer(testkit::HttpServer& server) : server_(server) {
    server_.Server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& w) {
      std::lock_guard lock(mu_);
      ++count_[req.path];
      auto it = replies_.find(req.path);
      if (it == replies_.end()) {
        w.status = 404;
        return;
      }
      w.status = it->second.first;
      if (it->second.first == 302) {
        w.set_redirect(it->second.second);
        return;
      }
      w.set_content(it->second.second, "application/json");
    });
  }
  void Serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    replies_[path] = {status, std::move(body)};
  }
  int Count(const std::string& path) {
    std::lock_guard lock(mu_);
    return count_[path];
  }
  void Reset() {
    std::lock_guard lock(mu_);
    replies_.clear();
    count_.clear();
  }

 private:
  testkit::HttpServer& server_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> replies_;
  std::map<std::string, int> count_;
};

// Keys and signatures are made once for the suite, by the independent
// signer, against the addresses of the suite's servers.
class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new testkit::TestCA();
    tls_ = new testkit::HttpServer(*ca_);
    plain_ = new testkit::HttpServer();
    tlsKeys_ = new KeySetServer(*tls_);
    plainKeys_ = new KeySetServer(*plain_);
    tls_->Start();
    plain_->Start();

    const std::string card(kCard);
    auto sign = [&](const char* key, const std::string& jku, const char* typ) {
      return Value::object({{"key", key}, {"card", card}, {"header", Value::object({{"jku", jku}, {"typ", typ}})}});
    };
    const Value request = Value::object({
        {"keys", Value::array({
                     Value::object({{"name", "ec"}, {"alg", "ES256"}, {"kid", "ec-1"}}),
                     Value::object({{"name", "ec2"}, {"alg", "ES256"}, {"kid", "ec-2"}}),
                     Value::object({{"name", "rsa"}, {"alg", "RS256"}, {"kid", "rsa-1"}}),
                     Value::object({{"name", "ed"}, {"alg", "EdDSA"}, {"kid", "ed-1"}}),
                 })},
        {"sign", Value::array({
                     sign("ec", JKU(), "JOSE"),                    // 0
                     sign("rsa", JKU(), "JOSE"),                   // 1
                     sign("ed", JKU(), "jose"),                    // 2
                     sign("ec", tls_->URL("/other.json"), "JOSE"),  // 3
                     sign("ec", plain_->URL("/jwks.json"), "JOSE"),  // 4
                     sign("ec", JKU(), "JWT"),                     // 5
                 })},
    });
    signed_ = new Value(testkit::RunJoseSigner(request));
  }
  static void TearDownTestSuite() {
    delete signed_;
    delete tlsKeys_;
    delete plainKeys_;
    delete tls_;
    delete plain_;
    delete ca_;
  }

  void SetUp() override {
    tlsKeys_->Reset();
    plainKeys_->Reset();
    ServeKeys(Keys());
    tlsKeys_->Serve("/other.json", support::json::Marshal(Keys()));
    plainKeys_->Serve("/jwks.json", support::json::Marshal(Keys()));
  }

  static std::string JKU() { return tls_->URL("/jwks.json"); }
  static const Value& Signature(size_t i) { return (*signed_)["signatures"][i]; }
  static std::string Thumbprint(const char* key) { return (*signed_)["thumbprints"][key]; }
  static Value Jwk(const char* key) { return (*signed_)["jwk"][key]; }
  // The key set the signer published.
  static Value Keys() { return (*signed_)["jwks"]; }
  static void ServeKeys(const Value& keys) { tlsKeys_->Serve("/jwks.json", support::json::Marshal(keys)); }
  static int Fetches() { return tlsKeys_->Count("/jwks.json"); }

  // Unpinned options for a card on the key sets' own origin.
  static VerifyOptions Unpinned() {
    VerifyOptions o;
    o.CardURL = tls_->URL("/card.json");
    return o;
  }
  VerifyOptions Cached() const {
    VerifyOptions o = Unpinned();
    o.Root = root_.path();
    return o;
  }
  std::string CacheFile() const { return detail::jwksCacheFile(root_.path(), JKU()); }
  // Backdates the cache file's modification.
  void Age(std::chrono::seconds by) const {
    const auto when = std::chrono::system_clock::now() - by;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, CacheFile().c_str(), times, 0), 0);
  }

  // The failure of a card whose only signature is sig.
  static std::string FailureOf(const Value& sig, const VerifyOptions& opts) {
    auto got = VerifySignatures(withSignatures(kCard, {sig}), opts);
    return got ? "verified" : got.error().Text();
  }

  static testkit::TestCA* ca_;
  static testkit::HttpServer* tls_;
  static testkit::HttpServer* plain_;
  static KeySetServer* tlsKeys_;
  static KeySetServer* plainKeys_;
  static Value* signed_;
  testkit::EnvGuard roots_{"SSL_CERT_FILE", ca_->RootFile()};
  testkit::TempDir root_{"modpact-jwks-"};
};

testkit::TestCA* SignatureTest::ca_ = nullptr;
testkit::HttpServer* SignatureTest::tls_ = nullptr;
testkit::HttpServer* SignatureTest::plain_ = nullptr;
KeySetServer* SignatureTest::tlsKeys_ = nullptr;
KeySetServer* SignatureTest::plainKeys_ = nullptr;
Value* SignatureTest::signed_ = nullptr;

TEST_F(SignatureTest, VerifiesWhatAnotherImplementationSigned) {
  struct Case {
    size_t signature;
    const char* key;
    const char* kid;
    const char* alg;
  };
  for (const Case& c : {Case{0, "ec", "ec-1", "ES256"}, Case{1, "rsa", "rsa-1", "RS256"}, Case{2, "ed", "ed-1", "EdDSA"}}) {
    auto got = VerifySignatures(withSignatures(kCard, {Signature(c.signature)}), Unpinned());
    ASSERT_TRUE(got) << c.alg << ": " << got.error().Text();
    EXPECT_EQ(got->KeyID, c.kid);
    EXPECT_EQ(got->Alg, c.alg);
    EXPECT_EQ(got->JKU, JKU());
    EXPECT_EQ(got->Thumbprint, Thumbprint(c.key));
    EXPECT_EQ(got->Age, support::Duration::zero());
    EXPECT_TRUE(got->Unpinned);
  }
  for (const char* key : {"ec", "ec2", "rsa", "ed"}) EXPECT_EQ(JWKThumbprint(Jwk(key)).value(), Thumbprint(key)) << key;
}

// The signature covers the canonical form, not the bytes: the same card
// written otherwise verifies, a changed one does not.
TEST_F(SignatureTest, CoversTheCanonicalFormOfTheCard) {
  EXPECT_EQ(CanonicalPayload(support::json::Parse(kSameCard, {.numberLiterals = true}).value()).value(),
            (*signed_)["payloads"][0].get<std::string>());
  EXPECT_TRUE(VerifySignatures(withSignatures(kSameCard, {Signature(0)}), Unpinned()));

  std::string changed(kSameCard);
  changed.replace(changed.find("\"x-rating\":1.5"), 14, "\"x-rating\":1.6");
  EXPECT_EQ(VerifySignatures(withSignatures(changed, {Signature(0)}), Unpinned()).error().Text(),
            "no signature verified: signature 1: ES256 signature is invalid");
  std::string extended(kSameCard);
  extended.replace(extended.find("\"skills\":[{"), 11, "\"skills\":[{\"examples\":[\"hi\"],");
  EXPECT_EQ(VerifySignatures(withSignatures(extended, {Signature(1)}), Unpinned()).error().Text(),
            "no signature verified: signature 1: RS256 signature is invalid");
}

TEST_F(SignatureTest, CardsWithoutSignaturesOrInvalidCards) {
  const std::string card(kCard);
  const std::string body = card.substr(0, card.rfind('}'));
  for (const std::string& unsigned_ : {card, body + ",\"signatures\":[]}", body + ",\"signatures\":{}}"}) {
    EXPECT_EQ(VerifySignatures(unsigned_, Unpinned()).error().Text(), "card is unsigned");
  }
  // A card of the earlier layout is checked as stored, not rewritten.
  const std::string legacy =
      R"({"name":"bot","description":"d","version":"1","url":"https://agents.example.com/a2a","capabilities":{},)"
      R"("defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[],"signatures":[]})";
  EXPECT_EQ(VerifySignatures(legacy, Unpinned()).error().Text(),
            "supportedInterfaces: at least one interface is required");
  EXPECT_EQ(VerifySignatures("[1]", Unpinned()).error().Text(), "card is a JSON array, not an object");
  EXPECT_EQ(Fetches(), 0);
}

// Signature objects and protected headers that fail before any key is
// fetched, each as the only signature of the card.
TEST_F(SignatureTest, RefusesMalformedSignaturesBeforeFetching) {
  VerifyOptions pinned;
  pinned.JWKS = {"ftp://127.0.0.1/keys", "http://example.com/keys"};
  VerifyOptions fromFile = Unpinned();
  fromFile.CardURL = "";
  VerifyOptions otherOrigin = Unpinned();
  otherOrigin.CardURL = plain_->URL("/card.json");
  const std::string header = R"({"alg":"ES256","kid":"ec-1","jku":")" + JKU() + "\"";
  struct Case {
    std::string name;
    Value signature;
    VerifyOptions opts;
    std::string want;
  };
  const Case cases[] = {
      {"empty protected", Value::object({{"protected", ""}, {"signature", "AAAA"}}), Unpinned(),
       "protected and signature are required"},
      {"signature not a text", Value::object({{"protected", "e30"}, {"signature", 5}}), Unpinned(),
       "protected and signature are required"},
      {"protected not base64url", Value::object({{"protected", "e3=="}, {"signature", "AAAA"}}), Unpinned(),
       "protected header: illegal base64 data at input byte 2"},
      {"protected not JSON", craftedSignature("{alg"), Unpinned(), ""},
      {"protected not an object", craftedSignature("[]"), Unpinned(),
       "protected header: header is a JSON array, not an object"},
      {"no kid", craftedSignature(R"({"alg":"ES256","jku":")" + JKU() + "\"}"), Unpinned(),
       "protected header requires alg, kid, and jku"},
      {"empty alg", craftedSignature(R"({"alg":"","kid":"k","jku":"x"})"), Unpinned(),
       "protected header requires alg, kid, and jku"},
      {"typ other than JOSE", Signature(5), Unpinned(), "protected typ must be JOSE"},
      {"jku not http", craftedSignature(R"({"alg":"ES256","kid":"ec-1","jku":"ftp://127.0.0.1/keys"})"), pinned,
       "jku must be an HTTP(S) URL"},
      {"jku in the clear", craftedSignature(R"({"alg":"ES256","kid":"ec-1","jku":"http://example.com/keys"})"),
       pinned, "jku must use HTTPS except on loopback"},
      {"unpinned card from a file", Signature(0), fromFile, "unpinned jku must have the same origin as the card URL"},
      {"unpinned card elsewhere", Signature(0), otherOrigin,
       "unpinned jku must have the same origin as the card URL"},
      {"unpinned card elsewhere, typ not a text", craftedSignature(header + R"(,"typ":5})"), otherOrigin,
       "unpinned jku must have the same origin as the card URL"},
  };
  for (const auto& c : cases) {
    const std::string got = FailureOf(c.signature, c.opts);
    if (c.want.empty()) {
      EXPECT_TRUE(got.starts_with("no signature verified: signature 1: protected header: ")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, "no signature verified: signature 1: " + c.want) << c.name;
    }
  }
  EXPECT_EQ(Fetches(), 0);
}

// Key sets whose key for the signature is missing, of the wrong kind or
// size, or not the key that signed.
TEST_F(SignatureTest, RefusesKeysThatDoNotFitTheSignature) {
  auto keysWith = [](const char* key, const std::function<void(Value&)>& change) {
    Value jwk = Jwk(key);
    change(jwk);
    return Value::object({{"keys", Value::array({jwk})}});
  };
  struct Case {
    std::string name;
    Value keys;
    size_t signature;
    std::string want;
  };
  const Case cases[] = {
      {"key for encryption", keysWith("ec", [](Value& k) { k["use"] = "enc"; }), 0,
       R"(JWKS has no signing key "ec-1" for ES256)"},
      {"key of another algorithm", keysWith("ec", [](Value& k) { k["alg"] = "RS256"; }), 0,
       R"(JWKS has no signing key "ec-1" for ES256)"},
      {"RSA key for ES256", keysWith("rsa", [](Value& k) { k["kid"] = "ec-1"; k.erase("alg"); }), 0,
       "ES256 requires an EC P-256 key"},
      {"EC key on another curve", keysWith("ec", [](Value& k) { k["crv"] = "P-384"; }), 0,
       "ES256 requires an EC P-256 key"},
      {"EC point off the curve", keysWith("ec", [](Value& k) { k["y"] = k["x"]; }), 0, "EC key is not on P-256"},
      {"EC coordinate too long", keysWith("ec", [](Value& k) { k["x"] = "AQAB" + k["x"].get<std::string>(); }), 0,
       "EC key is not on P-256"},
      {"EC coordinate not base64url", keysWith("ec", [](Value& k) { k["x"] = "+/+/"; }), 0,
       "JWK field x: illegal base64 data at input byte 0"},
      {"another EC key", keysWith("ec2", [](Value& k) { k["kid"] = "ec-1"; }), 0, "ES256 signature is invalid"},
      {"EC key for RS256", keysWith("ec", [](Value& k) { k["kid"] = "rsa-1"; k.erase("alg"); }), 1,
       "RS256 requires an RSA key"},
      {"RSA exponent zero", keysWith("rsa", [](Value& k) { k["e"] = "AA"; }), 1, "invalid RSA exponent"},
      {"RSA exponent of 72 bits", keysWith("rsa", [](Value& k) { k["e"] = "AQAAAAAAAAAA"; }), 1,
       "invalid RSA exponent"},
      {"RSA exponent changed", keysWith("rsa", [](Value& k) { k["e"] = "Aw"; }), 1, "RS256 signature is invalid"},
      {"EC key for EdDSA", keysWith("ec", [](Value& k) { k["kid"] = "ed-1"; k.erase("alg"); }), 2,
       "EdDSA requires an OKP Ed25519 key"},
      {"Ed25519 key too short", keysWith("ed", [](Value& k) { k["x"] = k["x"].get<std::string>().substr(0, 40); }),
       2, "invalid Ed25519 key size"},
      {"Ed25519 key without x", keysWith("ed", [](Value& k) { k.erase("x"); }), 2,
       "JWK field x is required for thumbprint"},
      {"symmetric key", keysWith("ed", [](Value& k) { k["kty"] = "oct"; }), 2, R"(unsupported JWK kty "oct")"},
      {"not JSON", Value("{"), 0, ""},
      {"keys not a list", Value::object({{"keys", Value::object()}}), 0, "invalid JWKS: keys must be an array"},
      {"not an object", Value::array(), 0, "invalid JWKS: key set is a JSON array, not an object"},
  };
  for (const auto& c : cases) {
    ServeKeys(c.keys);
    if (c.keys.is_string()) tlsKeys_->Serve("/jwks.json", c.keys.get<std::string>());
    const std::string got = FailureOf(Signature(c.signature), Unpinned());
    if (c.want.empty()) {
      EXPECT_TRUE(got.starts_with("no signature verified: signature 1: invalid JWKS: ")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, "no signature verified: signature 1: " + c.want) << c.name;
    }
  }
}

// "none", or any other algorithm, is refused even with a key that names no
// algorithm of its own.
TEST_F(SignatureTest, OnlyTheThreeAlgorithms) {
  Value keys = Keys();
  for (Value& k : keys["keys"]) k.erase("alg");
  ServeKeys(keys);
  for (const char* alg : {"none", "HS256", "ES384", "es256"}) {
    const Value sig = craftedSignature(fmt::format(R"({{"alg":"{}","kid":"ec-1","jku":"{}"}})", alg, JKU()));
    EXPECT_EQ(FailureOf(sig, Unpinned()),
              fmt::format("no signature verified: signature 1: unsupported JWS algorithm \"{}\"", alg));
  }
}

TEST_F(SignatureTest, PinnedKeySetsAndThumbprints) {
  VerifyOptions bySet;
  bySet.JWKS = {JKU()};
  auto got = VerifySignatures(withSignatures(kCard, {Signature(0)}), bySet);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_FALSE(got->Unpinned);

  // A pinned thumbprint takes its key from any key set.
  VerifyOptions byKey;
  byKey.Keys = {"another", Thumbprint("ec")};
  got = VerifySignatures(withSignatures(kCard, {Signature(3)}), byKey);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->JKU, tls_->URL("/other.json"));

  VerifyOptions neither;
  neither.JWKS = {tls_->URL("/other.json")};
  neither.Keys = {Thumbprint("ec2")};
  EXPECT_EQ(FailureOf(Signature(0), neither),
            "no signature verified: signature 1: signature key is not pinned by trust.jwks or trust.keys");

  // Plain HTTP on loopback.
  VerifyOptions loopback;
  loopback.JWKS = {plain_->URL("/jwks.json")};
  EXPECT_EQ(FailureOf(Signature(4), loopback), "verified");
}

TEST_F(SignatureTest, KeySetPinsAloneRequestNoOtherKeySet) {
  // A card cannot send the consumer to a key set of its choosing: with pins
  // of key sets and none of keys, a jku outside them is refused before any
  // request, with the text the later check gives.
  const std::string notPinned = "no signature verified: signature 1: signature key is not pinned by trust.jwks or "
                                "trust.keys";
  VerifyOptions sets;
  sets.JWKS = {tls_->URL("/other.json")};
  EXPECT_EQ(FailureOf(Signature(0), sets), notPinned);  // names the TLS server's /jwks.json
  EXPECT_EQ(FailureOf(Signature(4), sets), notPinned);  // names the loopback server's /jwks.json
  const Value elsewhere =
      craftedSignature(R"({"alg":"ES256","kid":"ec-1","jku":"https://elsewhere.example/jwks.json"})");
  EXPECT_EQ(FailureOf(elsewhere, sets), notPinned);
  EXPECT_EQ(Fetches(), 0);
  EXPECT_EQ(plainKeys_->Count("/jwks.json"), 0);
  EXPECT_EQ(tlsKeys_->Count("/other.json"), 0);

  // A pinned key may come from any key set, so with one the jku is asked.
  sets.Keys = {Thumbprint("ec2")};
  EXPECT_EQ(FailureOf(Signature(0), sets), notPinned);
  EXPECT_EQ(Fetches(), 1);
  // A listed key set is asked and verifies.
  VerifyOptions listed;
  listed.JWKS = {JKU()};
  EXPECT_EQ(FailureOf(Signature(0), listed), "verified");
  EXPECT_EQ(Fetches(), 2);
}

TEST_F(SignatureTest, ADecodedCardIsNotDecodedAgain) {
  const std::string raw = withSignatures(kCard, {Signature(0)});
  DecodeCounter count;
  auto decoded = Decode(raw);
  ASSERT_TRUE(decoded);
  auto got = VerifySignatures(*decoded, Unpinned());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->KeyID, "ec-1");
  EXPECT_EQ(count.Count(), 1);
  // The form over bytes decodes them, and gives the decoding error as it is.
  EXPECT_TRUE(VerifySignatures(raw, Unpinned()));
  EXPECT_EQ(count.Count(), 2);
  EXPECT_EQ(VerifySignatures(raw + "{}", Unpinned()).error().Text(), "card contains trailing JSON");
}

TEST_F(SignatureTest, TriesEverySignatureInOrder) {
  const Value noKid = craftedSignature(R"({"alg":"ES256","jku":"x"})");
  EXPECT_EQ(VerifySignatures(withSignatures(kCard, {Value("text"), noKid}), Unpinned()).error().Text(),
            "no signature verified: signature 1 is not an object; "
            "signature 2: protected header requires alg, kid, and jku");
  auto got = VerifySignatures(withSignatures(kCard, {noKid, Signature(5), Signature(2), Signature(0)}), Unpinned());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->KeyID, "ed-1");
  EXPECT_EQ(Fetches(), 1);  // the fourth was not looked at
}

TEST_F(SignatureTest, CachesKeySetsBelowTheRoot) {
  const std::string card = withSignatures(kCard, {Signature(0)});
  const std::string served = support::json::Marshal(Keys());
  ASSERT_TRUE(VerifySignatures(card, Cached()));
  EXPECT_EQ(Fetches(), 1);
  EXPECT_EQ(CacheFile(), root_.path() + "/.modpact/jwks/" + [] {
    std::string hex;
    for (unsigned char c : detail::sha256(JKU())) hex += fmt::format("{:02x}", c);
    return hex;
  }() + ".json");
  EXPECT_EQ(testkit::ReadFile(CacheFile()), served);
  EXPECT_EQ(testkit::ModeOf(CacheFile()), 0644u);
  EXPECT_EQ(testkit::ModeOf(root_ / ".modpact/jwks"), 0755u);

  // Within the maximum age no request is made, and the age is reported.
  Age(1h);
  auto got = VerifySignatures(card, Cached());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Fetches(), 1);
  EXPECT_GE(got->Age, 1h);
  EXPECT_LT(got->Age, 2h);

  // An older copy is fetched again.
  VerifyOptions young = Cached();
  young.MaxAge = 30min;
  got = VerifySignatures(card, young);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Fetches(), 2);
  EXPECT_EQ(got->Age, support::Duration::zero());

  // Offline, a copy of any age serves and nothing is fetched.
  Age(72h);
  VerifyOptions offline = Cached();
  offline.Offline = true;
  got = VerifySignatures(card, offline);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_GE(got->Age, 72h);
  EXPECT_EQ(Fetches(), 2);
}

// A failed refresh falls back to the cached copy whatever its age; a fetched
// key set that does not parse does not, and is not cached.
TEST_F(SignatureTest, FallsBackToTheCacheWhenTheRequestFails) {
  const std::string card = withSignatures(kCard, {Signature(0)});
  ASSERT_TRUE(VerifySignatures(card, Cached()));
  const std::string cached = testkit::ReadFile(CacheFile());
  struct Case {
    std::string name;
    std::string body;
    int status;
  };
  const Case failed[] = {
      {"server error", "oops", 500},
      {"not found", "", 404},
      {"body over the limit", std::string(static_cast<size_t>(detail::MaxJWKSBytes) + 1, ' '), 200},
  };
  for (const auto& c : failed) {
    tlsKeys_->Serve("/jwks.json", c.body, c.status);
    Age(48h);
    auto got = VerifySignatures(card, Cached());
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_GE(got->Age, 48h) << c.name;
    EXPECT_EQ(testkit::ReadFile(CacheFile()), cached) << c.name;
    // Without a cache there is nothing to fall back on.
    // Either failure names why the request failed.
    EXPECT_TRUE(FailureOf(Signature(0), Unpinned())
                    .starts_with("no signature verified: signature 1: JWKS unavailable and no cache configured: "))
        << c.name << ": " << FailureOf(Signature(0), Unpinned());
    VerifyOptions empty = Cached();
    empty.Root = root_ / "elsewhere";
    EXPECT_TRUE(FailureOf(Signature(0), empty)
                    .starts_with("no signature verified: signature 1: JWKS fetch failed and no cache is available: "))
        << c.name << ": " << FailureOf(Signature(0), empty);
  }

  tlsKeys_->Serve("/jwks.json", R"({"keys": "no list"})");
  EXPECT_EQ(FailureOf(Signature(0), Cached()), "no signature verified: signature 1: invalid JWKS: keys must be an array");
  EXPECT_EQ(testkit::ReadFile(CacheFile()), cached);

  VerifyOptions offline = Cached();
  offline.Offline = true;
  offline.Root = root_ / "elsewhere";
  const int before = Fetches();
  EXPECT_EQ(FailureOf(Signature(0), offline), "no signature verified: signature 1: JWKS is not cached");
  EXPECT_EQ(Fetches(), before);
}

// A cached copy that is corrupt is never used: fetched again when online,
// reported when offline.
TEST_F(SignatureTest, RefetchesACorruptCache) {
  const std::string card = withSignatures(kCard, {Signature(0)});
  testkit::WriteFile(CacheFile(), "{\"keys\": [");
  auto got = VerifySignatures(card, Cached());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Fetches(), 1);
  EXPECT_EQ(got->Age, support::Duration::zero());
  EXPECT_EQ(testkit::ReadFile(CacheFile()), support::json::Marshal(Keys()));

  testkit::WriteFile(CacheFile(), "[]");
  VerifyOptions offline = Cached();
  offline.Offline = true;
  EXPECT_EQ(FailureOf(Signature(0), offline),
            "no signature verified: signature 1: invalid JWKS: key set is a JSON array, not an object");
  EXPECT_EQ(Fetches(), 1);
}

// The cache is this program's copy of what it fetched: a cache file that the
// repository tracks (a collaborator committed their own key set there) is
// neither read nor replaced, and no link on the way to the cache is
// followed, to read or to write. The index is asked once per key set, and
// only when something stands at the cache file's name.
TEST_F(SignatureTest, TrustsNoCommittedOrLinkedKeySetCache) {
  // The attacker's own key under the genuine kid, and a card it signed
  // naming the genuine jku.
  const Value attacker = testkit::RunJoseSigner(Value::object({
      {"keys", Value::array({Value::object({{"name", "mallory"}, {"alg", "ES256"}, {"kid", "ec-1"}})})},
      {"sign", Value::array({Value::object({{"key", "mallory"},
                                            {"card", std::string(kCard)},
                                            {"header", Value::object({{"jku", JKU()}, {"typ", "JOSE"}})}})})},
  }));
  const std::string forged = withSignatures(kCard, {attacker["signatures"][0]});
  const std::string genuine = withSignatures(kCard, {Signature(0)});
  const std::string planted = support::json::Marshal(attacker["jwks"]);
  const std::string served = support::json::Marshal(Keys());
  const std::string hexName = support::path::Base(CacheFile());
  const std::string cacheRel = ".modpact/jwks/" + hexName;
  const std::string failed = "no signature verified: signature 1: ";
  const std::string invalid = failed + "ES256 signature is invalid";

  testkit::IsolatedGit git(root_ / "home");
  auto link = [](const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  };
  struct Case {
    std::string dir;  // the repository's folder below the test's
    // Lays the cache out in the repository; gives the file that holds the
    // planted key set.
    std::function<std::string(const std::string& root)> plant;
    int indexAsked;          // runs of git ls-files per key-set read
    std::string forged;      // the forged card's result online: "verified" or its failure
    std::string genuine;     // the same of the genuine card, checked after it
    std::string cacheAfter;  // the cache file's bytes after both; empty: not looked at
  };
  const Case cases[] = {
      {"committed",
       [&](const std::string& root) {
         testkit::WriteFile(root + "/" + cacheRel, planted);
         testkit::Git(root, {"add", "-f", cacheRel});
         testkit::Git(root, {"commit", "-q", "-m", "key set"});
         return root + "/" + cacheRel;
       },
       1, invalid, "verified", planted},
      {"jwks-link",
       [&](const std::string& root) {
         testkit::WriteFile(root_ / ("jwks-elsewhere/" + hexName), planted);
         testkit::WriteFile(root + "/.modpact/keep", "");
         link(root_ / "jwks-elsewhere", root + "/.modpact/jwks");
         return root_ / ("jwks-elsewhere/" + hexName);
       },
       0, failed + "cache JWKS: open " + root_.path() + "/jwks-link/" + cacheRel + ": too many levels of symbolic links",
       failed + "cache JWKS: open " + root_.path() + "/jwks-link/" + cacheRel + ": too many levels of symbolic links",
       ""},
      // The link itself is replaced by the fetched copy.
      {"file-link",
       [&](const std::string& root) {
         testkit::WriteFile(root_ / "file-elsewhere.json", planted);
         testkit::WriteFile(root + "/.modpact/jwks/keep", "");
         link(root_ / "file-elsewhere.json", root + "/" + cacheRel);
         return root_ / "file-elsewhere.json";
       },
       1, invalid, "verified", served},
      {"state-link",
       [&](const std::string& root) {
         testkit::WriteFile(root_ / ("state-elsewhere/jwks/" + hexName), planted);
         link(root_ / "state-elsewhere", root + "/.modpact");
         return root_ / ("state-elsewhere/jwks/" + hexName);
       },
       0, failed + "cache JWKS: the state folder " + root_.path() + "/state-link/.modpact is a symbolic link, not a folder of the repository",
       failed + "cache JWKS: the state folder " + root_.path() + "/state-link/.modpact is a symbolic link, not a folder of the repository",
       ""},
      // A copy in the repository's own state folder that git does not track
      // is what the cache is for: used within its age, offline at any.
      {"untracked",
       [&](const std::string& root) {
         testkit::WriteFile(root + "/" + cacheRel, planted);
         return root + "/" + cacheRel;
       },
       1, "verified", invalid, planted},
      // A repository that git refuses to read (another user owns it) cannot
      // say its copy is not committed: it is not trusted. Last, since only
      // root can give a folder away.
      {"foreign-owner",
       [&](const std::string& root) {
         testkit::WriteFile(root + "/" + cacheRel, planted);
         if (::geteuid() != 0) return std::string();
         testkit::RunTool("", "chown", {"-R", "65534:65534", root});
         return root + "/" + cacheRel;
       },
       1, invalid, "verified", planted},
  };
  for (const Case& c : cases) {
    const std::string root = root_ / c.dir;
    testkit::Git("", {"init", "-q", root});
    const std::string holder = c.plant(root);
    if (holder.empty()) GTEST_SKIP() << c.dir << ": only root can give a repository to another user";
    auto runner = std::make_shared<testkit::RecordingRunner>();
    VerifyOptions opts = Cached();
    opts.Root = root;
    opts.Git = runner;
    auto result = [&](const std::string& card) {
      auto got = VerifySignatures(card, opts);
      return got ? std::string("verified") : got.error().Text();
    };
    const int before = Fetches();

    opts.Offline = true;
    EXPECT_EQ(result(forged), c.forged == "verified" ? "verified" : failed + "JWKS is not cached") << c.dir;
    EXPECT_EQ(runner->Count("ls-files"), c.indexAsked) << c.dir;
    EXPECT_EQ(Fetches(), before) << c.dir;

    opts.Offline = false;
    EXPECT_EQ(result(forged), c.forged) << c.dir;
    EXPECT_EQ(result(genuine), c.genuine) << c.dir;
    EXPECT_EQ(Fetches() > before, c.forged != "verified") << c.dir;
    EXPECT_EQ(testkit::ReadFile(holder), planted) << c.dir;
    if (!c.cacheAfter.empty()) {
      EXPECT_EQ(testkit::ReadFile(root + "/" + cacheRel), c.cacheAfter) << c.dir;
    }
  }
}

// A key set fetched over HTTPS may not be handed over in the clear off
// loopback: such a redirect counts as a failed request.
TEST_F(SignatureTest, RefusesARedirectToClearTextElsewhere) {
  testkit::HttpServer elsewhere("127.0.0.2");
  elsewhere.Server().Get("/jwks.json", [&](const httplib::Request& r, httplib::Response& w) {
    elsewhere.Record(r);
    w.set_content(support::json::Marshal(Keys()), "application/json");
  });
  elsewhere.Start();
  tlsKeys_->Serve("/jwks.json", elsewhere.URL("/jwks.json"), 302);
  EXPECT_TRUE(FailureOf(Signature(0), Cached())
                  .starts_with("no signature verified: signature 1: JWKS fetch failed and no cache is available: "
                               "redirected to "))
      << FailureOf(Signature(0), Cached());
  EXPECT_EQ(elsewhere.Requests().size(), 1u);
  EXPECT_FALSE(testkit::Exists(CacheFile()));
}

// An RSA key of the given size made with OpenSSL (the jose package signs
// with no key under 2048 bits), as a JWK, and its RS256 signature of input.
struct RSASigned {
  Value jwk;
  std::string signature;
};
RSASigned rsaSigned(unsigned bits, std::string_view input) {
  RSASigned out;
  EVP_PKEY* key = EVP_RSA_gen(bits);
  if (key == nullptr) {
    ADD_FAILURE() << "no RSA key of " << bits << " bits";
    return out;
  }
  auto member = [&](const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string bytes(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return support::text::EncodeBase64(bytes, support::text::Base64::RawURL);
  };
  out.jwk = Value::object({{"kty", "RSA"}, {"n", member(OSSL_PKEY_PARAM_RSA_N)}, {"e", member(OSSL_PKEY_PARAM_RSA_E)}});
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t n = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  out.signature.resize(n);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.signature.data()), &n,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  out.signature.resize(n);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return out;
}

// A short modulus can be factored: its signatures prove nothing, even when
// they are correct.
TEST(VerifyJWS, RefusesShortRSAKeys) {
  const std::string input = "e30.e30";
  const RSASigned weak = rsaSigned(512, input);
  EXPECT_EQ(detail::verifyJWS("RS256", weak.jwk, input, weak.signature).error().Text(),
            "RS256 requires an RSA key of at least 1024 bits");
  const RSASigned enough = rsaSigned(1024, input);
  EXPECT_TRUE(detail::verifyJWS("RS256", enough.jwk, input, enough.signature));
  EXPECT_EQ(detail::verifyJWS("RS256", enough.jwk, "e30.e31", enough.signature).error().Text(),
            "RS256 signature is invalid");
}

TEST(SameOrigin, SchemeAndHostWithPortIgnoringCase) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"https://Example.com/keys", "HTTPS://example.COM/card.json", true},
      {"https://example.com:8443/keys", "https://example.com:8443/card", true},
      {"https://example.com:443/keys", "https://example.com/card", false},
      {"http://example.com/keys", "https://example.com/card", false},
      {"https://a.example.com/keys", "https://b.example.com/card", false},
      {"https://example.com/keys", "", false},
      {"https://example.com/keys", "cards/bot.json", false},
      {"/keys", "/card", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::sameOrigin(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
}  // namespace modpact::a2a
