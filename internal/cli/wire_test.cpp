// wire on real dependency repositories and real package.json files: the
// words, the wiring from the lock and cache with its roll-back, vendoring
// checked against the lock, the summary and the output lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cli/testing.h"
#include "internal/support/proc/proc.h"
#include "internal/vendor/vendor.h"

namespace modpact::cli {
namespace {

using clitest::Published;
using clitest::Ran;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

std::string npmExport(const std::string& name, const std::string& path = "") {
  return "  exports:\n    - {ecosystem: npm, name: " + name + (path.empty() ? "" : ", path: " + path) + "}\n";
}

class Wire : public clitest::LockedTest {
 protected:
  // A locked and cached dependency that exports the npm package id-js.
  Published lockedDependency(const std::string& id, const std::string& exportPath = "") {
    return lockDependency(id, manifestOf(id, npmExport(id + "-js", exportPath)));
  }
  std::string packageJSON() { return ReadFile(root + "/package.json"); }
};

TEST_F(Wire, Words) {
  writeOwn("");
  struct Case {
    std::vector<std::string> words;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {{"wire", "--ecosystem"}, "wire: --ecosystem needs a value\n", 2},
      {{"wire", "--ecosystem=npm"}, "wire: unknown option --ecosystem=npm\n", 2},
      {{"wire", "--force"}, "wire: unknown option --force\n", 2},
      {{"wire", "a", "b"}, "wire: expected at most one dependency id\n", 2},
      {{"wire", "a", ""}, "wire: expected at most one dependency id\n", 2},
      // An empty word is no id; so the manifest's (no) dependencies count.
      {{"wire", "", "--no-refresh"}, "wire: no dependencies matched\n", 2},
      {{"wire", "--ecosystem", "npm", "lib"}, "wire: no dependencies matched\n", 2},
  };
  for (const Case& c : cases) {
    Ran r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
    EXPECT_EQ(r.out, "") << c.words.back();
  }
  WriteFile(root + "/pactmodule.yml", "schema: 1\nmodule: {}\n");
  Ran bad = run({"wire"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(bad.err.starts_with("wire: own manifest: ")) << bad.err;
}

TEST_F(Wire, WiresFromTheLockAndTheCacheThenIsCurrent) {
  const Published lib = lockedDependency("lib");
  const Published two = lockedDependency("two");
  writeOwn(dependencyLine(lib) + dependencyLine(two));
  WriteFile(root + "/package.json", "{\n  \"name\": \"app\"\n}\n");
  WriteFile(root + "/AGENTS.md", "# Notes\n<!-- modpact:begin -->\n<!-- modpact:end -->\n");

  Ran r = run({"wire", "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "npm: wired lib\nnpm: wired two\n");
  EXPECT_EQ(r.err, "wired 2 ecosystem entries\n");
  const std::string wired = packageJSON();
  EXPECT_NE(wired.find("\"lib-js\": \"git+" + lib.url + "#" + lib.commit + "\""), std::string::npos) << wired;
  EXPECT_NE(wired.find("\"two-js\": \"git+" + two.url + "#" + two.commit + "\""), std::string::npos) << wired;
  // The roster block was rendered again.
  EXPECT_NE(ReadFile(root + "/AGENTS.md").find("### Dependency: `two`"), std::string::npos);

  Ran again = run({"wire", "--no-refresh"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "wiring is current\n");

  // Only the named dependency; one change is one entry.
  WriteFile(root + "/package.json", "{\n  \"name\": \"app\"\n}\n");
  Ran one = run({"wire", "two", "--no-refresh"});
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, "npm: wired two\n");
  EXPECT_EQ(one.err, "wired 1 ecosystem entry\n");
  EXPECT_EQ(packageJSON().find("lib-js"), std::string::npos);
}

TEST_F(Wire, MissingLockEntryOrCache) {
  const Published lib = lockedDependency("lib");
  const Published bare = publish("bare", manifestOf("bare"));
  writeOwn(dependencyLine(lib) + dependencyLine(bare));
  WriteFile(root + "/package.json", "{}\n");

  Ran unlocked = run({"wire", "bare"});
  EXPECT_EQ(unlocked.code, 1);
  EXPECT_EQ(unlocked.err, "wire: dependency bare is not locked\n");

  entries_["bare"] = entryOf(bare);
  writeLock(entries_);
  Ran uncached = run({"wire", "--no-refresh"});
  EXPECT_EQ(uncached.code, 1);
  EXPECT_EQ(uncached.err, "wire: dependency bare cache: open " + cacheDir("bare") +
                              "/pactmodule.yml: no such file or directory\n");
  // lib came first and stays wired; its line is lost with the failure.
  EXPECT_EQ(uncached.out, "");
  EXPECT_NE(packageJSON().find("lib-js"), std::string::npos);

  WriteFile(root + "/pactmodule.lock", "schema: 1\ndependencies: [\n");
  Ran badLock = run({"wire"});
  EXPECT_EQ(badLock.code, 1);
  EXPECT_TRUE(badLock.err.starts_with("wire: lock: ")) << badLock.err;
}

// The second of three fails: the first stays wired, the second's files are
// restored, the third is not handled, and nothing is printed on Out.
TEST_F(Wire, AFailureRollsBackOnlyItsOwnDependency) {
  const Published one = lockedDependency("one");
  const Published two = lockedDependency("two");
  const Published three = lockedDependency("three");
  writeOwn(dependencyLine(one) + dependencyLine(two, ", wire: [npm, gem]") + dependencyLine(three));
  WriteFile(root + "/package.json", "{}\n");

  Ran r = run({"wire", "--no-refresh"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "wire: two failed and was rolled back: ecosystem gem was requested but is not wirable in this "
            "repository\n");
  const std::string json = packageJSON();
  EXPECT_NE(json.find("one-js"), std::string::npos);
  EXPECT_EQ(json.find("two-js"), std::string::npos);
  EXPECT_EQ(json.find("three-js"), std::string::npos);
}

TEST_F(Wire, EcosystemReplacesTheWireList) {
  const Published lib = lockedDependency("lib");
  writeOwn(dependencyLine(lib, ", wire: []"));
  WriteFile(root + "/package.json", "{}\n");

  // An empty value leaves the empty list: nothing is wired.
  Ran empty = run({"wire", "lib", "--ecosystem", "", "--no-refresh"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.err, "wiring is current\n");
  EXPECT_EQ(packageJSON(), "{}\n");

  Ran gem = run({"wire", "--ecosystem", "gem", "lib", "--no-refresh"});
  EXPECT_EQ(gem.code, 1);
  EXPECT_EQ(gem.err,
            "wire: lib failed and was rolled back: ecosystem gem was requested but is not wirable in this "
            "repository\n");

  Ran npm = run({"wire", "--ecosystem", "gem", "--ecosystem", "npm", "lib", "--no-refresh"});
  EXPECT_EQ(npm.code, 0) << npm.err;
  EXPECT_EQ(npm.out, "npm: wired lib\n");
}

TEST_F(Wire, NotWirableAndRefreshWarnings) {
  // The plain npm variant cannot express a subdirectory.
  const Published sub = lockedDependency("sub", "js");
  writeOwn(dependencyLine(sub));
  WriteFile(root + "/package.json", "{}\n");
  Ran r = run({"wire", "--no-refresh"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "npm: not wired: npm cannot express subdirectory js\n");
  EXPECT_EQ(r.err, "wiring is current\n");

  // A refresh whose tool is missing is a warning, written as it comes.
  if (support::proc::LookPath("bun")) GTEST_SKIP() << "bun is installed";
  const Published lib = lockedDependency("lib");
  writeOwn(dependencyLine(lib));
  WriteFile(root + "/bun.lock", "");
  Ran warned = run({"wire"});
  EXPECT_EQ(warned.code, 0) << warned.err;
  EXPECT_EQ(warned.out, "npm: wired lib\n");
  EXPECT_TRUE(warned.err.starts_with("warning: npm: bun not found")) << warned.err;
  EXPECT_TRUE(warned.err.ends_with("\nwired 1 ecosystem entry\n")) << warned.err;
}

TEST_F(Wire, VendoringIsCheckedAgainstTheLock) {
  const Published lib = publish("lib", manifestOf("lib"), {{"lib.h", "v1\n"}});
  cache(lib);
  writeOwn(dependencyLine(lib, ", vendor: {mode: copy, path: third/lib}"));
  entries_["lib"] = entryOf(lib);
  writeLock(entries_);

  // No vendor record in the lock: materialised, then refused; it stays.
  Ran r = run({"wire"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "wire: lib vendored content does not match pactmodule.lock\n");
  EXPECT_EQ(ReadFile(root + "/third/lib/lib.h"), "v1\n");

  // The record of that copy matches.
  const std::string tree = testkit::Git(work("lib"), {"rev-parse", lib.commit + "^{tree}"});
  entries_["lib"].Vendor = manifest::LockedVendor{"copy", "third/lib", "tree:" + tree, {}};
  writeLock(entries_);
  Ran matched = run({"wire"});
  EXPECT_EQ(matched.code, 0) << matched.err;
  EXPECT_EQ(matched.err, "wiring is current\n");

  // Another tree in the lock: the copy in place is drift, never replaced.
  entries_["lib"].Vendor->Tree = "tree:" + std::string(40, '0');
  writeLock(entries_);
  Ran drift = run({"wire"});
  EXPECT_EQ(drift.code, 1);
  EXPECT_TRUE(drift.err.starts_with("wire: lib vendor: ")) << drift.err;
  EXPECT_EQ(ReadFile(root + "/third/lib/lib.h"), "v1\n");
}

}  // namespace
}  // namespace modpact::cli
