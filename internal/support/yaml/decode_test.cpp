// Decoding node trees into values: scalar conversions, mappings with merge
// keys and duplicates, aliases, and the problems they report.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/json/json.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/testing.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {
namespace {

using yamltest::At;
using yamltest::MustParse;

// One scalar conversion: the value after "v: ", what to convert it to, and
// the value or the problem it gives.
struct Conversion {
  const char* yaml;
  char to;  // 't'ext, 'b'ool, 'i'nt
  // When ok is true, this is the value as Convert renders it. When ok is false, it is the one
  // problem text the Decoder must have recorded.
  const char* want;
  bool ok;
};

// Runs the helper chosen by `to` and renders its result as text, with `ok` carrying the helper's
// return. Any `to` other than 't' or 'b' falls through to Int.
std::string Convert(Decoder& d, const Node& n, char to, bool& ok) {
  if (to == 't') {
    // The marker lets a test tell a helper that left the string alone (null input) from one that
    // wrote an empty text.
    std::string s = "<untouched>";
    ok = d.Text(n, s);
    return s;
  }
  if (to == 'b') {
    bool b = false;
    ok = d.Bool(n, b);
    // A failed Bool renders as "", so failed cases are judged only by their problems.
    return ok ? (b ? "true" : "false") : "";
  }
  // -7 is only a seed: the number is printed only when Int returned true.
  int64_t i = -7;
  ok = d.Int(n, i);
  return ok ? std::to_string(i) : "";
}

// Each case gets its own parsed document and a fresh Decoder, so problems never carry over from
// one case to the next.
TEST(Decode, ScalarsConvertToTextBoolAndInt) {
  // Boundary rows: -9223372036854775808 is INT64_MIN and decodes, while 9223372036854775808 is one
  // above INT64_MAX and is out of range. A 20-byte string is quoted whole, but a 21-byte one is
  // cut to 17 bytes plus "...".
  const Conversion cases[] = {
      {"abc", 't', "abc", true},
      {"12", 't', "12", true},
      {"true", 't', "true", true},
      {"'quoted'", 't', "quoted", true},
      {"|\n  block\n", 't', "block\n", true},
      {"!!binary aGk=", 't', "hi", true},
      {"!custom x", 't', "x", true},
      {"[a]", 't', "line 1: v: a string is required, found a sequence", false},
      {"{a: b}", 't', "line 1: v: a string is required, found a mapping", false},
      {"true", 'b', "true", true},
      {"False", 'b', "false", true},
      {"yes", 'b', "true", true},
      {"OFF", 'b', "false", true},
      {"'on'", 'b', "true", true},
      {"maybe", 'b', "line 1: v: a boolean is required, found the string \"maybe\"", false},
      {"1", 'b', "line 1: v: a boolean is required, found the integer 1", false},
      {"!thing x", 'b', "line 1: v: a boolean is required, found a value tagged !thing", false},
      {"42", 'i', "42", true},
      {"-42", 'i', "-42", true},
      {"+42", 'i', "42", true},
      {"0x1F", 'i', "31", true},
      {"0o17", 'i', "15", true},
      {"017", 'i', "15", true},
      {"0b101", 'i', "5", true},
      {"1_000", 'i', "1000", true},
      {"-9223372036854775808", 'i', "-9223372036854775808", true},
      {"1.0", 'i', "1", true},
      {"1e3", 'i', "1000", true},
      {"!!float 3", 'i', "3", true},
      {"1.5", 'i', "line 1: v: an integer is required, found the number 1.5", false},
      {".inf", 'i', "line 1: v: an integer is required, found the number .inf", false},
      {"9223372036854775808", 'i', "line 1: v: the integer 9223372036854775808 is out of range", false},
      {"1e30", 'i', "line 1: v: the number 1e30 is out of range", false},
      {"abc", 'i', "line 1: v: an integer is required, found the string \"abc\"", false},
      {"abcdefghijklmnopqrst", 'i', "line 1: v: an integer is required, found the string \"abcdefghijklmnopqrst\"",
       false},
      {"abcdefghijklmnopqrstu", 'i',
       "line 1: v: an integer is required, found the string \"abcdefghijklmnopq...\"", false},
      // Cut at a character boundary: eight two-byte letters are sixteen bytes.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 'i',
       "line 1: v: an integer is required, found the string "
       "\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9...\"",
       false},
      {"'12'", 'i', "line 1: v: an integer is required, found the string \"12\"", false},
      {"2024-01-02", 'i', "line 1: v: an integer is required, found the timestamp 2024-01-02", false},
      {"[1]", 'i', "line 1: v: an integer is required, found a sequence", false},
  };
  for (const auto& c : cases) {
    auto doc = MustParse(std::string("v: ") + c.yaml + "\n");
    Decoder d("v");
    bool ok = false;
    std::string got = Convert(d, *At(*doc, "v"), c.to, ok);
    EXPECT_EQ(ok, c.ok) << c.yaml;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.yaml;
      // A successful conversion must record no problem at all.
      EXPECT_TRUE(d.Problems().empty()) << c.yaml;
    } else {
      // A failed conversion records exactly one problem, and these cases never check Stopped, so
      // the problems are the non-fatal kind.
      EXPECT_EQ(d.Problems(), std::vector<std::string>{c.want}) << c.yaml;
    }
  }
}

