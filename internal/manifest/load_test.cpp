/*
 * Tests the manifest readers. It covers Parse on a full manifest with extension keys, and the
 * ordered problem list that both Parse and ParseRecords must report for small faulty manifests. It
 * also covers the typed error for a newer schema, YAML errors passed through unchanged, and Load
 * on real files in a temporary folder, including the read errors it words.
 */
#include "internal/manifest/load.h"

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::manifest {
namespace {

// The text that every invalid-id problem ends with; the empty-file and bad-id cases expect it
// after "module.id: ".
const std::string kLoadIDRule = "must match ^[a-z0-9][a-z0-9._-]{0,63}$";
// A valid minimal head whose module mapping comes last, so a case can append indented module keys
// such as "  colour: red" or new top-level keys after it.
const std::string kHead = "schema: 1\nmodule:\n  id: app\n";

using testkit::TempDir;

// Flattens a joined error into its problem texts in order, so a test can compare the whole list at
// once.
std::vector<std::string> problemsOf(const support::Error& e) {
  std::vector<std::string> out;
  for (const auto& p : e.Joined()) out.push_back(p.Text());
  return out;
}

TEST(Parse, FullManifestKeepsExtensionKeys) {
  const std::string text = R"(schema: 1
x-top: kept
module:
  id: acme-lib
  name: Acme
  surface: src
  x-mod: {a: 1}
  release: {channel: stable, x-r: 1}
  exports:
    - {ecosystem: zig, name: acme, x-zig-hash: "1220ab"}
agents:
  - name: bot
    role: owner
    scope: [src/**]
    trust:
      jwks: [https://keys.example/jwks.json]
      origins: ["https://cards.example:8443"]
      jwks-max-age: 24h
      accepts-external: false
    contacts:
      - intents: [bug]
        kind: http
        url: https://hooks.example/api?intent={intent}&{module}=1
        headers: {Content-Type: application/json}
        body: '{"text": "{message}"}'
        x-retry: 2
      - intents: ["*"]
        kind: pager
        level: high
policy:
  intents: {bug: owner}
  contact-budget: {issues: 1/day}
  consumers: {may: [fork], x-c: 1}
settings:
  vendor-dir: third
  contact:
    allow-http: [https://hooks.example]
    allow-exec: [notify]
dependencies:
  - id: dep
    git: https://example.com/dep.git
    wire: []
    vendor: {mode: copy}
    require: {commits: signed, signers: .signers}
    x-dep: true
)";
  auto m = Parse(text);
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->Module.ID, "acme-lib");
  EXPECT_TRUE(m->Extensions.contains("x-top"));
  EXPECT_TRUE(m->Module.Extensions.contains("x-mod"));
  EXPECT_TRUE(m->Module.Exports.at(0).Extensions.contains("x-zig-hash"));
  EXPECT_TRUE(m->Agents.at(0).Contacts.at(0).Extensions.contains("x-retry"));
  // Contact 1 has kind pager and a plain level key, yet the manifest still parses and level lands
  // in that contact's Extensions.
  EXPECT_TRUE(m->Agents.at(0).Contacts.at(1).Extensions.contains("level"));
  EXPECT_EQ(m->Agents.at(0).Trust->AcceptsExternal, std::optional<bool>(false));
  // wire: [] must read as a present but empty list, not as an absent one.
  ASSERT_TRUE(m->Dependencies.at(0).Wire.has_value());
  EXPECT_TRUE(m->Dependencies.at(0).Wire->empty());
  EXPECT_TRUE(m->Dependencies.at(0).Extensions.contains("x-dep"));
}

// Small manifests and every problem each one must report, in order.
TEST(Parse, ReportsEveryProblem) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
  };
  // Each case keeps to one problem area. "dependencies without ids" expects no problem at all, and
  // in "http contacts" only the first two contacts are reported, so the third URL, with
  // placeholders as a query key and value, passes.
  const std::vector<Case> cases = {
      {"empty file", "", {"schema: must equal 1", "module.id: " + kLoadIDRule}},
      {"newer schema and bad id", "schema: 2\nmodule: {id: Acme}\n",
       {"schema 2 is newer than this tool supports (1); upgrade modpact", "module.id: " + kLoadIDRule}},
      {"undeclared keys", kHead + "  colour: red\nextra: 1\nx-ok: 2\n",
       {"extra: unknown key", "module.colour: unknown key"}},
      {"surface", kHead + "  surface: ../src\n",
       {"module.surface: must be a relative path without .."}},
      {"vendor path inside .git once",
       kHead + "dependencies:\n  - {id: x, git: g, vendor: {path: .git/modules/x}}\n",
       {"dependencies[0].vendor.path: must not be inside .git or .modpact"}},
      {"vendor folder setting inside .modpact",
       kHead + "settings: {vendor-dir: .modpact/v}\ndependencies:\n"
               "  - {id: a, git: g, vendor: {}}\n  - {id: b, git: g}\n",
       {"settings.vendor-dir: must not be inside .git or .modpact",
        "dependencies[0].vendor.path: must not be inside .git or .modpact"}},
      {"nested vendor paths",
       kHead + "dependencies:\n  - {id: a, git: g, vendor: {path: deps/a}}\n"
               "  - {id: b, git: g, vendor: {path: deps/a/b}}\n",
       {"dependencies[1].vendor.path: overlaps dependency a vendor path deps/a"}},
      {"vendor path inside surface",
       "schema: 1\nmodule: {id: app, surface: deps}\ndependencies:\n  - {id: a, git: g, vendor: {}}\n",
       {"dependencies[0].vendor.path: must not overlap module.surface"}},
      {"dependencies without ids", kHead + "dependencies:\n  - {git: g}\n  - {git: g}\n", {}},
      {"slack contact",
       kHead + "agents:\n  - name: bot\n    role: owner\n    contacts:\n"
               "      - {intents: [q], kind: slack, channel: c, url: https://x, x-y: 1, team: t}\n",
       {"agents[0].contacts[0].team: unknown key for contact kind slack",
        "agents[0].contacts[0].url: not valid for contact kind slack"}},
      {"exec contact",
       kHead + "agents:\n  - name: bot\n    role: owner\n    contacts:\n"
               "      - intents: [q]\n        kind: exec\n        command: [/usr/bin/notify]\n"
               "        args: ['{message}']\n        stdin: '{message}'\n",
       {"agents[0].contacts[0].command[0]: must be a bare binary name",
        "agents[0].contacts[0].args[0]: unsupported placeholder {message}"}},
      {"http contacts",
       kHead + "agents:\n  - name: bot\n    role: owner\n    contacts:\n"
               "      - {intents: [q], kind: http, url: 'http://hooks.example/'}\n"
               "      - {intents: [q], kind: http, url: 'https://hooks.example/{intent}'}\n"
               "      - {intents: [q], kind: http, url: 'https://hooks.example/?{module}={intent}'}\n",
       {"agents[0].contacts[0].url: must be an https URL for contact kind http",
        "agents[0].contacts[1].url: placeholders are allowed only in query values"}},
      {"trust origins",
       kHead + "agents:\n  - name: bot\n    role: owner\n    trust:\n"
               "      origins: ['https://cards.example/', 'https://cards.example:8443']\n",
       {"agents[0].trust.origins[0]: must be scheme://host[:port]"}},
      {"signed commits without signers",
       kHead + "dependencies:\n  - {id: a, git: g, require: {commits: signed}}\n",
       {"dependencies[0].require.signers: required when commits is signed"}},
  };
  for (const auto& c : cases) {
    // The reader for records alone reports the same.
    for (const auto& m : {Parse(c.text), ParseRecords(c.text)}) {
      // An empty want means the text must parse; the error is printed only if it does not.
      if (c.want.empty()) {
        EXPECT_TRUE(m.has_value()) << c.name << ": " << m.error().Text();
        continue;
      }
      ASSERT_FALSE(m.has_value()) << c.name;
      EXPECT_EQ(problemsOf(m.error()), c.want) << c.name;
    }
  }
}

TEST(Parse, NewerSchemaFoundByType) {
  auto m = Parse("schema: 3\nmodule: {id: app}\n");
  ASSERT_FALSE(m.has_value());
  // The newer-schema problem can be found by its type through As, which gives the schema number
  // that the file declared.
  const auto* schema = m.error().As<UnsupportedSchemaError>();
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->Schema, 3);
  EXPECT_EQ(m.error().Text(), "schema 3 is newer than this tool supports (1); upgrade modpact");
}

TEST(Parse, YAMLErrorsPassUnchanged) {
  auto syntax = Parse("schema: 1\nmodule: [\n");
  ASSERT_FALSE(syntax.has_value());
  // rfind with position 0 matches only at the start, so this checks that the text begins with
  // "yaml: line ".
  EXPECT_EQ(syntax.error().Text().rfind("yaml: line ", 0), 0u) << syntax.error().Text();
  // A value of the wrong type is also the YAML reader's error, worded with its line, rather than a
  // validation problem.
  auto type = Parse("schema: one\nmodule: {id: app}\n");
  ASSERT_FALSE(type.has_value());
  EXPECT_EQ(type.error().Text().rfind("yaml: ", 0), 0u) << type.error().Text();
  EXPECT_NE(type.error().Text().find("line 1"), std::string::npos) << type.error().Text();
}

TEST(Load, ReadsAndValidatesTheFile) {
  TempDir dir;
  auto ok = Load(dir.Write("pactmodule.yml", kHead));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->Module.ID, "app");

  // A file with only a schema fails validation with the single id problem, which Load returns as
  // Parse gave it.
  auto bad = Load(dir.Write("bad.yml", "schema: 1\n"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "module.id: " + kLoadIDRule);
}

TEST(Load, ReadErrorsNameThePath) {
  TempDir dir;
  std::string missing = dir / "pactmodule.yml";
  auto m = Load(missing);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().Text(), "open " + missing + ": no such file or directory");
  // A missing file keeps the NotExist kind, so a caller can tell it apart from a folder, which
  // fails with "is a directory" and no NotExist kind.
  EXPECT_TRUE(m.error().Is(support::ErrorKind::NotExist));

  auto folder = Load(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().Text(), "read " + dir.path() + ": is a directory");
  EXPECT_FALSE(folder.error().Is(support::ErrorKind::NotExist));
}

}  // namespace
}  // namespace modpact::manifest
