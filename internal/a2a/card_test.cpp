/*
 * Tests for reading an agent card from bytes, files and HTTP, and for checking it. Parse is held
 * to the JSON reader's own errors, plus checks that the top-level value is an object with no
 * trailing text. It must also keep number literals and unknown members as written, rewrite the
 * legacy url layout, and decode the bytes once per reading. Validate must report every problem in
 * member order. Read resolves relative paths against a base, wraps failures to obtain bytes in
 * LocationError, accepts only status 200, cuts the body at MaxCardBytes, times out, and refuses
 * clear-text HTTP to hosts other than loopback, including on a redirect.
 */
#include "internal/a2a/card.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/a2a/detail.h"
#include "internal/a2a/testing.h"
#include "internal/testing/testing.h"
#include "internal/version/version.h"

namespace modpact::a2a {
namespace {

using testkit::HttpServer;
using a2atest::ValidCard;
namespace json = support::json;

// The problems of a card without any of the members checked, in order.
const std::string kEveryMemberMissing =
    "name: required non-empty string\ndescription: required non-empty string\nversion: required non-empty "
    "string\nsupportedInterfaces: at least one interface is required\ncapabilities: required object\n"
    "defaultInputModes: required array\ndefaultOutputModes: required array\nskills: required array";

// Folds Parse's result into one string, empty on success and the error's Text otherwise, so each
// table case compares a single expected value.
std::string Problems(std::string_view raw) {
  auto card = Parse(raw);
  return card ? "" : card.error().Text();
}

// Trailing white space is accepted, but a second value or any other byte after the object is not.
// A top-level non-object is named by its JSON type, and null reads as an empty card, so it yields
// all eight member problems.
TEST(Parse, DecodingAndTrailingText) {
  const std::string valid = ValidCard();
  struct Case {
    std::string name;
    std::string raw;
    std::string want;  // the error; empty for a valid card
  };
  // "[1] {}" reports the array's type, not trailing JSON: the first value's kind is judged before
  // what follows it.
  const std::vector<Case> cases = {
      {"newline and spaces after", valid + "\n   ", ""},
      {"a second object", valid + "{}", "card contains trailing JSON"},
      {"bytes that are not JSON", valid + " x", "card contains trailing JSON"},
      {"a number", "12", "card is a JSON number, not an object"},
      {"a string", "\"card\"", "card is a JSON string, not an object"},
      {"an array before anything else", "[1] {}", "card is a JSON array, not an object"},
      {"null is an empty card", "null", kEveryMemberMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Problems(c.raw), c.want);
  }
  // The reader's own errors pass through: not valid JSON, invalid UTF-8,
  // nesting past the reader's bound, an empty text.
  const std::string deep = R"({"name":)" + std::string(10001, '[') + std::string(10001, ']') + "}";
  // The cases are a cut-off object, a 0xff byte that is not UTF-8, 10001 nested brackets and an
  // empty text. Each fails in json::Parse, and Parse must return that error's text unchanged,
  // adding no wording of its own.
  for (const std::string& raw : {std::string("{\"name\":"), std::string("{\"name\":\"\xff\"}"), deep, std::string()}) {
    auto card = Parse(raw);
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error().Text(), json::Parse(raw).error().Text());
  }
  // Pins which of the reader's errors the 10001-deep nesting trips.
  EXPECT_EQ(Parse(deep).error().Text(), "exceeded max depth");
}

// Members are spliced in just before the last character, the closing brace of the compact
// marshalled card. The leading comma joins them to the existing members.
TEST(Parse, NumbersKeepTheirLiteralsAndUnknownMembersStay) {
  json::Value card = json::Parse(ValidCard()).value();
  auto raw = json::Marshal(card);
  raw.insert(raw.size() - 1, R"(,"price":1.50,"big":1234567890123456789012345,"x-extra":{"deep":[1e3]})");
  auto parsed = Parse(raw);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // "1.50" keeps its trailing zero, and the 25-digit integer, too wide for any 64-bit type, keeps
  // every digit.
  EXPECT_EQ(json::LiteralText((*parsed)["price"]), "1.50");
  EXPECT_EQ(json::LiteralText((*parsed)["big"]), "1234567890123456789012345");
  // An undeclared member survives whole, with the exponent literal 1e3 not rewritten as 1000.
  EXPECT_EQ(json::Marshal((*parsed)["x-extra"]), R"({"deep":[1e3]})");
}

// Parse accepts literals a double cannot hold, such as 1e400 and -1E+400. Only CanonicalPayload
// rejects them, and its error names the literal.
TEST(Parse, ANumberBeyondTheDoubleRangeIsValid) {
  // Kept as written, 1e400 is a number like any other; only the canonical
  // form of a signature, which needs a double, has none for it.
  std::string raw = ValidCard();
  raw.insert(raw.size() - 1, R"(,"huge":1e400,"x-tiny":[-1E+400])");
  auto parsed = Parse(raw);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(json::LiteralText((*parsed)["huge"]), "1e400");
  EXPECT_EQ(json::Marshal((*parsed)["x-tiny"]), "[-1E+400]");
  auto payload = CanonicalPayload(*parsed);
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().Text(), R"(number "1e400" is not an IEEE 754 value)");
}