TEST(Decode, NullLeavesTheValueAloneWithoutAProblem) {
  // Four ways to spell null: no value, ~, null, and an alias to an anchored empty value.
  for (const char* in : {"v:\n", "v: ~\n", "v: null\n", "a: &n\nv: *n\n"}) {
    auto doc = MustParse(in);
    for (char to : {'t', 'b', 'i'}) {
      Decoder d;
      bool ok = true;
      std::string got = Convert(d, *At(*doc, "v"), to, ok);
      // Null makes every helper return false even though nothing went wrong; only Finish and
      // Problems tell "no value" apart from a fault.
      EXPECT_FALSE(ok) << in;
      if (to == 't') {
        EXPECT_EQ(got, "<untouched>");
      }
      // Finish is true here because null records neither a problem nor a fatal fault.
      EXPECT_TRUE(d.Finish()) << in;
    }
    Decoder d;
    EXPECT_TRUE(d.IsNull(*At(*doc, "v")));
  }
  Decoder d;
  // An empty document counts as null as well.
  EXPECT_TRUE(d.IsNull(*MustParse("")));
  // The node reached through the contents is the quoted text 'null', which is a string and not a
  // null.
  EXPECT_FALSE(d.IsNull(*MustParse("v: 'null'\n")->content[0]->content[1]));
}

// An explicit !!int on text that is not an integer is fatal, not just a problem. The run stops,
// and Finish gives only the fault, with no line or path.
TEST(Decode, AnExplicitTagThatRefusesItsTextStopsTheRun) {
  auto doc = MustParse("a: !!int abc\nb: x\n");
  Decoder d;
  int64_t i = 0;
  EXPECT_FALSE(d.Int(*At(*doc, "a"), i));
  EXPECT_TRUE(d.Stopped());
  std::string s;
  // Once stopped, even a plain string is refused.
  EXPECT_FALSE(d.Text(*At(*doc, "b"), s));
  auto st = d.Finish();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "yaml: cannot decode !!str `abc` as a !!int");
}

// The pairs a mapping walk hands out, as "key=value" texts.
std::vector<std::string> Pairs(Decoder& d, const Node& n) {
  // Each value goes through Text, so a non-scalar value adds a problem and still appears as
  // "key=".
  std::vector<std::string> out;
  // Mapping's return is ignored; failures surface only through the Decoder.
  d.Mapping(n, [&](const std::string& key, const Node&, const Node& value) {
    std::string v;
    d.Text(value, v);
    out.push_back(key + "=" + v);
  });
  return out;
}

