// Records read straight from the events of a text: taken for the plain
// texts that manifests and locks are, with the records the tree gives, and
// left to the tree wherever it is needed; and the readers built on them,
// which give what the tree's readers give.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/manifest/load.h"
#include "internal/manifest/lock_validate.h"
#include "internal/manifest/records.h"
#include "internal/manifest/testing.h"
#include "internal/support/yaml/yaml.h"
#include "internal/testing/testing.h"

namespace modpact::manifest {
namespace {

using manifesttest::Dump;

template <typename T>
std::string TreeDump(std::string_view text) {
  auto doc = support::yaml::Parse(text);
  if (!doc) return "parse: " + doc.error().Text();
  T out;
  auto st = Decode(**doc, out);
  return st ? Dump(out) : "decode: " + st.error().Text();
}

// A large manifest with every kind of field, in block and flow forms, with
// comments, quoting and extension values of every type.
std::string Generated(int dependencies) {
  std::string s = "# generated\nschema: 1\nmodule:\n  id: big\n  name: \"Big one\"\n  languages: [c, go]\n"
                  "  release: {channel: main, tags: yes}\n  exports:\n    - {ecosystem: npm, name: '@big/x'}\n"
                  "x-top: {n: 1, f: 1.5, b: true, z: ~, l: [a, 2], t: 2024-01-02}\n"
                  "agents:\n  - name: owner\n    role: maintainer\n    scope: [src/**, 'docs/*.md']\n"
                  "    contacts:\n      - intents: [\"*\"]\n        kind: http\n        url: https://h.example/hook\n"
                  "        headers:\n";
  for (int i = 0; i < 20; ++i) s += "          X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
  s += "    trust: {signatures: on, accepts-external: false, jwks-max-age: 24h}\n"
       "policy:\n  intents: {bug: maintainer}\n  consumers: {may: [], may-not: ~}\n"
       "settings: {vendor-dir: third_party}\n"
       "dependencies:\n";
  for (int i = 0; i < dependencies; ++i) {
    std::string id = "dep-" + std::to_string(i);
    s += "  # dependency " + std::to_string(i) + "\n  - id: " + id + "\n    git: https://git.example/" + id + ".git\n";
    switch (i % 6) {
      case 0:
        s += "    ref: main\n    track: floating\n    wire: [npm, cargo]\n"
             "    vendor:\n      mode: copy\n      path: third_party/" + id + "\n";
        break;
      case 1:
        s += "    ref: 'v1.0'\n    path: modules/" + id + "  # kept\n    wire: []\n";
        break;
      case 2:
        s += "    require: {commits: signed, signers: .signers, cards: signed, card-origin: true}\n";
        break;
      case 3:
        s += "    ref: >-\n      release/3.x\n    wire: ~\n    x-ticket: BENCH-" + std::to_string(i) + "\n";
        break;
      case 4:
        s += "    vendor: {mode: submodule, recursive: yes}\n    x-data: {nested: [1, {deep: null}]}\n";
        break;
      default:
        s += "    \"ref\": \"0123456789abcdef0123456789abcdef01234567\"\n    track: locked\n";
        break;
    }
  }
  return s;
}

std::string GeneratedLock(int dependencies) {
  std::string s = "schema: 1\nx-lock: 1\ndependencies:\n";
  for (int i = 0; i < dependencies; ++i) {
    std::string id = "dep-" + std::to_string(i);
    s += "    " + id + ":\n        git: https://git.example/" + id + ".git\n        ref: main\n        path: .\n"
         "        commit: 0123456789abcdef0123456789abcdef01234567\n"
         "        manifest: sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n";
    if (i % 3 == 0) {
      s += "        cards:\n            bot: sha256:" + std::string(64, 'a') + "\n        cards-keys:\n"
           "            bot: {kid: k1, thumbprint: t1, first-seen: " + std::string(40, 'c') + "}\n";
    }
    if (i % 4 == 0) s += "        vendor: {mode: copy, path: deps/" + id + ", tree: 'tree:" + std::string(40, 'e') + "', x-v: 1}\n";
  }
  return s;
}

TEST(DecodeEvents, TakesPlainTextsWithTheRecordsOfTheTree) {
  const std::string manifests[] = {
      "schema: 1\nmodule: {id: a}\n",
      "schema: 1.0\nmodule:\n  id: a\ndependencies:\n  -\n  - {git: g}\n",
      "\xEF\xBB\xBF" "schema: 1\r\nmodule:\r\n  id: a\r\n",
      "---\nschema: 1\nmodule: {id: a}\n...\n",
      "schema: 1\nmodule: {id: a}\nagents: ~\nsettings:\npolicy: {}\nunknown: [x]\n",
      Generated(300),
  };
  for (const std::string& text : manifests) {
    Manifest m;
    ASSERT_TRUE(DecodeEvents(text, m)) << text;
    EXPECT_EQ(Dump(m), TreeDump<Manifest>(text)) << text;
  }
  // A long list is allocated about once: grown to the reader's guess of
  // its length rather than doubled again and again.
  Manifest big;
  ASSERT_TRUE(DecodeEvents(Generated(3000), big));
  EXPECT_EQ(big.Dependencies.size(), 3000u);
  EXPECT_LE(big.Dependencies.capacity(), 3300u);

  const std::string locks[] = {
      "schema: 1\ndependencies: {}\n",
      "schema: 1\ndependencies:\n",
      "schema: 1\n",
      GeneratedLock(100),
  };
  for (const std::string& text : locks) {
    Lock l;
    ASSERT_TRUE(DecodeEvents(text, l)) << text;
    EXPECT_EQ(Dump(l), TreeDump<Lock>(text)) << text;
  }
}

TEST(DecodeEvents, LeavesToTheTreeWhatNeedsIt) {
  const std::string texts[] = {
      // Anchors and aliases, merge keys, tags.
      "schema: 1\nmodule: &m {id: a}\nx-again: *m\n",
      "schema: 1\nbase: &b {id: a}\nmodule:\n  <<: *b\n",
      "schema: !!int 1\nmodule: {id: a}\n",
      // What the tree reports as a problem.
      "schema: 1\nmodule: {id: a}\nmodule: {id: b}\n",
      "schema: one\nmodule: {id: a}\n",
      "schema: 1\nmodule: [a]\n",
      "schema: 1\nmodule: {id: a}\ndependencies:\n  - {id: x, id: y}\n",
      "schema: 1\nmodule: {id: [a]}\n",
      // Faults of the text.
      "schema: 1\nmodule: {id: a\n",
      "schema: 1\nmodule: {id: a}\n...\nmore: 1\n",
      // Documents that are not a mapping.
      "",
      "- a\n",
  };
  for (const std::string& text : texts) {
    Manifest m;
    m.Module.ID = "untouched";
    EXPECT_FALSE(DecodeEvents(text, m)) << text;
    EXPECT_EQ(m.Module.ID, "untouched") << text;
  }
  std::string repeated = GeneratedLock(30) + "    dep-7:\n        git: again\n";
  Lock l;
  EXPECT_FALSE(DecodeEvents(repeated, l));
}

// The readers that take the events give what the tree's readers give: the
// same record, or the same error.
TEST(ParseRecords, GivesWhatParseGives) {
  const std::string texts[] = {
      Generated(40),
      "",
      "schema: 2\nmodule: {id: Acme}\n",
      "schema: 1\nmodule: {id: a}\nextra: 1\n",
      "schema: 1\nmodule: {id: a}\ndependencies:\n  - {id: x, git: g}\n  - {id: x, git: g}\n",
      "schema: 1\nmodule: &m {id: a}\nx-again: *m\n",
      "schema: one\nmodule: {id: a}\n",
      "schema: 1\nmodule: [\n",
  };
  for (const std::string& text : texts) {
    auto records = ParseRecords(text);
    auto parsed = Parse(text);
    ASSERT_EQ(records.has_value(), parsed.has_value()) << text;
    if (parsed) {
      EXPECT_EQ(Dump(*records), Dump(*parsed)) << text;
    } else {
      EXPECT_EQ(records.error().Text(), parsed.error().Text()) << text;
    }
  }
}

TEST(LoadLock, ReadsThroughTheEventsOrTheTree) {
  testkit::TempDir dir;
  struct Case {
    std::string text;
    std::string want;  // the error, or "" for a valid lock
  };
  const Case cases[] = {
      {GeneratedLock(5), ""},
      {"schema: 1\ndependencies:\n    a: &e {git: g, ref: r, path: ., commit: 0123456789abcdef0123456789abcdef01234567}\n",
       "dependencies.a.manifest: invalid sha256 hash"},
      {"schema: 1\ndependencies: [x]\n", "yaml: line 2: dependencies: a mapping is required, found a sequence"},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("pactmodule.lock", c.text);
    auto l = LoadLock(path);
    if (c.want.empty()) {
      ASSERT_TRUE(l.has_value()) << l.error().Text();
      EXPECT_EQ(Dump(*l), TreeDump<Lock>(c.text));
    } else {
      ASSERT_FALSE(l.has_value()) << c.text;
      EXPECT_EQ(l.error().Text(), c.want);
    }
  }
}

}  // namespace
}  // namespace modpact::manifest
