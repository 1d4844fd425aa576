// Edits of a real-looking manifest: each changes only its entry and keeps
// every comment and byte elsewhere; an edit that changes nothing gives the
// input back; edits whose result would not read back are refused.
#include "internal/manifest/edit.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/manifest/load.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::manifest {
namespace {

// Canonical: Format gives it back unchanged.
const std::string kManifest = R"(# Acme widgets: the module manifest.
schema: 1
module:
  id: acme-widgets
  name: Acme Widgets # shown in reports
  exports:
    - ecosystem: npm
      name: "@acme/widgets"
agents:
  # The lead maintainer.
  - name: alice
    role: owner # answers within a day
    contacts:
      - intents: ["*"]
        kind: email
        address: alice@example.com
  - name: bob
    role: reviewer
policy:
  intents:
    change: owner # who approves changes
  consumers:
    # What consumers may do.
    may: [read-surface, ask] # agreed in 2024
  notes: 'Be kind.'
settings:
  vendor-dir: third_party
dependencies:
  # Core library, pinned.
  - id: core
    git: https://example.com/core.git # upstream
    ref: v1.2.0
    wire: [npm] # only npm for now
    x-owner: platform
  - id: tools
    git: git@example.com:tools.git
    track: floating
    vendor:
      mode: copy # reviewed copy
    require:
      commits: signed
      signers: .signers
  # Leaves that have no id.
  - git: https://example.com/anon-a.git
    ref: main
  - git: https://example.com/anon-b.git
    path: sub
# Extensions below.
x-team: widgets
)";

using Changes = std::vector<std::pair<std::string, std::string>>;

// kManifest with exact pieces of text replaced in turn; each must be there.
std::string Replaced(const Changes& changes) {
  // Each change replaces only the first occurrence of its piece, and later changes search the text
  // that earlier ones already changed, so the pieces of one case must be given in document order
  // or be unique. A missing piece records a failure but the remaining changes are still applied.
  std::string s = kManifest;
  for (const auto& [from, to] : changes) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << "not in the manifest:\n" << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
  }
  return s;
}
// Single-change form used where a case replaces one piece of text.
std::string Replaced(const std::string& from, const std::string& to) { return Replaced(Changes{{from, to}}); }

// Reads the manifest with the manifest parser from load.h; on a parse failure it returns no
// entries, so size checks made on the result fail as well.
std::vector<Dependency> Deps(const std::string& text) {
  auto m = Parse(text);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().Text());
  return m ? m->Dependencies : std::vector<Dependency>{};
}

// Returns a pointer into deps, so it stays valid only until deps grows or shrinks; a missing id
// records a failure and hands back one shared static record, so the caller's writes land somewhere
// harmless instead of crashing, though they persist across calls.
Dependency* Find(std::vector<Dependency>& deps, const std::string& id) {
  for (auto& d : deps) {
    if (d.ID == id) return &d;
  }
  ADD_FAILURE() << "no dependency " << id;
  static Dependency none;
  return &none;
}

// On failure the test goes on with an empty string, so the following comparison also fails and
// prints the full expected text as a diff.
std::string Must(const support::Result<std::string>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  return r ? *r : std::string();
}

// Gives the error text of a failed result, or an empty string (after recording a failure) when the
// call unexpectedly succeeded.
std::string ErrorOf(const support::Result<std::string>& r) {
  EXPECT_FALSE(r.has_value()) << "unexpected success:\n" << (r ? *r : "");
  return r ? std::string() : r.error().Text();
}

// Every expectation built by Replaced assumes the fixture is already canonical, since edits write
// new entries in the canonical layout next to untouched bytes. The fixture holds four
// dependencies: core, tools and two id-less items.
TEST(Edit, FixtureIsCanonicalAndValid) {
  EXPECT_EQ(Must(Format(kManifest)), kManifest);
  EXPECT_EQ(Deps(kManifest).size(), 4u);
}

