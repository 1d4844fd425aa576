#include "adapters/npm/npm.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "adapters/npm/edit.h"
#include "internal/adapter/testing.h"
#include "internal/support/file.h"
#include "internal/testing/git.h"
#include "internal/testing/testing.h"

namespace modpact::adapters::npm {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;

const std::string kSpec = std::string("git+") + kGit + "#" + kCommit;

manifest::Export NExp(std::string name = "lib", std::string path = "") { return Exp("npm", name, path); }

// The dependency with vendor settings: its own path, or the vendor folder's
// entry of its id when path is empty.
manifest::Dependency VDep(std::string path = "", std::string mode = "copy") {
  manifest::Dependency d = Dep();
  d.Vendor = manifest::Vendor{mode, std::move(path)};
  return d;
}

class NpmTest : public RootTest {
 protected:
  Adapter npm_;

  void Put(const std::string& text) const { RootTest::Put("package.json", text); }
  std::string Get() const { return RootTest::Get("package.json"); }
  support::Result<adapter::Change> Wire(const manifest::Export& e = NExp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) const {
    return npm_.Wire(Context(), root_, d, e, l);
  }
  std::vector<adapter::Finding> Drift(const manifest::Dependency& d = Dep(),
                                      const manifest::LockedDependency& l = Locked(),
                                      const manifest::Export& e = NExp()) const {
    auto f = npm_.Drift(Context(), root_, d, e, l);
    EXPECT_TRUE(f) << f.error().Text();
    return f ? *f : std::vector<adapter::Finding>{};
  }
};

TEST_F(NpmTest, DetectReadsTheManagerFromFilesAndPackageManager) {
  EXPECT_EQ(npm_.Ecosystem(), "npm");
  auto none = npm_.Detect(root_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
  EXPECT_EQ(none->Variant, "");

  struct Case {
    std::vector<std::string> files;
    std::string packageManager;
    std::string variant;
  } cases[] = {
      {{}, "", "npm"},
      {{"package-lock.json"}, "", "npm"},
      {{".yarnrc.yml", "pnpm-lock.yaml"}, "", "yarn-berry"},
      {{"pnpm-lock.yaml", "bun.lockb"}, "", "pnpm"},
      {{"bun.lock"}, "", "bun"},
      {{"bun.lockb"}, "", "bun"},
      {{}, "\"yarn@1.22.19\"", "yarn-berry"},
      {{"pnpm-lock.yaml"}, "\"yarn@4.1.0\"", "yarn-berry"},
      {{}, "\"pnpm@9.0.0\"", "npm"},
      {{}, "null", "npm"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    for (const auto& f : c.files) testkit::WriteFile(dir / f, "");
    std::string pm = c.packageManager.empty() ? "" : ",\n  \"packageManager\": " + c.packageManager;
    testkit::WriteFile(dir / "package.json", "{\n  \"name\": \"app\"" + pm + "\n}\n");
    auto d = npm_.Detect(dir.path());
    ASSERT_TRUE(d) << c.variant << ": " << d.error().Text();
    EXPECT_TRUE(d->Found);
    EXPECT_EQ(d->Variant, c.variant) << c.packageManager;
  }

  for (const char* bad : {"not json", "[1, 2]", "{\"packageManager\": 3}"}) {
    Put(bad);
    EXPECT_FALSE(npm_.Detect(root_)) << bad;
    EXPECT_FALSE(Wire()) << bad;
  }
}

TEST(NpmSpecifier, ByVariantTrackAndVendoring) {
  struct Case {
    std::string variant;
    manifest::Dependency dep;
    manifest::Export exp;
    manifest::LockedDependency locked;
    std::string want;
  } cases[] = {
      {"npm", Dep(), NExp(), Locked(), kSpec},
      {"bun", Dep(), NExp(), Locked(), kSpec},
      {"npm", Dep("git@github.com:acme/lib.git"), NExp(), Locked(),
       std::string("git+ssh://git@github.com/acme/lib.git#") + kCommit},
      {"npm", Dep("git://example.com/lib.git"), NExp(), Locked(), std::string("git://example.com/lib.git#") + kCommit},
      {"npm", Dep("git+https://example.com/lib.git"), NExp(), Locked(),
       std::string("git+https://example.com/lib.git#") + kCommit},
      {"npm", Dep(kGit, "floating", "main"), NExp(), Locked(), std::string("git+") + kGit + "#main"},
      {"yarn-berry", Dep(), NExp("lib", "packages/ui"), Locked(),
       std::string("git+") + kGit + "#commit=" + kCommit + "&workspace=packages/ui"},
      {"yarn-berry", Dep(kGit, "floating", "main"), NExp(), Locked(), std::string("git+") + kGit + "#head=main"},
      {"pnpm", Dep(), NExp("lib", "/packages/ui"), Locked(),
       std::string("git+") + kGit + "#" + kCommit + "&path:/packages/ui"},
      {"pnpm", Dep(), NExp("lib", "packages/ui"), Locked(),
       std::string("git+") + kGit + "#" + kCommit + "&path:/packages/ui"},
      {"pnpm", Dep(), NExp("lib", "."), Locked(), kSpec},
      {"npm", Dep(), NExp("lib", "packages/ui"), Vendored(Locked(), "copy", "deps/lib"), "file:deps/lib/packages/ui"},
      {"yarn-berry", Dep(), NExp(), Vendored(Locked(), "submodule", "vendor/lib"), "file:vendor/lib"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::dependencyURL(c.variant, c.dep, c.exp, c.locked), c.want) << c.variant << " " << c.want;
  }
}

TEST(NpmEdits, SetDependency) {
  const std::string line = "    \"lib\": \"" + kSpec + "\"";
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"no dependencies: added after the last member",
       "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\"\n}\n",
       "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"dependencies\": {\n" + line + "\n  }\n}\n"},
      {"empty document object", "{}\n", "{\n  \"dependencies\": {\n" + line + "\n  }}\n"},
      {"the white space before the last brace stays there", "{\"name\": \"app\"  \n\t}",
       "{\"name\": \"app\",\n  \"dependencies\": {\n" + line + "\n  }  \n\t}"},
      {"appended after the other members",
       "{\n  \"dependencies\": {\n    \"left-pad\": \"^1.3.0\"\n  },\n  \"x\": 1\n}\n",
       "{\n  \"dependencies\": {\n    \"left-pad\": \"^1.3.0\",\n" + line + "\n  },\n  \"x\": 1\n}\n"},
      // An empty object is laid out as npm lays out one member: one level
      // deeper than the key, the brace under the key.
      {"empty object, its key not at the start of a line", "{\"dependencies\": {}}",
       "{\"dependencies\": {\n" + line + "\n}}"},
      {"empty object among other members",
       "{\n  \"name\": \"app\",\n  \"dependencies\": {},\n  \"license\": \"MIT\"\n}\n",
       "{\n  \"name\": \"app\",\n  \"dependencies\": {\n" + line + "\n  },\n  \"license\": \"MIT\"\n}\n"},
      {"empty object in a file indented by tabs", "{\n\t\"dependencies\": {}\n}\n",
       "{\n\t\"dependencies\": {\n\t\t\"lib\": \"" + kSpec + "\"\n\t}\n}\n"},
      {"a member of the name replaced in place",
       "{\n  \"dependencies\": {\n    \"lib\" : \"^1.0.0\",\n    \"b\": \"1\"\n  }\n}\n",
       "{\n  \"dependencies\": {\n    \"lib\" : \"" + kSpec + "\",\n    \"b\": \"1\"\n  }\n}\n"},
      {"an escaped quote in the old value",
       "{\"dependencies\": {\"lib\": \"a\\\"b\"}}", "{\"dependencies\": {\"lib\": \"" + kSpec + "\"}}"},
      {"a nested dependencies object is not the top-level one",
       "{\n  \"config\": {\"dependencies\": {\"x\": \"1\"}},\n  \"name\": \"app\"\n}\n",
       "{\n  \"config\": {\"dependencies\": {\"x\": \"1\"}},\n  \"name\": \"app\",\n  \"dependencies\": {\n" + line +
           "\n  }\n}\n"},
      {"a key written with an escape names the object",
       "{\"dependenci\\u0065s\": {\"a\": \"1\"}}", "{\"dependenci\\u0065s\": {\"a\": \"1\",\n" + line + "}}"},
      {"a member that is no text stays and a second one follows",
       "{\"dependencies\": {\"lib\": {\"version\": \"1\"}}}",
       "{\"dependencies\": {\"lib\": {\"version\": \"1\"},\n" + line + "}}"},
  };
  for (const auto& c : cases) {
    auto e = detail::setDependency(c.before, "lib", kSpec);
    ASSERT_TRUE(e) << c.name << ": " << e.error().Text();
    EXPECT_TRUE(e->Changed) << c.name;
    EXPECT_EQ(e->Text, c.after) << c.name;
  }

  // An equal member is left alone; a replaced value is written with the
  // HTML escapes of the encoder, which still decodes to the specifier.
  const std::string wired = "{\"dependencies\": {\"lib\": \"" + kSpec + "\"}}";
  auto same = detail::setDependency(wired, "lib", kSpec);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->Changed);
  auto amp = detail::setDependency(wired, "lib", "git+https://h/x.git#abc&path:/ui");
  ASSERT_TRUE(amp);
  EXPECT_EQ(amp->Text, "{\"dependencies\": {\"lib\": \"git+https://h/x.git#abc\\u0026path:/ui\"}}");

