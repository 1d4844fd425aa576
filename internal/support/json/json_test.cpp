/*
 * Checks the machine-output encoder and the reader against exact expected text: escaping of
 * strings and keys with and without HTML escaping, number formatting on both sides of the exponent
 * switch, the indented and compact layouts, key sorting by SortKeys and Map, and parsing with or
 * without number literals. Values are built the way callers build them, records in field order and
 * maps through Map, so each expected string also fixes member order. Errors are compared as text,
 * including the rule that the literal reader reports exactly what the plain reader reports for the
 * same input.
 */
#include "internal/support/json/json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace modpact::support::json {
namespace {

// Each case is checked in both escaping modes, so the two expected strings differ only in how "<",
// ">" and "&" are written; invalid UTF-8 is expected as one U+FFFD per bad byte, so the three
// bytes of an encoded surrogate give three replacements while the four bytes of U+10FFFF stay raw.
TEST(Encode, StringEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string html;    // with "<", ">" and "&" escaped
    std::string noHtml;  // without
  } cases[] = {
      {"plain", "abc xyz ~", R"("abc xyz ~")", R"("abc xyz ~")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"slash stays", "a/b</c>", R"("a/b\u003c/c\u003e")", R"("a/b</c>")"},
      {"ampersand", "x&y", R"("x\u0026y")", R"("x&y")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")",
       R"("\u0000\u0001\u000b\u001f")"},
      {"delete is raw", "\x7f", "\"\x7f\"", "\"\x7f\""},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")",
       R"("a\u2028b\u2029c")"},
      {"neighbours of the separators", "\u2027\u202a", "\"\u2027\u202a\"", "\"\u2027\u202a\""},
      {"valid non-ASCII is raw", "\u00e9\u65e5\U0001F642\uFFFD", "\"\u00e9\u65e5\U0001F642\uFFFD\"",
       "\"\u00e9\u65e5\U0001F642\uFFFD\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")", R"("a\ufffdz")"},
      {"byte 0xff", "\xff", R"("\ufffd")", R"("\ufffd")"},
      {"truncated sequence, one per byte", "\xe2\x82z", R"("\ufffd\ufffdz")",
       R"("\ufffd\ufffdz")"},
      {"truncated at the end", "a\xf0\x9f\x99", R"("a\ufffd\ufffd\ufffd")",
       R"("a\ufffd\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"overlong", "\xc0\xaf\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")",
       R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")",
       R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"largest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x8f\xbf\xbf\""},
      {"invalid byte then separator", "\x80\u2028<", R"("\ufffd\u2028\u003c")",
       "\"\\ufffd\\u2028<\""},
      {"empty", "", R"("")", R"("")"},
  };
  // The case name is streamed into each failure because both expectations share one loop and would
  // otherwise be hard to tell apart.
  for (const auto& c : cases) {
    EXPECT_EQ(Marshal(Value(c.in)), c.html) << c.name;
    // Marshal keeps the default escapeHTML, while these options switch it off but keep the compact
    // layout; the "invalid byte then separator" case shows U+2028 is escaped in both modes.
    EXPECT_EQ(Encode(Value(c.in), {.indent = -1, .finalNewline = false, .escapeHTML = false}),
              c.noHtml)
        << c.name;
  }
}

// Keys go through the same escaping as string values, including the replacement of the stray 0x80
// byte and the HTML switch.
TEST(Encode, KeysAreEscapedLikeStrings) {
  Value v = Value::object();
  v["<a&b>"] = 1;
  v["q\"\n\x80"] = 2;
  EXPECT_EQ(Marshal(v), R"({"\u003ca\u0026b\u003e":1,"q\"\n\ufffd":2})");
  EXPECT_EQ(Encode(v, {.indent = -1, .finalNewline = false, .escapeHTML = false}),
            R"({"<a&b>":1,"q\"\n\ufffd":2})");
}

