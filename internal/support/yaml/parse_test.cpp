// The reader: node fields, where comments are attached, errors, and input
// that tries to hurt.
#include <chrono>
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

TEST(Parse, EmptyInputGivesAnEmptyDocument) {
  for (const char* in : {"", "\n\n", "   \n"}) {
    auto doc = MustParse(in);
    EXPECT_EQ(doc->kind, Kind::Document);
    EXPECT_TRUE(doc->content.empty()) << in;
  }
}

TEST(Parse, NodesKeepKindStyleTagValueAnchorAndPosition) {
  auto doc = MustParse(
      "plain: text\n"
      "int: 12\n"
      "hex: 0x1F\n"
      "float: 1.5e3\n"
      "bool: true\n"
      "null: ~\n"
      "empty:\n"
      "date: 2024-01-02\n"
      "single: 'x'\n"
      "double: \"12\"\n"
      "literal: |\n  a\n"
      "folded: >-\n  b\n"
      "tagged: !!str 12\n"
      "custom: !mine x\n"
      "anchored: &a [1, 2]\n"
      "alias: *a\n"
      "flow: {k: v}\n"
      "<<: {m: 1}\n"
      "verbatim: !<tag:yaml.org,2002:int> \"7\"\n");
  struct Case {
    const char* path;
    Kind kind;
    const char* tag;
    unsigned style;
    const char* value;
    int line, column;
  } cases[] = {
      {"plain", Kind::Scalar, "!!str", StylePlain, "text", 1, 8},
      {"int", Kind::Scalar, "!!int", StylePlain, "12", 2, 6},
      {"hex", Kind::Scalar, "!!int", StylePlain, "0x1F", 3, 6},
      {"float", Kind::Scalar, "!!float", StylePlain, "1.5e3", 4, 8},
      {"bool", Kind::Scalar, "!!bool", StylePlain, "true", 5, 7},
      {"null", Kind::Scalar, "!!null", StylePlain, "~", 6, 7},
      {"empty", Kind::Scalar, "!!null", StylePlain, "", 7, 7},
      {"date", Kind::Scalar, "!!timestamp", StylePlain, "2024-01-02", 8, 7},
      {"single", Kind::Scalar, "!!str", StyleSingleQuoted, "x", 9, 9},
      {"double", Kind::Scalar, "!!str", StyleDoubleQuoted, "12", 10, 9},
      {"literal", Kind::Scalar, "!!str", StyleLiteral, "a\n", 11, 10},
      {"folded", Kind::Scalar, "!!str", StyleFolded, "b", 13, 9},
      {"tagged", Kind::Scalar, "!!str", StyleTagged, "12", 15, 9},
      {"custom", Kind::Scalar, "!mine", StyleTagged, "x", 16, 9},
      {"anchored", Kind::Sequence, "!!seq", StyleFlow, "", 17, 11},
      {"alias", Kind::Alias, "", StylePlain, "a", 18, 8},
      {"flow", Kind::Mapping, "!!map", StyleFlow, "", 19, 7},
      {"#<<", Kind::Scalar, "!!merge", StylePlain, "<<", 20, 1},
      {"verbatim", Kind::Scalar, "!!int", StyleTagged | StyleDoubleQuoted, "7", 21, 11},
  };
  for (const auto& c : cases) {
    const Node* n = At(*doc, c.path);
    ASSERT_NE(n, nullptr) << c.path;
    EXPECT_EQ(n->kind, c.kind) << c.path;
    EXPECT_EQ(n->tag, c.tag) << c.path;
    EXPECT_EQ(n->style, c.style) << c.path;
    EXPECT_EQ(n->value, c.value) << c.path;
    EXPECT_EQ(n->line, c.line) << c.path;
    EXPECT_EQ(n->column, c.column) << c.path;
  }
  EXPECT_EQ(At(*doc, "anchored")->Anchor(), "a");
  EXPECT_EQ(At(*doc, "alias")->alias, At(*doc, "anchored"));
  EXPECT_EQ(At(*doc, "alias")->ShortTag(), "!!seq");
  EXPECT_EQ(At(*doc, "#plain")->line, 1);
  EXPECT_EQ(At(*doc, "#plain")->column, 1);
}

TEST(Parse, AnAliasRefersToTheLatestAnchorOfItsName) {
  auto doc = MustParse("a: &x 1\nb: &x 2\nc: *x\n");
  EXPECT_EQ(At(*doc, "c")->alias, At(*doc, "b"));
}