  for (const char* bad : {"{", "[]", "{\"dependencies\": [\"lib\"]}"}) {
    EXPECT_FALSE(detail::setDependency(bad, "lib", kSpec)) << bad;
  }
  auto err = detail::setDependency("{\"dependencies\": null}", "lib", kSpec);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "package.json: the top-level \"dependencies\" member is not an object");
}

TEST(NpmEdits, RemoveDependency) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"the only member, the object last: the comma before it goes",
       "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"lib\": \"1\"\n  }\n}\n",
       "{\n  \"name\": \"app\"\n}\n"},
      {"the only member, a member after the object: the comma after it goes",
       "{\n  \"dependencies\": {\"lib\": \"1\"},\n  \"name\": \"app\"\n}\n", "{\n\n  \"name\": \"app\"\n}\n"},
      {"a member followed by another leaves a line of blanks",
       "{\"dependencies\": {\n    \"lib\": \"1\",\n    \"b\": \"2\"\n  }}", "{\"dependencies\": {\n    \n    \"b\": \"2\"\n  }}"},
      {"the last member takes the comma before it",
       "{\"dependencies\": {\n    \"a\": \"1\",\n    \"lib\": \"2\"\n  }}", "{\"dependencies\": {\n    \"a\": \"1\"\n  }}"},
      {"a nested object is not looked at", "{\"x\": {\"dependencies\": {\"lib\": \"1\"}}}",
       "{\"x\": {\"dependencies\": {\"lib\": \"1\"}}}"},
      // An object laid out as Wire fills "{}" was "{}" and is again; the
      // one that Wire creates (its key two blanks in, the document's last
      // member) goes.
      {"an object that was empty before stays", "{\"name\": \"a\", \"dependencies\": {\n    \"lib\": \"1\"\n}}",
       "{\"name\": \"a\", \"dependencies\": {}}"},
      {"an object that was empty before another member stays",
       "{\n  \"dependencies\": {\n    \"lib\": \"1\"\n  },\n  \"name\": \"app\"\n}\n",
       "{\n  \"dependencies\": {},\n  \"name\": \"app\"\n}\n"},
      {"an object that was empty before, indented by four blanks, stays",
       "{\n    \"dependencies\": {\n        \"lib\": \"1\"\n    }\n}\n", "{\n    \"dependencies\": {}\n}\n"},
      {"any other object that empties goes", "{\"dependencies\": {\"lib\": \"1\"}, \"x\": 1}", "{ \"x\": 1}"},
  };
  for (const auto& c : cases) {
    auto e = detail::removeDependency(c.before, "lib");
    EXPECT_EQ(e.Text, c.after) << c.name;
    EXPECT_EQ(e.Changed, c.before != c.after) << c.name;
  }
}