TEST(Decode, MappingWalksPairsInOrderAndExpandsMergeKeys) {
  auto doc = MustParse(
      "base: &base {a: 1, b: 2}\n"
      "other: &other {b: 20, c: 30}\n"
      "one:\n  b: own\n  <<: *base\n  d: 4\n"
      "many:\n  <<: [*other, *base]\n"
      "nested:\n  <<: {<<: *base, a: 10}\n  z: 0\n"
      "quoted:\n  '<<': text\n");
  Decoder d;
  // Own pairs come first, then merged keys not already seen: b=own shadows base's b=2, so only a=1
  // follows d=4.
  EXPECT_EQ(Pairs(d, *At(*doc, "one")), (std::vector<std::string>{"b=own", "d=4", "a=1"}));
  // In a list of merges the earlier entry wins: other gives b=20 and c=30, then base adds only a.
  EXPECT_EQ(Pairs(d, *At(*doc, "many")), (std::vector<std::string>{"b=20", "c=30", "a=1"}));
  // The inner mapping merges base below its own a=10, so after z=0 come a=10 and base's b=2.
  EXPECT_EQ(Pairs(d, *At(*doc, "nested")), (std::vector<std::string>{"z=0", "a=10", "b=2"}));
  // A quoted '<<' is an ordinary string key, not a merge.
  EXPECT_EQ(Pairs(d, *At(*doc, "quoted")), (std::vector<std::string>{"<<=text"}));
  EXPECT_TRUE(d.Finish());
}

TEST(Decode, MergeKeysNeedMappings) {
  // A scalar, a list holding a non-mapping, and an alias to a sequence all give the same fatal
  // merge fault.
  for (const char* in : {"m:\n  <<: 1\n", "m:\n  <<: [{a: 1}, 2]\n", "a: &s [1]\nm:\n  <<: *s\n"}) {
    Decoder d;
    Pairs(d, *At(*MustParse(in), "m"));
    auto st = d.Finish();
    ASSERT_FALSE(st) << in;
    EXPECT_EQ(st.error().Text(), "yaml: map merge requires map or sequence of maps as the value") << in;
  }
}

TEST(Decode, DuplicateKeysAreReportedAndTheMappingSkipped) {
  // The quoted "id" counts as the same key as the plain id.
  auto doc = MustParse("m:\n  id: a\n  b: x\n  b: y\n  id: c\n  \"id\": d\n");
  Decoder d("m");
  // A mapping with duplicates is skipped whole, so fn is never called.
  EXPECT_TRUE(Pairs(d, *At(*doc, "m")).empty());
  auto st = d.Finish();
  ASSERT_FALSE(st);
  // Each repeat names the line of the first definition. Here the problems are grouped by key, id
  // before b, rather than sorted by line.
  EXPECT_EQ(st.error().Text(),
            "yaml: line 5: m.id: key already defined at line 2\n"
            "yaml: line 6: m.id: key already defined at line 2\n"
            "yaml: line 4: m.b: key already defined at line 3");
  // Each problem is its own error.
  EXPECT_EQ(st.error().Joined().size(), 3u);
}

// Non-fatal problems pile up in walk order, and the outer Mapping still returns true.
TEST(Decode, WrongKindsAndOddKeysAreProblemsThatDoNotStopTheRun) {
  auto doc = MustParse(
      "scalar: text\n"
      "list: [1]\n"
      "keys:\n  ? [x]\n  : skipped\n  ~: skipped too\n  ok: kept\n");
  Decoder d;
  bool called = false;
  std::vector<std::string> kept;
  EXPECT_TRUE(d.Mapping(*doc, [&](const std::string& key, const Node&, const Node& value) {
    if (key == "keys") {
      kept = Pairs(d, value);
      return;
    }
    // scalar and list are not mappings, so Pairs yields nothing and records one problem for each.
    EXPECT_TRUE(Pairs(d, value).empty());
    if (key == "scalar") {
      // Sequence also refuses the scalar, which gives a second line-1 problem and never calls fn.
      EXPECT_FALSE(d.Sequence(value, [&](const Node&) { called = true; }));
    }
  }));
  // The sequence key is skipped with a problem, the ~ key is skipped silently, and only ok
  // survives.
  EXPECT_EQ(kept, std::vector<std::string>{"ok=kept"});
  EXPECT_FALSE(called);
  auto st = d.Finish();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "yaml: line 1: scalar: a mapping is required, found the string \"text\"\n"
            "yaml: line 1: scalar: a sequence is required, found the string \"text\"\n"
            "yaml: line 2: list: a mapping is required, found a sequence\n"
            "yaml: line 4: keys: a string key is required, found a sequence");
}

