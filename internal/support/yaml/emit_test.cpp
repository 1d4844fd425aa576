// The writer: how texts are quoted, block scalars, flow collections, keys,
// layouts, and trees built with the encode helpers.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "internal/support/json/json.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/testing.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {
namespace {

using yamltest::At;
using yamltest::MustParse;

// Wraps the value as the only entry of a block mapping under key "k", so every expectation below
// is "k:" followed by what the emitter writes after a key at column 0. The indent is passed on to
// Emit, whose emitter clamps it to the range 2 to 9.
std::string EmitValue(NodePtr value, int indent = 2) {
  NodePtr m = NewMapping();
  AppendPair(*m, "k", std::move(value));
  return Emit(*m, indent);
}

// Each text, written as a "!!str" value, comes out in the expected form
// and reads back as the same text and tag.
TEST(Emit, TextsAreQuotedWhereTheirPlainFormWouldReadOtherwise) {
  struct Case {
    std::string text;
    // Starts with the blank that InlineValue writes after the colon. For a block scalar it also
    // holds the header and the content lines, indented to column 2 (entry column 0 plus indent 2).
    const char* want;  // the line(s) after "k:"
  } cases[] = {
      {"plain", " plain"},
      {"two words", " two words"},
      {"https://example.com/x.git", " https://example.com/x.git"},
      {"git@example.com:x.git", " git@example.com:x.git"},
      {"a#b", " a#b"},
      {"-dash", " -dash"},
      {"?x", " ?x"},
      {":x", " :x"},
      {"it's", " it's"},
      {"yes", " yes"},
      {"1:20", " 1:20"},
      {"ünïcødé ✓ 😀", " ünïcødé ✓ 😀"},
      // Would read as another type.
      {"true", " \"true\""},
      {"False", " \"False\""},
      {"1", " \"1\""},
      {"-12", " \"-12\""},
      {"1_000", " \"1_000\""},
      {"0x1F", " \"0x1F\""},
      {"0o17", " \"0o17\""},
      {"0777", " \"0777\""},
      {"08", " \"08\""},
      {"1e3", " \"1e3\""},
      {".5", " \".5\""},
      {".inf", " \".inf\""},
      {"null", " \"null\""},
      {"~", " \"~\""},
      {"", " \"\""},
      {"2024-01-02", " \"2024-01-02\""},
      {"2001-12-14t21:59:43.10-05:00", " \"2001-12-14t21:59:43.10-05:00\""},
      {"<<", " \"<<\""},
      {"1234567890123456789012345678901234567890", " \"1234567890123456789012345678901234567890\""},
      // Cannot stand plain.
      {" lead", " ' lead'"},
      {"trail ", " 'trail '"},
      {"a: b", " 'a: b'"},
      {"a:", " 'a:'"},
      {"a #b", " 'a #b'"},
      {"#x", " '#x'"},
      {"*star", " '*star'"},
      {"&amp", " '&amp'"},
      {"!bang", " '!bang'"},
      {"@at", " '@at'"},
      {"`tick", " '`tick'"},
      {"%pct", " '%pct'"},
      {"|pipe", " '|pipe'"},
      {">gt", " '>gt'"},
      {"- dash", " '- dash'"},
      {"-", " '-'"},
      {"? q", " '? q'"},
      {"---", " '---'"},
      {"...x", " '...x'"},
      {"[x]", " '[x]'"},
      {"{x}", " '{x}'"},
      {"'quoted", " '''quoted'"},
      {"\"dq", " '\"dq'"},
      // Only double quotes can hold these.
      {"tab\there", " \"tab\\there\""},
      {"\x01" "ctl", " \"\\x01ctl\""},
      {"bell\a", " \"bell\\a\""},
      {"bom\xef\xbb\xbf", " \"bom\\uFEFF\""},
      {"ls\xe2\x80\xa8", " \"ls\\L\""},
      {"nel\xc2\x85", " \"nel\\N\""},
      {"back\\slash\"q\" ", " 'back\\slash\"q\" '"},
      {"space \nbreak", " \"space \\nbreak\""},
      {"cr\r\nlf", " \"cr\\r\\nlf\""},
      // Line feeds: literal blocks with the right chomping.
      {"line1\nline2", " |-\n  line1\n  line2"},
      {"line1\n", " |\n  line1"},
      {"line1\n\n", " |+\n  line1\n"},
      {"\n", " |2+\n"},
      {" lead\nx", " |2-\n   lead\n  x"},
      {"a\n\nb\n", " |\n  a\n\n  b"},
  };
  // Each case is checked twice. The text must match exactly, and it must parse back to the same
  // value with tag "!!str". So a plain form that would read as another type fails here even when
  // the text matches.
  for (const auto& c : cases) {
    std::string out = EmitValue(NewText(c.text));
    // The final line feed is the one EndLine writes, or the last content line's. For "\n" the
    // header is "|2+": the first character is a line feed, which needs the indentation digit 2,
    // and the lone line feed is kept. The body is one empty line, and Take leaves the doubled line
    // feed because keepEnd_ marks it.
    EXPECT_EQ(out, "k:" + std::string(c.want) + "\n") << c.text;
    auto back = Parse(out);
    ASSERT_TRUE(back) << back.error().Text() << "\n" << out;
    const Node* v = At(**back, "k");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value, c.text) << out;
    EXPECT_EQ(v->ShortTag(), "!!str") << out;
  }
}

