/*
 * Tests the canonical payload that card signatures are made over, and the JWK thumbprint. Each
 * test parses card text with its number literals kept, runs it through CanonicalPayload or
 * JWKThumbprint, and compares the exact output text or the exact error text. detail::utf16Less is
 * checked directly because member order depends on it. The cases cover number formatting, string
 * escapes, member order, inputs that are refused, and the pruning of signatures and default empty
 * lists.
 */
#include <bit>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/a2a/detail.h"
#include "internal/a2a/signature.h"
#include "internal/support/json/json.h"

namespace modpact::a2a {
namespace {

using support::json::Value;

// numberLiterals is on, as in detail::decodeCard, so numbers reach the canonical writer as literal
// text and are read back through strtod. value() assumes the test text is valid JSON.
Value parse(std::string_view text) { return support::json::Parse(text, {.numberLiterals = true}).value(); }

// A failure is recorded but an empty string is still returned, so one bad case fails its own
// EXPECT_EQ and the test keeps running.
std::string canonical(std::string_view text) {
  auto out = CanonicalPayload(parse(text));
  EXPECT_TRUE(out) << out.error().Text();
  return out.value_or("");
}

// The example of RFC 8785, section 3.2.2: numbers, escapes and literals.
TEST(CanonicalPayload, TheExampleOfTheStandard) {
  const std::string in = R"({
    "numbers": [333333333.33333329, 1E30, 4.50, 2e-3, 0.000000000000000000000000001],
    "string": "\u20ac$\u000F\u000aA'\u0042\u0022\u005c\\\"\/",
    "literals": [null, true, false]
  })";
  // Printable characters such as € stay raw and the slash loses its escape. Only control
  // characters, the quote and the backslash are escaped. Each number becomes the shortest text of
  // its double: 4.50 gives 4.5, 2e-3 gives 0.002 and 0.000000000000000000000000001 gives 1e-27.
  EXPECT_EQ(canonical(in),
            R"({"literals":[null,true,false],"numbers":[333333333.3333333,1e+30,4.5,0.002,1e-27],)"
            "\"string\":\"\u20ac$\\u000f\\nA'B\\\"\\\\\\\\\\\"/\"}");
}

// Members sorted by UTF-16 code units (RFC 8785, section 3.2.3): U+1F600,
// a surrogate pair, comes before U+FB33 although its code point is larger.
TEST(CanonicalPayload, MembersInTheOrderOfUTF16CodeUnits) {
  const std::string in = R"({
    "\u20ac": "Euro Sign", "\r": "Carriage Return", "\ufb33": "Hebrew Letter Dalet With Dagesh",
    "1": "One", "\ud83d\ude00": "Emoji: Grinning Face", "\u0080": "Control",
    "\u00f6": "Latin Small Letter O With Diaeresis"
  })";
  EXPECT_EQ(canonical(in),
            "{\"\\r\":\"Carriage Return\",\"1\":\"One\",\"\u0080\":\"Control\","
            "\"\u00f6\":\"Latin Small Letter O With Diaeresis\",\"\u20ac\":\"Euro Sign\","
            "\"\U0001F600\":\"Emoji: Grinning Face\",\"\ufb33\":\"Hebrew Letter Dalet With Dagesh\"}");
  // U+1F600 becomes the pair D83D DE00, and D83D is below FF61, so it sorts first. The next lines
  // check that the order is strict and that a prefix sorts before a longer text.
  EXPECT_TRUE(detail::utf16Less("\U0001F600", "\uff61"));
  EXPECT_FALSE(detail::utf16Less("\uff61", "\U0001F600"));
  EXPECT_TRUE(detail::utf16Less("ab", "abc"));
  EXPECT_FALSE(detail::utf16Less("abc", "abc"));
}