// Covers both integer types at their extremes and doubles around the exponent switch: 1e20 is
// written in full but 1e21 as 1e+21, and 0.000001 in full but 0.00000099 as 9.9e-7.
TEST(Encode, Numbers) {
  struct Case {
    Value in;
    const char* want;
  } cases[] = {
      {Value(0), "0"},
      {Value(-42), "-42"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(0.0), "0"},
      {Value(-0.0), "-0"},
      {Value(3.0), "3"},
      {Value(1.5), "1.5"},
      {Value(-2.25), "-2.25"},
      {Value(0.1), "0.1"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(100.0), "100"},
      {Value(1e20), "100000000000000000000"},
      // The shortest digits padded with zeros, not the exact binary value.
      {Value(123456789012345678901.0), "123456789012345680000"},
      {Value(999999999999999868928.0), "999999999999999900000"},
      {Value(1e21), "1e+21"},
      {Value(-1.5e21), "-1.5e+21"},
      {Value(1.7976931348623157e308), "1.7976931348623157e+308"},
      {Value(0.000001), "0.000001"},
      {Value(-0.0000025), "-0.0000025"},
      {Value(0.00000099), "9.9e-7"},
      {Value(1e-7), "1e-7"},
      {Value(1.23456e-8), "1.23456e-8"},
      {Value(1e-10), "1e-10"},
      {Value(5e-324), "5e-324"},
      {Value(std::nan("")), "null"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
  };
  // dump() is nlohmann's own writer, used only to label a failing case.
  for (const auto& c : cases) {
    EXPECT_EQ(Marshal(c.in), c.want) << c.in.dump();
  }
}

// With the default options an empty object or array still stays on one line, as {} or []; lines
// break only between members of non-empty containers.
TEST(Encode, ScalarsAndEmptyContainers) {
  struct Case {
    Value in;
    const char* compact;
    const char* indented;
  } cases[] = {
      {Value(nullptr), "null", "null\n"},
      {Value(true), "true", "true\n"},
      {Value(false), "false", "false\n"},
      {Value::object(), "{}", "{}\n"},
      {Value::array(), "[]", "[]\n"},
      {Value::array({Value::object(), Value::array()}), "[{},[]]", "[\n  {},\n  []\n]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Marshal(c.in), c.compact);
    EXPECT_EQ(Encode(c.in), c.indented);
  }
}

// A record with a nested record, a map of records, arrays and empties, built
// the way callers build them: records in field order, maps through Map().
Value Sample() {
  // zeta is added before alpha so the output shows record order kept rather than sorted.
  Value inner = Value::object();
  inner["zeta"] = "z";
  inner["alpha"] = Value::array();
  Value rec = Value::object();
  rec["schema"] = 1;
  rec["module"] = inner;
  // Map is given b-lib before a-lib and writes a-lib first, while each entry keeps its
  // git-then-commit order as built.
  rec["dependencies"] = Map({{"b-lib", Value{{"git", "g2"}, {"commit", "c2"}}},
                             {"a-lib", Value{{"git", "g1"}, {"commit", "c1"}}}});
  rec["empty"] = Value::object();
  // The nested array holding an empty object is indented member by member, and the string needs
  // HTML escapes.
  rec["list"] = Value::array({1, Value::array({Value::object()}), "<x>"});
  return rec;
}

TEST(Encode, IndentedLayout) {
  const std::string want = R"({
  "schema": 1,
  "module": {
    "zeta": "z",
    "alpha": []
  },
  "dependencies": {
    "a-lib": {
      "git": "g1",
      "commit": "c1"
    },
    "b-lib": {
      "git": "g2",
      "commit": "c2"
    }
  },
  "empty": {},
  "list": [
    1,
    [
      {}
    ],
    "\u003cx\u003e"
  ]
}
)";
  // Encode with default options uses two spaces and appends the final line feed, which is why the
  // raw string above ends with an empty line.
  EXPECT_EQ(Encode(Sample()), want);
}