TEST(Edit, EditsThatChangeNothingGiveTheInputBack) {
  EXPECT_EQ(Must(UpdateDependencies(kManifest, Deps(kManifest))), kManifest);
  // The same intent, the same may list and the same notes; mayNot is not given, so consumers'
  // may-not is never touched.
  EXPECT_EQ(Must(UpdatePolicy(kManifest, {{"change", "owner"}}, std::vector<std::string>{"read-surface", "ask"},
                              std::nullopt, std::string("Be kind."))),
            kManifest);
  EXPECT_EQ(Must(RemoveAgent(kManifest, "nobody")), kManifest);

  // Values whose plain form reads as another type stay as written when the
  // record holds the same text; an aliased value that still resolves to
  // the same value stays an alias.
  const std::string typed = R"(schema: 1
module:
  id: m
dependencies:
  - id: a
    git: https://example.com/a.git
    ref: 1.0
    vendor: &v {mode: copy}
  - id: b
    git: https://example.com/b.git
    vendor: *v
)";
  // The plain ref 1.0 would read as a number, but the record holds the text "1.0", so it stays
  // unquoted; the alias *v resolves to a vendor equal to b's record and stays an alias.
  EXPECT_EQ(Must(UpdateDependencies(typed, Deps(typed))), typed);
}

TEST(UpdateDependencies, ChangesOnlyTheEditedEntry) {
  struct Case {
    std::string name;
    std::function<void(std::vector<Dependency>&)> change;
    Changes changes;
  };
  // The full text of the core item, including the head comment above it; a dropped or renamed core
  // must remove all of it.
  const std::string coreItem =
      "  # Core library, pinned.\n  - id: core\n    git: https://example.com/core.git # upstream\n"
      "    ref: v1.2.0\n    wire: [npm] # only npm for now\n    x-owner: platform\n";
  const std::vector<Case> cases = {
      {"new ref keeps the item's comments",
       [](auto& d) { Find(d, "core")->Ref = "v1.3.0"; },
       {{"    ref: v1.2.0\n", "    ref: v1.3.0\n"}}},
      {"new git keeps the line comment",
       [](auto& d) { Find(d, "core")->Git = "https://example.org/core.git"; },
       {{"git: https://example.com/core.git # upstream", "git: https://example.org/core.git # upstream"}}},
      {"a changed flow wire list keeps its form and its line comment",
       [](auto& d) { Find(d, "core")->Wire = std::vector<std::string>{"npm", "cargo"}; },
       {{"wire: [npm] # only npm for now", "wire: [npm, cargo] # only npm for now"}}},
      {"a wire item that reads as another type is written as a text",
       [](auto& d) { Find(d, "core")->Wire = std::vector<std::string>{"1.0", "npm"}; },
       {{"wire: [npm] # only npm for now", "wire: [\"1.0\", npm] # only npm for now"}}},
      {"an empty wire list is written []",
       [](auto& d) { Find(d, "core")->Wire = std::vector<std::string>{}; },
       {{"wire: [npm] # only npm for now", "wire: [] # only npm for now"}}},
      {"a dropped wire list goes with its comment",
       [](auto& d) { Find(d, "core")->Wire.reset(); },
       {{"    wire: [npm] # only npm for now\n", ""}}},
      {"emptied keys are removed",
       [](auto& d) { Find(d, "tools")->Track.clear(); },
       {{"    track: floating\n", ""}}},
      {"new keys come after the existing ones, in field order",
       [](auto& d) {
         // Both new keys come after x-owner even though it is an extension key, and path is
         // written before vendor because that is the record-field order; an empty vendor is
         // written as {}.
         Find(d, "core")->Vendor = Vendor{};
         Find(d, "core")->Path = "lib";
       },
       {{"    x-owner: platform\n", "    x-owner: platform\n    path: lib\n    vendor: {}\n"}}},
      {"a changed vendor keeps the comments its value carries",
       [](auto& d) { Find(d, "tools")->Vendor->Path = "third_party/t"; },
       {{"      mode: copy # reviewed copy\n", "      mode: copy\n      path: third_party/t\n"}}},
      {"a dropped dependency goes with its comments",
       [](auto& d) { std::erase_if(d, [](const Dependency& x) { return x.ID == "core"; }); },
       {{coreItem, ""}}},
      {"a new dependency is appended after the existing items",
       [](auto& d) {
         // The ref "2024" would read as a number when plain, so it is written quoted; an empty but
         // present wire list is written [] rather than left out.
         Dependency n;
         n.ID = "extra";
         n.Git = "https://example.com/extra.git";
         n.Ref = "2024";
         n.Wire = std::vector<std::string>{};
         d.push_back(n);
       },
       {{"    path: sub\n", "    path: sub\n  - id: extra\n    git: https://example.com/extra.git\n"
                          "    ref: \"2024\"\n    wire: []\n"}}},
      {"a changed id loses the item's place and comments",
       [](auto& d) { Find(d, "core")->ID = "core2"; },
       {{coreItem, ""},
        {"    path: sub\n", "    path: sub\n  - id: core2\n    git: https://example.com/core.git\n    ref: v1.2.0\n"
                          "    wire:\n      - npm\n    x-owner: platform\n"}}},
      {"id-less items pair with the id-less entries in order",
       [](auto& d) {
         // After core and tools, d[2] is the anon-a item and d[3] the anon-b item; id-less entries
         // are paired with id-less items by position, so each change lands in the matching item
         // and new keys go to its end.
         d[3].Ref = "dev";
         d[2].Path = "a";
       },
       {{"    ref: main\n  - git: https://example.com/anon-b.git\n    path: sub\n",
         "    ref: main\n    path: a\n  - git: https://example.com/anon-b.git\n    path: sub\n    ref: dev\n"}}},
  };
  // Each case starts from a fresh parse of the fixture, so changes from one case never reach the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Dependency> deps = Deps(kManifest);
    c.change(deps);
    std::string want = Replaced(c.changes);
    std::string got = Must(UpdateDependencies(kManifest, deps));
    EXPECT_EQ(got, want);
    // The result reads back as the records that were asked for.
    EXPECT_EQ(Deps(got).size(), deps.size());
  }
}

