// The read-back check: a text reads back to a tree's data when its events
// carry the same kinds, tags, anchors, aliases and values, whatever the
// styles, comments and layout.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/patch.h"
#include "internal/support/yaml/testing.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {
namespace {

using yamltest::MustParse;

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

// The read-back after an edit reads the lines of the changed root pairs
// alone where it can; whatever it reads, a text that does not read back to
// the edited tree must fail as the whole check fails, with its message.
TEST(SameDataAfterEdit, CatchesEveryTextThatDoesNotReadBack) {
  const std::string before =
      "# head\n"
      "schema: 1\n"
      "module:\n"
      "  id: app\n"
      "  exports:\n"
      "    - {ecosystem: npm, name: a}\n"
      "agents:\n"
      "  - name: x\n"
      "    role: owner\n"
      "\n"
      "dependencies:\n"
      "  - id: d\n"
      "    git: https://x\n";
  // The edit: one more export, as the editor makes it.
  auto edited = [&](Changes& changes) {
    NodePtr doc = MustParse(before);
    Node& exports = const_cast<Node&>(*yamltest::At(*doc, "module/exports"));
    changes.Touch(exports);
    NodePtr item = NewMapping();
    AppendPair(*item, "ecosystem", NewText("npm"));
    AppendPair(*item, "name", NewText("b"));
    AppendItem(exports, item);
    return doc;
  };
  const std::string head = "# head\nschema: 1\nmodule:\n  id: app\n  exports:\n    - {ecosystem: npm, name: a}\n";
  const std::string tail = "agents:\n  - name: x\n    role: owner\n\ndependencies:\n  - id: d\n    git: https://x\n";
  struct Case {
    std::string inserted;  // what stands between head and tail
    std::string want;      // "" when it reads back
  } cases[] = {
      {"    - {ecosystem: npm, name: b}\n", ""},
      {"    - ecosystem: npm\n      name: b  # new\n", ""},
      {"    - {ecosystem: npm, name: c}\n", "line 7: reads !!str \"c\" in place of !!str \"b\""},
      {"    - {ecosystem: npm}\n", "line 7: reads the end of a mapping in place of !!str \"name\""},
      // A deeper or shallower line than the entry's moves what follows.
      {"    - {ecosystem: npm, name: b}\n  x: 1\n", "line 8: reads !!str \"x\" in place of the end of a mapping"},
      {"    - {ecosystem: npm, name: b}\n      more\n",
       "yaml: line 5: did not find expected '-' indicator"},
      // An unclosed quote or bracket takes in the lines after it.
      {"    - {ecosystem: npm, name: \"b}\n", "yaml: line 7: found unexpected end of stream"},
      {"    - [ecosystem\n", "line 7: reads a sequence in place of a mapping"},
      // A block scalar reaches as far as its indentation does.
      {"    - ecosystem: npm\n      name: |\n        b\n", "line 8: reads !!str \"b\\n\" in place of !!str \"b\""},
      // The end of the document, or another one, before the lines after.
      {"    - {ecosystem: npm, name: b}\n...\n", "line 8: reads the end of a mapping in place of !!str \"agents\""},
      {"    - {ecosystem: npm, name: b}\n---\n", "line 8: reads the end of a mapping in place of !!str \"agents\""},
  };
  for (const auto& c : cases) {
    Changes changes;
    NodePtr doc = edited(changes);
    const std::string after = head + c.inserted + tail;
    auto st = SameDataAfterEdit(*doc, before, after, changes);
    EXPECT_EQ(st ? "" : st.error().Text(), c.want) << after;
    auto whole = SameData(*doc, after);
    EXPECT_EQ(whole ? "" : whole.error().Text(), c.want) << after;
  }
}

TEST(SameDataAfterEdit, ChangedNodesAreReadWhereverTheirBytesStand) {
  const std::string before = "schema: 1\nmodule:\n  id: &i app\nagents: []\ndependencies:\n  - id: d\n";
  struct Case {
    const char* name;
    std::function<void(Node& root, Changes&)> edit;
    std::string after;
    const char* want;
  } cases[] = {
      // A writer that left a changed node's old bytes in place.
      {"a rewritten value",
       [](Node& root, Changes& ch) {
         ch.Rewrite(*root.content[1]);
         root.content[1]->value = "2";
       },
       before, "line 1: reads !!int \"1\" in place of !!int \"2\""},
      {"a new root pair",
       [](Node& root, Changes& ch) {
         ch.Touch(root);
         AppendPair(root, "policy", NewText("p"));
       },
       before, "line 7: reads the end of a mapping in place of !!str \"policy\""},
      {"a removed root pair",
       [](Node& root, Changes& ch) {
         ch.Touch(root);
         root.content.erase(root.content.begin() + 4, root.content.begin() + 6);
       },
       before, "line 4: reads !!str \"agents\" in place of !!str \"dependencies\""},
      // An anchor that the edit took away while an alias still names it.
      {"an anchor taken away",
       [](Node& root, Changes& ch) {
         Node& module = *root.content[3];
         ch.Rewrite(*module.content[1]);
         module.content[1]->MutableNotes().anchor.clear();
         Node& dep = *root.content[7]->content[0];
         NodePtr alias = std::make_shared<Node>();
         alias->kind = Kind::Alias;
         alias->value = "i";
         alias->alias = module.content[1].get();
         ch.Rewrite(*dep.content[1]);
         *dep.content[1] = *alias;
       },
       "schema: 1\nmodule:\n  id: app\nagents: []\ndependencies:\n  - id: *i\n", "yaml: unknown anchor 'i' referenced"},
  };
  for (const auto& c : cases) {
    Changes changes;
    NodePtr doc = MustParse(before);
    c.edit(*doc->content[0], changes);
    auto st = SameDataAfterEdit(*doc, before, c.after, changes);
    EXPECT_EQ(st ? "" : st.error().Text(), c.want) << c.name;
  }
}

// Only the changed pairs' lines are read: the lines around them are taken
// as the tree's nodes read them, so a node there that the tree holds
// otherwise (which no edit may leave unnamed in its changes) is not seen.
TEST(SameDataAfterEdit, ReadsOnlyTheLinesOfTheChangedPairs) {
  const std::string before = "a: 1\nb: [x]\nc: 3\n";
  NodePtr doc = MustParse(before);
  Node& root = *doc->content[0];
  root.content[5]->value = "4";  // c, changed without a word to the changes
  Changes changes;
  changes.Touch(*root.content[3]);
  AppendItem(*root.content[3], NewText("y"));
  EXPECT_TRUE(SameDataAfterEdit(*doc, before, "a: 1\nb: [x, y]\nc: 3\n", changes));
  EXPECT_FALSE(SameData(*doc, "a: 1\nb: [x, y]\nc: 3\n"));
  // With a directive before the document, the whole text is read.
  const std::string directive = "%YAML 1.1\n---\na: 1\nb: [x]\nc: 3\n";
  NodePtr doc2 = MustParse(directive);
  Node& root2 = *doc2->content[0];
  root2.content[5]->value = "4";
  Changes changes2;
  changes2.Touch(*root2.content[3]);
  AppendItem(*root2.content[3], NewText("y"));
  EXPECT_FALSE(SameDataAfterEdit(*doc2, directive, "%YAML 1.1\n---\na: 1\nb: [x, y]\nc: 3\n", changes2));
}

}  // namespace
}  // namespace modpact::support::yaml