TEST(Decode, OnceForEveryReadingOfTheCard) {
  // A legacy card: stored with its url, parsed into an interface list.
  const std::string raw =
      R"({"name":"n","description":"d","version":"1","url":"https://a.example/a2a","capabilities":{},)"
      R"("defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[],"price":1.50})";
  // DecodeCounter counts decodes made while it is alive. This one starts at zero here.
  DecodeCounter count;
  auto decoded = Decode(raw);
  ASSERT_TRUE(decoded) << decoded.error().Text();
  // Decode keeps the card as stored, legacy url included and supportedInterfaces absent.
  EXPECT_TRUE(decoded->Stored.contains("url"));
  EXPECT_FALSE(decoded->Stored.contains("supportedInterfaces"));
  EXPECT_EQ(json::LiteralText(decoded->Stored["price"]), "1.50");
  // Parsing a decoded card rewrites a copy. The url moves into supportedInterfaces[0].url of the
  // parsed card, while Stored keeps its url, as checked below.
  auto parsed = Parse(*decoded);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_FALSE(parsed->contains("url"));
  EXPECT_EQ((*parsed)["supportedInterfaces"][0]["url"], "https://a.example/a2a");
  EXPECT_TRUE(decoded->Stored.contains("url"));  // the decoded card is not changed
  // One decode so far: Parse of a Decoded value does not decode the bytes again.
  EXPECT_EQ(count.Count(), 1);

  // Every reading from bytes decodes them once, and its error is Decode's.
  EXPECT_TRUE(Parse(raw));
  // Parse from bytes decodes them itself: the count goes from 1 to 2.
  EXPECT_EQ(count.Count(), 2);
  {
    DecodeCounter inner;
    // Parse and Decode fail on "{}" after the card with the same text, and each decodes once, so
    // the inner counter reaches 2.
    EXPECT_EQ(Parse(raw + "{}").error().Text(), Decode(raw + "{}").error().Text());
    EXPECT_EQ(inner.Count(), 2);
  }
  // The outer counter also saw both inner decodes (2 + 2 = 4), so nested counters each count every
  // decode.
  EXPECT_EQ(count.Count(), 4);
}

