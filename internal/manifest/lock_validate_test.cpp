/*
 * Tests LoadLock and Validate by writing lock text into a temporary directory and comparing the
 * problem texts that come back, in order. lockWith builds a one-entry lock from valid field
 * values, with some replaced or left out, and appends extra entry lines. loadProblems runs
 * LoadLock on that text and turns a joined error into its parts through textsOf. A table of cases
 * fixes the wording and order of problems, while separate tests check that one entry's problems
 * stay together, that decoded fields and extensions reach the record, that read and YAML errors
 * pass through, and that the schema error can be found by type.
 */
#include "internal/manifest/lock_validate.h"

#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::manifest {
namespace {

// These values match CommitPattern, DigestPattern and TreeIDPattern, so a case fails only on the
// field it changes.
const std::string kCommit(40, 'a');
const std::string kDigest = "sha256:" + std::string(64, 'b');
const std::string kTree = "tree:" + std::string(40, 'c');

// A lock with one entry "lib": the five required fields, each valid unless
// overridden (nullopt leaves it out), then the extra lines of the entry.
std::string lockWith(std::map<std::string, std::optional<std::string>> overrides,
                     const std::string& extra = "", const std::string& id = "lib") {
  // The id sits at two spaces and its fields at four. Extra lines must use four spaces to belong
  // to the entry, while an unindented line such as "x-top: 1" lands at the top level.
  std::string text = "schema: 1\ndependencies:\n  " + id + ":\n";
  const std::pair<std::string, std::string> fields[] = {
      {"git", "https://example.com/lib.git"}, {"ref", "main"}, {"path", "."},
      {"commit", kCommit}, {"manifest", kDigest}};
  for (const auto& [key, value] : fields) {
    auto it = overrides.find(key);
    // An override that is present wins even when it is nullopt. For example, {"git", nullopt}
    // gives an entry with no git line, while a key that is absent keeps the valid default.
    std::optional<std::string> v = it == overrides.end() ? std::optional(value) : it->second;
    // Values are single-quoted so YAML reads each of them as a string.
    if (v) text += "    " + key + ": '" + *v + "'\n";
  }
  return text + extra;
}

std::vector<std::string> textsOf(const support::Error& e) {
  // A single problem is not a join, so it comes back as a one-element list. Cases with one problem
  // and with many then compare the same way.
  if (!e.IsJoined()) return {e.Text()};
  std::vector<std::string> out;
  for (const auto& p : e.Joined()) out.push_back(p.Text());
  return out;
}

// Runs the whole reader on the text and gives its problems (none when valid).
std::vector<std::string> loadProblems(const std::string& text) {
  // Each call gets a fresh directory, so no case sees another case's file.
  testkit::TempDir dir;
  testkit::WriteFile(dir / "pactmodule.lock", text);
  auto l = LoadLock(dir / "pactmodule.lock");
  // A lock that loads counts as having no problems, which matches the empty want lists of the
  // valid cases.
  if (l) return {};
  return textsOf(l.error());
}

TEST(LoadLock, ReportsEveryProblem) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
  };
  // This is the key-path prefix of every problem in the single "lib" entry that lockWith writes.
  const std::string L = "dependencies.lib";
  // Each want list is in report order: schema, then dependencies, then unknown top-level keys.
  // Inside an entry the order is the five required fields, then the optional ones, then vendor,
  // then unknown keys. An empty map is valid but a null one is "required". A missing commit or
  // manifest reports the format rule, not "required".
  const std::vector<Case> cases = {
      {"empty file", "", {"schema: must equal 1", "dependencies: required"}},
      {"null dependencies", "schema: 1\ndependencies:\n", {"dependencies: required"}},
      {"empty dependency map", "schema: 1\ndependencies: {}\n", {}},
      {"schema zero", "schema: 0\ndependencies: {}\n", {"schema: must equal 1"}},
      {"newer schema still checks the rest", "schema: 3\nextra: 1\n",
       {"schema 3 is newer than this tool supports (1); upgrade modpact", "dependencies: required",
        "extra: unknown key"}},
      {"minimal entry", lockWith({}), {}},
      {"full valid entry",
       lockWith({}, "    cards: {owner: '" + kDigest + "'}\n"
                    "    cards-keys:\n      owner: {kid: k1, thumbprint: t1, jwks: 'https://k.example/j', "
                    "first-seen: '" + kCommit + "', x-note: 1}\n"
                    "    verified: skipped\n    surface: '" + kTree + "'\n"
                    "    vendor: {mode: copy, path: deps/lib, tree: '" + kTree + "'}\n    x-extra: 1\n"),
       {}},
      {"upper-case id", lockWith({}, "", "Lib"), {"dependencies.Lib: invalid dependency id"}},
      {"required fields missing",
       lockWith({{"git", std::nullopt}, {"ref", std::nullopt}, {"path", std::nullopt},
                 {"commit", std::nullopt}, {"manifest", std::nullopt}}),
       {L + ".git: required", L + ".ref: required", L + ".path: required",
        L + ".commit: must be 40 lowercase hex characters", L + ".manifest: invalid sha256 hash"}},
      {"upper-case commit", lockWith({{"commit", std::string(40, 'A')}}),
       {L + ".commit: must be 40 lowercase hex characters"}},
      {"path escaping the repository", lockWith({{"path", "../x"}}),
       {L + ".path: must be a relative path without .."}},
      {"digest without prefix", lockWith({{"manifest", std::string(64, 'b')}}),
       {L + ".manifest: invalid sha256 hash"}},
      {"card digest", lockWith({}, "    cards: {owner: 'sha256:abc'}\n"),
       {L + ".cards.owner: invalid sha256 hash"}},
      {"pinned key", lockWith({}, "    cards-keys:\n      owner: {first-seen: abc1234, extra: 1}\n"),
       {L + ".cards-keys.owner.kid: required", L + ".cards-keys.owner.thumbprint: required",
        L + ".cards-keys.owner.first-seen: must be 40 lowercase hex characters",
        L + ".cards-keys.owner.extra: unknown key"}},
      {"verified", lockWith({}, "    verified: maybe\n"), {L + ".verified: must be signed or skipped"}},
      {"surface", lockWith({}, "    surface: 'tree:abc'\n"), {L + ".surface: invalid tree id"}},
      {"copy without tree", lockWith({}, "    vendor: {mode: copy, path: deps/lib}\n"),
       {L + ".vendor.tree: copy mode requires a tree id"}},
      {"submodule with tree",
       lockWith({}, "    vendor: {mode: submodule, path: deps/lib, tree: '" + kTree + "'}\n"),
       {L + ".vendor.tree: only copy mode records a tree id"}},
      {"empty mode", lockWith({}, "    vendor: {path: deps/lib}\n"),
       {L + ".vendor.mode: must be submodule or copy"}},
      {"vendor path inside .modpact", lockWith({}, "    vendor: {mode: submodule, path: .modpact/x}\n"),
       {L + ".vendor.path: must not be inside .git or .modpact"}},
      {"vendor path escaping", lockWith({}, "    vendor: {mode: submodule, path: ../x}\n"),
       {L + ".vendor.path: must be a relative path without .."}},
      {"empty vendor path", lockWith({}, "    vendor: {mode: submodule}\n"), {L + ".vendor.path: required"}},
      {"vendor and entry keys last",
       lockWith({{"ref", std::nullopt}}, "    vendor: {mode: submodule, path: d, colour: red}\n    colour: red\n"),
       {L + ".ref: required", L + ".vendor.colour: unknown key", L + ".colour: unknown key"}},
  };
  // The case name and its text go into the failure message, so a failing case can be found and
  // reproduced.
  for (const auto& c : cases) {
    EXPECT_EQ(loadProblems(c.text), c.want) << c.name << "\n" << c.text;
  }
}