// TextList still returns true when one item is refused: it drops nulls silently, and a non-string
// item is dropped with a problem.
TEST(Decode, ListsDropNullItemsAndMapsKeepNullValuesAsEmpty) {
  auto doc = MustParse("l: [a, ~, b, [x]]\nm: {a: 1, b: ~}\nn:\n");
  Decoder d("l");
  // The list is filled in advance to show that decoding replaces what was there.
  std::vector<std::string> l{"old"};
  EXPECT_TRUE(d.TextList(*At(*doc, "l"), l));
  EXPECT_EQ(l, (std::vector<std::string>{"a", "b"}));
  std::map<std::string, std::string> m;
  EXPECT_TRUE(d.TextMap(*At(*doc, "m"), m));
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
  std::vector<std::string> n{"old"};
  // For a null node, both the list and the map are emptied and the call returns true.
  EXPECT_TRUE(d.TextList(*At(*doc, "n"), n));
  EXPECT_TRUE(n.empty());
  std::map<std::string, std::string> nm{{"old", "x"}};
  EXPECT_TRUE(d.TextMap(*At(*doc, "n"), nm));
  EXPECT_TRUE(nm.empty());
  // The index joins the root name without a dot, giving "l[3]".
  EXPECT_EQ(d.Problems(), std::vector<std::string>{"line 1: l[3]: a string is required, found a sequence"});
}

TEST(Decode, ValuesBecomeJSONWithTheirResolvedTypes) {
  auto doc = MustParse(
      "z: 1\n"
      "a: [true, ~, 1.5, 0x10, \"7\", 2024-01-02, !!binary aGk=, 18446744073709551615]\n"
      "m: &m {k: v}\n"
      "c:\n  <<: *m\n  own: 2\n");
  Decoder d;
  json::Value v;
  ASSERT_TRUE(d.Value(*doc, v));
  EXPECT_TRUE(d.Finish());
  // Key order follows the document (z before a), and c's merged k comes after its own pair. 0x10
  // becomes 16, "7" and the timestamp stay text, and 18446744073709551615 (2^64-1) stays an
  // integer.
  EXPECT_EQ(v.dump(), R"({"z":1,"a":[true,null,1.5,16,"7","2024-01-02","hi",18446744073709551615],)"
                      R"("m":{"k":"v"},"c":{"own":2,"k":"v"}})");
}

// Nine anchored lists, a to i, where each holds nine aliases of the one before. Fully expanded, i
// alone is 9^9 = 387,420,489 scalars.
std::string BillionLaughs() {
  std::string in = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    in += std::string(1, c) + ": &" + std::string(1, c) + " [";
    for (int k = 0; k < 9; ++k) in += (k ? ", *" : "*") + prev;
    in += "]\n";
  }
  return in;
}

