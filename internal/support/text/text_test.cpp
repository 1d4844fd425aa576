/*
 * Table-driven GoogleTest cases for every function of the text header, each table walked by a loop
 * that reports the failing input. Failure messages pass inputs through Quote, so invalid bytes
 * show as escapes. The FormatDuration cases also feed their output back to ParseDuration and
 * require the same count. The Base64 vectors run through all four forms in both directions, and
 * separate tables check what decoding must refuse and the byte offset it names.
 */
#include "internal/support/text/text.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace modpact::support::text {
namespace {

using namespace std::chrono_literals;

TEST(Quote, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Each case pairs an input with the exact quoted text, covering ASCII escapes, printable
  // scripts, invalid UTF-8 byte by byte and code points that must be escaped.
  const Case cases[] = {
      {"", R"("")"},
      {"hello, world", R"("hello, world")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"'single'", R"("'single'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // Printable letters, marks and symbols of many scripts stay as they are.
      {"h\u00e9llo \u4e16\u754c \U0001F600 e\u0301 \u00a1\u00ff", "\"h\u00e9llo \u4e16\u754c \U0001F600 e\u0301 \u00a1\u00ff\""},
      {"\u0416\u05d0\u0627\u0905\u0e01\uac00\u2603\u20ac", "\"\u0416\u05d0\u0627\u0905\u0e01\uac00\u2603\u20ac\""},
      {"\U0001E4D0\U00031350", "\"\U0001E4D0\U00031350\""},  // letters new in Unicode 15
      {"\ufffd", "\"\ufffd\""},  // a real replacement character is printable
      // Invalid UTF-8 is written byte by byte.
      {"\xff", R"("\xff")"},
      {"a\xe2\x80", R"("a\xe2\x80")"},       // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate half
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\x80x", R"("\x80x")"},
      // Spaces other than U+0020, controls, format characters, private use
      // and unassigned code points are escaped.
      {"\u0085", R"("\u0085")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u2000\u2003\u3000", R"("\u2000\u2003\u3000")"},
      {"\u200b\u200c\u200d\u200e\u200f", R"("\u200b\u200c\u200d\u200e\u200f")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\u202e\u2066\ufeff", R"("\u202e\u2066\ufeff")"},
      {"\u0378", R"("\u0378")"},
      {"\ue000", R"("\ue000")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"\U0001FFFE", R"("\U0001fffe")"},
  };
  for (const auto& c : cases) {
    // The message quotes the input itself, so it stays readable when it holds control or invalid
    // bytes.
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << Quote(c.in);
  }
}

TEST(ParseDuration, ReadsNumbersWithUnits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string_view in;
    Duration want;
  };
  // "9223372036854775.807us" is 9223372036854775000 ns from the integer part plus 807 ns from the
  // fraction, which is the maximum. "9007199254740993ns" is 2^53 + 1, which no double can hold, so
  // it checks that integer parts stay in integers.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"5s", 5s},
      {"+5s", 5s},
      {"-5s", -5s},
      {"90s", 90s},
      {"5.6s", 5600ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"100.00100s", 100s + 1ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00b5s", 12us},
      {"12\u03bcs", 12us},
      {"13ms", 13ms},
      {"15m", 15min},
      {"16h", 16h},
      {"1.5h", 90min},
      {"3h30m", 3h + 30min},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"39h9m14.425s", 39h + 9min + 14425ms},
      {"0.3333333333333333333h", 20min},
      {"9007199254740993ns", Duration((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", Duration(kMax)},
      {"9223372036854775.807us", Duration(kMax)},
      {"9223372036s854ms775us807ns", Duration(kMax)},
      {"-9223372036s854ms775us808ns", Duration(kMin)},
      {"-9223372036854775808ns", Duration(kMin)},
      {"-9223372036854775.808us", Duration(kMin)},
      {"-2562047h47m16.854775808s", Duration(kMin)},
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    // The message is evaluated only on failure, so error() is read only when there is no value.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(got->count(), c.want.count()) << c.in;
  }
}

TEST(ParseDuration, ErrorsQuoteTheText) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Each case pairs a bad input with the full error text, including how QuoteForTime writes the
  // input.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"x", R"(time: invalid duration "x")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1h30", R"(time: missing unit in duration "1h30")"},
      {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      // The time package quotes every non-ASCII or control byte as \xNN.
      {"1\u00b5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"1s\t", R"(time: unknown unit "s\x09" in duration "1s\x09")"},
      {"\"1\"", R"(time: invalid duration "\"1\"")"},
      // Overflow of the integer part, the unit product, the fraction and the sum.
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(FormatDuration, PrintsLargestUnitsFirst) {
  struct Case {
    Duration in;
    std::string_view want;
  };
  // 1h prints "1h0m0s" because minutes and seconds follow once a larger unit is present. 8min +
  // 1ns shows the nine-digit fraction after zero seconds.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1\u00b5s"},
      {1us, "1\u00b5s"},
      {2200us, "2.2ms"},
      {3300ms, "3.3s"},
      {90s, "1m30s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {1h, "1h0m0s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {Duration(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.in), c.want) << c.in.count();
    // What is printed reads back as the same duration.
    auto back = ParseDuration(FormatDuration(c.in));
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(back->count(), c.in.count()) << c.want;
  }
}

TEST(IsSpace, UnicodeWhiteSpace) {
  // Includes both ends of the 0x2000 to 0x200A range and the code points outside it.
  const char32_t spaces[] = {'\t', '\n', '\v', '\f', '\r', ' ', 0x85, 0xA0, 0x1680, 0x2000,
                             0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(IsSpace(c)) << static_cast<uint32_t>(c);
  // Neighbours of the accepted values, such as 0x84 and 0x86 around 0x85 and U+200B after the
  // range, must be refused.
  const char32_t others[] = {0, 'a', 0x1C, 0x1F, 0x7F, 0x84, 0x86, 0x9F, 0x180E,
                             0x200B, 0x200C, 0x2060, 0xFEFF, 0x1FFF, 0xFFFD};
  for (char32_t c : others) EXPECT_FALSE(IsSpace(c)) << static_cast<uint32_t>(c);
}

TEST(TrimSpace, TrimsUnicodeSpaceAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"  \t hello world \r\n", "hello world"},
      {"\u00a0\u3000x\u2028\u0085", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"\x85x\x85", "\x85x\x85"},          // a lone byte 0x85 is not U+0085
      {" x\xff ", "x\xff"},
      {"x\xe2\x80 ", "x\xe2\x80"},         // truncated sequence before the space
      {"\x80\u2028", "\x80"},
      {"\xa8 ", "\xa8"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
}

TEST(Split, EveryPieceBetweenSeparators) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view in;
    V want;
  };
  // Empty pieces are kept at both ends and between separators, and blanks around them are left as
  // they are.
  const Case cases[] = {
      {"", V{""}},
      {",", V{"", ""}},
      {"a", V{"a"}},
      {"a,,b", V{"a", "", "b"}},
      {",a,", V{"", "a", ""}},
      {" a , b ", V{" a ", " b "}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.in, ','), c.want) << Quote(c.in);
}

TEST(Fields, SplitsAroundRunsOfSpace) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view in;
    V want;
  };
  // Invalid bytes and U+200B are not white space, so they stay inside fields.
  const Case cases[] = {
      {"", V{}},
      {" \t ", V{}},
      {"a", V{"a"}},
      {"  a b\tc\n", V{"a", "b", "c"}},
      {"a\u00a0b\u2003\u2003c\u3000", V{"a", "b", "c"}},
      {"a\xff b", V{"a\xff", "b"}},
      {"\u200b \u200b", V{"\u200b", "\u200b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Fields(c.in), c.want) << Quote(c.in);
}

TEST(Runes, CountAndCutInCodePoints) {
  struct Case {
    std::string_view in;
    size_t count;
    size_t cut;
    std::string_view prefix;
  };
  // Each case gives the code-point count of the input and the prefix a cut of cut code points
  // leaves. The surrogate bytes count as three code points, so a cut of one keeps only "\xed".
  const Case cases[] = {
      {"", 0, 3, ""},
      {"abc", 3, 0, ""},
      {"abc", 3, 10, "abc"},
      {"h\u00e9llo", 5, 2, "h\u00e9"},
      {"\u4e16\u754c", 2, 1, "\u4e16"},
      {"\U0001F600\U0001F600", 2, 1, "\U0001F600"},
      {"a\u20acb", 3, 2, "a\u20ac"},
      // Each invalid byte is one code point.
      {"\xff\xfe", 2, 1, "\xff"},
      {"\xe2\x80x", 3, 2, "\xe2\x80"},
      {"\xed\xa0\x80", 3, 1, "\xed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuneCount(c.in), c.count) << Quote(c.in);
    EXPECT_EQ(CutRunes(c.in, c.cut), c.prefix) << Quote(c.in) << " " << c.cut;
  }
}

TEST(UTF8, DecodeAndValidity) {
  struct Case {
    std::string_view in;
    char32_t first;
    size_t width;
    char32_t last;
    size_t lastWidth;
    bool valid;
  };
  // Each row checks DecodeRune at the start, DecodeLastRune at the end and ValidUTF8 for the whole
  // text, so one input tests all three.
  const Case cases[] = {
      {"a", 'a', 1, 'a', 1, true},
      {"\u00e9", 0xE9, 2, 0xE9, 2, true},
      {"\u20ac", 0x20AC, 3, 0x20AC, 3, true},
      {"\U0010FFFF", 0x10FFFF, 4, 0x10FFFF, 4, true},
      {"\xef\xbf\xbd", 0xFFFD, 3, 0xFFFD, 3, true},  // U+FFFD itself is valid
      {"\xc0\xaf", kRuneError, 1, kRuneError, 1, false},          // overlong
      {"\xe0\x80\xaf", kRuneError, 1, kRuneError, 1, false},      // overlong
      {"\xed\xa0\x80", kRuneError, 1, kRuneError, 1, false},      // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1, kRuneError, 1, false},  // above U+10FFFF
      {"\xe2\x82", kRuneError, 1, kRuneError, 1, false},          // truncated
      {"\x80", kRuneError, 1, kRuneError, 1, false},
      {"x\xe2\x82\xacy", 'x', 1, 'y', 1, true},
      {"\xe2\x82\xac\x80", 0x20AC, 3, kRuneError, 1, false},
      // The ASCII fast path of ValidUTF8 must not skip a bad byte after it.
      {"abcdefgh\xff", 'a', 1, kRuneError, 1, false},
      {"abcdefghijklmnop\u00e9", 'a', 1, 0xE9, 2, true},
  };
  for (const auto& c : cases) {
    Rune first = DecodeRune(c.in);
    EXPECT_EQ(first.Value, c.first) << Quote(c.in);
    EXPECT_EQ(first.Width, c.width) << Quote(c.in);
    Rune last = DecodeLastRune(c.in);
    EXPECT_EQ(last.Value, c.last) << Quote(c.in);
    EXPECT_EQ(last.Width, c.lastWidth) << Quote(c.in);
    EXPECT_EQ(ValidUTF8(c.in), c.valid) << Quote(c.in);
  }
  EXPECT_TRUE(ValidUTF8(""));
  // The index argument starts decoding inside the text, here at the two-byte é.
  EXPECT_EQ(DecodeRune("a\u00e9", 1).Value, 0xE9u);
}

TEST(ASCII, LowerAndFoldOnlyTheASCIILetters) {
  // The upper-case É stays, because only ASCII letters change.
  EXPECT_EQ(LowerASCII("HTTPS://Ex-AMPLE.org/Z@[\u00c9]"), "https://ex-ample.org/z@[\u00c9]");
  EXPECT_EQ(LowerASCII('Q'), 'q');
  EXPECT_EQ(LowerASCII('@'), '@');
  EXPECT_TRUE(EqualFoldASCII("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualFoldASCII("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(EqualFoldASCII("\u00c9", "\u00e9"));
  // '[' and '{' differ only in bit 0x20, like a pair of ASCII letters, but are not letters, so
  // they must compare unequal.
  EXPECT_FALSE(EqualFoldASCII("[", "{"));  // '[' is 'Z' + 1, '{' is 'z' + 1
}

TEST(Base64, RFC4648VectorsInEveryForm) {
  struct Case {
    std::string_view data, std, url, rawStd, rawURL;
  };
  // The RFC 4648 vectors, plus two with bytes chosen so the two alphabets differ in their last two
  // characters ("+/" against "-_").
  const Case cases[] = {
      {"", "", "", "", ""},
      {"f", "Zg==", "Zg==", "Zg", "Zg"},
      {"fo", "Zm8=", "Zm8=", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg==", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_", "+/+/", "-_-_"},
      {std::string_view("\x00\xff\x10\x83", 4), "AP8Qgw==", "AP8Qgw==", "AP8Qgw", "AP8Qgw"},
  };
  for (const auto& c : cases) {
    const std::pair<Base64, std::string_view> forms[] = {
        {Base64::Std, c.std}, {Base64::URL, c.url}, {Base64::RawStd, c.rawStd}, {Base64::RawURL, c.rawURL}};
    for (const auto& [form, text] : forms) {
      EXPECT_EQ(EncodeBase64(c.data, form), text) << Quote(c.data);
      EXPECT_EQ(DecodeBase64(text, form), std::string(c.data)) << Quote(text);
    }
  }
  // Line breaks are skipped anywhere.
  EXPECT_EQ(DecodeBase64("Zm9v\nYmFy\r\n"), "foobar");
  // A line break may come even between the data and its padding.
  EXPECT_EQ(DecodeBase64("Zm9vYg\n==", Base64::Std), "foob");
}

TEST(Base64, RefusesWhatNoEncoderWrites) {
  struct Case {
    std::string_view text;
    Base64 form;
  };
  // Each input is something no encoder of that form writes, so decoding must give nullopt.
  const Case cases[] = {
      {"Zg", Base64::Std},          // padding missing
      {"Zg=", Base64::Std},         // padding short
      {"Zg===", Base64::Std},       // too much padding
      {"Z===", Base64::Std},
      {"====", Base64::Std},
      {"Zg==Zg==", Base64::Std},    // padding inside
      {"Zm9v=", Base64::Std},
      {"Zg==", Base64::RawStd},     // padding where none may be
      {"Zg==", Base64::RawURL},
      {"Z", Base64::RawStd},        // one character is no byte
      {"Zm9vY", Base64::RawURL},
      {"-_-_", Base64::Std},        // the other alphabet
      {"+/+/", Base64::URL},
      {"Zm 9v", Base64::Std},       // a blank is not a line break
      {"Zm9v\t", Base64::RawStd},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.text, c.form), std::nullopt) << Quote(c.text);
}

TEST(OneLine, JoinsTheLinesThatHoldText) {
  struct Case {
    // Blank lines, including ones holding only a carriage return or a tab, are dropped before
    // joining.
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"one line", "one line"},
      {"fatal: 'x' does not appear to be a git repository\nfatal: Could not read from remote repository.\n\n"
       "Please make sure you have the correct access rights\nand the repository exists.\n",
       "fatal: 'x' does not appear to be a git repository; fatal: Could not read from remote repository.; "
       "Please make sure you have the correct access rights; and the repository exists."},
      {"  a \r\n\r\n \t\n b\t", "a; b"},
      {"\n\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OneLine(c.in), c.want) << c.in;
}

TEST(Excerpt, OneCleanLineOfAtMostTheLimit) {
  const std::string long300(300, 'x');
  std::string euros;
  for (int i = 0; i < 250; ++i) euros += "\u20ac";
  struct Case {
    std::string in, want;
  };
  // 250 euro signs of three bytes each, cut at 200 code points, keep 600 bytes.
  const Case cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"{\n  \"error\": \"bad\"\n}\n", "{ \"error\": \"bad\" }"},
      // Control characters of both ranges become blanks and then collapse;
      // U+00A0 is white space, U+00A1 is not a control character.
      {"a\x1b[31mb\x7f\u0085c\u009fd\u00a0e\u00a1", "a [31mb c d e\u00a1"},
      {std::string("a\tb\r\n\0c", 8), "a b c"},
      // Invalid bytes stay as they are.
      {"\xff ok", "\xff ok"},
      {long300, std::string(200, 'x')},
      // The cut counts code points, not bytes.
      {euros, euros.substr(0, 600)},
  };
  for (const auto& c : cases) EXPECT_EQ(Excerpt(c.in), c.want) << Quote(c.in);
  EXPECT_EQ(Excerpt("one two three", 7), "one two");
  // The default keep is empty, so the line feed and tab become blanks, and the two-byte U+0080
  // becomes a single blank.
  EXPECT_EQ(BlankControls("a\n\tb\u0080c \xff"), "a  b c \xff");
  // Kept controls stay; the C1 range and DEL are blanked all the same.
  EXPECT_EQ(BlankControls("a\n\tb\r\x1b[2J\u009b\x7f", "\t\n"), "a\n\tb  [2J  ");
  // The bidirectional embeddings, overrides and isolates go too; their
  // neighbours (U+2029, U+202F, U+2065, U+206A) stay.
  EXPECT_EQ(BlankControls("a\u202ab\u202ec\u2066d\u2069e", "\t\n"), "a b c d e");
  EXPECT_EQ(BlankControls("\u2029\u202f\u2065\u206a"), "\u2029\u202f\u2065\u206a");
  // The blank from U+202E merges with the blank before it, and the reversed text after it remains.
  EXPECT_EQ(Excerpt("invoice \u202egpj.exe"), "invoice gpj.exe");
}

TEST(Shell, QuoteAndBareWords) {
  struct Case {
    std::string in, quoted, word;
  };
  // Each case gives what ShellQuote writes and what ShellWord writes: bare for the allowed
  // characters, quoted for anything else.
  const Case cases[] = {
      {"", "''", "''"},
      {"Core", "'Core'", "Core"},
      {"a-b_c.d/e:f@g%h+i=j,k", "'a-b_c.d/e:f@g%h+i=j,k'", "a-b_c.d/e:f@g%h+i=j,k"},
      {"my org", "'my org'", "'my org'"},
      {"it's", "'it'\\''s'", "'it'\\''s'"},
      {"$HOME `id` \"x\" \\", "'$HOME `id` \"x\" \\'", "'$HOME `id` \"x\" \\'"},
      {"~user", "'~user'", "'~user'"},
      {"a*b", "'a*b'", "'a*b'"},
      {"\u00e9", "'\u00e9'", "'\u00e9'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellQuote(c.in), c.quoted) << c.in;
    EXPECT_EQ(ShellWord(c.in), c.word) << c.in;
  }
}

// The offset counts every byte of the text, line breaks included.
TEST(Base64, NamesTheOffendingByte) {
  struct Case {
    std::string_view text;
    Base64 form;
    size_t at;
  };
  // "Zm9vY" names 4, the start of its incomplete group. In "Zm\n9v!A" the '!' is at 5 because the
  // line feed counts.
  const Case cases[] = {
      {"Zg==", Base64::RawURL, 2},  {"Zm9vY", Base64::RawURL, 4}, {"Zm\n9v!A", Base64::RawURL, 5},
      {"Zm 9vA", Base64::RawURL, 2}, {"Zm9vYg=", Base64::Std, 4},
  };
  for (const auto& c : cases) {
    auto got = DecodeBase64Text(c.text, c.form);
    // Result tests as false when it holds an error.
    ASSERT_FALSE(got) << Quote(c.text);
    EXPECT_EQ(got.error().Text(), "illegal base64 data at input byte " + std::to_string(c.at)) << Quote(c.text);
  }
  // Raw forms decode an unpadded final group, here with a line break inside.
  EXPECT_EQ(DecodeBase64Text("Zm9v\nYmE", Base64::RawURL).value(), "fooba");
}

}  // namespace
}  // namespace modpact::support::text