// Two entries that each have two problems check that an entry's problems are reported next to each
// other.
TEST(LoadLock, ProblemsOfOneEntryStayTogether) {
  const std::string text = "schema: 1\ndependencies:\n"
                           "  a: {ref: r, path: p, commit: x, manifest: '" + kDigest + "'}\n"
                           "  b: {git: g, path: p, commit: '" + kCommit + "', manifest: y}\n";
  auto got = loadProblems(text);
  std::vector<std::string> a = {"dependencies.a.git: required",
                                "dependencies.a.commit: must be 40 lowercase hex characters"};
  std::vector<std::string> b = {"dependencies.b.ref: required", "dependencies.b.manifest: invalid sha256 hash"};
  // The test accepts either order of a and b. What must hold is that a's pair and b's pair are
  // each adjacent.
  std::vector<std::string> ab = a, ba = b;
  ab.insert(ab.end(), b.begin(), b.end());
  ba.insert(ba.end(), a.begin(), a.end());
  EXPECT_TRUE(got == ab || got == ba) << ::testing::PrintToString(got);
}

// The unindented "x-top" line is a top-level key, so it must land in Lock::Extensions and not in
// the entry.
TEST(LoadLock, DecodesTheRecord) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "x.lock",
                      lockWith({}, "    verified: signed\n    vendor: {mode: copy, path: deps/lib, tree: '" +
                                       kTree + "'}\n") + "x-top: 1\n");
  auto l = LoadLock(dir / "x.lock");
  ASSERT_TRUE(l.has_value()) << l.error().Text();
  EXPECT_EQ(l->Schema, 1);
  const LockedDependency& d = l->Dependencies.at("lib");
  EXPECT_EQ(d.Commit, kCommit);
  EXPECT_EQ(d.Verified, "signed");
  ASSERT_TRUE(d.Vendor.has_value());
  EXPECT_EQ(d.Vendor->Tree, kTree);
  EXPECT_TRUE(l->Extensions.contains("x-top"));
}