// Worked rewrites. A lone url becomes one interface with protocolBinding "JSONRPC" and
// protocolVersion "0.3". A preferredTransport "grpc" becomes "GRPC", and a given protocolVersion
// "0.2.5" replaces "0.3". additionalInterfaces elements, even 7, follow in order, and the legacy
// members go. A present supportedInterfaces (even null), an empty url, or a url that is not a
// string leaves the card untouched.
TEST(NormalizeLegacy, RewritesTheEarlierLayout) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;  // compact, member order as the rewrite leaves it
  };
  const std::vector<Case> cases = {
      {"url alone", R"({"url":"https://a.example/rpc"})",
       R"({"supportedInterfaces":[{"url":"https://a.example/rpc","protocolBinding":"JSONRPC","protocolVersion":"0.3"}]})"},
      {"transport upper-cased, version and extra interfaces kept in order",
       R"({"name":"n","url":"https://a.example/rpc","preferredTransport":"grpc","protocolVersion":"0.2.5","additionalInterfaces":[{"url":"u2"},7]})",
       R"({"name":"n","supportedInterfaces":[{"url":"https://a.example/rpc","protocolBinding":"GRPC","protocolVersion":"0.2.5"},{"url":"u2"},7]})"},
      {"additionalInterfaces that is no array goes",
       R"({"url":"u","additionalInterfaces":"x","preferredTransport":""})",
       R"({"supportedInterfaces":[{"url":"u","protocolBinding":"JSONRPC","protocolVersion":"0.3"}]})"},
      {"supportedInterfaces present keeps url", R"({"url":"u","supportedInterfaces":[]})",
       R"({"url":"u","supportedInterfaces":[]})"},
      {"supportedInterfaces null is not rewritten", R"({"url":"u","supportedInterfaces":null})",
       R"({"url":"u","supportedInterfaces":null})"},
      {"empty url leaves the legacy members", R"({"url":"","preferredTransport":"grpc"})",
       R"({"url":"","preferredTransport":"grpc"})"},
      {"url of another kind", R"({"url":5,"protocolVersion":"1"})", R"({"url":5,"protocolVersion":"1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // decodeCard gives the object without any rewrite, so normalizeLegacy is exercised alone.
    auto card = detail::decodeCard(c.in);
    ASSERT_TRUE(card) << card.error().Text();
    detail::normalizeLegacy(*card);
    EXPECT_EQ(json::Marshal(*card), c.want);
  }
  // Because a null supportedInterfaces blocks the rewrite, validation then reports the missing
  // interfaces even though a url is present.
  EXPECT_NE(Problems(R"({"url":"u","supportedInterfaces":null})").find("supportedInterfaces: at least one interface is required"),
            std::string::npos);
}

// A valid card with one member replaced (or removed when the value is empty).
std::string With(const std::string& key, const std::string& value) {
  json::Value card = json::Parse(ValidCard()).value();
  // An empty value removes the member rather than being parsed, which is how the "absent" cases
  // are built.
  if (value.empty()) {
    card.erase(key);
  } else {
    card[key] = json::Parse(value).value();
  }
  return json::Marshal(card);
}

// Problems are joined by newlines in member order. Within arrays they go by index, and within each
// element by field. A blank name fails while a one-space protocolBinding passes. A URL needs a
// scheme and must parse. Empty tags are accepted but absent tags are not. A non-object element
// gets "must be an object" and nothing more.
TEST(Validate, ChecksEveryMemberInOrder) {
  struct Case {
    std::string name;
    std::string raw;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"valid", ValidCard(), ""},
      {"blank name", With("name", R"("   ")"), "name: required non-empty string"},
      {"version of another kind", With("version", "1"), "version: required non-empty string"},
      {"binding of one space passes",
       With("supportedInterfaces", R"([{"url":"https://x.example","protocolBinding":" ","protocolVersion":"1.0"}])"), ""},
      {"url without a scheme",
       With("supportedInterfaces", R"([{"url":"x.example/rpc","protocolBinding":"JSONRPC","protocolVersion":"1.0"}])"),
       "supportedInterfaces[0].url: invalid URL"},
      {"url that does not parse",
       With("supportedInterfaces", R"([{"url":"http://a b/","protocolBinding":"JSONRPC","protocolVersion":"1.0"}])"),
       "supportedInterfaces[0].url: invalid URL"},
      {"absent url, and an element of another kind",
       With("supportedInterfaces", R"([{"protocolBinding":"JSONRPC","protocolVersion":""},"x"])"),
       "supportedInterfaces[0].url: required\nsupportedInterfaces[0].protocolVersion: required\n"
       "supportedInterfaces[1]: must be an object"},
      {"empty interface list", With("supportedInterfaces", "[]"),
       "supportedInterfaces: at least one interface is required"},
      {"capabilities of another kind", With("capabilities", "[]"), "capabilities: required object"},
      {"empty input modes", With("defaultInputModes", "[]"), "defaultInputModes: must not be empty"},
      {"output modes absent", With("defaultOutputModes", ""), "defaultOutputModes: required array"},
      {"skills absent", With("skills", ""), "skills: required array"},
      {"a skill with empty tags passes", With("skills", R"([{"id":"a","name":"b","description":"c","tags":[]}])"), ""},
      {"skills one by one",
       With("skills", R"([{"id":"a","name":"b","description":"c"},5,{"id":"","name":" ","tags":{}}])"),
       "skills[0].tags: required array\nskills[1]: must be an object\nskills[2].id: required\n"
       "skills[2].description: required\nskills[2].tags: required array"},
      {"every member missing", "{}", kEveryMemberMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Problems(c.raw), c.want);
  }
  // Each problem stays a value of its own.
  EXPECT_EQ(Validate(json::Value::object()).error().Joined().size(), 8u);
}

TEST(Read, Files) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "card.json", ValidCard("file"));
  testkit::WriteFile(dir / "bad.json", "[]");
  testkit::WriteFile(dir / "empty.json", "");

  // A relative location is resolved against the base. Raw holds the file's bytes exactly as read.
  auto rel = Read("card.json", dir.path());
  ASSERT_FALSE(rel.Err) << rel.Err.Text();
  EXPECT_EQ((*rel.Card)["name"], "file");
  EXPECT_EQ(rel.Raw, ValidCard("file"));
  // "." and ".." steps are cleaned; an absolute location ignores the base.
  EXPECT_FALSE(Read("./sub/../card.json", dir.path()).Err);
  EXPECT_FALSE(Read(dir / "card.json", "/nonexistent").Err);

  auto missing = Read("nope.json", dir.path());
  ASSERT_TRUE(missing.Err);
  EXPECT_FALSE(missing.Card);
  // The text is the location as given, then the open error with the resolved path. Is(NotExist)
  // looks through the LocationError wrapper, and Cause is set.
  EXPECT_EQ(missing.Err.Text(), "nope.json: open " + (dir / "nope.json") + ": no such file or directory");
  const auto* loc = missing.Err.As<LocationError>();
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(loc->Location, "nope.json");
  EXPECT_EQ(loc->Err.Text(), "open " + (dir / "nope.json") + ": no such file or directory");
  EXPECT_TRUE(missing.Err.Is(support::ErrorKind::NotExist));
  ASSERT_NE(missing.Err.Cause(), nullptr);

  // A capital scheme makes the location a file name.
  auto capital = Read("HTTPS://x.example/card.json", dir.path());
  ASSERT_NE(capital.Err.As<LocationError>(), nullptr);
  EXPECT_NE(capital.Err.Text().find("open " + dir.path() + "/HTTPS:/x.example/card.json"), std::string::npos)
      << capital.Err.Text();

  // Bytes that were obtained but are no card: the error of Parse, with the bytes.
  for (const char* name : {"bad.json", "empty.json"}) {
    // Both files give bytes that are no card ("[]" and empty). The failure is Parse's, not a
    // LocationError, and no card is returned.
    auto bad = Read(name, dir.path());
    ASSERT_TRUE(bad.Err);
    EXPECT_EQ(bad.Err.As<LocationError>(), nullptr) << bad.Err.Text();
    EXPECT_FALSE(bad.Card);
  }
  // Raw keeps the bytes even when they did not parse.
  EXPECT_EQ(Read("bad.json", dir.path()).Raw, "[]");
}

// Each route serves one behavior: a recorded plain card, a 201, a 404 with a 5013-byte body, an
// oversized card, a stalled reply, and a redirect to /card.json.
class ReadRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& srv = server_.Server();
    srv.Get("/card.json", [this](const httplib::Request& r, httplib::Response& w) {
      server_.Record(r);
      w.set_content(ValidCard("remote"), "application/json");
    });
    srv.Get("/created", [](const httplib::Request&, httplib::Response& w) {
      w.status = 201;
      w.set_content(ValidCard("remote"), "application/json");
    });
    srv.Get("/missing", [](const httplib::Request&, httplib::Response& w) {
      w.status = 404;
      w.set_content("no card here\n" + std::string(5000, 'z'), "text/plain");
    });
    srv.Get("/huge", [](const httplib::Request&, httplib::Response& w) {
      std::string body = ValidCard("remote");
      // The padding alone is MaxCardBytes characters, so the whole body is certain to exceed the
      // limit.
      body.insert(body.size() - 1, ",\"pad\":\"" + std::string(MaxCardBytes, 'p') + "\"");
      w.set_content(body, "application/json");
    });
    srv.Get("/slow", [this](const httplib::Request&, httplib::Response& w) {
      // Stall holds the reply back so that the client's timeout, not the server, ends the request.
      server_.Stall();
      w.set_content(ValidCard("remote"), "application/json");
    });
    srv.Get("/moved", [this](const httplib::Request&, httplib::Response& w) { w.set_redirect(server_.URL("/card.json")); });
    server_.Start();
  }

  HttpServer server_;
};