// Without the renamed map this change would drop the core item and append core2 at the end, as the
// table case above shows; with it the id and ref lines are edited in place and the head and line
// comments stay.
TEST(UpdateDependencies, ARenamedEntryKeepsItsPlaceAndComments) {
  std::vector<Dependency> deps = Deps(kManifest);
  Dependency* core = Find(deps, "core");
  core->ID = "core2";
  core->Ref = "v2.0.0";
  const std::map<std::string, std::string> renamed = {{"core", "core2"}};
  EXPECT_EQ(Must(UpdateDependencies(kManifest, deps, renamed)),
            Replaced({{"  - id: core\n", "  - id: core2\n"}, {"    ref: v1.2.0\n", "    ref: v2.0.0\n"}}));

  // A rename whose old id the list still holds is no rename of that item:
  // the old item stays and the new entry is appended.
  Dependency copy = *Find(deps, "core2");
  // This copy matches the original core item exactly, so that item comes back unchanged with its
  // comments, while core2 is appended because its old id is still claimed.
  copy.ID = "core";
  copy.Ref = "v1.2.0";
  // Inserting at the front moves the elements, so the core pointer taken above must not be used
  // after this line.
  deps.insert(deps.begin(), copy);
  const std::string both = Must(UpdateDependencies(kManifest, deps, renamed));
  EXPECT_NE(both.find("  - id: core\n    git: https://example.com/core.git # upstream\n"), std::string::npos) << both;
  EXPECT_NE(both.find("  - id: core2\n    git: https://example.com/core.git\n    ref: v2.0.0\n"), std::string::npos)
      << both;
  EXPECT_EQ(Deps(both).size(), deps.size());
}