TEST(Parse, ColumnsCountCharactersNotBytes) {
  auto doc = MustParse("é: ü # c\nnext: v\n");
  EXPECT_EQ(At(*doc, "é")->column, 4);
  EXPECT_EQ(At(*doc, "é")->LineComment(), "# c");
}

// Where each comment goes.
TEST(Parse, CommentsAreAttachedWhereAPersonReadsThem) {
  struct Case {
    const char* in;
    const char* path;  // "" for the document
    char which;        // 'h'ead, 'l'ine or 'f'oot
    const char* want;
  } cases[] = {
      // Document head (before a blank line) and the first key's head.
      {"# doc\n\n# key\na: 1\n", "", 'h', "# doc"},
      {"# doc\n\n# key\na: 1\n", "#a", 'h', "# key"},
      {"# one\n# two\na: 1\n", "#a", 'h', "# one\n# two"},
      // Line comments: on a scalar value, on a key with a block value, on a
      // flow list, on an empty value, on the dash of a block item.
      {"a: 1 # one\n", "a", 'l', "# one"},
      {"a: # key\n  b: 1\n", "#a", 'l', "# key"},
      {"a: [x, y] # list\n", "a", 'l', "# list"},
      {"a: # empty\nb: 1\n", "a", 'l', "# empty"},
      {"- # dash\n  id: x\n", "0", 'l', "# dash"},
      {"a: | # header\n  text\n", "a", 'l', "# header"},
      {"a: &anchor # after props\n  b: 1\n", "#a", 'l', "# after props"},
      // Heads of later keys and items, also after a blank line.
      {"a: 1\n# b\nb: 2\n", "#b", 'h', "# b"},
      {"a: 1\n\n# b\nb: 2\n", "#b", 'h', "# b"},
      {"l:\n  - x\n  # y\n  - y\n", "l/1", 'h', "# y"},
      {"a:\n  # inner\n  b: 1\n", "a/#b", 'h', "# inner"},
      {"- &m\n  # first key\n  id: x\n", "0/#id", 'h', "# first key"},
      // Foots: followed by a blank line, deeper than the next key, at the
      // end, and of the parent after a nested block.
      {"a: 1\n# foot\n\nb: 2\n", "#a", 'f', "# foot"},
      {"a:\n  b: 1\n  # foot\nc: 2\n", "a/#b", 'f', "# foot"},
      {"a: 1\n# foot\n", "#a", 'f', "# foot"},
      {"a:\n  b: 1\n  # fb\n# fa\n\nc: 2\n", "#a", 'f', "# fa"},
      {"l:\n  - x\n  # after x\n\n  - y\n", "l/0", 'f', "# after x"},
      {"a: 1\n# f1\n\n# f2\nb: 2\n", "#b", 'h', "# f2"},
      {"a:\n  b: 1\n  # f1\n\n  # f2\nc: 2\n", "a/#b", 'f', "# f1\n\n# f2"},
      // Document foot after a blank line at the end.
      {"a: 1\n\n# end\n", "", 'f', "# end"},
      {"a: 1\n# foot\n\n# end\n", "", 'f', "# end"},
      // A document that holds nothing but comments.
      {"# one\n\n# two\n", "", 'h', "# one\n\n# two"},
      // A root scalar.
      {"# h\ntrue # l\n# f\n", "", 'h', ""},
      {"# h\ntrue # l\n# f\n", "#", 'l', "# l"},
      {"# h\ntrue # l\n# f\n", "#", 'f', "# f"},
      // CRLF line ends stay out of the comment text.
      {"a: 1 # crlf\r\nb: 2\r\n", "a", 'l', "# crlf"},
  };
  for (const auto& c : cases) {
    auto doc = MustParse(c.in);
    const Node* n = std::string_view(c.path).empty() ? doc.get()
                    : std::string_view(c.path) == "#" ? doc->content[0].get()
                                                      : At(*doc, c.path);
    ASSERT_NE(n, nullptr) << c.in << " @ " << c.path;
    const std::string& got = c.which == 'h' ? n->HeadComment() : c.which == 'l' ? n->LineComment() : n->FootComment();
    EXPECT_EQ(got, c.want) << "in:\n" << c.in << "@ " << c.path << " " << c.which;
  }
  // The root scalar's head comment.
  EXPECT_EQ(MustParse("# h\ntrue # l\n# f\n")->content[0]->HeadComment(), "# h");
}

