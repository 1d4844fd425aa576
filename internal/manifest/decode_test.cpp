/*
 * Tests that manifest and lock YAML text decodes into records with the expected fields,
 * extensions, three-state values and error messages. Every decode goes through DecodeText, which
 * decodes from the parsed tree and also runs the event reader on the same text. Whenever the event
 * reader accepts the text, its record must match the tree's, so each case checks both readers.
 * MustManifest and MustLock decode text that is expected to succeed. The error tests compare the
 * full error text, including line, key path and what was expected.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/manifest/records.h"
#include "internal/manifest/testing.h"
#include "internal/support/json/json.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::manifest {
namespace {

// Decodes through the tree, and checks on the way that the event reader
// gives the same record wherever it takes the text, and takes none whose
// tree finds a problem.
template <typename T>
support::Status DecodeText(std::string_view text, T& out) {
  // A separate record, so the event reader's result never touches out, and out holds only what the
  // tree decode gives.
  T fromEvents;
  const bool taken = DecodeEvents(text, fromEvents);
  auto doc = support::yaml::Parse(text);
  // When the text does not parse, the event reader must not have accepted it, and the parse error
  // is returned as the result.
  if (!doc) {
    EXPECT_FALSE(taken) << text;
    return std::unexpected(doc.error());
  }
  auto st = Decode(**doc, out);
  // A false result from the event reader is allowed even when the tree decodes. Only when it
  // accepts the text must the tree decode succeed and both records dump to the same text.
  if (taken) {
    EXPECT_TRUE(st) << text;
    if (st) {
      EXPECT_EQ(manifesttest::Dump(fromEvents), manifesttest::Dump(out)) << text;
    }
  }
  // The tree decode's status is the result, so the tests see the tree's errors and not the event
  // reader's.
  return st;
}

Manifest MustManifest(std::string_view text) {
  Manifest m;
  auto st = DecodeText(text, m);
  // gtest streams the message only when the check fails, so error() is read only when st holds an
  // error. The record is returned either way, and later checks run on whatever it holds.
  EXPECT_TRUE(st) << st.error().Text();
  return m;
}

Lock MustLock(std::string_view text) {
  Lock l;
  auto st = DecodeText(text, l);
  EXPECT_TRUE(st) << st.error().Text();
  return l;
}

// Sets a value in every declared object of the manifest: module, moved-to, release, exports,
// agents with contacts and trust, policy, settings and a dependency. An export also carries an
// extension key.
const char kFullManifest[] = R"(schema: 1
module:
  id: acme-app
  name: Acme App
  description: Does things
  languages: [go, rust]
  surface: pub
  repository: https://example.com/acme.git
  moved-to: {git: https://example.com/new.git, path: sub, notes: moved}
  docs: https://docs.example.com
  release: {channel: main, tags: true, notes: weekly}
  exports:
    - {ecosystem: zig, name: acme, path: zig, notes: n, x-zig-hash: "1220ab"}
agents:
  - name: bot
    role: owner
    scope: [src/**]
    card: card.json
    description: the bot
    contacts:
      - intents: ["*"]
        kind: http
        note: ask
        url: https://example.com/hook
        method: POST
        headers: {X-A: "1", X-B: two}
        content-type: application/json
        body: "{message}"
      - intents: [review]
        kind: exec
        command: [notify, --fast]
        args: ["{intent}"]
        stdin: "{message}"
    trust:
      signatures: true
      accepts-external: false
      jwks: [https://example.com/jwks]
      keys: [abc]
      origins: [https://example.com]
      jwks-max-age: 24h
policy:
  intents: {review: owner}
  consumers: {may: [read], may-not: [fork]}
  contact-budget: {weekly: "3"}
  notes: be nice
settings:
  vendor-dir: third_party
  sync-targets: [AGENTS.md]
  organisation: [acme]
  contact: {allow-http: [https://example.com], allow-exec: [notify]}
dependencies:
  - id: lib
    git: https://example.com/lib.git
    ref: v1
    path: sub
    track: floating
    wire: [cargo]
    vendor: {mode: copy, path: vendor/lib, recursive: false}
    require: {commits: signed, signers: .signers, cards: signed, card-origin: true}
)";

// An empty consumer list given in the file differs from one left out or
// null, which takes the defaults where the lists are shown.
TEST(Decode, ConsumerListsGivenOrAbsent) {
  // consumers is the flow text written after "consumers: ". may and mayNot are the expected
  // MayGiven and MayNotGiven flags.
  struct Case {
    std::string consumers;
    bool may, mayNot;
  };
  // "{may: [], ...}" gives an empty list, so it counts as given. "{may: ~}" is null, so it counts
  // the same as leaving the key out.
  const Case cases[] = {
      {"{may: [], may-not: [commit]}", true, true},
      {"{may: ~}", false, false},
      {"{may-not: []}", false, true},
      {"{}", false, false},
  };
  for (const auto& c : cases) {
    // A minimal manifest with only a schema, a module id and the policy under test.
    Manifest m = MustManifest("schema: 1\nmodule: {id: a}\npolicy:\n  consumers: " + c.consumers + "\n");
    ASSERT_TRUE(m.Policy && m.Policy->Consumers) << c.consumers;
    EXPECT_EQ(m.Policy->Consumers->MayGiven, c.may) << c.consumers;
    EXPECT_EQ(m.Policy->Consumers->MayNotGiven, c.mayNot) << c.consumers;
  }
}

TEST(Decode, FullManifest) {
  Manifest m = MustManifest(kFullManifest);
  EXPECT_EQ(m.Schema, 1);
  EXPECT_EQ(m.Module.ID, "acme-app");
  EXPECT_EQ(m.Module.Languages, (std::vector<std::string>{"go", "rust"}));
  ASSERT_TRUE(m.Module.MovedTo);
  EXPECT_EQ(m.Module.MovedTo->Path, "sub");
  ASSERT_TRUE(m.Module.Release);
  EXPECT_TRUE(m.Module.Release->Tags);
  ASSERT_EQ(m.Module.Exports.size(), 1u);
  // The extension keeps the generic node. Its value is the scalar text without the quotes.
  ASSERT_TRUE(m.Module.Exports[0].Extensions.contains("x-zig-hash"));
  EXPECT_EQ(m.Module.Exports[0].Extensions.at("x-zig-hash")->value, "1220ab");

  ASSERT_EQ(m.Agents.size(), 1u);
  const Agent& a = m.Agents[0];
  EXPECT_EQ(a.Scope, (std::vector<std::string>{"src/**"}));
  ASSERT_EQ(a.Contacts.size(), 2u);
  EXPECT_EQ(a.Contacts[0].Intents, (std::vector<std::string>{"*"}));
  EXPECT_EQ(a.Contacts[0].Headers, (std::map<std::string, std::string>{{"X-A", "1"}, {"X-B", "two"}}));
  EXPECT_EQ(a.Contacts[0].Body, "{message}");
  EXPECT_EQ(a.Contacts[1].Command, (std::vector<std::string>{"notify", "--fast"}));
  EXPECT_EQ(a.Contacts[1].Stdin, "{message}");
  ASSERT_TRUE(a.Trust);
  EXPECT_TRUE(a.Trust->Signatures);
  // AcceptsExternal is optional, so a written false must come through as false and not as absent.
  EXPECT_EQ(a.Trust->AcceptsExternal, std::optional<bool>(false));
  EXPECT_EQ(a.Trust->JWKSMaxAge, "24h");

  ASSERT_TRUE(m.Policy);
  EXPECT_EQ(m.Policy->Intents.at("review"), "owner");
  ASSERT_TRUE(m.Policy->Consumers);
  EXPECT_EQ(m.Policy->Consumers->MayNot, (std::vector<std::string>{"fork"}));
  EXPECT_EQ(m.Policy->ContactBudget.at("weekly"), "3");
  ASSERT_TRUE(m.Settings);
  EXPECT_EQ(m.Settings->VendorDir, "third_party");
  ASSERT_TRUE(m.Settings->Contact);
  EXPECT_EQ(m.Settings->Contact->AllowExec, (std::vector<std::string>{"notify"}));

  ASSERT_EQ(m.Dependencies.size(), 1u);
  const Dependency& d = m.Dependencies[0];
  EXPECT_EQ(d.Track, "floating");
  // A given list decodes into an engaged optional holding its items.
  EXPECT_EQ(d.Wire, (std::optional<std::vector<std::string>>{{"cargo"}}));
  ASSERT_TRUE(d.Vendor);
  EXPECT_EQ(d.Vendor->Mode, "copy");
  ASSERT_TRUE(d.Require);
  EXPECT_TRUE(d.Require->CardOrigin);
  EXPECT_EQ(d.Require->Signers, ".signers");

  // Nothing declared was taken for an extension.
  EXPECT_TRUE(m.Extensions.empty());
  // The extension maps of the module, a contact and a dependency stay empty, so no declared key in
  // those objects was taken for an extension.
  EXPECT_TRUE(m.Module.Extensions.empty());
  EXPECT_TRUE(a.Contacts[0].Extensions.empty());
  EXPECT_TRUE(d.Extensions.empty());
}

// Every object of the manifest carries one extension key and one undeclared
// key; both land in that object's Extensions, and in no other.
TEST(Decode, UndeclaredKeysLandInExtensionsOfEveryObject) {
  // Puts x-k and other into each object. Only the top-level x-k holds "top", so a value that moved
  // to another object would show up.
  const char text[] = R"(schema: 1
x-k: top
other: top
module:
  id: m
  x-k: 1
  other: 1
  moved-to: {git: g, x-k: 1, other: 1}
  release: {x-k: 1, other: 1}
  exports: [{ecosystem: e, name: n, x-k: 1, other: 1}]
agents:
  - name: a
    role: r
    x-k: 1
    other: 1
    contacts: [{intents: ["*"], kind: email, x-k: 1, other: 1}]
    trust: {x-k: 1, other: 1}
policy:
  x-k: 1
  other: 1
  consumers: {x-k: 1, other: 1}
settings:
  x-k: 1
  other: 1
  contact: {x-k: 1, other: 1}
dependencies:
  - git: g
    x-k: 1
    other: 1
    vendor: {x-k: 1, other: 1}
    require: {x-k: 1, other: 1}
)";
  Manifest m = MustManifest(text);
  using Get = std::function<const ExtensionMap&(const Manifest&)>;
  // Each entry pairs an object's name with a getter for its extension map. The name also picks the
  // expected value below.
  const std::vector<std::pair<std::string, Get>> objects = {
      {"top", [](const Manifest& m) -> const ExtensionMap& { return m.Extensions; }},
      {"module", [](const Manifest& m) -> const ExtensionMap& { return m.Module.Extensions; }},
      {"moved-to", [](const Manifest& m) -> const ExtensionMap& { return m.Module.MovedTo->Extensions; }},
      {"release", [](const Manifest& m) -> const ExtensionMap& { return m.Module.Release->Extensions; }},
      {"export", [](const Manifest& m) -> const ExtensionMap& { return m.Module.Exports.at(0).Extensions; }},
      {"agent", [](const Manifest& m) -> const ExtensionMap& { return m.Agents.at(0).Extensions; }},
      {"contact", [](const Manifest& m) -> const ExtensionMap& { return m.Agents.at(0).Contacts.at(0).Extensions; }},
      {"trust", [](const Manifest& m) -> const ExtensionMap& { return m.Agents.at(0).Trust->Extensions; }},
      {"policy", [](const Manifest& m) -> const ExtensionMap& { return m.Policy->Extensions; }},
      {"consumers", [](const Manifest& m) -> const ExtensionMap& { return m.Policy->Consumers->Extensions; }},
      {"settings", [](const Manifest& m) -> const ExtensionMap& { return m.Settings->Extensions; }},
      {"contact settings", [](const Manifest& m) -> const ExtensionMap& { return m.Settings->Contact->Extensions; }},
      {"dependency", [](const Manifest& m) -> const ExtensionMap& { return m.Dependencies.at(0).Extensions; }},
      {"vendor", [](const Manifest& m) -> const ExtensionMap& { return m.Dependencies.at(0).Vendor->Extensions; }},
      {"require", [](const Manifest& m) -> const ExtensionMap& { return m.Dependencies.at(0).Require->Extensions; }},
  };
  for (const auto& [name, get] : objects) {
    const ExtensionMap& ext = get(m);
    // Exactly two entries shows that neither key also leaked into a parent or child object.
    ASSERT_EQ(ext.size(), 2u) << name;
    ASSERT_TRUE(ext.contains("x-k") && ext.contains("other")) << name;
    EXPECT_EQ(ext.at("x-k")->value, name == "top" ? "top" : "1") << name;
  }
}

// The lock version of the same check: the root, a dependency, a cards-keys entry and the vendor
// record each carry x-k.
TEST(Decode, UndeclaredKeysLandInExtensionsOfEveryLockObject) {
  const char text[] = R"(schema: 1
x-k: 1
dependencies:
  lib:
    git: g
    ref: main
    path: .
    commit: c
    manifest: m
    x-k: 1
    cards-keys:
      bot: {kid: k, thumbprint: t, first-seen: c, x-k: 1}
    vendor: {mode: copy, path: p, tree: t, x-k: 1}
)";
  Lock l = MustLock(text);
  const LockedDependency& d = l.Dependencies.at("lib");
  const ExtensionMap* all[] = {&l.Extensions, &d.Extensions, &d.CardsKeys.at("bot").Extensions,
                               &d.Vendor->Extensions};
  for (const ExtensionMap* ext : all) {
    // Exactly one entry shows that declared keys such as kid, thumbprint, mode, tree and git were
    // not taken for extensions.
    ASSERT_EQ(ext->size(), 1u);
    EXPECT_TRUE(ext->contains("x-k"));
  }
  // The declared keys next to an extension still decode into their fields.
  EXPECT_EQ(d.CardsKeys.at("bot").KeyID, "k");
  EXPECT_EQ(d.Vendor->Tree, "t");
}

// An extension value is a standalone generic value that outlives the
// document it came from: an alias is expanded into it.
TEST(Decode, ExtensionValuesAreStandalone) {
  // An anchored mapping at the top level is reused through an alias inside module.
  Manifest m = MustManifest(R"(x-base: &b {n: 1, l: [true, ~]}
module:
  id: m
  x-copy: *b
)");
  const auto& copy = m.Module.Extensions.at("x-copy");
  ASSERT_TRUE(copy->IsMapping());
  // A mapping's content is its keys and values in turn, so 4 means two pairs. They come out
  // ordered by key, l before n, although the text writes n first.
  ASSERT_EQ(copy->content.size(), 4u);
  EXPECT_EQ(copy->content[0]->value, "l");
  // The list keeps both items, true and the null.
  EXPECT_EQ(copy->content[1]->content.size(), 2u);
  EXPECT_EQ(copy->content[2]->value, "n");
  EXPECT_EQ(copy->content[3]->value, "1");
}

TEST(Decode, WireHasThreeStates) {
  struct Case {
    const char* wire;  // the dependency's wire line
    std::optional<std::vector<std::string>> want;
    const char* json;  // the dependency's JSON form
  };
  // Leaving wire out, writing it with no value or writing null all give nullopt and no wire in the
  // JSON. An empty list is kept and written as "wire":[].
  const Case cases[] = {
      {"", std::nullopt, R"({"git":"g"})"},
      {"wire:", std::nullopt, R"({"git":"g"})"},
      {"wire: ~", std::nullopt, R"({"git":"g"})"},
      {"wire: []", std::vector<std::string>{}, R"({"git":"g","wire":[]})"},
      {"wire: [cargo]", std::vector<std::string>{"cargo"}, R"({"git":"g","wire":["cargo"]})"},
      {"wire:\n      - cargo\n      - npm", std::vector<std::string>{"cargo", "npm"},
       R"({"git":"g","wire":["cargo","npm"]})"},
  };
  for (const auto& c : cases) {
    // The wire line is indented to sit inside the dependency mapping. The block list case indents
    // its items one level deeper.
    std::string text = std::string("dependencies:\n  - git: g\n    ") + c.wire + "\n";
    Manifest m = MustManifest(text);
    ASSERT_EQ(m.Dependencies.size(), 1u) << c.wire;
    EXPECT_EQ(m.Dependencies[0].Wire, c.want) << c.wire;
    EXPECT_EQ(support::json::Marshal(ToJSON(m.Dependencies[0])), c.json) << c.wire;
  }
}

TEST(Decode, AcceptsExternalHasThreeStates) {
  struct Case {
    const char* line;
    std::optional<bool> want;
    const char* json;
  };
  // The first case leaves accepts-external out. A null value gives nullopt and "{}", with no
  // signatures key, because signatures is not written in that case. "off" reads as false.
  const Case cases[] = {
      {"signatures: true", std::nullopt, R"({"signatures":true})"},
      {"accepts-external: ~", std::nullopt, R"({})"},
      {"accepts-external: true", true, R"({"accepts-external":true})"},
      {"accepts-external: false", false, R"({"accepts-external":false})"},
      {"accepts-external: off", false, R"({"accepts-external":false})"},
  };
  for (const auto& c : cases) {
    std::string text = std::string("agents:\n  - name: a\n    role: r\n    trust:\n      ") + c.line + "\n";
    Manifest m = MustManifest(text);
    ASSERT_TRUE(m.Agents.at(0).Trust) << c.line;
    EXPECT_EQ(m.Agents[0].Trust->AcceptsExternal, c.want) << c.line;
    EXPECT_EQ(support::json::Marshal(ToJSON(*m.Agents[0].Trust)), c.json) << c.line;
  }
}

// Optional records: a key with an empty mapping is present, a key with no
// value is absent.
TEST(Decode, OptionalRecordsDifferFromEmptyOnes) {
  // policy and require have no value, so they stay absent. settings and vendor hold an empty
  // mapping, so they are present.
  Manifest m = MustManifest("policy:\nsettings: {}\ndependencies:\n  - git: g\n    vendor: {}\n    require:\n");
  EXPECT_FALSE(m.Policy);
  EXPECT_TRUE(m.Settings);
  EXPECT_TRUE(m.Dependencies.at(0).Vendor);
  EXPECT_FALSE(m.Dependencies.at(0).Require);
}

TEST(Decode, ScalarsIntoTextAndBooleanFields) {
  Manifest m = MustManifest(R"(module:
  id: 012
  name: true
  description: ~
  docs: 1.50
  surface: 'quoted'
  release: {tags: yes}
dependencies:
  - {git: g, require: {card-origin: "on"}}
  - {git: g, require: {card-origin: NO}}
)");
  // Any scalar gives its text as written; null gives nothing.
  EXPECT_EQ(m.Module.ID, "012");
  // A boolean-looking scalar read into a text field keeps its text.
  EXPECT_EQ(m.Module.Name, "true");
  // Null gives the empty text.
  EXPECT_EQ(m.Module.Description, "");
  // The number keeps its trailing zero, because the text is taken as written and not read as a
  // number.
  EXPECT_EQ(m.Module.Docs, "1.50");
  EXPECT_EQ(m.Module.Surface, "quoted");
  // yes reads as true for a boolean field.
  EXPECT_TRUE(m.Module.Release->Tags);
  // Even the quoted "on" is accepted as true, and the upper-case NO below as false.
  EXPECT_TRUE(m.Dependencies.at(0).Require->CardOrigin);
  EXPECT_FALSE(m.Dependencies.at(1).Require->CardOrigin);
}

TEST(Decode, AliasesDecodeThroughTheirTarget) {
  Manifest m = MustManifest(R"(agents:
  - name: a
    role: &owner owner
    contacts:
      - &mail {intents: ["*"], kind: email, address: a@example.com}
  - name: b
    role: *owner
    contacts: [*mail]
)");
  ASSERT_EQ(m.Agents.size(), 2u);
  // The role alias resolves to its anchored scalar, and the contact alias to the whole anchored
  // mapping.
  EXPECT_EQ(m.Agents[1].Role, "owner");
  ASSERT_EQ(m.Agents[1].Contacts.size(), 1u);
  EXPECT_EQ(m.Agents[1].Contacts[0].Address, "a@example.com");
}

TEST(Decode, EmptyDocuments) {
  // Empty text, text with only a comment, and a document that is only null.
  for (const char* text : {"", "# nothing\n", "~\n"}) {
    Manifest m;
    m.Schema = 7;  // replaced by the new, empty record
    ASSERT_TRUE(DecodeText(text, m)) << text;
    // Schema falls back to 0 from 7, so the whole record was replaced, not merged.
    EXPECT_EQ(m.Schema, 0) << text;
    EXPECT_TRUE(m.Module.ID.empty()) << text;

    Lock l;
    ASSERT_TRUE(DecodeText(text, l)) << text;
    // An empty document leaves the lock's dependency map marked absent.
    EXPECT_FALSE(l.HasDependencies) << text;
  }
}

TEST(Decode, LockDependencyMapPresence) {
  struct Case {
    const char* text;
    bool has;
  };
  // "dependencies:" with no value counts as absent, like leaving the key out. An empty mapping
  // counts as present.
  const Case cases[] = {
      {"schema: 1\n", false},
      {"schema: 1\ndependencies:\n", false},
      {"schema: 1\ndependencies: {}\n", true},
      {"schema: 1\ndependencies:\n  a: {git: g}\n", true},
  };
  for (const auto& c : cases) {
    Lock l = MustLock(c.text);
    EXPECT_EQ(l.Schema, 1) << c.text;
    EXPECT_EQ(l.HasDependencies, c.has) << c.text;
  }
}

TEST(Decode, LockMapsAreKeyedByText) {
  Lock l = MustLock(R"(schema: 1
dependencies:
  b: {git: gb, cards: {bot: "sha256:1", zed: "sha256:2"}}
  a10: {git: ga10}
  a9: {git: ga9}
)");
  std::vector<std::string> ids;
  for (const auto& [id, d] : l.Dependencies) ids.push_back(id);
  // The map keys are ordered as text: a10 comes before a9 because '1' sorts before '9', and both
  // come before b.
  EXPECT_EQ(ids, (std::vector<std::string>{"a10", "a9", "b"}));
  EXPECT_EQ(l.Dependencies.at("b").Cards.at("zed"), "sha256:2");
}

TEST(Decode, ErrorsNameTheLineTheKeyPathAndWhatWasExpected) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // Each case gives a name, the text and the exact expected error text.
  const Case cases[] = {
      {"schema not a number", "schema: abc\n",
       "yaml: line 1: schema: an integer is required, found the string \"abc\""},
      {"long value cut", "schema: abcdefghijklmnopqrstuvwxyz\n",
       "yaml: line 1: schema: an integer is required, found the string \"abcdefghijklmnopq...\""},
      {"number out of range", "schema: 9223372036854775808\n",
       "yaml: line 1: schema: the integer 9223372036854775808 is out of range"},
      {"mapping for a text", "module:\n  id: {a: b}\n",
       "yaml: line 2: module.id: a string is required, found a mapping"},
      {"sequence for a record", "module: [x]\n", "yaml: line 1: module: a mapping is required, found a sequence"},
      {"text for a list of records", "agents: x\n",
       "yaml: line 1: agents: a sequence is required, found the string \"x\""},
      {"text for a list item", "agents: [x]\n",
       "yaml: line 1: agents[0]: a mapping is required, found the string \"x\""},
      {"deep in a list", "agents:\n  - name: a\n  - name: b\n    contacts:\n      - kind: [k]\n",
       "yaml: line 5: agents[1].contacts[0].kind: a string is required, found a sequence"},
      {"not a boolean", "module:\n  release: {tags: maybe}\n",
       "yaml: line 2: module.release.tags: a boolean is required, found the string \"maybe\""},
      {"number for a boolean", "dependencies:\n  - vendor: {recursive: 1}\n",
       "yaml: line 2: dependencies[0].vendor.recursive: a boolean is required, found the integer 1"},
      {"mapping for a text list", "module:\n  languages: {a: b}\n",
       "yaml: line 2: module.languages: a sequence is required, found a mapping"},
      {"list item of a text list", "module:\n  languages: [go, [x]]\n",
       "yaml: line 2: module.languages[1]: a string is required, found a sequence"},
      {"mapping for a root", "[a]\n", "yaml: line 1: top level: a mapping is required, found a sequence"},
      {"sequence as a key", "module:\n  ? [k]\n  : v\n",
       "yaml: line 2: module: a string key is required, found a sequence"},
      {"duplicate key", "module:\n  id: a\n  id: b\n", "yaml: line 3: module.id: key already defined at line 2"},
      {"duplicate top-level key", "schema: 1\nschema: 1\n", "yaml: line 2: schema: key already defined at line 1"},
      {"one key written two ways", "module:\n  id: a\n  !!binary aWQ=: b\n",
       "yaml: line 3: module.id: key already defined"},
      {"problems of the whole document", "schema: x\nmodule:\n  name: [n]\ndependencies:\n  - git: {}\n",
       "yaml: line 1: schema: an integer is required, found the string \"x\"\n"
       "yaml: line 3: module.name: a string is required, found a sequence\n"
       "yaml: line 5: dependencies[0].git: a string is required, found a mapping"},
  };
  for (const auto& c : cases) {
    Manifest m;
    // A value set before decoding, to show that a failed decode writes nothing into the record.
    m.Module.ID = "kept";
    // These cases also check that the event reader rejects each text. If it accepted one,
    // DecodeText would expect the tree decode to succeed.
    auto st = DecodeText(c.text, m);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Text(), c.want) << c.name;
    EXPECT_EQ(m.Module.ID, "kept") << c.name;  // left as it was
  }
}

// Lock dependencies are a mapping, so error paths name an entry by its key (dependencies.a) and
// not by an index.
TEST(Decode, LockErrors) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A duplicate dependency key reports the line where that key was first defined.
  const Case cases[] = {
      {"dependencies: [a]\n", "yaml: line 1: dependencies: a mapping is required, found a sequence"},
      {"dependencies:\n  a: x\n", "yaml: line 2: dependencies.a: a mapping is required, found the string \"x\""},
      {"dependencies:\n  a: {git: g}\n  a: {git: h}\n",
       "yaml: line 3: dependencies.a: key already defined at line 2"},
      {"dependencies:\n  a: {cards-keys: {bot: [k]}}\n",
       "yaml: line 2: dependencies.a.cards-keys.bot: a mapping is required, found a sequence"},
  };
  for (const auto& c : cases) {
    Lock l;
    auto st = DecodeText(c.text, l);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().Text(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace modpact::manifest