// Item a's plain 1.0 is a number, not the text "1.0" the record holds, so only that one value is
// quoted and the line comment is kept; b is already text through its quotes, and d reads cyan text
// through the alias *w.
TEST(UpdateDependencies, UnchangedListsAreTextsOfTheSameTag) {
  // The same records written back: a list item that reads as a number is
  // not the text the record holds, so it is rewritten as a text; lists of
  // texts (also quoted ones, and through an alias) are kept as they are.
  const std::string text =
      "schema: 1\nmodule:\n  id: m\ndependencies:\n"
      "  - id: a\n    git: x\n    wire: [1.0] # a number\n"
      "  - id: b\n    git: y\n    wire: ['2.0', npm]\n"
      "  - id: c\n    git: z\n    wire: &w [cargo]\n"
      "  - id: d\n    git: w\n    wire: *w\n";
  EXPECT_EQ(Must(UpdateDependencies(text, Deps(text))),
            "schema: 1\nmodule:\n  id: m\ndependencies:\n"
            "  - id: a\n    git: x\n    wire: [\"1.0\"] # a number\n"
            "  - id: b\n    git: y\n    wire: ['2.0', npm]\n"
            "  - id: c\n    git: z\n    wire: &w [cargo]\n"
            "  - id: d\n    git: w\n    wire: *w\n");
}

TEST(UpdateDependencies, KeyPresenceAndShape) {
  // Without a "dependencies" key an empty list changes nothing at all, even
  // in a layout that is not canonical.
  const std::string wide = "schema: 1\nmodule:\n    id: m   # four spaces\n\n\n";
  // The four-space indentation, the run of spaces before the comment and the trailing blank lines
  // would all change under Format, yet they come back untouched.
  EXPECT_EQ(Must(UpdateDependencies(wide, {})), wide);

  Dependency d;
  d.Git = "https://example.com/x.git";
  // A new key goes after the last entry, in the canonical layout; every
  // other byte stays.
  EXPECT_EQ(Must(UpdateDependencies(wide, {d})),
            "schema: 1\nmodule:\n    id: m   # four spaces\ndependencies:\n  - git: https://example.com/x.git\n\n\n");

  // Removing the last dependency removes the key, its value and their
  // comments; the rest stays as it was.
  const std::string one = "schema: 1\nmodule:\n    id: m\n# the deps\ndependencies: # line\n    - git: x # g\n";
  // Both the head comment above the key and the comments on its line and on its only item
  // disappear with it.
  EXPECT_EQ(Must(UpdateDependencies(one, {})), "schema: 1\nmodule:\n    id: m\n");

  struct Bad {
    std::string text;
    std::vector<Dependency> deps;
    std::string err;
  };
  // An empty text has no mapping root; an unterminated flow sequence fails in the YAML reader, and
  // its message is passed on unchanged, which the empty err marks.
  const std::vector<Bad> bad = {
      {"schema: 1\ndependencies: {a: 1}\n", {d}, "dependencies must be a sequence"},
      {"schema: 1\ndependencies: {}\n", {}, "dependencies must be a sequence"},
      {"", {d}, "manifest root must be a mapping"},
      {"- a\n", {d}, "manifest root must be a mapping"},
      {"schema: [1\n", {d}, ""},  // the reader's own error
  };
  // A key with no value reads as an empty list, for the edit as for the
  // records: nothing to do without entries, and a list to fill with them.
  const std::string bare = "schema: 1\ndependencies:  # none yet\n";
  EXPECT_EQ(Must(UpdateDependencies(bare, {})), bare);
  // When the key gets items, the two spaces before its line comment become one, as the canonical
  // layout writes them.
  EXPECT_EQ(Must(UpdateDependencies(bare, {d})), "schema: 1\ndependencies: # none yet\n  - git: https://example.com/x.git\n");
  // An explicit null ~ is replaced by the new block list rather than kept beside it.
  EXPECT_EQ(Must(UpdateDependencies("schema: 1\ndependencies: ~\n", {d})),
            "schema: 1\ndependencies:\n  - git: https://example.com/x.git\n");

  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = UpdateDependencies(b.text, b.deps);
    std::string err = ErrorOf(r);
    // An empty expectation means the error must equal the YAML reader's own message for the same
    // text.
    if (b.err.empty()) {
      EXPECT_EQ(err, support::yaml::Parse(b.text).error().Text());
    } else {
      EXPECT_EQ(err, b.err);
    }
  }
}

