// The event reader gives what the tree's decoder gives wherever it takes a
// text, and stops wherever the tree is needed or the tree's decoder would
// report a problem.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/json/json.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/event_decoder.h"
#include "internal/support/yaml/testing.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {
namespace {

using yamltest::At;
using yamltest::MustParse;

// What one call gives on the value of "v": whether it gave a value, and
// the value.
struct Outcome {
  bool ok = false;
  std::string got;
  bool operator==(const Outcome&) const = default;
};

// The calls of both decoders on one value, by the letter: 't'ext, 'b'ool,
// 'i'nt, 'n' IsNull, 'v'alue.
template <class D>
Outcome Call(D& d, const typename D::Ref& n, char call) {
  Outcome o;
  switch (call) {
    case 't':
      o.got = "<untouched>";
      o.ok = d.Text(n, o.got);
      break;
    case 'b': {
      bool b = false;
      o.ok = d.Bool(n, b);
      if (o.ok) o.got = b ? "true" : "false";
      break;
    }
    case 'i': {
      int64_t i = -7;
      o.ok = d.Int(n, i);
      if (o.ok) o.got = std::to_string(i);
      break;
    }
    case 'n':
      o.ok = d.IsNull(n);
      break;
    default: {
      json::Value v;
      o.ok = d.Value(n, v);
      if (o.ok) o.got = v.dump();
      break;
    }
  }
  return o;
}

// The tree's outcome, with whether its decoder reported a problem.
Outcome TreeCall(std::string_view text, char call, bool& problem) {
  auto doc = MustParse(text);
  Decoder d;
  Outcome o = Call(d, *At(*doc, "v"), call);
  problem = !d.Finish();
  return o;
}

// The event reader's outcome, with whether it took the text.
Outcome EventCall(std::string_view text, char call, bool& took) {
  EventDecoder d;
  Outcome o;
  took = d.Run(text, [&](const EventDecoder::Ref& root) {
    d.Mapping(root, [&](const std::string& key, const EventDecoder::Ref&, const EventDecoder::Ref& value) {
      if (key != "v") return;
      o = Call(d, value, call);
      // IsNull only looks at a collection; it is read here, as a caller
      // must read what it was given.
      if (call == 'n' && value.kind != EventDecoder::Ref::Kind::Scalar) {
        json::Value ignored;
        d.Value(value, ignored);
      }
    });
  });
  return o;
}

TEST(EventDecoder, ScalarsReadAsTheTreeReadsThem) {
  // Every form without a tag is taken wherever the tree reads it without a
  // problem; the tagged ones take the tree's path.
  const char* forms[] = {
      "abc", "12", "-42", "+42", "0x1F", "0o17", "017", "0b101", "1_000", "-9223372036854775808",
      "9223372036854775808", "1.0", "1e3", "1.5", ".inf", "-.Inf", ".nan", "1e30", "true", "False", "TRUE",
      "yes", "OFF", "y", "n", "'on'", "\"no\"", "maybe", "~", "null", "Null", "", "'null'", "\"\"",
      "'quoted'", "\"esc\\taped\"", "|\n  block\n", ">\n  folded\n  text\n", "|-\n  kept\n", "2024-01-02",
      "2024-01-02T03:04:05Z", "'12'", "<<", "'<<'", "a b c", "\xc3\xa9t\xc3\xa9", "[a]", "{a: b}", "[]", "{}",
      "[1, 'x', ~, {k: v}]",
  };
  const char* tagged[] = {"!!binary aGk=", "!custom x", "!!float 3", "!!str 12", "!!int abc"};
  for (const char* form : forms) {
    std::string text = std::string("v: ") + form + "\n";
    for (char call : {'t', 'b', 'i', 'n', 'v'}) {
      bool problem = false, took = false;
      Outcome tree = TreeCall(text, call, problem);
      Outcome events = EventCall(text, call, took);
      EXPECT_EQ(took, !problem) << "call " << call << " on " << form;
      if (took) {
        EXPECT_EQ(events, tree) << "call " << call << " on " << form;
      }
    }
  }
  for (const char* form : tagged) {
    bool took = true;
    EventCall(std::string("v: ") + form + "\n", 't', took);
    EXPECT_FALSE(took) << form;
  }
}

// The generic value of a whole document by both decoders: the event
// reader's or "<stopped>".
std::string EventValue(std::string_view text) {
  EventDecoder d;
  json::Value v;
  bool took = d.Run(text, [&](const EventDecoder::Ref& root) { d.Value(root, v); });
  return took ? v.dump() : "<stopped>";
}

std::string TreeValue(std::string_view text) {
  auto doc = MustParse(text);
  Decoder d;
  json::Value v;
  EXPECT_TRUE(d.Value(*doc, v)) << text;
  EXPECT_TRUE(d.Finish()) << text;
  return v.dump();
}

std::string ManyKeys(int n, const std::string& repeat = "") {
  std::string s;
  for (int i = 0; i < n; ++i) s += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  if (!repeat.empty()) s += repeat + ": again\n";
  return s;
}

TEST(EventDecoder, DocumentsReadAsTheTreeReadsThem) {
  const std::string texts[] = {
      "a: 1\nb: [x, 'y', ~]\nc: {d: {e: f}}\n",
      "# a comment\na: 1  # after\n# before b\nb:\n  - one\n  -\n  - three\n",
      "\xEF\xBB\xBF" "a: with a byte order mark\n",
      "a: 1\r\nb: two\r\n",
      "---\na: explicit start\n...\n",
      "%YAML 1.1\n---\na: directive\n",
      "a: first\n---\nb: second document, not read\n",
      "\"quoted key\": 1\n'single': 2\n? explicit\n: 3\n",
      "a: |\n  line one\n  line two\nb: >-\n  folded\n  text\n",
      "list:\n- a\n- b\nnext: c\n",
      "{flow: map, with: [seq]}\n",
      "nested:\n  - {a: 1}\n  - - deep\n    - er\n",
      "unicode: \"\\u00e9\\U0001F600\"\n",
      "1: int key\ntrue: bool key\n2024-01-02: timestamp key\n1.5: float key\n",
      ManyKeys(40),
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(EventValue(text), TreeValue(text)) << text;
  }
}

TEST(EventDecoder, StopsWhereTheTreeIsNeededOrAProblemIsFound) {
  const std::string texts[] = {
      // Anchors, aliases, merge keys and tags need the tree.
      "a: &x 1\nb: *x\n",
      "a: &x {k: 1}\n",
      "base: &b {k: 1}\nc:\n  <<: *b\n",
      "a: !!str 1\n",
      "a: !!map {k: 1}\n",
      "!!map\na: 1\n",
      // Keys that are not plain texts, or given twice.
      "a: 1\na: 2\n",
      "a: 1\n'a': 2\n",
      ManyKeys(30, "k7"),
      "~: 1\n",
      ": 1\n",
      "[a]: 1\n",
      "{a: 1}: 2\n",
      // Faults of the text, and what follows the document.
      "a: [1\n",
      "a: 1\n b: 2\n",
      "a: 1\n...\nb: 2\n",
      // A root that is not a mapping.
      "",
      "just text\n",
      "- a\n- b\n",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(EventValue(text), "<stopped>") << text;
  }
}

TEST(EventDecoder, ACollectionIsReadOnceAndWhole) {
  // A call that leaves a collection value unread stops the run: the
  // events after it would be taken for the next key.
  EventDecoder unread;
  EXPECT_FALSE(unread.Run("a: {k: 1}\nb: 2\n", [&](const EventDecoder::Ref& root) {
    unread.Mapping(root, [](const std::string&, const EventDecoder::Ref&, const EventDecoder::Ref&) {});
  }));
  EXPECT_TRUE(unread.Stopped());

  // Reading one twice stops it as well.
  EventDecoder twice;
  EXPECT_FALSE(twice.Run("a: [1, 2]\n", [&](const EventDecoder::Ref& root) {
    twice.Mapping(root, [&](const std::string&, const EventDecoder::Ref&, const EventDecoder::Ref& value) {
      std::vector<std::string> items;
      twice.TextList(value, items);
      twice.TextList(value, items);
    });
  }));

  // A scalar may be looked at as often as a call likes.
  EventDecoder scalar;
  std::string text;
  bool null = true;
  EXPECT_TRUE(scalar.Run("a: x\n", [&](const EventDecoder::Ref& root) {
    scalar.Mapping(root, [&](const std::string&, const EventDecoder::Ref&, const EventDecoder::Ref& value) {
      null = scalar.IsNull(value);
      scalar.Text(value, text);
    });
  }));
  EXPECT_FALSE(null);
  EXPECT_EQ(text, "x");
}

TEST(EventDecoder, GuessesTheLengthOfASequenceFromItsItemsSoFar) {
  // A hundred items of one length that run to the end of the text, and the
  // same followed by as much text again.
  std::string items = "list:\n";
  for (int i = 0; i < 100; ++i) items += "  - item-" + std::to_string(100 + i) + "\n";
  for (const auto& [text, low, high] : {std::tuple{items, 95, 105}, std::tuple{items + "rest: '" + std::string(items.size(), 'x') + "'\n", 190, 210}}) {
    EventDecoder d;
    size_t guess = 0;
    ASSERT_TRUE(d.Run(text, [&](const EventDecoder::Ref& root) {
      d.Mapping(root, [&](const std::string& key, const EventDecoder::Ref&, const EventDecoder::Ref& value) {
        if (key != "list") {
          json::Value ignored;
          d.Value(value, ignored);
          return;
        }
        size_t read = 0;
        d.Sequence(value, [&](const EventDecoder::Ref&) {
          if (read == 10) guess = d.ItemsGuess(value, read);
          ++read;
        });
      });
    }));
    EXPECT_GE(guess, static_cast<size_t>(low));
    EXPECT_LE(guess, static_cast<size_t>(high));
  }
}

TEST(EventDecoder, NestingBeyondTheBoundStops) {
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  EXPECT_EQ(EventValue("a: " + deep + "\n"), "<stopped>");
  std::string ok(kMaxDepth - 1, '[');
  ok += std::string(kMaxDepth - 1, ']');
  EXPECT_NE(EventValue("a: " + ok + "\n"), "<stopped>");
}

}  // namespace
}  // namespace modpact::support::yaml