// The number examples of RFC 8785, appendix B, by their IEEE 754 bits,
// each handed over as a literal of 17 significant digits.
TEST(CanonicalPayload, NumbersAsTheShortestTextOfTheirDouble) {
  struct Case {
    uint64_t bits;
    std::string_view want;
  };
  // Each expected text is the shortest form of the double given by the bits, not the literal
  // handed in.
  const Case cases[] = {
      {0x0000000000000000, "0"},
      {0x8000000000000000, "0"},
      {0x0000000000000001, "5e-324"},
      {0x8000000000000001, "-5e-324"},
      {0x7fefffffffffffff, "1.7976931348623157e+308"},
      {0xffefffffffffffff, "-1.7976931348623157e+308"},
      {0x4340000000000000, "9007199254740992"},
      {0xc340000000000000, "-9007199254740992"},
      {0x4430000000000000, "295147905179352830000"},
      {0x44b52d02c7e14af5, "9.999999999999997e+22"},
      {0x44b52d02c7e14af6, "1e+23"},
      {0x44b52d02c7e14af7, "1.0000000000000001e+23"},
      {0x444b1ae4d6e2ef4e, "999999999999999700000"},
      {0x444b1ae4d6e2ef4f, "999999999999999900000"},
      {0x444b1ae4d6e2ef50, "1e+21"},
      {0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
      {0x3eb0c6f7a0b5ed8d, "0.000001"},
      {0x41b3de4355555553, "333333333.3333332"},
      {0x41b3de4355555554, "333333333.33333325"},
      {0x41b3de4355555555, "333333333.3333333"},
      {0x41b3de4355555556, "333333333.3333334"},
      {0x41b3de4355555557, "333333333.33333343"},
      {0xbecbf647612f3696, "-0.0000033333333333333333"},
      {0x43143ff3c1cb0959, "1424953923781206.2"},
  };
  for (const auto& c : cases) {
    // Seventeen significant digits always read back as the same double, so the check is that the
    // writer finds the shortest form instead of echoing the literal.
    const std::string literal = fmt::format("{:.17g}", std::bit_cast<double>(c.bits));
    EXPECT_EQ(canonical("[" + literal + "]"), "[" + std::string(c.want) + "]") << literal;
  }
  // The literals of the card text itself.
  EXPECT_EQ(canonical(R"([1.50, 1e21, -0, 1E-7, 100, 0.1])"), "[1.5,1e+21,0,1e-7,100,0.1]");
  // Numbers that are not held as literals count the same.
  EXPECT_EQ(CanonicalPayload(Value::array({1, 2.5, -0.0})).value(), "[1,2.5,0]");
}

TEST(CanonicalPayload, TextsAreEscapedOnlyWhereTheStandardSays) {
  EXPECT_EQ(canonical(R"(["<&>", "\u007f\u2028\u2029", "\u0001\u001f", "\b\t\n\f\r", "é"])"),
            "[\"<&>\",\"\x7f\u2028\u2029\",\"\\u0001\\u001f\",\"\\b\\t\\n\\f\\r\",\"\u00e9\"]");
}

TEST(CanonicalPayload, RefusesWhatHasNoCanonicalForm) {
  struct Case {
    std::string name;
    Value card;
    std::string want;
  };
  // The cases trip different checks. appendJSONString refuses invalid UTF-8 in a value, and also
  // in a key, since keys are written through it. appendJSONNumber refuses a literal that strtod
  // makes infinite. appendLeaf refuses binary data that is not a number literal.
  const Case cases[] = {
      {"invalid UTF-8 value", Value::object({{"name", "bad \xff"}}), "invalid UTF-8 string"},
      {"invalid UTF-8 name", Value::object({{"bad \xc3", 1}}), "invalid UTF-8 string"},
      {"out of range", Value::object({{"n", support::json::NumberLiteral("1e400")}}),
       R"(number "1e400" is not an IEEE 754 value)"},
      {"binary", Value::object({{"b", Value::binary({1, 2})}}), "unsupported JSON value binary"},
  };
  for (const auto& c : cases) {
    auto out = CanonicalPayload(c.card);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().Text(), c.want) << c.name;
  }
}

// The payload leaves out the signatures and the empty lists that stand for
// defaults, at exactly their places; everything else stays.
TEST(CanonicalPayload, PrunesDefaultListsAtTheirPlacesOnly) {
  // Each prunable list sits beside look-alikes that must stay: securityRequirements under
  // capabilities, an empty tags list, a non-empty examples list, an object inputModes, a skill
  // that is a string, and empty lists nested under other.
  const std::string card = R"({
    "signatures": [{"protected": "x", "signature": "y"}],
    "securityRequirements": [],
    "capabilities": {"extensions": [], "streaming": true, "securityRequirements": []},
    "skills": [
      {"id": "a", "examples": [], "inputModes": [], "outputModes": [], "securityRequirements": [], "tags": []},
      {"id": "b", "examples": ["hello"], "inputModes": {}},
      "not an object"
    ],
    "other": {"signatures": [], "securityRequirements": []}
  })";
  EXPECT_EQ(canonical(card),
            R"({"capabilities":{"securityRequirements":[],"streaming":true},)"
            R"("other":{"securityRequirements":[],"signatures":[]},)"
            R"("skills":[{"id":"a","tags":[]},{"examples":["hello"],"id":"b","inputModes":{}},"not an object"]})");
  // Pruning applies only to the expected shapes. A capabilities list, a skills object and a
  // non-empty securityRequirements are all kept.
  EXPECT_EQ(canonical(R"({"capabilities": [], "skills": {"examples": []}, "securityRequirements": [1]})"),
            R"({"capabilities":[],"securityRequirements":[1],"skills":{"examples":[]}})");

  // The card handed in keeps its members.
  Value v = parse(card);
  // Pruning is a list of object-and-key pairs that the walk skips, with nothing erased, so the
  // card passed in still holds its signatures and empty lists.
  ASSERT_TRUE(CanonicalPayload(v));
  EXPECT_TRUE(v.contains("signatures"));
  EXPECT_TRUE(v.contains("securityRequirements"));
}

// RFC 7638, section 3.1, and the members each key type takes.
TEST(JWKThumbprint, RequiredMembersHashedInCanonicalForm) {
  // The expected thumbprint is reached even though alg and kid are present.
  const Value rsa = Value::parse(R"({
    "kty": "RSA",
    "n": "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw",
    "e": "AQAB", "alg": "RS256", "kid": "2011-04-29"})");
  EXPECT_EQ(JWKThumbprint(rsa).value(), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");

  struct Case {
    std::string key;
    std::string want;
  };
  // Each failure breaks one rule: an unknown kty, a kty that is not text (reported as empty), or a
  // required member that is missing, empty or not a string.
  const Case failures[] = {
      {R"({"kty": "oct", "k": "AAAA"})", R"(unsupported JWK kty "oct")"},
      {R"({"kty": 1})", R"(unsupported JWK kty "")"},
      {R"({"kty": "EC", "crv": "P-256", "x": "AA"})", "JWK field y is required for thumbprint"},
      {R"({"kty": "RSA", "n": "AA", "e": ""})", "JWK field e is required for thumbprint"},
      {R"({"kty": "OKP", "crv": 25519, "x": "AA"})", "JWK field crv is required for thumbprint"},
  };
  for (const auto& c : failures) {
    auto got = JWKThumbprint(Value::parse(c.key));
    ASSERT_FALSE(got) << c.key;
    EXPECT_EQ(got.error().Text(), c.want) << c.key;
  }
}

}  // namespace
}  // namespace modpact::a2a