TEST(Edit, ResultThatWouldNotReadBackIsRefused) {
  // The first dependency defines an anchor that the second one uses.
  const std::string text = R"(schema: 1
module:
  id: m
agents:
  - &lead
    name: alice
    role: owner
  - name: bob
    role: owner
dependencies:
  - id: a
    git: https://example.com/a.git
    vendor: &v {mode: copy}
  - id: b
    git: https://example.com/b.git
    vendor: *v
x-lead: *lead
)";
  std::vector<Dependency> deps = Deps(text);
  ASSERT_EQ(deps.size(), 2u);

  // Item a carries the anchor &v that item b's vendor aliases, so dropping a would leave *v
  // unresolved.
  std::vector<Dependency> withoutA = {deps[1]};
  std::string err = ErrorOf(UpdateDependencies(text, withoutA));
  EXPECT_EQ(err, "edited manifest would not read back: yaml: unknown anchor 'v' referenced");

  // Rewriting the anchored value drops its anchor; the later item that
  // named it gets its own value written out, so the result still reads.
  deps[0].Vendor->Path = "deps/x";
  std::string rewritten = Must(UpdateDependencies(text, deps));
  EXPECT_NE(rewritten.find("    vendor: {mode: copy, path: deps/x}\n  - id: b\n    git: https://example.com/b.git\n"
                           "    vendor:\n      mode: copy\n"),
            std::string::npos)
      << rewritten;
  // An alias that no edit reaches is left without its anchor: refused.
  EXPECT_EQ(ErrorOf(UpdateDependencies(text + "x-vendor: *v\n", deps)),
            "edited manifest would not read back: yaml: unknown anchor 'v' referenced");

  // The item for alice carries &lead, which x-lead refers to at the root.
  EXPECT_EQ(ErrorOf(RemoveAgent(text, "alice")),
            "edited manifest would not read back: yaml: unknown anchor 'lead' referenced");
  // Edits that leave the anchors alone still work.
  std::string ok = Must(RemoveAgent(text, "bob"));
  // The bob item holds no anchor, so removing it leaves x-lead's alias resolving.
  EXPECT_EQ(ok.find("name: bob"), std::string::npos);
  EXPECT_NE(ok.find("x-lead: *lead"), std::string::npos);
}

TEST(AppendAgent, PlacesTheNewAgent) {
  Agent a;
  a.Name = "carol";
  // Scope and contacts follow role in field order; the contact's intent '*' is single-quoted
  // because a plain * would begin an alias, and the nested lists are written in block form.
  a.Role = "true";  // reads as a boolean, so it is quoted
  a.Scope = {"src/**"};
  Contact c;
  c.Intents = {"*"};
  c.Kind = "url";
  c.URL = "https://example.com/carol";
  a.Contacts = {c};

  EXPECT_EQ(Must(AppendAgent(kManifest, a)),
            Replaced("  - name: bob\n    role: reviewer\n",
                     "  - name: bob\n    role: reviewer\n"
                     "  - name: carol\n    role: \"true\"\n    scope:\n      - src/**\n    contacts:\n"
                     "      - intents:\n          - '*'\n        kind: url\n        url: https://example.com/carol\n"));

  Agent plain;
  plain.Name = "dan";
  plain.Role = "owner";
  // In an empty flow list the agent is written inline.
  EXPECT_EQ(Must(AppendAgent("schema: 1\nagents: [] # none yet\n", plain)),
            "schema: 1\nagents: [{name: dan, role: owner}] # none yet\n");
  // Without agents the key comes last, after every other key.
  EXPECT_EQ(Must(AppendAgent("schema: 1\ndependencies:\n  - git: x\n", plain)),
            "schema: 1\ndependencies:\n  - git: x\nagents:\n  - name: dan\n    role: owner\n");
  // A key with no value is an empty list.
  EXPECT_EQ(Must(AppendAgent("schema: 1\nagents:\n", plain)), "schema: 1\nagents:\n  - name: dan\n    role: owner\n");
  // An existing agents key whose value is a mapping is refused rather than replaced.
  EXPECT_EQ(ErrorOf(AppendAgent("agents: {}\n", plain)), "agents must be a sequence");
}