// Indent 0 still breaks lines with no leading spaces; only a negative indent gives the compact
// form, and finalNewline applies to it independently.
TEST(Encode, LayoutOptions) {
  const Value v = Value{{"a", Value::array({1, 2})}, {"b", Value::object()}};
  struct Case {
    const char* name;
    EncodeOptions opts;
    const char* want;
  } cases[] = {
      {"default", {}, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}\n"},
      {"no final newline", {.indent = 2, .finalNewline = false},
       "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}"},
      {"four spaces", {.indent = 4}, "{\n    \"a\": [\n        1,\n        2\n    ],\n    \"b\": {}\n}\n"},
      {"zero indent still breaks lines", {.indent = 0}, "{\n\"a\": [\n1,\n2\n],\n\"b\": {}\n}\n"},
      {"compact with newline", {.indent = -1}, "{\"a\":[1,2],\"b\":{}}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(v, c.opts), c.want) << c.name;
  }
  EXPECT_EQ(Marshal(v), R"({"a":[1,2],"b":{}})");
}

// Byte order puts "B" (0x42) before "a" (0x61), "a" before "a\x01" because a prefix sorts first,
// and the two-byte key starting 0xc3 after every ASCII key; objects inside arrays are sorted too
// while array order is kept.
TEST(SortKeys, SortsEveryDepthInByteOrder) {
  Value v = Value::object();
  v["b"] = Value{{"y", 1}, {"x", 2}};
  v["\xc3\xa9"] = 0;  // bytes above 0x7f sort after ASCII
  v["a"] = Value::array({Value{{"k2", 1}, {"k1", 2}}, 3});
  v["B"] = nullptr;
  v["a\x01"] = 0;
  // A copy taken before sorting, to show SortKeys leaves its argument unchanged.
  const Value before = v;

  EXPECT_EQ(Marshal(SortKeys(v)),
            "{\"B\":null,\"a\":[{\"k1\":2,\"k2\":1},3],\"a\\u0001\":0,\"b\":{\"x\":2,\"y\":1},"
            "\"\xc3\xa9\":0}");
  EXPECT_EQ(Marshal(v), Marshal(before)) << "the argument is left as it was";
  // A non-container value comes back as it was.
  EXPECT_EQ(Marshal(SortKeys(Value("s"))), R"("s")");
}

// Map sorts only its own keys: the duplicate "aa" keeps its last value 3 at its sorted place, and
// the nested object keeps "second" before "first".
TEST(Map, SortsOnlyItsOwnKeys) {
  const Value m = Map({{"zz", Value{{"second", 2}, {"first", 1}}},
                       {"aa", 1},
                       {"mm", 2},
                       {"aa", 3}});
  EXPECT_EQ(Marshal(m), R"({"aa":3,"mm":2,"zz":{"second":2,"first":1}})");
  EXPECT_EQ(Marshal(Map({})), "{}");
}

TEST(Parse, KeepsMemberOrderAndRoundTrips) {
  const std::string text = R"({"z":1,"a":[true,null,"\u003c\u00e9"],"m":{"y":-2.5,"x":{}}})";
  auto v = Parse(text);
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(Marshal(*v), R"({"z":1,"a":[true,null,"\u003c)"
                         "\xc3\xa9"
                         R"("],"m":{"y":-2.5,"x":{}}})");
  // Numbers beyond 64 bits come back as floats.
  auto big = Parse("123456789012345678901234");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(Marshal(*big), "1.2345678901234569e+23");
}

// Each malformed input must fail with a non-empty message that is not nlohmann's raw exception
// text.
TEST(Parse, ErrorsAreValues) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"white space only", " \n"},
      {"unterminated", "{\"a\":"},
      {"trailing text", "{} x"},
      {"comment", "{/* c */}"},
      {"overflowing number", "[1e400]"},
      {"too deep", std::string(10001, '[') + std::string(10001, ']')},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.name;
    EXPECT_FALSE(v.error().Text().empty()) << c.name;
    EXPECT_FALSE(v.error().Text().starts_with("[json.exception")) << v.error().Text();
  }
  // 10001 nested arrays is one level past the limit of 10000.
  EXPECT_EQ(Parse(std::string(10001, '[') + std::string(10001, ']')).error().Text(),
            "exceeded max depth");
}

