// show on real dependency repositories: the own and cached manifests as text
// and JSON, the surface extracted into the cache and recorded in the lock,
// and the refusals.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cli/testing.h"
#include "internal/support/json/json.h"

namespace modpact::cli {
namespace {

using clitest::Published;
using clitest::Ran;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

class Show : public clitest::LockedTest {
 protected:
  void SetUp() override {
    LockedTest::SetUp();
    lib_ = lockDependency("lib", manifestOf("lib", "  surface: api\nagents:\n  - {name: lib-owner, role: owner}\n"),
                          {{"api/b.h", "b\n"}, {"api/a/c.h", "c\n"}, {"src/lib.c", "int x;\n"}});
    writeOwn(dependencyLine(lib_),
             "agents:\n  - {name: app-owner, role: owner}\n  - {name: app-bot, role: maintainer}\n");
  }
  Published lib_;
};

TEST_F(Show, PrintsTheOwnAndTheCachedManifest) {
  Ran own = run({"show"});
  EXPECT_EQ(own.code, 0) << own.err;
  EXPECT_EQ(own.out, "app\nThe app\nagent: app-owner (owner)\nagent: app-bot (maintainer)\n");
  EXPECT_EQ(own.err, "module shown\n");

  Ran dep = run({"show", "lib"});
  EXPECT_EQ(dep.code, 0) << dep.err;
  EXPECT_EQ(dep.out, "lib\nThe lib library\nagent: lib-owner (owner)\n");
  EXPECT_EQ(dep.err, "module shown\n");

  // An empty description is an empty second line.
  WriteFile(root + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n");
  Ran bare = run({"show"});
  EXPECT_EQ(bare.out, "app\n\n");
}

TEST_F(Show, JSONOfTheOwnManifestAndOfADependency) {
  WriteFile(root + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n  description: The app\n");
  Ran own = run({"show", "--json"});
  EXPECT_EQ(own.code, 0) << own.err;
  EXPECT_EQ(own.out,
            "{\n  \"schema\": 1,\n  \"module\": {\n    \"id\": \"app\",\n    \"description\": \"The app\"\n  }\n}\n");

  Ran dep = run({"show", "--json", "lib"});
  EXPECT_EQ(dep.code, 0) << dep.err;
  auto doc = support::json::Parse(dep.out);
  ASSERT_TRUE(doc) << dep.out;
  EXPECT_EQ((*doc)["origin"], "lib@" + lib_.commit.substr(0, 7));
  EXPECT_EQ((*doc)["untrustedFields"], support::json::Value({"/module", "/agents", "/policy"}));
  EXPECT_EQ((*doc)["module"]["id"], "lib");
  EXPECT_EQ((*doc)["agents"][0]["name"], "lib-owner");
  EXPECT_EQ(dep.err, "module shown\n");

  // Cached but no longer locked.
  writeLock({});
  Ran unlocked = run({"show", "lib", "--json"});
  EXPECT_EQ(unlocked.code, 0);
  EXPECT_EQ((*support::json::Parse(unlocked.out))["origin"], "lib@unlocked");
}

// A dependency's strings are another repository's: control characters never
// reach the terminal in text mode (JSON cleans them as machine output).
TEST_F(Show, CleansADependencysTextButNotTheOwn) {
  const std::string hostile =
      "schema: 1\nmodule:\n  id: evil\n  description: \"\\e[2Jwiped\\a\\nsecond   line\"\n"
      "agents:\n  - {name: \"ev\\e]0;title\\ail\", role: \"own\\x9ber\"}\n";
  ASSERT_TRUE(cache::Save(root, "evil", hostile, lib_.commit, "archive"));
  Ran dep = run({"show", "evil"});
  EXPECT_EQ(dep.code, 0) << dep.err;
  EXPECT_EQ(dep.out, "evil\n[2Jwiped second line\nagent: ev ]0;title il (own er)\n");

  Ran json = run({"show", "evil", "--json"});
  EXPECT_EQ(json.out.find("\\u001b"), std::string::npos) << json.out;
  EXPECT_EQ((*support::json::Parse(json.out))["module"]["description"], "[2Jwiped second line");

  WriteFile(root + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n  description: \"tab\\there\"\n");
  EXPECT_EQ(run({"show"}).out, "app\ntab\there\n");
}

TEST_F(Show, Refusals) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {{"show", "--jsn"}, "", "show: unknown option --jsn\n", 2},
      {{"show", "-"}, "", "show: unknown option -\n", 2},
      // An id that the module does not declare is unknown, whatever the cache holds.
      {{"show", "zed"}, "", "show: unknown dependency zed\n", 2},
      // An id that is no dependency id never becomes a path: "../.." would
      // name the own manifest.
      {{"show", "../.."}, "", "show: invalid dependency id \"../..\"\n", 2},
      {{"show", "Lib"}, "", "show: invalid dependency id \"Lib\"\n", 2},
      {{"show", "--surface"}, "app\nThe app\n", "show: no dependency surface declared\n", 2},
  };
  WriteFile(root + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n  description: The app\n");
  for (const Case& c : cases) {
    Ran r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
  // The last id counts.
  EXPECT_EQ(run({"show", "zed", "lib"}).code, 0);
}

TEST_F(Show, SurfaceIsExtractedListedAndLocked) {
  const manifest::Lock before = readLock();
  Ran r = run({"show", "lib", "--surface"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib\nThe lib library\nagent: lib-owner (owner)\na/c.h\nb.h\n");
  EXPECT_EQ(r.err, "module shown\n");
  EXPECT_EQ(ReadFile(cacheDir("lib") + "/surface/a/c.h"), "c\n");
  EXPECT_FALSE(Exists(cacheDir("lib") + "/surface/src"));

  // Only the entry's surface changed.
  const std::string tree = "tree:" + testkit::Git(work("lib"), {"rev-parse", lib_.commit + ":api"});
  manifest::Lock want = before;
  want.Dependencies["lib"].Surface = tree;
  EXPECT_EQ(lock::Encode(readLock()), lock::Encode(want));

  // With --json the file list travels inside the one document.
  Ran json = run({"show", "lib", "--surface", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  auto doc = support::json::Parse(json.out);
  ASSERT_TRUE(doc) << json.out;
  EXPECT_EQ((*doc)["surfaceFiles"], support::json::Value({"a/c.h", "b.h"}));
  EXPECT_EQ((*doc)["untrustedFields"], support::json::Value({"/module", "/agents", "/policy", "/surfaceFiles"}));
}

// The listed paths name the files as they are: only their control
// characters are blanked, so spaces, comment markers and the byte order of
// the real names stay.
TEST_F(Show, SurfaceFilesAreListedAsNamed) {
  const Published odd =
      publish("odd", manifestOf("odd", "  surface: api\n"),
              {{"api/a  b.h", "1"}, {"api/ lead.h", "2"}, {"api/<!--c-->.h", "3"}, {"api/e\x1b[2J.h", "4"}});
  cache(odd);
  writeOwn(dependencyLine(lib_) + dependencyLine(odd));
  writeLock({{"lib", entryOf(lib_)}, {"odd", entryOf(odd)}});

  Ran r = run({"show", "odd", "--surface"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "odd\nThe odd library\n lead.h\n<!--c-->.h\na  b.h\ne [2J.h\n");
  EXPECT_TRUE(Exists(cacheDir("odd") + "/surface/ lead.h"));
}

TEST_F(Show, SurfaceRefusals) {
  // A dependency without a surface, one cached but gone from the own
  // manifest, and a locked commit that the remote does not have.
  const Published plain = publish("plain", manifestOf("plain"));
  cache(plain);
  const Published gone = publish("gone", manifestOf("gone", "  surface: api\n"), {{"api/x", "x"}});
  cache(gone);
  manifest::LockedDependency lost = entryOf(lib_);
  lost.Commit = std::string(40, 'e');
  writeLock({{"lib", lost}, {"plain", entryOf(plain)}, {"gone", entryOf(gone)}});
  const std::string lockBytes = ReadFile(root + "/pactmodule.lock");

  Ran none = run({"show", "plain", "--surface"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, "plain\nThe plain library\n");
  EXPECT_EQ(none.err, "show: no dependency surface declared\n");

  Ran notLocked = run({"show", "gone", "--surface", "--json"});
  EXPECT_EQ(notLocked.code, 2);
  EXPECT_TRUE(support::json::Parse(notLocked.out)) << notLocked.out;
  EXPECT_EQ(notLocked.err, "show: dependency is not locked\n");

  Ran failed = run({"show", "lib", "--surface"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(failed.err.starts_with("show: surface: ")) << failed.err;
  EXPECT_EQ(ReadFile(root + "/pactmodule.lock"), lockBytes);

  WriteFile(root + "/pactmodule.lock", "schema: 1\ndependencies: [\n");
  Ran badLock = run({"show", "lib", "--surface"});
  EXPECT_EQ(badLock.code, 1);
  EXPECT_TRUE(badLock.err.starts_with("show: lock: ")) << badLock.err;
}

}  // namespace
}  // namespace modpact::cli