TEST(RemoveAgent, DropsEveryItemOfThatName) {
  // Replaced removes only the bob item, so everything before and after it, including alice's
  // comments, must be byte-identical.
  EXPECT_EQ(Must(RemoveAgent(kManifest, "bob")), Replaced("  - name: bob\n    role: reviewer\n", ""));
  // Both the block item and the flow item named a are dropped; the plain scalar item has no name
  // and stays, as does the key's line comment.
  EXPECT_EQ(Must(RemoveAgent("agents: # team\n  - name: a\n    role: x\n  - name: b\n    role: y\n"
                             "  - {name: a, role: z}\n  - plain\n",
                             "a")),
            "agents: # team\n  - name: b\n    role: y\n  - plain\n");
  // Unlike AppendAgent, removal does not treat a missing key or a key with no value as an empty
  // list; both fail.
  EXPECT_EQ(ErrorOf(RemoveAgent("schema: 1\n", "a")), "agents must be a sequence");
  EXPECT_EQ(ErrorOf(RemoveAgent("agents:\n", "a")), "agents must be a sequence");
}

TEST(AppendExport, AddsToModuleExports) {
  Export e;
  e.Ecosystem = "cargo";
  e.Name = "acme-widgets";
  e.Path = "rust";
  e.Extensions["x-b10"] = support::yaml::NewText("ten");
  e.Extensions["x-b2"] = support::yaml::NewText("two");
  // The extension keys come out as x-b2 before x-b10, so digit runs are compared by number rather
  // than byte by byte.
  EXPECT_EQ(Must(AppendExport(kManifest, e)),
            Replaced("      name: \"@acme/widgets\"\n",
                     "      name: \"@acme/widgets\"\n    - ecosystem: cargo\n      name: acme-widgets\n"
                     "      path: rust\n      x-b2: two\n      x-b10: ten\n"));
  // A module without exports gets the key after its last entry, and the comment on the id line
  // stays.
  EXPECT_EQ(Must(AppendExport("module:\n  id: m # mine\n", e)),
            "module:\n  id: m # mine\n  exports:\n    - ecosystem: cargo\n      name: acme-widgets\n"
            "      path: rust\n      x-b2: two\n      x-b10: ten\n");
  // A missing module and a scalar module give the same error, so an absent key is not created
  // here.
  EXPECT_EQ(ErrorOf(AppendExport("schema: 1\n", e)), "module must be a mapping");
  EXPECT_EQ(ErrorOf(AppendExport("module: m\n", e)), "module must be a mapping");
  EXPECT_EQ(ErrorOf(AppendExport("module:\n  exports: npm\n", e)), "exports must be a sequence");
}