TEST_F(NpmTest, WireThenUnwireGivesBackTheFile) {
  struct Case {
    const char* name;
    std::string before;
    std::map<std::string, std::string> lockFiles;
    manifest::Export exp;
  } cases[] = {
      {"a new project", "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"private\": true\n}\n", {}, NExp()},
      {"dependencies of its own",
       "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"express\": \"^4.18.2\",\n    \"left-pad\": \"1.3.0\"\n  },\n"
       "  \"devDependencies\": {\n    \"jest\": \"^29.0.0\"\n  }\n}\n",
       {}, NExp()},
      {"lines that end in CRLF", "{\r\n  \"name\": \"app\",\r\n  \"dependencies\": {\r\n    \"a\": \"1\"\r\n  }\r\n}\r\n", {},
       NExp()},
      {"a byte order mark", "\xEF\xBB\xBF{\n  \"name\": \"app\"\n}\n", {}, NExp()},
      {"tabs and no final line feed", "{\n\t\"name\": \"app\",\n\t\"dependencies\": {\n\t\t\"a\": \"1\"\n\t}\n}", {}, NExp()},
      {"a nested dependencies object",
       "{\n  \"name\": \"app\",\n  \"overrides\": {\n    \"dependencies\": {\n      \"lib\": \"1\"\n    }\n  }\n}\n", {},
       NExp()},
      {"a pnpm export with a subdirectory", "{\n  \"name\": \"app\"\n}\n",
       {{"pnpm-lock.yaml", "importers:\n  .:\n    dependencies:\n      lib:\n        version: x#" + std::string(kCommit) + "\n"}},
       NExp("lib", "packages/ui")},
      {"a yarn export with a subdirectory", "{\n  \"name\": \"app\"\n}\n", {{".yarnrc.yml", ""}}, NExp("lib", "packages/ui")},
      {"a scoped name", "{\n  \"name\": \"app\"\n}\n", {}, NExp("@acme/lib")},
      {"an empty dependencies object before another member",
       "{\n  \"name\": \"app\",\n  \"dependencies\": {},\n  \"devDependencies\": {\n    \"jest\": \"^29.0.0\"\n  }\n}\n", {},
       NExp()},
      {"an empty dependencies object last, indented by four blanks", "{\n    \"name\": \"app\",\n    \"dependencies\": {}\n}\n", {},
       NExp()},
      {"an empty dependencies object on one line", "{\"name\":\"app\",\"dependencies\":{}}", {}, NExp()},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    for (const auto& [f, text] : c.lockFiles) testkit::WriteFile(dir / f, text);
    std::string after = ExpectRoundTrip(npm_, dir.path(), "package.json", c.before, Dep(), c.exp, Locked(), c.name);
    if (std::string(c.name).find("CRLF") != std::string::npos) {
      EXPECT_EQ(after.find("\n\n"), std::string::npos) << after;
      EXPECT_NE(after.find("\"a\": \"1\",\r\n    \"lib\""), std::string::npos) << after;
    }
    if (std::string(c.name).find("nested") != std::string::npos) {
      EXPECT_NE(after.find("      \"lib\": \"1\"\n"), std::string::npos) << "the nested member stays: " << after;
    }
  }
}

// A "{}" that is the document's last member, in a file indented by two
// blanks, reads after Wire exactly as the object that Wire creates when there
// is none; the two cannot be told apart, and Unwire removes the object.
TEST_F(NpmTest, AnEmptyObjectLastInATwoBlankFileGoesWithItsMember) {
  Put("{\n  \"name\": \"app\",\n  \"dependencies\": {}\n}\n");
  ASSERT_TRUE(Wire());
  EXPECT_EQ(Get(), "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"lib\": \"" + kSpec + "\"\n  }\n}\n");
  ASSERT_TRUE(npm_.Unwire(Context(), root_, Dep(), NExp()));
  EXPECT_EQ(Get(), "{\n  \"name\": \"app\"\n}\n");
}

TEST_F(NpmTest, ANewCommitReplacesTheMemberInPlace) {
  const std::string before = "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"a\": \"1\"\n  }\n}\n";
  Put(before);
  ASSERT_TRUE(Wire());
  auto ch = Wire(NExp(), Dep(), Locked(kNewCommit));
  ASSERT_TRUE(ch);
  EXPECT_TRUE(ch->Changed);
  EXPECT_EQ(ch->File, "package.json");
  EXPECT_EQ(ch->Entry, "dependencies.lib");
  EXPECT_EQ(Get(), "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"a\": \"1\",\n    \"lib\": \"git+" +
                       std::string(kGit) + "#" + kNewCommit + "\"\n  }\n}\n");
}

