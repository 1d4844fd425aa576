// The read-back check: a text reads back to a tree's data when its events
// carry the same kinds, tags, anchors, aliases and values, whatever the
// styles, comments and layout.
#include <string>

#include <gtest/gtest.h>

#include "internal/support/yaml/testing.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {
namespace {

using testing::MustParse;

std::string Why(const Node& tree, std::string_view text) {
  auto st = SameData(tree, text);
  return st ? "" : st.error().Text();
}

TEST(SameData, LayoutStylesAndCommentsDoNotCount) {
  const std::string base = "# head\na: 1\nb: text\nc: [x, y]\nd: &d {k: ~}\ne: *d\nf: !!str 3\n";
  auto tree = MustParse(base);
  for (const char* same : {
           "# head\na: 1\nb: text\nc: [x, y]\nd: &d {k: ~}\ne: *d\nf: !!str 3\n",
           "a:   1 # other comment\nb: 'text'\nc:\n- x\n- \"y\"\nd: &d\n    k: null\ne: *d\nf: '3'\n",
           "---\n{a: 1, b: text, c: [x, y], d: &d {k: }, e: *d, f: \"3\"}\n...\n",
           "\xEF\xBB\xBF" "a: 1\nb: |-\n  text\nc: [x, y]\nd: &d {k: ~}\ne: *d\nf: !!str 3\n",
       }) {
    EXPECT_EQ(Why(*tree, same), "") << same;
  }
  // Only the first document is compared, as it is the only one read.
  EXPECT_EQ(Why(*MustParse("a: 1\n"), "a: 1\n---\nb: 2\n"), "");
  // Nothing reads as nothing.
  EXPECT_EQ(Why(*MustParse(""), ""), "");
  EXPECT_EQ(Why(*MustParse("# only a comment\n"), "\n"), "");
}

TEST(SameData, EachDifferenceOfDataIsNamedWithItsLine) {
  auto tree = MustParse("a: 1\nb: text\nc: [x, y]\nd: &d {k: v}\ne: *d\n");
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a: 2\nb: text\nc: [x, y]\nd: &d {k: v}\ne: *d\n", "line 1: reads !!int \"2\" in place of !!int \"1\""},
      {"a: '1'\nb: text\nc: [x, y]\nd: &d {k: v}\ne: *d\n", "line 1: reads !!str \"1\" in place of !!int \"1\""},
      {"a: 1\nb: |\n  text\nc: [x, y]\nd: &d {k: v}\ne: *d\n",
       "line 2: reads !!str \"text\\n\" in place of !!str \"text\""},
      {"a: 1\nb: text\nc: [x]\nd: &d {k: v}\ne: *d\n", "line 3: reads the end of a sequence in place of !!str \"y\""},
      {"a: 1\nb: text\nc: {x: y}\nd: &d {k: v}\ne: *d\n", "line 3: reads a mapping in place of a sequence"},
      {"a: 1\nb: text\nc: [x, y]\nd: &e {k: v}\ne: *e\n", "line 4: reads a mapping &e in place of a mapping &d"},
      {"a: 1\nb: text\nc: [x, y]\nd: &d {k: v}\ne: {k: v}\n", "line 5: reads a mapping in place of the alias *d"},
      {"a: 1\nb: text\nc: [x, y]\nd: &d {k: v}\ne: *d\nf: g\n",
       "line 6: reads !!str \"f\" in place of the end of a mapping"},
      {"a: 1\nb: text\nc: [x, y]\nd: &d {k: v}\ne: *nope\n", "yaml: unknown anchor 'nope' referenced"},
      {"a: 1\nb: text\nc: [x, y\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"a: 1\nb: text\nc: [x, y]\nd: &d {k: v}\ne: *d\n...\nmore: 1\n",
       "yaml: line 7: content after the end of the document (check the indentation of this line; a further "
       "document starts with \"---\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Why(*tree, c.text), c.want) << c.text;

  // An alias must name the node it stands for: when an anchor of the same
  // name comes between them, the text's alias names the later node.
  auto tree2 = MustParse("a: &x 1\nb: &x 1\nc: *x\n");
  tree2->content[0]->content[5]->alias = tree2->content[0]->content[1].get();
  EXPECT_EQ(Why(*tree2, "a: &x 1\nb: &x 1\nc: *x\n"),
            "line 3: the alias *x names another node than the one it stands for");
  EXPECT_EQ(Why(*MustParse("a: &x 1\nb: &x 1\nc: *x\n"), "a: &x 1\nb: &x 1\nc: *x\n"), "");
}

}  // namespace
}  // namespace modpact::support::yaml