TEST(UpdatePolicy, SetsOnlyWhatIsGiven) {
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> intents;
    List may, mayNot;
    std::optional<std::string> notes;
    std::string from, to;
  };
  // In the first case review is given twice and the later "true" wins; the key "null", the value
  // "1" and "true" are quoted because plain they would read as other types, and new intents follow
  // the existing one in the order given.
  const std::vector<Case> cases = {
      {"an existing intent keeps its line comment; new ones follow, quoted where needed",
       {{"change", "maintainer"}, {"null", "1"}, {"review", "owner"}, {"review", "true"}},
       std::nullopt, std::nullopt, std::nullopt,
       "    change: owner # who approves changes\n",
       "    change: maintainer # who approves changes\n    \"null\": \"1\"\n    review: \"true\"\n"},
      {"a changed list loses its own comments, the key keeps its head",
       {}, List{{"ask"}}, std::nullopt, std::nullopt,
       "    may: [read-surface, ask] # agreed in 2024\n", "    may: [ask]\n"},
      {"an empty list is written [] and a new list is a block",
       {}, List{std::vector<std::string>{}}, List{{"commit", "push"}}, std::nullopt,
       "    may: [read-surface, ask] # agreed in 2024\n",
       "    may: []\n    may-not:\n      - commit\n      - push\n"},
      {"notes keep their style; empty notes are written \"\"",
       {}, std::nullopt, std::nullopt, std::string("Be gentle."),
       "  notes: 'Be kind.'\n", "  notes: 'Be gentle.'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case edits the fixture and expects exactly one piece of text replaced.
    EXPECT_EQ(Must(UpdatePolicy(kManifest, c.intents, c.may, c.mayNot, c.notes)), Replaced(c.from, c.to));
  }

  // A key with no value is an empty mapping.
  EXPECT_EQ(Must(UpdatePolicy("schema: 1\npolicy:\n", {{"change", "owner"}}, std::nullopt, std::nullopt, std::nullopt)),
            "schema: 1\npolicy:\n  intents:\n    change: owner\n");

  // Nothing is created that nothing goes into.
  EXPECT_EQ(Must(UpdatePolicy("schema: 1\n", {}, std::nullopt, std::nullopt, std::string(""))),
            "schema: 1\npolicy:\n  notes: \"\"\n");
  EXPECT_EQ(Must(UpdatePolicy("schema: 1\n", {{"change", "owner"}}, std::nullopt, std::nullopt, std::nullopt)),
            "schema: 1\npolicy:\n  intents:\n    change: owner\n");

  for (const auto& [text, err] : std::vector<std::pair<std::string, std::string>>{
           {"policy: []\n", "policy must be a mapping"},
           {"policy:\n  intents: []\n", "intents must be a mapping"},
           {"policy:\n  consumers: x\n", "consumers must be a mapping"},
       }) {
    SCOPED_TRACE(text);
    // The may list is passed so that consumers is reached; each text makes one of the three keys
    // the wrong kind.
    EXPECT_EQ(ErrorOf(UpdatePolicy(text, {{"a", "b"}}, List{{"x"}}, std::nullopt, std::nullopt)), err);
  }
}

TEST(Marshal, WritesTheRecordInFieldOrder) {
  Manifest m;
  m.Schema = 1;
  m.Module.ID = "acme";
  m.Module.Description = "first line\nsecond line\n";
  // Empty text and empty list members of the release are not written, as the output shows only
  // channel and tags.
  m.Module.Release = Release{"main", true, "", {}};
  Agent a;
  a.Name = "alice";
  a.Role = "owner";
  a.Trust = Trust{};
  // A trust record that is present has its false flag written, so a false value is not treated as
  // absent here.
  a.Trust->AcceptsExternal = false;
  m.Agents = {a};
  m.Settings = Settings{};
  m.Settings->VendorDir = "vendor";
  Dependency d;
  d.ID = "lib";
  d.Git = "https://example.com/lib.git";
  d.Ref = "123";
  d.Wire = std::vector<std::string>{};
  d.Vendor = Vendor{};
  // The require record writes commits, signers and card-origin; its empty text and empty list
  // members are left out.
  d.Require = Require{"signed", ".signers", "", true, {}};
  m.Dependencies = {d};
  m.Extensions["x-z"] = support::yaml::NewInt(1);
  // Extension keys come after all record keys and sort with digit runs by number, so x-a9 precedes
  // x-a10; the text "yes" is written plain, while "123" below is quoted because it would read as a
  // number.
  m.Extensions["x-a10"] = support::yaml::NewBool(true);
  m.Extensions["x-a9"] = support::yaml::NewText("yes");

  const std::string want = R"(schema: 1
module:
  id: acme
  description: |
    first line
    second line
  release:
    channel: main
    tags: true
agents:
  - name: alice
    role: owner
    trust:
      accepts-external: false
settings:
  vendor-dir: vendor
dependencies:
  - id: lib
    git: https://example.com/lib.git
    ref: "123"
    wire: []
    vendor: {}
    require:
      commits: signed
      signers: .signers
      card-origin: true
x-a9: yes
x-a10: true
x-z: 1
)";
  std::string got = Must(Marshal(m));
  EXPECT_EQ(got, want);
  // It reads back as the same record.
  auto back = Parse(got);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->Dependencies[0].Ref, "123");
  ASSERT_TRUE(back->Dependencies[0].Wire.has_value());
  EXPECT_TRUE(back->Dependencies[0].Wire->empty());
  EXPECT_EQ(back->Module.Description, m.Module.Description);
  // Marshal's output must already be canonical, since Format must give it back unchanged.
  EXPECT_EQ(Must(Format(got)), got);
}