TEST(Decode, AliasExpansionIsBoundedWhereverItHappens) {
  auto doc = MustParse(BillionLaughs());
  auto t0 = std::chrono::steady_clock::now();
  Decoder d;
  size_t items = 0;
  // A record decoder walking the lists item by item trips the bound too.
  std::function<void(const Node&)> walk = [&](const Node& n) {
    if (d.IsNull(n)) return;
    std::string s;
    if (n.kind == Kind::Scalar) {
      d.Text(n, s);
      ++items;
      return;
    }
    d.Sequence(n, [&](const Node& item) { walk(item); });
  };
  d.Mapping(*doc, [&](const std::string&, const Node&, const Node& v) { walk(v); });
  auto st = d.Finish();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "yaml: document contains excessive aliasing");
  // The walk stops after fewer than 100000 scalars, against hundreds of millions, and within two
  // seconds.
  EXPECT_LT(items, 100000u);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);

  // Moderate reuse of anchors is fine.
  auto small = MustParse("a: &a {x: 1}\nb: [*a, *a, *a]\n");
  Decoder ok;
  json::Value v;
  EXPECT_TRUE(ok.Value(*small, v));
  EXPECT_TRUE(ok.Finish());
  EXPECT_EQ(v["b"].size(), 3u);
}

// Anchored flow lists, each nested below the bound as written and each
// holding the one before it through an alias: the walk nests through the
// aliases far deeper than the text does, and stops at the bound instead of
// running out of stack.
TEST(Decode, NestingIsCountedThroughAliases) {
  // Each line nests 400 deep as written, which is under the 1000 limit. Through the aliases,
  // though, a chain of three anchors already reaches 1200.
  const int levels = 400, anchors = 60;
  std::string in;
  for (int k = 0; k < anchors; ++k) {
    in += "x" + std::to_string(k) + ": &a" + std::to_string(k) + " " + std::string(levels, '[');
    in += k == 0 ? std::string("leaf") : "*a" + std::to_string(k - 1);
    in += std::string(levels, ']') + "\n";
  }
  auto doc = MustParse(in);
  auto t0 = std::chrono::steady_clock::now();
  // Both Value and a hand-written walk must stop with the same fault.
  for (bool asValue : {true, false}) {
    Decoder d;
    if (asValue) {
      json::Value v;
      EXPECT_FALSE(d.Value(*doc, v));
    } else {
      // A record decoder that walks lists item by item.
      std::function<void(const Node&)> walk = [&](const Node& n) {
        // Scalars end the recursion, so only the lists add depth.
        if (n.kind == Kind::Scalar || d.IsNull(n)) return;
        d.Sequence(n, [&](const Node& item) { walk(item); });
      };
      d.Mapping(*doc, [&](const std::string&, const Node&, const Node& v) { walk(v); });
    }
    auto st = d.Finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "yaml: line 1: exceeded max depth of 1000");
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);

  // Two anchors that together stay within the bound decode.
  auto fits = MustParse("a: &a [[[x]]]\nb: [[*a]]\n");
  Decoder ok;
  json::Value v;
  EXPECT_TRUE(ok.Value(*fits, v));
  EXPECT_TRUE(ok.Finish());
  EXPECT_EQ(v["b"].dump(), R"([[[[["x"]]]]])");
}

TEST(Decode, AnAnchorThatContainsItselfStopsTheRun) {
  // Expanding the alias would reach the same anchor again, so the run stops and the fault names
  // the anchor.
  auto doc = MustParse("a: &a [x, *a]\n");
  Decoder d;
  json::Value v;
  EXPECT_FALSE(d.Value(*doc, v));
  auto st = d.Finish();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "yaml: anchor 'a' value contains itself");
}

TEST(Decode, KeyLessOrdersDigitRunsByValue) {
  std::vector<std::string> keys{"b", "a10", "a9", "a", "a2b", "a2a", "x-10", "x-9", "A", "a09", "-", "_"};
  // Digit runs compare by value (a9 before a10, x-9 before x-10), and a9 comes before a09. A
  // prefix comes before its extensions, and "-" and "_" sort before the letters, with A before a.
  std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return KeyLess(x, y); });
  EXPECT_EQ(keys, (std::vector<std::string>{"-", "_", "A", "a", "a2a", "a2b", "a9", "a09", "a10", "b", "x-9",
                                            "x-10"}));
}

}  // namespace
}  // namespace modpact::support::yaml