TEST(LoadLock, ErrorsComeBackUnchanged) {
  testkit::TempDir dir;
  auto missing = LoadLock(dir / "pactmodule.lock");
  ASSERT_FALSE(missing.has_value());
  // A missing file gives the open error text and keeps the NotExist kind, so callers can tell "no
  // lock" apart from a bad lock.
  EXPECT_EQ(missing.error().Text(), "open " + (dir / "pactmodule.lock") + ": no such file or directory");
  EXPECT_TRUE(missing.error().Is(support::ErrorKind::NotExist));

  // An unclosed flow sequence is a YAML syntax error. Its text begins "yaml: line ".
  testkit::WriteFile(dir / "bad.lock", "schema: [1\n");
  auto malformed = LoadLock(dir / "bad.lock");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_TRUE(malformed.error().Text().starts_with("yaml: line ")) << malformed.error().Text();

  // A wrong type stops at decoding, with the line and key path. It does not reach the schema
  // checks.
  testkit::WriteFile(dir / "typed.lock", "schema: one\ndependencies: {}\n");
  auto typed = LoadLock(dir / "typed.lock");
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().Text(), "yaml: line 1: schema: an integer is required, found the string \"one\"");
}

TEST(ValidateLock, NewerSchemaIsFoundByType) {
  Lock l;
  // A lock built in code has HasDependencies true and an empty map, so schema 2 is its only
  // problem.
  l.Schema = 2;
  auto st = Validate(l);
  ASSERT_FALSE(st.has_value());
  const auto* e = st.error().As<UnsupportedSchemaError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Schema, 2);
  // A lock built in code has its dependency map.
  l.Schema = 1;
  EXPECT_TRUE(Validate(l).has_value());
}

}  // namespace
}  // namespace modpact::manifest