TEST_F(ReadRemote, AcceptsOnlyStatus200AndCutsTheBody) {
  auto ok = Read(server_.URL("/card.json"), "/unused");
  ASSERT_FALSE(ok.Err) << ok.Err.Text();
  EXPECT_EQ((*ok.Card)["name"], "remote");
  // One plain GET: this program's agent and nothing the caller added.
  const auto seen = server_.Requests().back();
  // The last recorded request carries the program's User-Agent and no Accept or Authorization
  // header.
  EXPECT_EQ(seen.headers.find("User-Agent")->second, version::UserAgent());
  EXPECT_FALSE(seen.Has("Accept"));
  EXPECT_FALSE(seen.Has("Authorization"));

  // A redirect to /card.json is followed, and the card from the target is returned.
  auto moved = Read(server_.URL("/moved"), "");
  ASSERT_FALSE(moved.Err) << moved.Err.Text();
  EXPECT_EQ((*moved.Card)["name"], "remote");

  const std::string created = server_.URL("/created");
  auto r201 = Read(created, "");
  ASSERT_NE(r201.Err.As<LocationError>(), nullptr);
  // Any status but 200 fails, even a success code. The text is the status line and the first 200
  // bytes of the body, and Raw stays empty.
  EXPECT_EQ(r201.Err.Text(), created + ": HTTP 201 Created: " + ValidCard("remote").substr(0, 200));
  EXPECT_TRUE(r201.Raw.empty());

  auto r404 = Read(server_.URL("/missing"), "");
  ASSERT_NE(r404.Err.As<LocationError>(), nullptr);
  // The 5013-byte body is cut to 200 bytes with its newline shown as a space: "no card here " is
  // 13 characters, plus 187 'z' makes 200.
  EXPECT_EQ(r404.Err.Text(), server_.URL("/missing") + ": HTTP 404 Not Found: no card here " + std::string(187, 'z'));

  auto huge = Read(server_.URL("/huge"), "");
  ASSERT_TRUE(huge.Err);
  EXPECT_EQ(huge.Err.As<LocationError>(), nullptr) << huge.Err.Text();
  // The body is cut at MaxCardBytes, so the truncated JSON fails in Parse, not as a LocationError,
  // and Raw is exactly that many bytes.
  EXPECT_EQ(huge.Raw.size(), static_cast<size_t>(MaxCardBytes));
}