TEST_F(NpmTest, WireRefusesWhatTheSpecifierCannotCarry) {
  Put("{\n  \"name\": \"app\"\n}\n");
  struct Case {
    std::vector<std::string> lockFiles;
    manifest::Export exp;
    manifest::Dependency dep;
    std::string reason;
  } cases[] = {
      {{}, NExp("lib", "packages/ui"), Dep(), "npm cannot express subdirectory packages/ui"},
      {{"bun.lock"}, NExp("lib", "packages/ui"), Dep(), "bun cannot express subdirectory packages/ui"},
      {{"pnpm-lock.yaml"}, NExp("lib", "ui&x=1"), Dep(), "pnpm cannot express subdirectory ui&x=1"},
      {{".yarnrc.yml"}, NExp("lib", "ui#other"), Dep(), "yarn-berry cannot express subdirectory ui#other"},
      {{"pnpm-lock.yaml"}, NExp("lib", "ui?a"), Dep(), "pnpm cannot express subdirectory ui?a"},
      {{}, NExp("li\xff" "b"), Dep(),
       "export name \"li\\xffb\" is not valid UTF-8"},
      {{}, NExp("lib"), Dep("https://h/\xF3\xA0\x80\x81.git"),
       "dependency specifier \"git+https://h/\\U000e0001.git#" + std::string(kCommit) +
           "\" holds a character that JSON strings cannot write as it stands"},
      {{}, NExp("li\nb"), Dep(), "export name \"li\\nb\" contains a control character or line break"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    for (const auto& f : c.lockFiles) testkit::WriteFile(dir / f, "");
    testkit::WriteFile(dir / "package.json", "{}\n");
    auto ch = npm_.Wire(Context(), dir.path(), c.dep, c.exp, Locked());
    ASSERT_FALSE(ch) << c.reason;
    EXPECT_TRUE(adapter::IsNotWirable(ch.error())) << ch.error().Text();
    EXPECT_EQ(adapter::NotWirableReason(ch.error()), c.reason);
    EXPECT_EQ(testkit::ReadFile(dir / "package.json"), "{}\n");
  }

  // A character that does not print is written with its JSON escape; a
  // vendored export with a subdirectory needs none.
  ASSERT_TRUE(Wire(NExp("li\u00adb")));
  EXPECT_NE(Get().find("\"li\\u00adb\""), std::string::npos) << Get();
  ASSERT_TRUE(Wire(NExp("ui", "packages/ui"), Dep(), Vendored(Locked(), "copy", "deps/lib")));
  EXPECT_NE(Get().find("\"ui\": \"file:deps/lib/packages/ui\""), std::string::npos) << Get();
}

TEST_F(NpmTest, WithoutPackageJsonNothingIsWired) {
  auto ch = Wire();
  ASSERT_TRUE(ch);
  EXPECT_FALSE(ch->Changed);
  EXPECT_EQ(ch->File, "");
  EXPECT_FALSE(testkit::Exists(root_ + "/package.json"));
  EXPECT_FALSE(npm_.Unwire(Context(), root_, Dep(), NExp()));
  EXPECT_FALSE(npm_.Drift(Context(), root_, Dep(), NExp(), Locked()));
}

TEST_F(NpmTest, Drift) {
  Put("{\n  \"name\": \"app\"\n}\n");
  auto missing = Drift();
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].File, "package.json");
  EXPECT_EQ(missing[0].Entry, "lib");
  EXPECT_EQ(missing[0].Want, kCommit);
  EXPECT_EQ(missing[0].Got, "");

  ASSERT_TRUE(Wire());
  EXPECT_TRUE(Drift().empty());
  // Another form of the same repository is the same entry.
  EXPECT_TRUE(Drift(Dep(), Locked(kCommit, "git@github.com:ACME/lib")).empty());

  const std::string other = std::string("git+") + kGit + "#" + kNewCommit;
  Put("{\"dependencies\": {\"lib\": \"" + other + "\"}}");
  auto moved = Drift();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].Want, kCommit);
  EXPECT_EQ(moved[0].Got, other);
  // A floating member is compared by its URL alone.
  EXPECT_TRUE(Drift(Dep(kGit, "floating", "main")).empty());
  auto elsewhere = Drift(Dep(kGit, "floating", "main"), Locked(kCommit, "https://github.com/acme/other.git"));
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_EQ(elsewhere[0].Want, kCommit);

  // Vendored: the file: form of the vendor source path, with the JSON escapes
  // of a replaced member read through.
  Put("{\"dependencies\": {\"lib\": \"file:deps\\u002flib\"}}");
  EXPECT_TRUE(Drift(VDep(), Vendored(Locked(), "copy", "deps/lib")).empty());
  auto vendored = Drift(VDep(), Vendored(Locked(), "copy", "vendor/lib"));
  ASSERT_EQ(vendored.size(), 1u);
  EXPECT_EQ(vendored[0].Want, "file:vendor/lib");
  EXPECT_EQ(vendored[0].Got, "file:deps/lib");

  Put("{\"dependencies\": {\"lib\": \"" + kSpec + "\", \"odd\": 2}}");
  auto bad = npm_.Drift(Context(), root_, Dep(), NExp(), Locked());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "package.json: dependency \"odd\" is not a text");
}