// 5000 arrays, 4999 single-member objects and the innermost object make exactly 10000 levels, the
// deepest allowed.
TEST(Parse, DeepestAllowedNestingEncodesAndSorts) {
  // Half arrays, half objects whose members need sorting at the bottom.
  std::string text = std::string(5000, '[');
  for (int i = 0; i < 4999; ++i) text += R"({"k":)";
  text += R"({"b":1,"a":2})";
  text += std::string(4999, '}') + std::string(5000, ']');
  auto v = Parse(text);
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  // The round trip is byte for byte, so nothing at this depth is lost or reordered.
  EXPECT_EQ(Marshal(*v), text);
  const std::string sorted = Marshal(SortKeys(*v));
  // Only the innermost object has keys out of order; equal sizes show sorting only moved bytes.
  EXPECT_NE(sorted.find(R"({"a":2,"b":1})"), std::string::npos);
  EXPECT_EQ(sorted.size(), text.size());
}


// Literals are written back verbatim: 1.50, a 25-digit integer, -0, 1e3, 3E-7 and 2^64 (one past
// the largest uint64); the string "1.50" stays a string.
TEST(Parse, NumberLiteralsKeepTheirText) {
  const std::string text =
      R"({"a":1.50,"b":1234567890123456789012345,"c":-0,"d":1e3,"e":[0,-12,3E-7,"1.50"],"f":18446744073709551616})";
  auto v = Parse(text, {.numberLiterals = true});
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(Marshal(*v), text);
  EXPECT_TRUE(IsNumberLiteral((*v)["a"]));
  EXPECT_TRUE(IsNumber((*v)["a"]));
  EXPECT_EQ(LiteralText((*v)["b"]), "1234567890123456789012345");
  EXPECT_EQ(LiteralText((*v)["e"][2]), "3E-7");
  EXPECT_FALSE(IsNumberLiteral((*v)["e"][3]));
  EXPECT_EQ(LiteralText((*v)["e"][3]), "");
  // Literals compare by their text; the sorted copy keeps them.
  EXPECT_EQ((*v)["a"], NumberLiteral("1.50"));
  EXPECT_NE((*v)["a"], NumberLiteral("1.5"));
  // Keys a to f are already in order, so the sorted copy writes back the same text, literals
  // included.
  EXPECT_EQ(Encode(SortKeys(*v), {.indent = -1, .finalNewline = false}), text);

  // Without the option the same text holds native numbers.
  auto native = Parse(text);
  ASSERT_TRUE(native.has_value());
  EXPECT_FALSE(IsNumberLiteral((*native)["a"]));
  EXPECT_TRUE(IsNumber((*native)["a"]));
  // The plain reader turns 1.50 into a double, which is written in its shortest form.
  EXPECT_EQ(Marshal((*native)["a"]), "1.5");
}

TEST(Parse, NumberLiteralsBeyondTheDoubleRangeAreRead) {
  // Held as text, a number that no double can hold is as good as any other;
  // only the plain reader, which makes it a double, refuses it.
  const std::string text = R"({"big":1e400,"small":-1E+400,"tiny":1e-400,"s":"1e400","n":[7]})";
  auto v = Parse(text, {.numberLiterals = true});
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(Marshal(*v), text);
  EXPECT_EQ(LiteralText((*v)["small"]), "-1E+400");
  // The trailing " {}" is another value, so more is set while the first value is the whole object.
  auto first = ParseFirst(text + " {}", {.numberLiterals = true});
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_TRUE(first->more);
  EXPECT_EQ(Marshal(first->value), text);
  // The plain reader refuses 1e400 because it cannot become a double.
  EXPECT_FALSE(Parse(text).has_value());
  // A later error keeps the place the plain reader gives it.
  auto bad = Parse(R"([1e400, x])", {.numberLiterals = true});
  ASSERT_FALSE(bad.has_value());
  // "0" padded with four spaces has the same length as "1e400", so the error at x falls at the
  // same byte offset in both texts and the messages must match.
  EXPECT_EQ(bad.error().Text(), Parse(R"([0    , x])").error().Text());
}