TEST(Format, CanonicalLayout) {
  struct Case {
    std::string name, in, out;
  };
  // Indentation becomes two spaces, runs of spaces before a line comment become one, and sequence
  // items indented under their key are re-indented; the last case shows Format accepts a root that
  // is not a mapping, unlike the edits.
  const std::vector<Case> cases = {
      {"four spaces become two, comments stay",
       "schema: 1\nmodule:\n    # the id\n    id: m    # mine\n    languages:\n    -   go\n",
       "schema: 1\nmodule:\n  # the id\n  id: m # mine\n  languages:\n    - go\n"},
      {"trailing blank lines become one line feed", "schema: 1\n\n\n\n", "schema: 1\n"},
      {"no final line feed gets one", "schema: 1", "schema: 1\n"},
      {"a start line and later documents are dropped", "---\nschema: 1\n---\nschema: 2\n", "schema: 1\n"},
      {"styles, flow forms, anchors and tags are kept",
       "a: 'x'\nb: \"y\"\nc: [1, 2]\nd: &d {k: v}\ne: *d\nf: !!str 3\ng: |\n  text\n",
       "a: 'x'\nb: \"y\"\nc: [1, 2]\nd: &d {k: v}\ne: *d\nf: !!str 3\ng: |\n  text\n"},
      {"no root check", "- a\n- b\n", "- a\n- b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Must(Format(c.in)), c.out);
  }
  // A parse failure passes the reader's own message through unchanged.
  EXPECT_EQ(ErrorOf(Format("a: [\n")), support::yaml::Parse("a: [\n").error().Text());
}

// Inputs whose canonical form once read back as other data, or did not read
// at all: each comes out as shown, reads back to the same data with the
// same comments in the same order, and is canonical itself.
TEST(Format, KeepsTheDataAndTheCommentOrder) {
  // Each case is checked three ways: the exact output, that Format of the output changes nothing,
  // and that the output parses to the same data as the input.
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string name, in, out;
  };
  const std::vector<Case> cases = {
      {"a byte order mark before content", bom + "schema: 1\nmodule:\n    id: m\n",
       bom + "schema: 1\nmodule:\n  id: m\n"},
      {"a last keep-chomped scalar keeps its line feeds", "a: x\nb: |+\n  text\n\n\n", "a: x\nb: |+\n  text\n\n\n"},
      {"a first line that begins with a tab keeps its indentation indicator", "a: |2\n  \tx\n  y\n",
       "a: |2\n  \tx\n  y\n"},
      {"a comment holding a line separator stays on its line", "a: one\n\n  two # x\xC2\x85# y\nb: 1\n",
       "a: |- # x # y\n  one\n  two\nb: 1\n"},
      {"a keep-chomped scalar before a blank line and a comment", "a: x\nb: |+\n  text\n\n# c\n",
       "a: x\nb: |+\n  text\n\n# c\n"},
      {"comments after an empty value keep their order", "z:\n  a:\n# first\n\n    # second\n  b: 1\n",
       "z:\n  a:\n  # first\n\n  # second\n  b: 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = Must(Format(c.in));
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(Must(Format(out)), out);
    auto before = support::yaml::Parse(c.in);
    ASSERT_TRUE(before.has_value());
    // SameData compares the parsed input tree with the output text, so a change of kind, tag,
    // anchor or value fails here even when the text looks right.
    EXPECT_TRUE(support::yaml::SameData(**before, out)) << out;
  }
}

}  // namespace
}  // namespace modpact::manifest
