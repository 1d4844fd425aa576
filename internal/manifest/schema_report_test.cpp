/*
 * Tests SchemaReport, which reads a manifest or lock text and gives either its schema number with
 * the field paths it found beyond the schema-1 baseline, or an error. The first test runs a table
 * of texts through it and compares both results. The second feeds texts that cannot be read as a
 * manifest and checks only how the error text begins.
 */
#include "internal/manifest/schema_report.h"

#include <gtest/gtest.h>

namespace modpact::manifest {
namespace {

using Paths = std::vector<std::string>;

// The expected paths use "[]" for an element of a list and "{}" for a lock dependency keyed by its
// id. A text without a schema key is expected to report 0, and a newer schema is reported as given
// with no features.
TEST(SchemaReport, FeaturesBeyondTheBaseline) {
  struct Case {
    std::string name;
    bool isLock;
    std::string text;
    int64_t schema;
    Paths features;
  };
  // The dependency keys that a lock entry always carries, indented to sit under an id such as
  // "lib:", so that the "required keys only" case expects no features.
  const std::string entry = "    git: g\n    ref: main\n    path: .\n    commit: c\n    manifest: m\n";
  const std::vector<Case> cases = {
      {"manifest with a name and a dependency", false,
       "schema: 1\nmodule:\n  id: app\n  name: App\ndependencies:\n  - id: lib\n    git: https://x/lib.git\n", 1,
       {"dependencies", "dependencies[].id", "module.name"}},
      {"manifest baseline only", false,
       "schema: 1\nmodule:\n  id: app\n  moved-to: {git: g}\n  exports: [{ecosystem: npm, name: n}]\n"
       "agents:\n  - name: a\n    role: owner\n    contacts: [{intents: ['*'], kind: url}]\n",
       1, {"agents", "agents[].contacts", "module.exports", "module.moved-to"}},
      {"user-keyed maps stop the walk", false,
       "schema: 1\nmodule: {id: app}\npolicy:\n  intents: {change: owner}\n  contact-budget: {issues: 1/day}\n"
       "agents:\n  - name: a\n    role: r\n    contacts:\n"
       "      - {intents: [q], kind: http, headers: {X-Token: v}}\n",
       1,
       {"agents", "agents[].contacts", "agents[].contacts[].headers", "policy", "policy.contact-budget",
        "policy.contact-budget.issues", "policy.intents"}},
      {"extension keys and their contents", false,
       "schema: 1\nmodule:\n  id: app\n  exports:\n    - {ecosystem: zig, name: z, x-zig-hash: '1220'}\n"
       "x-tool: {mode: fast, list: [{k: 1}]}\n",
       1,
       {"module.exports", "module.exports[].x-zig-hash", "x-tool", "x-tool.list", "x-tool.list[].k",
        "x-tool.mode"}},
      {"lock with the required keys only", true, "schema: 1\ndependencies:\n  lib:\n" + entry, 1, {}},
      {"lock with verified and cards", true,
       "schema: 1\ndependencies:\n  lib:\n" + entry + "    verified: signed\n    cards: {owner: d}\n"
       "    cards-keys:\n      acme-owner: {kid: k}\n",
       1,
       {"dependencies{}.cards", "dependencies{}.cards-keys", "dependencies{}.cards-keys.acme-owner",
        "dependencies{}.cards-keys.acme-owner.kid", "dependencies{}.verified"}},
      {"lock paths of a manifest name the ids", false, "schema: 1\ndependencies:\n  lib: {git: g}\n", 1,
       {"dependencies", "dependencies.lib", "dependencies.lib.git"}},
      {"no schema key", true, "dependencies: {}\n", 0, {}},
      {"newer schema", true, "schema: 2\ndependencies: {}\n", 2, {}},
  };
  // ASSERT stops the whole test at the first case that fails to parse, printing that case's name
  // and the error text.
  for (const auto& c : cases) {
    auto got = SchemaReport(c.text, c.isLock);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->Schema, c.schema) << c.name;
    EXPECT_EQ(got->Features, c.features) << c.name;
  }
}

// Each case gives a text and the start its error message must have, so the line number in a YAML
// parse error need not be pinned.
TEST(SchemaReport, Errors) {
  struct Case {
    std::string text;
    std::string prefix;  // the error begins with it
  };
  // A sequence, an empty text and a bare scalar all fail the same top-level object check, while a
  // non-integer schema and an unclosed flow list fail while reading, with the text prefixed by
  // "yaml: line".
  const Case cases[] = {
      {"- a\n- b\n", "document: must be an object"},
      {"", "document: must be an object"},
      {"just text\n", "document: must be an object"},
      {"schema: one\n", "yaml: line 1: schema: an integer is required, found the string \"one\""},
      {"schema: [1\n", "yaml: line "},
  };
  for (const auto& c : cases) {
    // Every case is read as a manifest (isLock false).
    auto got = SchemaReport(c.text, false);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_TRUE(got.error().Text().starts_with(c.prefix)) << c.text << " gave " << got.error().Text();
  }
}

}  // namespace
}  // namespace modpact::manifest