// The repeated "a" takes its last value [3] but keeps its first position, before "b", in both
// reading modes.
TEST(Parse, RepeatedMemberKeepsItsLastValue) {
  for (bool literals : {false, true}) {
    auto v = Parse(R"({"a":{"x":1},"b":2,"a":[3]})", {.numberLiterals = literals});
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(Marshal(*v), R"({"a":[3],"b":2})");
  }
}

// Inputs cover the empty text, truncation, a missing colon, a leading zero, a malformed exponent,
// invalid UTF-8 inside a string and too-deep nesting.
TEST(Parse, LiteralErrorsMatchThePlainReader) {
  // The literal reader fails exactly where the plain one does, with its text.
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  for (const std::string& text : {std::string(""), std::string("[1,"), std::string("{\"a\" 1}"),
                                  std::string("[01]"), std::string("[1e400.5]"), std::string("\"\xff\""),
                                  deep}) {
    auto plain = Parse(text);
    auto literal = Parse(text, {.numberLiterals = true});
    ASSERT_FALSE(plain.has_value()) << text;
    ASSERT_FALSE(literal.has_value()) << text;
    EXPECT_EQ(literal.error().Text(), plain.error().Text());
  }
}

// Read with literals on, so 1.0 stays 1.0; "{}x" counts as more even though x is not JSON, and
// "[1] {" does so although what follows is incomplete.
TEST(ParseFirst, TellsWhetherMoreFollows) {
  struct Case {
    std::string text;
    std::string value;  // compact; empty when the first value fails
    bool more;
  } cases[] = {
      {"{\"a\":1.0}", "{\"a\":1.0}", false},
      {"{\"a\":1}\n  \t", "{\"a\":1}", false},
      {"{} {}", "{}", true},
      {"{}x", "{}", true},
      {"[1] {", "[1]", true},
      {"null", "null", false},
      {"{\"a\":", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto first = ParseFirst(c.text, {.numberLiterals = true});
    if (c.value.empty()) {
      ASSERT_FALSE(first.has_value());
      // A failing first value must give the same error as Parse on the same text.
      EXPECT_EQ(first.error().Text(), Parse(c.text).error().Text());
      continue;
    }
    ASSERT_TRUE(first.has_value()) << first.error().Text();
    EXPECT_EQ(Marshal(first->value), c.value);
    EXPECT_EQ(first->more, c.more);
  }
}

// 1.50 becomes 1.5, 1e3 becomes 1000, and 9007199254740993 (2^53+1) rounds to 9007199254740992;
// strings are left alone.
TEST(FloatNumbers, WritesEveryNumberInItsShortestForm) {
  auto v = Parse(R"({"a":1.50,"b":1e3,"c":12345678901234567890123,"d":9007199254740993,"e":[1e21,1e-7,0.000001,7],"s":"1.50"})",
                 {.numberLiterals = true});
  ASSERT_TRUE(v.has_value());
  auto f = FloatNumbers(*v);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_EQ(Marshal(*f),
            R"({"a":1.5,"b":1000,"c":1.2345678901234568e+22,"d":9007199254740992,"e":[1e+21,1e-7,0.000001,7],"s":"1.50"})");
  // Even the integer literal 7 becomes a floating-point value.
  EXPECT_TRUE((*f)["e"][3].is_number_float());

  // 1e400 is beyond the largest double, so the conversion fails and names the literal.
  auto out = FloatNumbers(Value::array({NumberLiteral("1e400")}));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Text(), "number 1e400 is out of range");
}

}  // namespace
}  // namespace modpact::support::json