TEST_F(ReadRemote, ARequestHasThreeSecondsOfItsOwn) {
  const auto start = std::chrono::steady_clock::now();
  auto slow = Read(server_.URL("/slow"), "");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_NE(slow.Err.As<LocationError>(), nullptr);
  EXPECT_TRUE(slow.Err.Is(support::ErrorKind::DeadlineExceeded)) << slow.Err.Text();
  // The stalled request fails as DeadlineExceeded, wrapped in a LocationError, only after at least
  // CardRequestTimeout has passed.
  EXPECT_GE(took, CardRequestTimeout);
}

TEST(ReadRemoteTLS, TrustsSslCertFileAndRefusesClearTextOffLoopback) {
  // TestCA makes a root that the TLS server's certificate chains to. It is trusted only through
  // SSL_CERT_FILE below.
  const testkit::TestCA ca("card test root");

  // A plain server on another loopback address, which is still not one of
  // the loopback names that plain HTTP is allowed on.
  HttpServer plain("127.0.0.2");
  plain.Server().Get("/card.json", [&](const httplib::Request& r, httplib::Response& w) {
    plain.Record(r);
    w.set_content(ValidCard("clear"), "application/json");
  });
  plain.Start();

  HttpServer tls(ca);
  tls.Server().Get("/card.json", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(ValidCard("secure"), "application/json");
  });
  tls.Server().Get("/downgrade", [&](const httplib::Request&, httplib::Response& w) {
    w.set_redirect(plain.URL("/card.json"));
  });
  tls.Start();

  {
    // With SSL_CERT_FILE unset, the test root is not trusted, so the TLS request fails as a
    // LocationError. The guard restores the variable when the scope ends.
    testkit::EnvGuard env("SSL_CERT_FILE", std::nullopt);
    EXPECT_NE(Read(tls.URL("/card.json"), "").Err.As<LocationError>(), nullptr);
  }
  // Pointing SSL_CERT_FILE at the test root lets Read trust the server for the rest of the test.
  testkit::EnvGuard env("SSL_CERT_FILE", ca.RootFile());
  auto secure = Read(tls.URL("/card.json"), "");
  ASSERT_FALSE(secure.Err) << secure.Err.Text();
  EXPECT_EQ((*secure.Card)["name"], "secure");

  auto clear = Read(plain.URL("/card.json"), "");
  ASSERT_NE(clear.Err.As<LocationError>(), nullptr);
  EXPECT_EQ(clear.Err.Text(), plain.URL("/card.json") + ": card URL must use HTTPS except on loopback");
  // The clear-text rule is applied before any request, so the plain server records nothing.
  EXPECT_TRUE(plain.Requests().empty());

  // An address that does not parse is left to the request, which names the problem.
  auto unparsable = Read("http://127.0.0.1:x/card.json", "");
  // Port "x" does not parse, so the HTTPS rule does not fire. The request itself fails, and the
  // message names some other problem.
  ASSERT_NE(unparsable.Err.As<LocationError>(), nullptr);
  EXPECT_EQ(unparsable.Err.Text().find("must use HTTPS"), std::string::npos) << unparsable.Err.Text();

  // Each redirect target is checked again. Going from HTTPS to plain HTTP off loopback fails, the
  // message names the target, and no card is returned.
  auto downgraded = Read(tls.URL("/downgrade"), "");
  ASSERT_NE(downgraded.Err.As<LocationError>(), nullptr);
  EXPECT_EQ(downgraded.Err.Text(), tls.URL("/downgrade") + ": redirected to " + plain.URL("/card.json") +
                                       ": card URL must use HTTPS except on loopback");
  EXPECT_FALSE(downgraded.Card);
}

TEST(IsLoopbackHost, OnlyTheLoopbackNames) {
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) EXPECT_TRUE(IsLoopbackHost(host)) << host;
  for (const char* host : {"127.0.0.2", "localhost.example.com", "LOCALHOST", "[::1]", "example.com", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace modpact::a2a