// NewText leaves "yes" and "1:20" plain in the cases above. The expectations here show that
// EncodeText quotes them, along with "Off", "y" and "-1:20:30.5". "1:60" stays plain.
TEST(Emit, EncodeTextAlsoQuotesYAML11BooleansAndBase60) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"yes", "k: \"yes\"\n"}, {"Off", "k: \"Off\"\n"}, {"y", "k: \"y\"\n"},
      {"1:20", "k: \"1:20\"\n"}, {"-1:20:30.5", "k: \"-1:20:30.5\"\n"},
      {"1:60", "k: 1:60\n"}, {"plain", "k: plain\n"}, {"1", "k: \"1\"\n"},
      {"two\nlines", "k: |-\n  two\n  lines\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(EmitValue(EncodeText(c.text)), c.want) << c.text;
}

// A style set on the node is used unless Analyze rules it out. Single-quoted "tab\t" becomes
// double because a tab clears single. Literal "trailing space " becomes double because a trailing
// blank clears block. In folded "a b\nc\n" the line feed between two unindented lines is written
// as an empty line, so folding reads it back as one line feed.
TEST(Emit, KeptStylesAreWrittenWhereTheyCanHoldTheText) {
  struct Case {
    unsigned style;
    std::string text;
    const char* want;
  } cases[] = {
      {StyleDoubleQuoted, "x", "k: \"x\"\n"},
      {StyleSingleQuoted, "x", "k: 'x'\n"},
      {StyleSingleQuoted, "it's", "k: 'it''s'\n"},
      {StyleSingleQuoted, "one\ntwo", "k: 'one\n\n  two'\n"},
      {StyleSingleQuoted, "tab\t", "k: \"tab\\t\"\n"},
      {StyleLiteral, "x", "k: |-\n  x\n"},
      {StyleLiteral, "trailing space ", "k: \"trailing space \"\n"},
      {StyleFolded, "a b\nc\n", "k: >\n  a b\n\n  c\n"},
      {StyleFolded, "a\n  indented\nb", "k: >-\n  a\n    indented\n  b\n"},
      {StyleDoubleQuoted, "two\nlines", "k: \"two\\nlines\"\n"},
  };
  for (const auto& c : cases) {
    NodePtr n = NewText(c.text);
    // Assigning replaces the style NewText gave the node, so only the case's style is in effect.
    n->style = c.style;
    std::string out = EmitValue(n);
    EXPECT_EQ(out, c.want) << c.text;
    auto back = Parse(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(At(**back, "k")->value, c.text) << out;
  }
}

TEST(Emit, FlowCollectionsQuoteFlowIndicators) {
  NodePtr seq = NewSequence();
  seq->style = StyleFlow;
  for (const char* t : {"a", "x,y", "k: v", "http://h", "", "true", "[b]"}) AppendItem(*seq, NewText(t));
  NodePtr map = NewMapping();
  map->style = StyleFlow;
  AppendPair(*map, "a b", NewText("c"));
  AppendPair(*map, "", NewNull());
  // A text node tagged "!!null" with an empty value counts as an empty null. In flow it is written
  // as the word null, which reads back with that tag, as checked at 1075.
  NodePtr nullValue = NewText("");
  nullValue->tag = "!!null";
  AppendPair(*map, "n", nullValue);
  AppendItem(*seq, map);
  std::string out = EmitValue(seq);
  EXPECT_EQ(out, "k: [a, 'x,y', 'k: v', 'http://h', \"\", \"true\", '[b]', {a b: c, \"\": null, n: null}]\n");
  auto back = MustParse(out);
  EXPECT_EQ(At(*back, "k/3")->value, "http://h");
  EXPECT_EQ(At(*back, "k/7/n")->tag, "!!null");
}

// The 129-character key is one more than kMaxSimpleKey allows, and SimpleKey rejects any key with
// a line feed. Both therefore take the "? key" then ": value" form, each written as an item.
TEST(Emit, KeysAreQuotedAndLongOrMultilineKeysUseTheExplicitForm) {
  NodePtr m = NewMapping();
  AppendPair(*m, "true", NewText("a"));
  AppendPair(*m, "a: b", NewText("b"));
  AppendPair(*m, "", NewText("c"));
  AppendPair(*m, std::string(129, 'x'), NewText("d"));
  AppendPair(*m, "two\nlines", NewText("e"));
  std::string out = Emit(*m, 2);
  EXPECT_EQ(out,
            "\"true\": a\n"
            "'a: b': b\n"
            "\"\": c\n"
            "? " + std::string(129, 'x') + "\n"
            ": d\n"
            "? |-\n"
            "  two\n"
            "  lines\n"
            ": e\n");
  auto back = MustParse(out);
  // Five pairs give ten content nodes. Index 8 is the fifth key, the multiline one, read back from
  // its literal block.
  ASSERT_EQ(back->content[0]->content.size(), 10u);
  EXPECT_EQ(back->content[0]->content[8]->value, "two\nlines");
}

// A tag is left out only when the plain value would resolve to it. "abc" does not resolve to int,
// and "1" resolves to int rather than float, so both keep their tags. An empty "!!null" writes
// nothing after the colon. In "!loc,al" the comma is %-escaped. A tag without a leading "!" is
// written verbatim, where a comma is kept.
TEST(Emit, TagsAreWrittenOnlyWhenTheValueDoesNotImplyThem) {
  struct Case {
    const char* tag;
    unsigned style;
    const char* value;
    const char* want;
  } cases[] = {
      {"!!int", StylePlain, "12", "k: 12\n"},
      {"!!int", StylePlain, "abc", "k: !!int abc\n"},
      {"!!str", StyleTagged, "12", "k: !!str 12\n"},
      {"!!float", StylePlain, "1", "k: !!float 1\n"},
      {"!!null", StylePlain, "", "k:\n"},
      {"!!merge", StylePlain, "<<", "k: <<\n"},
      {"!local", StylePlain, "x", "k: !local x\n"},
      {"!loc,al", StylePlain, "x", "k: !loc%2Cal x\n"},
      {"tag:example.com,2024:t", StylePlain, "x", "k: !<tag:example.com,2024:t> x\n"},
      {"", StylePlain, "true", "k: true\n"},
  };
  for (const auto& c : cases) {
    NodePtr n = NewText(c.value);
    n->tag = c.tag;
    n->style = c.style;
    std::string out = EmitValue(n);
    EXPECT_EQ(out, c.want) << c.tag;
    auto back = MustParse(out);
    // The untagged case has no tag to compare.
    if (*c.tag) {
      EXPECT_EQ(At(*back, "k")->ShortTag(), c.tag) << out;
    }
  }
}

// The value is not valid UTF-8, so Props writes "!!binary" and ScalarText writes the base64 text
// of the bytes. The Decoder must turn that back into the original bytes.
TEST(Emit, InvalidUTF8IsWrittenAsBinary) {
  std::string out = EmitValue(NewText("a\xff"));
  EXPECT_EQ(out, "k: !!binary Yf8=\n");
  Decoder d;
  std::string s;
  EXPECT_TRUE(d.Text(*At(*MustParse(out), "k"), s));
  EXPECT_EQ(s, "a\xff");
}

// With indent 4, the compact "- id: x" puts indent_-1 blanks after the marker. The first entry
// therefore starts at column 8, the same column as "git" on the next line. Empty collections are
// not block collections, so they are written in flow form as {} and [].
TEST(Emit, SequencesAreIndentedUnderTheirKeyAtTheChosenIndent) {
  NodePtr item = NewMapping();
  AppendPair(*item, "id", NewText("x"));
  AppendPair(*item, "git", NewText("y"));
  NodePtr inner = NewSequence();
  AppendItem(*inner, NewText("z"));
  NodePtr seq = NewSequence();
  AppendItem(*seq, NewText("a"));
  AppendItem(*seq, item);
  AppendItem(*seq, inner);
  AppendItem(*seq, NewMapping());
  AppendItem(*seq, NewSequence());
  NodePtr root = NewMapping();
  AppendPair(*root, "key", seq);
  EXPECT_EQ(Emit(*root, 2), "key:\n  - a\n  - id: x\n    git: y\n  - - z\n  - {}\n  - []\n");
  EXPECT_EQ(Emit(*root, 4), "key:\n    - a\n    -   id: x\n        git: y\n    -   - z\n    - {}\n    - []\n");
}

// "# " is added only to lines that do not already begin with '#'. The head comment is split at
// line feeds into one comment line each.
TEST(Emit, CommentsOfBuiltNodesGetTheirMarker) {
  NodePtr root = NewMapping();
  NodePtr key = NewText("a");
  key->MutableNotes().headComment = "set by a tool\n# already marked";
  NodePtr value = NewText("b");
  value->MutableNotes().lineComment = "why";
  AppendPair(*root, key, value);
  EXPECT_EQ(Emit(*root, 2), "# set by a tool\n# already marked\na: b # why\n");
}

// An empty document writes nothing unless it has comments.
TEST(Emit, EmptyDocumentsWriteNothing) {
  EXPECT_EQ(Emit(*MustParse(""), 2), "");
  EXPECT_EQ(Emit(*MustParse("---\n"), 2), "");
  EXPECT_EQ(Emit(*MustParse("# only\n"), 2), "# only\n");
}

TEST(Emit, EncodeHelpersBuildTaggedNodes) {
  NodePtr root = NewMapping();
  AppendPair(*root, "schema", NewInt(1));
  AppendPair(*root, "on", NewBool(true));
  AppendPair(*root, "none", NewNull());
  AppendPair(*root, "ratio", NewFloat(0.25));
  AppendPair(*root, "whole", NewFloat(2));
  AppendPair(*root, "big", NewFloat(1e21));
  AppendPair(*root, "inf", NewFloat(-std::numeric_limits<double>::infinity()));
  AppendPair(*root, "nan", NewFloat(std::nan("")));
  EXPECT_EQ(Emit(*root, 4),
            "schema: 1\non: true\nnone: null\nratio: 0.25\nwhole: 2\nbig: 1e+21\ninf: -.inf\nnan: .nan\n");
}

// The expected order puts "b9" before "b10", which is not plain byte order. The strings "1" and
// "yes" are quoted so they read back as text.
TEST(Emit, FromJSONSortsKeysAndKeepsTypes) {
  json::Value v = json::Value::parse(R"({"b10": 1, "b9": [true, null, 1.5, "1", "yes"], "a": {"z": {}, "y": []}})");
  EXPECT_EQ(Emit(*FromJSON(v), 2),
            "a:\n  \"y\": []\n  z: {}\nb9:\n  - true\n  - null\n  - 1.5\n  - \"1\"\n  - \"yes\"\nb10: 1\n");
}

}  // namespace
}  // namespace modpact::support::yaml