// The nodes of a document come from blocks that start small for a short
// text and double as it needs more: the nodes of a short document, and of
// one that fills many blocks (the short text of each entry making the first
// block far too small), all keep their values, and a subtree outlives
// the document it came from.
TEST(Parse, NodesOfShortAndLongDocumentsKeepTheirValues) {
  auto tiny = MustParse("a: b\n");
  ASSERT_NE(At(*tiny, "a"), nullptr);
  EXPECT_EQ(At(*tiny, "a")->value, "b");

  std::string text = "x: [";
  const int n = 20000;
  for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(i);
  text += "]\n";
  NodePtr items;
  {
    auto doc = MustParse(text);
    ASSERT_EQ(doc->content.size(), 1u);
    ASSERT_EQ(doc->content[0]->content.size(), 2u);
    items = doc->content[0]->content[1];
  }
  ASSERT_EQ(items->content.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; i += 997) EXPECT_EQ(items->content[static_cast<size_t>(i)]->value, std::to_string(i));
  EXPECT_EQ(items->content.back()->value, std::to_string(n - 1));
}

TEST(Parse, OnlyTheFirstDocumentIsRead) {
  auto doc = MustParse("a: 1\n# foot\n---\nb: [unclosed\n");
  ASSERT_EQ(doc->content.size(), 1u);
  EXPECT_EQ(At(*doc, "a")->value, "1");
  EXPECT_EQ(At(*doc, "b"), nullptr);
  EXPECT_EQ(At(*doc, "#a")->FootComment(), "# foot");
  auto err = Parse("a: [unclosed\n---\nb: 1\n");
  ASSERT_FALSE(err);
}

// Content that goes on after the first document without a "---" line is a
// mistake of indentation, never a later document: reading only the first
// one would drop it unseen.
TEST(Parse, ContentAfterAnImplicitDocumentEndFailsNamingItsLine) {
  const std::string after =
      ": content after the end of the document (check the indentation of this line; a further document starts "
      "with \"---\")";
  struct Case {
    const char* in;
    int line;
  } cases[] = {
      {"  schema: 1\n  module:\n    id: m\ndependencies:\n  - git: x\n", 4},
      {"{schema: 1, module: {id: m}}\ndependencies: []\n", 2},
      {"[a, b]\n# comment\n\nc: d\n", 4},
      {"a: 1\n...\nb: 2\n", 3},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), "yaml: line " + std::to_string(c.line) + after) << c.in;
  }
  // An explicit end or start line, or only comments after the content, is fine.
  for (const char* ok : {"a: 1\n...\n", "a: 1\n...\n---\nb: 2\n", "{a: 1}\n# foot\n\n", "  a: 1\n  b: 2\n"}) {
    EXPECT_TRUE(Parse(ok).has_value()) << ok;
  }
}

// A byte order mark at the start of the stream is no content: it is
// dropped before reading and remembered on the document.
TEST(Parse, AByteOrderMarkBeforeContentIsDroppedAndRemembered) {
  const std::string bom = "\xEF\xBB\xBF";
  auto doc = MustParse(bom + "schema: 1\nmodule:\n  id: m\n");
  EXPECT_EQ(At(*doc, "schema")->value, "1");
  EXPECT_EQ(At(*doc, "module/id")->value, "m");
  EXPECT_EQ(At(*doc, "#schema")->column, 1);
  EXPECT_TRUE(doc->style & StyleByteOrderMark);
  EXPECT_EQ(Emit(*doc, 2), bom + "schema: 1\nmodule:\n  id: m\n");
  EXPECT_FALSE(MustParse("schema: 1\n")->style & StyleByteOrderMark);
  // A mark alone is an empty document that keeps it.
  auto empty = MustParse(bom);
  EXPECT_TRUE(empty->content.empty());
  EXPECT_EQ(Emit(*empty, 2), bom);
  // Only one mark, at the start, is dropped.
  EXPECT_FALSE(Parse("a: 1\n" + bom + "b: 2\n").has_value());
}

TEST(Parse, SyntaxErrorsCarryLibyamlsProblemAndLine) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a: b: c\n", "yaml: mapping values are not allowed in this context"},
      {"x: 1\na: b: c\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"a: b\nc\n", "yaml: line 2: could not find expected ':'"},
      {"key: [a, b\nc: d\n", "yaml: line 1: did not find expected ',' or ']'"},
      {"a:\n  b: 1\n c: 2\n", "yaml: line 2: did not find expected key"},
      {"a:\n\t- b\n", "yaml: line 2: found character that cannot start any token"},
      {"a: 'open\n", "yaml: line 2: found unexpected end of stream"},
      {"a: \"bad \\q\"\n", "yaml: found unknown escape character"},
      {"%YAML 2.0\n---\na: 1\n", "yaml: found incompatible YAML document"},
      {"a: *missing\n", "yaml: unknown anchor 'missing' referenced"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.want) << c.in;
  }
}