// A member of the export's name that Wire did not write for this dependency
// is never replaced or removed, and the export is not wirable while it
// stands; one that it wrote, at whatever commit, branch or vendor folder,
// is its own.
TEST_F(NpmTest, TheConsumersOwnMembersAreNeverTakenOver) {
  const std::string refusal =
      "package.json already declares the dependency lib; remove it so that modpact can write its own";
  struct Case {
    const char* name;
    std::string value;  // the member's JSON value
    manifest::Dependency dep;
    bool ours;
  } cases[] = {
      {"a version of the registry", "\"4.17.21\"", Dep(), false},
      {"another repository", "\"git+https://github.com/acme/other.git#" + std::string(kCommit) + "\"", Dep(), false},
      {"a folder of the consumer's own", "\"file:vendor/lodash\"", VDep(), false},
      {"a folder while the dependency is not vendored", "\"file:deps/lib\"", Dep(), false},
      {"a value that is no text", "{\"version\": \"1\"}", Dep(), false},
      {"the dependency at another commit", "\"git+" + std::string(kGit) + "#" + kNewCommit + "\"", Dep(), true},
      {"the dependency on a branch, written as scp", "\"git+ssh://git@github.com/acme/lib.git#main\"", Dep(), true},
      {"the dependency in the vendor folder", "\"file:third_party/lib\"", VDep(), true},
      {"the dependency at its own vendor path", "\"file:vendor/acme\"", VDep("vendor/acme"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"lib\": " + c.value + "\n  }\n}\n";
    Put(before);
    auto drift = npm_.Drift(Context(), root_, c.dep, NExp(), Locked());
    auto wired = Wire(NExp(), c.dep);
    if (c.ours) {
      ASSERT_TRUE(drift) << drift.error().Text();
      EXPECT_EQ(drift->size(), 1u);
      ASSERT_TRUE(wired) << wired.error().Text();
      EXPECT_TRUE(wired->Changed);
      auto un = npm_.Unwire(Context(), root_, c.dep, NExp());
      ASSERT_TRUE(un && un->Changed);
      EXPECT_EQ(Get(), "{\n  \"name\": \"app\"\n}\n");
      continue;
    }
    for (const auto* err : {drift ? nullptr : &drift.error(), wired ? nullptr : &wired.error()}) {
      ASSERT_NE(err, nullptr);
      EXPECT_TRUE(adapter::IsNotWirable(*err)) << err->Text();
      EXPECT_EQ(adapter::NotWirableReason(*err), refusal);
    }
    auto un = npm_.Unwire(Context(), root_, c.dep, NExp());
    ASSERT_TRUE(un);
    EXPECT_FALSE(un->Changed);
    EXPECT_EQ(Get(), before);
  }
}

// Drift reads the lock file of the variant too: one that lacks the member,
// or resolves it at another commit than the locked one, is no clean wiring.
TEST_F(NpmTest, DriftComparesTheLockFile) {
  const std::string c = kCommit, n = kNewCommit;
  struct Case {
    const char* name;
    std::string file, text;
    std::string got;  // the finding's Got; "clean" for none
    manifest::Dependency dep = Dep();
  } cases[] = {
      {"npm at the commit", "package-lock.json",
       "{\"packages\": {\"\": {}, \"node_modules/lib\": {\"resolved\": \"git+ssh://git@github.com/acme/lib.git#" + c + "\"}}}",
       "clean"},
      {"npm at another commit", "package-lock.json",
       "{\"packages\": {\"node_modules/lib\": {\"version\": \"1.0.0\", \"resolved\": \"git+x#" + n + "\"}}}", "git+x#" + n},
      {"npm without the member", "package-lock.json", "{\"lockfileVersion\": 3, \"packages\": {\"\": {}}}", ""},
      {"npm lock of version 1", "package-lock.json", "{\"dependencies\": {\"lib\": {\"version\": \"git+x#" + c + "\"}}}",
       "clean"},
      {"npm, a floating member at any commit", "package-lock.json",
       "{\"packages\": {\"node_modules/lib\": {\"resolved\": \"git+x#" + n + "\"}}}", "clean", Dep(kGit, "floating", "main")},
      {"pnpm at the commit", "pnpm-lock.yaml",
       "lockfileVersion: '9.0'\nimporters:\n  .:\n    dependencies:\n      lib:\n        specifier: x\n        version: git+x#" + c +
           "\n",
       "clean"},
      {"pnpm at another commit, after an earlier document", "pnpm-lock.yaml",
       "importers:\n  .:\n    configDependencies: {}\n---\nimporters:\n  .:\n    dependencies:\n      lib:\n        version: git+x#" +
           n + "\n",
       "git+x#" + n},
      {"pnpm without the member", "pnpm-lock.yaml", "lockfileVersion: '9.0'\n", ""},
      {"yarn at the commit", "yarn.lock",
       "__metadata:\n  version: 8\n\n\"lib@npm:1.0.0, lib@git+" + std::string(kGit) + "#commit=" + c + "\":\n  version: 1.0.0\n"
       "  resolution: \"lib@git+" + kGit + "#commit=" + c + "\"\n",
       "clean"},
      {"yarn, an entry of another descriptor", "yarn.lock",
       "\"lib@git+" + std::string(kGit) + "#commit=" + n + "\":\n  resolution: \"lib@git+x#commit=" + n + "\"\n", ""},
      {"yarn 1 at another commit", "yarn.lock",
       "# THIS IS AN AUTOGENERATED FILE. DO NOT EDIT THIS FILE DIRECTLY.\n# yarn lockfile v1\n\n\n"
       "left-pad@^1.3.0:\n  version \"1.3.0\"\n\n\"lib@git+" + std::string(kGit) + "#commit=" + c + "\", lib@x:\n"
       "  version \"1.0.0\"\n  resolved \"git+" + kGit + "#" + n + "\"\n  dependencies:\n    resolved \"1\"\n",
       "git+" + std::string(kGit) + "#" + n},
      {"bun at the commit", "bun.lock",
       "{\n  \"lockfileVersion\": 1,\n  \"packages\": {\n    \"lib\": [\"lib@git+x#" + c + "\", {}, \"" + c + "\"],\n  },\n}\n", "clean"},
      {"bun at another commit", "bun.lock", "{\"packages\": {\"lib\": [\"lib@git+x#" + n + "\",],},}", "lib@git+x#" + n},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testkit::TempDir dir;
    if (k.file == "yarn.lock") testkit::WriteFile(dir / ".yarnrc.yml", "");
    testkit::WriteFile(dir / k.file, k.text);
    testkit::WriteFile(dir / "package.json", "{}\n");
    ASSERT_TRUE(npm_.Wire(Context(), dir.path(), k.dep, NExp(), Locked()));
    auto f = npm_.Drift(Context(), dir.path(), k.dep, NExp(), Locked());
    ASSERT_TRUE(f) << f.error().Text();
    if (k.got == "clean") {
      EXPECT_TRUE(f->empty()) << f->front().File << ": " << f->front().Got;
      continue;
    }
    ASSERT_EQ(f->size(), 1u);
    EXPECT_EQ((*f)[0].File, k.file);
    EXPECT_EQ((*f)[0].Entry, "lib");
    EXPECT_EQ((*f)[0].Want, kCommit);
    EXPECT_EQ((*f)[0].Got, k.got);
  }

  // A vendored member needs its entry only; a lock that is not of its
  // format is an error naming it.
  Put("{}\n");
  RootTest::Put("pnpm-lock.yaml", "importers:\n  .:\n    dependencies:\n      lib:\n        version: file:deps/lib\n");
  ASSERT_TRUE(Wire(NExp(), VDep(), Vendored(Locked(), "copy", "deps/lib")));
  auto vendored = npm_.Drift(Context(), root_, VDep(), NExp(), Vendored(Locked(), "copy", "deps/lib"));
  ASSERT_TRUE(vendored) << vendored.error().Text();
  EXPECT_TRUE(vendored->empty());
  RootTest::Put("pnpm-lock.yaml", "importers: [\n");
  auto broken = npm_.Drift(Context(), root_, VDep(), NExp(), Vendored(Locked(), "copy", "deps/lib"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Text().starts_with("pnpm-lock.yaml: yaml: line ")) << broken.error().Text();
  // A lock file that is a link out of the repository is not read.
  testkit::TempDir outside;
  testkit::WriteFile(outside / "pnpm-lock.yaml", "importers: {}\n");
  std::filesystem::remove(root_ + "/pnpm-lock.yaml");
  std::filesystem::create_symlink(outside / "pnpm-lock.yaml", root_ + "/pnpm-lock.yaml");
  auto linked = npm_.Drift(Context(), root_, VDep(), NExp(), Vendored(Locked(), "copy", "deps/lib"));
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().Text().find("a symbolic link leads outside the repository"), std::string::npos)
      << linked.error().Text();
}

// A pnpm member at a subdirectory is written with the encoder's "\u0026"
// when it replaces the one of another commit, and Drift reads it back
// decoded.
TEST_F(NpmTest, EscapedAmpersandReadsClean) {
  Put("{\"dependencies\": {\"lib\": \"git+" + std::string(kGit) + "#" + kNewCommit + "\"}}");
  RootTest::Put("pnpm-lock.yaml", "importers:\n  .:\n    dependencies:\n      lib:\n        version: x#" +
                                      std::string(kCommit) + "\n");
  ASSERT_TRUE(Wire(NExp("lib", "/packages/ui")));
  EXPECT_NE(Get().find("\\u0026path:/packages/ui"), std::string::npos) << Get();
  EXPECT_TRUE(Drift(Dep(), Locked(), NExp("lib", "/packages/ui")).empty());
}

class NpmRefresh : public NpmTest, protected StubBin {};

TEST_F(NpmRefresh, RunsTheVariantsTool) {
  Put("{\n  \"name\": \"app\"\n}\n");
  ExpectMissingTool(npm_, root_, NExp(), "npm: npm not found \u2014 install: sudo apt-get install nodejs npm");

  for (const char* tool : {"npm", "pnpm", "bun", "yarn"}) Stub(tool);
  testkit::EnvGuard path("PATH", bin_.path());
  // npm without a lock file: the probe, and nothing to update.
  ASSERT_TRUE(npm_.Refresh(Context(), root_, Dep(), NExp(), Locked()));
  EXPECT_NE(Calls("npm").find(" [--version]\n"), std::string::npos);
  EXPECT_EQ(Calls("npm").find("[update]"), std::string::npos);

  RootTest::Put("package-lock.json", "{}");
  ASSERT_TRUE(npm_.Refresh(Context(), root_, Dep(), NExp(), Locked()));
  EXPECT_NE(Calls("npm").find("\n" + root_ +
                              " [update] [lib] [--package-lock-only] [--ignore-scripts] [--no-audit] [--no-fund]\n"),
            std::string::npos)
      << Calls("npm");

  struct Case {
    std::string lockFile, tool, call;
  } cases[] = {
      {"pnpm-lock.yaml", "pnpm", " [update] [lib] [--ignore-scripts]"},
      {"bun.lockb", "bun", " [update] [lib] [--ignore-scripts]"},
      {".yarnrc.yml", "yarn", " [install] [--mode=update-lockfile]"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "package.json", "{}");
    testkit::WriteFile(dir / c.lockFile, "");
    ASSERT_TRUE(npm_.Refresh(Context(), dir.path(), Dep(), NExp(), Locked())) << c.tool;
    std::string calls = Calls(c.tool);
    EXPECT_NE(calls.find(dir.path() + c.call + "\n"), std::string::npos) << calls;
  }

  // A name that the tool would read as an option never reaches it.
  testkit::TempDir dash;
  testkit::WriteFile(dash / "package.json", "{}");
  testkit::WriteFile(dash / "pnpm-lock.yaml", "");
  auto refused = npm_.Refresh(Context(), dash.path(), Dep(), NExp("--global"), Locked());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(adapter::IsNotWirable(refused.error()));
  EXPECT_EQ(Calls("pnpm").find("--global"), std::string::npos);
}

TEST_F(NpmRefresh, AFailingToolIsTheError) {
  Put("{}");
  RootTest::Put("pnpm-lock.yaml", "");
  Stub("pnpm", "echo 'ERR_PNPM_NO_MATCHING_VERSION' >&2\nexit 1");
  testkit::EnvGuard path("PATH", bin_.path());
  auto st = npm_.Refresh(Context(), root_, Dep(), NExp(), Locked());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "pnpm update lib --ignore-scripts: exit status 1: ERR_PNPM_NO_MATCHING_VERSION");
}

// The package managers of the machine and of tests/tools, run on a
// dependency served from a bare repository of a temporary folder.
class RealNpm : public ::testing::Test {
 protected:
  testkit::TempDir tmp_{"modpact-npm-"};
  testkit::IsolatedGit git_{tmp_ / "home"};
  testkit::GitRepo lib_{tmp_ / "lib", tmp_ / "lib.git"};
  std::string commit_;
  std::string app_ = tmp_ / "app";
  Adapter npm_;
  testkit::EnvGuard cache_{"npm_config_cache", tmp_ / "npm-cache"};
  testkit::EnvGuard notifier_{"npm_config_update_notifier", "false"};
  testkit::EnvGuard store_{"npm_config_store_dir", tmp_ / "pnpm-store"};
  testkit::EnvGuard xdgData_{"XDG_DATA_HOME", tmp_ / "xdg-data"};
  testkit::EnvGuard xdgCache_{"XDG_CACHE_HOME", tmp_ / "xdg-cache"};
  testkit::EnvGuard bunCache_{"BUN_INSTALL_CACHE_DIR", tmp_ / "bun-cache"};
  testkit::EnvGuard yarnGlobal_{"YARN_GLOBAL_FOLDER", tmp_ / "yarn-global"};
  testkit::EnvGuard yarnTelemetry_{"YARN_ENABLE_TELEMETRY", "0"};

  void SetUp() override {
    // The dependency's install script would leave a file behind if it ran.
    commit_ = lib_.CommitFiles(
        {{"package.json", "{\"name\": \"lib\", \"version\": \"1.0.0\", \"scripts\": {\"postinstall\": \"touch " +
                              tmp_ / "script-ran" + "\"}}\n"}},
        "lib");
    testkit::WriteFile(app_ + "/package.json", "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\"\n}\n");
  }

  manifest::Dependency LibDep(const std::string& url) const { return Dep(url); }
  manifest::LockedDependency LibLocked(const std::string& url) const { return Locked(commit_, url); }

  // The tool's path under tests/tools, or nothing.
  static std::optional<std::string> Installed(const std::string& rel) {
    std::string path = std::string(MODPACT_SOURCE_DIR) + "/tests/tools/node_modules/" + rel;
    if (!testkit::Exists(path)) return std::nullopt;
    return path;
  }

  // Node's own reading of the edited file.
  void ExpectNodeParses(const std::string& name) const {
    auto node = ToolPath("node");
    if (!node) return;
    auto r = RunTool(*node, {"-e", "JSON.parse(require('fs').readFileSync('package.json', 'utf8'))"}, app_);
    EXPECT_FALSE(r.error) << name << ": " << r.output.err << "\n" << testkit::ReadFile(app_ + "/package.json");
  }
};

TEST_F(RealNpm, NodeParsesEveryEditedFile) {
  if (!ToolPath("node")) FAIL() << "node is not installed (scripts/setup installs nodejs)";
  const std::string url = lib_.URL();
  // Whether unwiring both gives back the bytes: an object that Wire made
  // goes when it empties again, one that was there before stays.
  const std::pair<std::string, bool> files[] = {
      {"{\n  \"name\": \"app\"\n}\n", true},
      {"{}", true},
      {"{\"dependencies\": {}}", true},
      {"{\"dependencies\": {\"lib\": \"git+" + url + "#main\"}, \"x\": []}", false},
      {"{\r\n  \"dependencies\": {\r\n    \"a\": \"1\"\r\n  },\r\n  \"b\": {\"dependencies\": {}}\r\n}\r\n", true},
  };
  for (const auto& [before, restores] : files) {
    testkit::WriteFile(app_ + "/package.json", before);
    ASSERT_TRUE(npm_.Wire(Context(), app_, LibDep(url), NExp("li\u00adb&<>"), LibLocked(url)));
    ExpectNodeParses(before);
    ASSERT_TRUE(npm_.Wire(Context(), app_, LibDep(url), NExp("lib"), LibLocked(url)));
    ExpectNodeParses(before);
    ASSERT_TRUE(npm_.Unwire(Context(), app_, LibDep(url), NExp("lib")));
    ExpectNodeParses(before);
    ASSERT_TRUE(npm_.Unwire(Context(), app_, LibDep(url), NExp("li\u00adb&<>")));
    ExpectNodeParses(before);
    if (restores) {
      EXPECT_EQ(testkit::ReadFile(app_ + "/package.json"), before);
    }
  }
}

TEST_F(RealNpm, NpmLocksTheCommit) {
  auto npm = ToolPath("npm");
  if (!npm) FAIL() << "npm is not installed (scripts/setup installs nodejs npm)";
  auto init = RunTool(*npm, {"install", "--package-lock-only", "--ignore-scripts", "--no-audit", "--no-fund"}, app_);
  ASSERT_FALSE(init.error) << init.output.err;
  const std::string url = lib_.URL();
  const std::string first = commit_;
  const std::string second = lib_.CommitFiles({{"README", "second\n"}}, "second");
  // The member at the second commit, then back at the first: the lock
  // follows both times, and Drift sees a lock that has not followed yet.
  for (const std::string& commit : {second, first}) {
    SCOPED_TRACE(commit);
    const auto locked = Locked(commit, url);
    auto ch = npm_.Wire(Context(), app_, LibDep(url), NExp(), locked);
    ASSERT_TRUE(ch && ch->Changed);
    auto stale = npm_.Drift(Context(), app_, LibDep(url), NExp(), locked);
    ASSERT_TRUE(stale) << stale.error().Text();
    ASSERT_EQ(stale->size(), 1u);
    EXPECT_EQ((*stale)[0].File, "package-lock.json");
    auto st = npm_.Refresh(Context(), app_, LibDep(url), NExp(), locked);
    ASSERT_TRUE(st) << st.error().Text();
    std::string lock = testkit::ReadFile(app_ + "/package-lock.json");
    EXPECT_NE(lock.find("\"resolved\": \"git+" + url + "#" + commit + "\""), std::string::npos) << lock;
    auto current = npm_.Drift(Context(), app_, LibDep(url), NExp(), locked);
    ASSERT_TRUE(current) << current.error().Text();
    EXPECT_TRUE(current->empty());
  }
  EXPECT_FALSE(testkit::Exists(tmp_ / "script-ran"));
}

TEST_F(RealNpm, PnpmAndBunUpdateWithoutTheDependencysScripts) {
  struct Case {
    std::string tool, rel, lockFile, lockText;
  } cases[] = {
      {"pnpm", "@pnpm/exe.linux-x64/pnpm", "pnpm-lock.yaml", "lockfileVersion: '9.0'\n"},
      {"bun", "@oven/bun-linux-x64/bin/bun", "bun.lock",
       "{\n  \"lockfileVersion\": 1,\n  \"workspaces\": {\n    \"\": {\n      \"name\": \"app\",\n    },\n  },\n  "
       "\"packages\": {},\n}\n"},
  };
  const std::string url = lib_.URL();
  for (const auto& c : cases) {
    auto tool = Installed(c.rel);
    if (!tool) {
      ADD_FAILURE() << c.tool << " is not installed (npm ci in tests/tools; scripts/test runs it)";
      continue;
    }
    testkit::TempDir bin;
    testkit::FakeBin fake(bin.path());
    fake.Link(c.tool, *tool);
    testkit::WriteFile(app_ + "/package.json", "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\"\n}\n");
    testkit::WriteFile(app_ + "/" + c.lockFile, c.lockText);
    auto ch = npm_.Wire(Context(), app_, LibDep(url), NExp(), LibLocked(url));
    ASSERT_TRUE(ch && ch->Changed) << c.tool;
    auto st = npm_.Refresh(Context(), app_, LibDep(url), NExp(), LibLocked(url));
    ASSERT_TRUE(st) << c.tool << ": " << st.error().Text();
    std::string lock = testkit::ReadFile(app_ + "/" + c.lockFile);
    EXPECT_NE(lock.find(commit_), std::string::npos) << c.tool << ":\n" << lock;
    EXPECT_FALSE(testkit::Exists(tmp_ / "script-ran")) << c.tool;
    support::RemoveAll(app_ + "/" + c.lockFile);
    support::RemoveAll(app_ + "/node_modules");
  }
}

TEST_F(RealNpm, YarnLocksTheCommitServedByGitDaemon) {
  auto yarn = Installed("@yarnpkg/cli-dist/bin/yarn.js");
  if (!yarn || !ToolPath("node")) FAIL() << "yarn is not installed (npm ci in tests/tools; scripts/test runs it)";
  testkit::GitDaemon daemon(tmp_.path());
  ASSERT_TRUE(daemon.Ready());
  testkit::TempDir bin;
  testkit::FakeBin fake(bin.path());
  fake.Link("yarn", *yarn);
  testkit::WriteFile(app_ + "/.yarnrc.yml", "approvedGitRepositories: [\"**\"]\nenableGlobalCache: false\n");
  const std::string url = daemon.URL("lib.git");
  auto ch = npm_.Wire(Context(), app_, LibDep(url), NExp(), LibLocked(url));
  ASSERT_TRUE(ch && ch->Changed);
  EXPECT_NE(testkit::ReadFile(app_ + "/package.json").find(url + "#commit=" + commit_), std::string::npos);
  auto st = npm_.Refresh(Context(), app_, LibDep(url), NExp(), LibLocked(url));
  ASSERT_TRUE(st) << st.error().Text();
  std::string lock = testkit::ReadFile(app_ + "/yarn.lock");
  EXPECT_NE(lock.find("lib@" + url + "#commit=" + commit_), std::string::npos) << lock;
}

}  // namespace
}  // namespace modpact::adapters::npm