TEST(Parse, InvalidUTF8FailsCleanly) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"a: \xff\n", "yaml: invalid leading UTF-8 octet"},
      {"a: \"\xc3\"\n", "yaml: invalid trailing UTF-8 octet"},
      {"# \xfe comment\na: 1\n", "yaml: invalid leading UTF-8 octet"},
      {"\xed\xa0\x80: 1\n", "yaml: invalid Unicode character"},
      {"a: \x01\n", "yaml: control characters are not allowed"},
      {"a: \xe2\x82", "yaml: incomplete UTF-8 octet sequence"},
      // UTF-16 is not read: only UTF-8 keeps the comment positions exact.
      {std::string("\xff\xfe" "a\0:\0 \0" "1\0", 10), "yaml: invalid leading UTF-8 octet"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.want) << c.in;
  }
  // A UTF-8 byte order mark is fine.
  auto doc = MustParse("\xef\xbb\xbf# head\na: 1\n");
  EXPECT_EQ(At(*doc, "#a")->HeadComment(), "# head");
}

double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Parse, DeepNestingIsRefusedQuickly) {
  const int deep = 100000;
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {std::string(deep, '[') + std::string(deep, ']'), "yaml: exceeded max depth of 1000"},
      {"x:\n  " + std::string(deep, '{'), "yaml: line 2: exceeded max depth of 1000"},
      {[] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += std::string(static_cast<size_t>(i) * 2, ' ') + "- \n";
         return s;
       }(),
       "yaml: line 1001: exceeded max depth of 1000"},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = Parse(c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_LT(SecondsSince(t0), 2.0);
  }
}

TEST(Parse, NestingUpToTheLimitIsReadWrittenAndDecoded) {
  const int depth = kMaxDepth;
  std::string in = std::string(depth, '[') + "x" + std::string(depth, ']');
  auto doc = MustParse(in);
  std::string out = Emit(*doc, 2);
  EXPECT_EQ(out, in + "\n");
  Decoder d;
  json::Value v;
  EXPECT_TRUE(d.Value(*doc, v));
  EXPECT_TRUE(d.Finish());
}

// A billion laughs: nine levels of nine aliases each. Reading keeps the
// aliases as nodes; decoding stops at the aliasing bound.
TEST(Parse, BillionLaughsParsesAsAliasesAndFailsFastWhenDecoded) {
  std::string in = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    in += std::string(1, c) + ": &" + std::string(1, c) + " [";
    for (int k = 0; k < 9; ++k) in += (k ? ",*" : "*") + prev;
    in += "]\n";
  }
  auto t0 = std::chrono::steady_clock::now();
  auto doc = MustParse(in);
  EXPECT_EQ(At(*doc, "i/0")->kind, Kind::Alias);
  // Written back as it came: aliases, not their expansion.
  EXPECT_LT(Emit(*doc, 2).size(), 2 * in.size());
  Decoder d;
  json::Value v;
  EXPECT_FALSE(d.Value(*doc, v));
  auto st = d.Finish();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "yaml: document contains excessive aliasing");
  EXPECT_LT(SecondsSince(t0), 2.0);
}

}  // namespace
TEST(Tag, StandardTagsAreSharedOthersOwnTheirText) {
  Tag a = "!!str", b = std::string("!!str");
  EXPECT_EQ(a.view().data(), b.view().data());
  Tag custom = "!local";
  Tag copy = custom;
  EXPECT_EQ(copy, "!local");
  EXPECT_NE(copy.view().data(), custom.view().data());
  custom = custom.view();  // its own text, read before it is replaced
  EXPECT_EQ(custom, "!local");
  Tag moved = std::move(copy);
  EXPECT_EQ(moved, "!local");
  moved = a;
  EXPECT_EQ(moved, "!!str");
  Tag none;
  EXPECT_TRUE(none.empty());
  none = "";
  EXPECT_TRUE(none.empty());
  // A node copy carries its own custom tag.
  auto doc = MustParse("key: !local value\n");
  Node c = *At(*doc, "key");
  EXPECT_EQ(c.tag, "!local");
  EXPECT_EQ(c.ShortTag(), "!local");
}

}  // namespace modpact::support::yaml
