// update on real dependency repositories served through file:// URLs and a
// real Cargo project: the words, the changed, unchanged and cache-repair
// roads, check mode, the signature re-check, the refusals before any file
// changes and the roll-backs after, the review, and the order of the lines
// when several dependencies are looked up at once.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <httplib.h>

#include "internal/a2a/snapshot.h"
#include "internal/cli/testing.h"
#include "internal/support/json/json.h"
#include "internal/testing/git.h"
#include "internal/testing/http.h"
#include "internal/testing/jose.h"

namespace modpact::cli {
namespace {

namespace fs = std::filesystem;
using clitest::Published;
using clitest::Ran;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

using clitest::kCargo;

std::string cargoExport(const std::string& name) { return "  exports:\n    - {ecosystem: cargo, name: " + name + "}\n"; }

class Update : public clitest::LockedTest {
 protected:
  void SetUp() override {
    LockedTest::SetUp();
    WriteFile(root + "/Cargo.toml", kCargo);
    WriteFile(root + "/src/main.rs", "fn main() {}\n");
  }

  // A dependency published, locked and cached at its first commit.
  Published locked(const std::string& id, const std::string& more = "", testkit::Tree files = {}) {
    Published p = publish(id, manifestOf(id, more), files);
    cache(p);
    entries_[id] = entryOf(p);
    writeLock(entries_);
    return p;
  }

  // Every file of the consumer outside .git.
  std::map<std::string, std::string> state() const { return testkit::TreeState(root, {".git"}); }
  // What the command left in the system's temporary folder.
  size_t leftovers() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp_ / "tmp")) ++n;
    return n;
  }
  static std::string shortOf(const std::string& commit) { return commit.substr(0, 12); }

  std::map<std::string, manifest::LockedDependency> entries_;
};

TEST_F(Update, WordsAndWhatStopsTheRunBeforeAnyDependency) {
  const Published lib = locked("lib");
  const std::string own = "# mine\n";
  writeOwn(dependencyLine(lib), own);
  const auto before = state();
  struct Case {
    std::string name;
    std::vector<std::string> words;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"unknown option", {"update", "--check=1"}, 2, "update: unknown option --check=1\n"},
      {"no = forms", {"update", "lib", "--review=no"}, 2, "update: unknown option --review=no\n"},
      {"an id that names none", {"update", "nosuch"}, 2, "update: no dependencies matched\n"},
  };
  for (const Case& c : cases) {
    Ran r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
  // One matching id and one unknown: the unknown one is ignored.
  Ran r = run({"update", "nosuch", "lib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "dependencies are up to date\n");
  EXPECT_EQ(state(), before);

  writeOwn("");
  r = run({"update"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "update: no dependencies matched\n");

  WriteFile(root + "/pactmodule.yml", "schema: 1\nmodule: {}\n");
  r = run({"update"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("update: own manifest: ")) << r.err;

  writeOwn(dependencyLine(lib));
  WriteFile(root + "/pactmodule.lock", "schema: 1\ndependencies: [\n");
  r = run({"update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("update: lock: ")) << r.err;
}

TEST_F(Update, NewCommitIsCheckedThenLockedWiredAndCached) {
  const Published first = locked("lib", cargoExport("lib"));
  const std::string own = "schema: 1\nmodule:\n  id: app # ours\n  description: The app\ndependencies:\n"
                          "  # the parser\n  - {id: lib, git: \"" + first.url + "\", ref: main}\n";
  WriteFile(root + "/pactmodule.yml", own);
  const Published second = publish("lib", manifestOf("lib", cargoExport("lib") + "  docs: README.md\n"));

  // Check mode: the change line, the count, exit 1; nothing fetched,
  // written or left in the temporary folder.
  const auto before = state();
  runner_->calls.clear();
  Ran r = run({"update", "--check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "lib: " + shortOf(first.commit) + " -> " + shortOf(second.commit) + "\n");
  EXPECT_EQ(r.err, "1 dependency update(s) available\n");
  EXPECT_EQ(runner_->Subcommands(), std::vector<std::string>{"ls-remote"});
  EXPECT_EQ(state(), before);
  EXPECT_EQ(leftovers(), 0u);

  r = run({"update", "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: " + shortOf(first.commit) + " -> " + shortOf(second.commit) + "\n");
  EXPECT_EQ(r.err, "updated 1 dependency(s)\n");
  const manifest::LockedDependency got = readLock().Dependencies["lib"];
  EXPECT_EQ(got.Commit, second.commit);
  EXPECT_EQ(got.Manifest, a2a::Digest(second.bytes));
  EXPECT_EQ(got.Ref, "main");
  EXPECT_EQ(got.Path, ".");
  EXPECT_EQ(ReadFile(cacheDir("lib") + "/pactmodule.yml"), second.bytes);
  EXPECT_EQ(ReadFile(root + "/Cargo.toml"),
            kCargo + "lib = { git = \"" + first.url + "\", rev = \"" + second.commit + "\" }\n");
  testkit::RunTool(root, "/usr/bin/cargo", {"verify-project", "--offline"});
  // The manifest is never written.
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own);
  EXPECT_EQ(leftovers(), 0u);

  const auto after = state();
  r = run({"update", "--no-refresh"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dependencies are up to date\n");
  EXPECT_EQ(state(), after);
  r = run({"update", "--check"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "dependencies are up to date\n");
}

TEST_F(Update, UnlockedDependencyIsLocked) {
  const Published lib = publish("lib", manifestOf("lib"));
  writeOwn(dependencyLine(lib));
  Ran r = run({"update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: unlocked -> " + shortOf(lib.commit) + "\n");
  EXPECT_EQ(r.err, "updated 1 dependency(s)\n");
  EXPECT_EQ(readLock().Dependencies["lib"].Commit, lib.commit);
  // Nothing of the staging stays in the state folder.
  EXPECT_EQ(testkit::TreeState(root + "/.modpact").size(), 4u);
}

// A dependency that declares no ref follows the remote's HEAD and locks the
// branch that it names, as add does, on its first lock and on a new commit;
// the lock it writes is one that the readers take.
TEST_F(Update, NoDeclaredRefLocksTheResolvedBranch) {
  const Published lib = locked("lib");
  writeOwn("  - {id: lib, git: \"" + lib.url + "\"}\n");
  const Published next = publish("lib", manifestOf("lib", "  # next\n"));
  Ran r = run({"update", "--no-review"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: " + shortOf(lib.commit) + " -> " + shortOf(next.commit) + "\n");
  auto back = lock::Load(root);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Dependencies["lib"].Ref, "main");
  EXPECT_EQ(back->Dependencies["lib"].Commit, next.commit);
  EXPECT_EQ(run({"validate"}).code, 0);
}

// A fresh clone has no cache: check mode reports nothing to update, and
// update rebuilds the cache at the locked commit, keeping the surface.
TEST_F(Update, MissingCacheIsRepairedAtTheLockedCommit) {
  const std::string more = cargoExport("lib") + "  surface: include\n";
  const Published lib = locked("lib", more, {{"include/lib.h", "int f(void);\n"}});
  entries_["lib"].Surface = "tree:" + treeOf("lib", "HEAD:include");
  writeLock(entries_);
  writeOwn(dependencyLine(lib));
  fs::remove_all(root + "/.modpact");

  Ran r = run({"update", "--check"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dependencies are up to date\n");
  EXPECT_FALSE(Exists(root + "/.modpact"));

  // A cache that no longer matches the lock is no update either.
  cache(Published{lib.id, lib.url, lib.commit, lib.bytes + "# edited\n"});
  r = run({"update", "--check"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "dependencies are up to date\n");
  fs::remove_all(root + "/.modpact");

  r = run({"update", "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: restore cache at " + shortOf(lib.commit) + "\n");
  EXPECT_EQ(r.err, "updated 1 dependency(s)\n");
  EXPECT_EQ(ReadFile(cacheDir("lib") + "/pactmodule.yml"), lib.bytes);
  EXPECT_EQ(ReadFile(cacheDir("lib") + "/surface/lib.h"), "int f(void);\n");
  const manifest::LockedDependency got = readLock().Dependencies["lib"];
  EXPECT_EQ(got.Commit, lib.commit);
  EXPECT_EQ(got.Surface, entries_["lib"].Surface);
  EXPECT_NE(ReadFile(root + "/Cargo.toml").find("rev = \"" + lib.commit + "\""), std::string::npos);

  // The ref has moved on meanwhile: the repair still reads the locked
  // commit.
  fs::remove_all(root + "/.modpact");
  const Published later = publish("lib", manifestOf("lib", more), {{"include/lib.h", "int g(void);\n"}});
  writeLock(entries_);
  r = run({"update", "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: " + shortOf(lib.commit) + " -> " + shortOf(later.commit) + "\n");
  EXPECT_EQ(readLock().Dependencies["lib"].Commit, later.commit);
  EXPECT_EQ(ReadFile(cacheDir("lib") + "/surface/lib.h"), "int g(void);\n");
}

TEST_F(Update, RefusalsBeforeAnyFileChanges) {
  const Published lib = locked("lib", cargoExport("lib"));
  writeOwn(dependencyLine(lib));
  const auto before = state();
  struct Case {
    std::string name;
    std::string manifest;
    std::string err;
  };
  const Case cases[] = {
      {"another module", manifestOf("other", cargoExport("lib")),
       "update lib: module id mismatch: expected lib, fetched other; no files changed\n"},
      {"moved", manifestOf("lib", "  moved-to: {git: \"https://example.com/new.git\"}\n"),
       "lib moved to https://example.com/new.git; run update --follow-moves or modpact set lib --git "
       "https://example.com/new.git\n"},
  };
  for (const Case& c : cases) {
    publish("lib", c.manifest);
    Ran r = run({"update", "--no-refresh"});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(state(), before) << c.name;
    EXPECT_EQ(leftovers(), 0u) << c.name;
  }
}

TEST_F(Update, FollowedMoveGoesThroughSet) {
  const Published lib = locked("lib", cargoExport("lib"));
  writeOwn(dependencyLine(lib));
  const Published home = publish("home", manifestOf("lib", cargoExport("lib")));
  const Published moved = publish("lib", manifestOf("lib", "  moved-to: {git: \"" + home.url + "\"}\n"));

  Ran r = run({"update", "--follow-moves", "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: " + shortOf(lib.commit) + " -> " + shortOf(moved.commit) + "\ncargo: rewired lib\n");
  EXPECT_EQ(r.err, "set lib to " + home.url + " at " + home.commit + "\nupdated 1 dependency(s)\n");
  const manifest::LockedDependency got = readLock().Dependencies["lib"];
  EXPECT_EQ(got.Git, home.url);
  EXPECT_EQ(got.Commit, home.commit);
  EXPECT_NE(ReadFile(root + "/pactmodule.yml").find(home.url), std::string::npos);

  // At its new home the dependency is current.
  r = run({"update"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "dependencies are up to date\n");
}

// Several dependencies are looked up at once; their lines come in the
// manifest's order all the same, and the first failure ends the run with
// the earlier ones done and the later ones untouched.
TEST_F(Update, LinesKeepTheManifestOrderAndTheFirstFailureStops) {
  std::vector<Published> deps;
  std::string lines;
  for (int i = 0; i < 10; ++i) {
    deps.push_back(locked("d" + std::to_string(i)));
    lines += dependencyLine(deps.back());
  }
  writeOwn(lines);
  std::string want;
  std::vector<std::string> changed;
  for (int i : {1, 4, 5, 9}) {
    const Published next = publish(deps[i].id, manifestOf(deps[i].id, "  docs: x.md\n"));
    want += deps[i].id + ": " + shortOf(deps[i].commit) + " -> " + shortOf(next.commit) + "\n";
  }
  Ran r = run({"update", "--check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "4 dependency update(s) available\n");

  // d4 names a ref that is gone: d1 is updated, d5 and d9 are not, the
  // roster is not refreshed.
  WriteFile(root + "/AGENTS.md", "<!-- modpact:begin -->\n<!-- modpact:end -->\n");
  std::string own;
  for (int i = 0; i < 10; ++i) {
    own += i == 4 ? "  - {id: d4, git: \"" + deps[4].url + "\", ref: gone}\n" : dependencyLine(deps[i]);
  }
  writeOwn(own);
  const std::string lockBefore = ReadFile(root + "/pactmodule.lock");
  r = run({"update", "--no-refresh"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, want.substr(0, want.find('\n') + 1));
  EXPECT_EQ(r.err, "update d4: ref \"gone\" was not found at " + deps[4].url + "\n");
  const manifest::Lock after = readLock();
  EXPECT_NE(after.Dependencies.at("d1").Commit, deps[1].commit);
  EXPECT_EQ(after.Dependencies.at("d5").Commit, deps[5].commit);
  EXPECT_EQ(after.Dependencies.at("d9").Commit, deps[9].commit);
  EXPECT_EQ(ReadFile(root + "/AGENTS.md"), "<!-- modpact:begin -->\n<!-- modpact:end -->\n");
}

// Many new and changed dependencies, fetched and staged side by side, are
// reported and written in the manifest's order, as one at a time would;
// a failure in the preparation of one is reported in its place, after the
// ones before it were written and before any after it.
TEST_F(Update, ManyDependenciesPreparedAtOnceKeepTheManifestOrder) {
  constexpr int kDeps = 20;
  constexpr int kBroken = 13;
  std::vector<Published> deps;
  std::string lines;
  for (int i = 0; i < kDeps; ++i) {
    const std::string id = "d" + std::to_string(i);
    // Every third one was locked before; the others are new.
    deps.push_back(i % 3 == 0 ? locked(id, cargoExport(id)) : publish(id, manifestOf(id, cargoExport(id))));
    lines += dependencyLine(deps.back());
  }
  writeOwn(lines);
  std::vector<Published> next = deps;
  std::vector<std::string> want;
  for (int i = 0; i < kDeps; ++i) {
    if (i % 3 == 0) next[i] = publish(deps[i].id, manifestOf(deps[i].id, cargoExport(deps[i].id) + "  docs: x.md\n"));
    const std::string from = i % 3 == 0 ? shortOf(deps[i].commit) : "unlocked";
    want.push_back(deps[i].id + ": " + from + " -> " + shortOf(next[i].commit) + "\n");
  }
  const auto before = state();
  const auto lockBefore = ReadFile(root + "/pactmodule.lock");

  // One of them now names another module: it fails in its place.
  const Published broken = publish(deps[kBroken].id, manifestOf("other"));
  std::string out;
  for (int i = 0; i <= kBroken; ++i) {
    out += i == kBroken ? deps[i].id + ": unlocked -> " + shortOf(broken.commit) + "\n" : want[i];
  }
  Ran r = run({"update", "--no-refresh", "--no-review"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "update d13: module id mismatch: expected d13, fetched other; no files changed\n");
  const manifest::Lock partly = readLock();
  for (int i = 0; i < kDeps; ++i) {
    SCOPED_TRACE(deps[i].id);
    auto it = partly.Dependencies.find(deps[i].id);
    if (i < kBroken) {
      ASSERT_NE(it, partly.Dependencies.end());
      EXPECT_EQ(it->second.Commit, next[i].commit);
    } else if (i % 3 == 0) {
      ASSERT_NE(it, partly.Dependencies.end());
      EXPECT_EQ(it->second.Commit, deps[i].commit);
    } else {
      EXPECT_EQ(it, partly.Dependencies.end());
    }
  }
  EXPECT_EQ(leftovers(), 0u);

  // Mended, the rest follows in order; the cargo lines are those of one at
  // a time, in the manifest's order.
  next[kBroken] = publish(deps[kBroken].id, manifestOf(deps[kBroken].id, cargoExport(deps[kBroken].id)));
  want[kBroken] = deps[kBroken].id + ": unlocked -> " + shortOf(next[kBroken].commit) + "\n";
  r = run({"update", "--no-refresh", "--no-review"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string rest;
  for (int i = kBroken; i < kDeps; ++i) rest += want[i];
  EXPECT_EQ(r.out, rest);
  EXPECT_EQ(r.err, fmt::format("updated {} dependency(s)\n", kDeps - kBroken));
  const manifest::Lock all = readLock();
  for (int i = 0; i < kDeps; ++i) {
    EXPECT_EQ(all.Dependencies.at(deps[i].id).Commit, next[i].commit) << deps[i].id;
  }
  const std::string wired = ReadFile(root + "/Cargo.toml");
  size_t at = 0;
  for (int i = 0; i < kDeps; ++i) {
    const size_t found = wired.find("\n" + deps[i].id + " = ", at);
    ASSERT_NE(found, std::string::npos) << deps[i].id << " in\n" << wired;
    at = found + 1;
  }
  EXPECT_EQ(leftovers(), 0u);
  EXPECT_NE(state(), before);
  EXPECT_NE(ReadFile(root + "/pactmodule.lock"), lockBefore);
}

// Failures after the first change put every file back; a lock that did not
// exist stays missing.
TEST_F(Update, FailuresAfterTheFirstChangeAreRolledBack) {
  const Published lib = publish("lib", manifestOf("lib", cargoExport("lib") + "    - {ecosystem: cmake, name: lib}\n"));
  writeOwn("  - {id: lib, git: \"" + lib.url + "\", ref: main, vendor: {mode: copy}}\n");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string step;
  };
  const Case cases[] = {
      // The vendored copy goes in first, but a file stands where its
      // folder "deps" must go.
      {"vendor", [&] { WriteFile(root + "/deps", "a file\n"); }, "vendor"},
      // The copy is vendored and Cargo.toml wired, then the CMake adapter
      // finds a folder where its file must go (the preflight copy has
      // none).
      {"wiring",
       [&] {
         WriteFile(root + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(app)\n");
         WriteFile(root + "/deps/modpact.cmake/x", "a folder\n");
       },
       "wiring"},
      {"cache swap", [&] { WriteFile(root + "/.modpact/cache", "not a folder\n"); }, "cache replacement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = state();
    Ran r = run({"update", "--no-refresh"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "lib: unlocked -> " + shortOf(lib.commit) + "\n");
    EXPECT_TRUE(r.err.starts_with("update lib " + c.step + " failed and was rolled back: ")) << r.err;
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(Exists(root + "/pactmodule.lock"));
    fs::remove_all(root + "/deps");
    fs::remove(root + "/CMakeLists.txt");
    fs::remove_all(root + "/.modpact");
  }
}

TEST_F(Update, ReviewShowsCleanedDiffsOnlyWhenAsked) {
  const std::string more = "  surface: include\n";
  const Published lib = locked("lib", more, {{"include/lib.h", "int f(void);\n"}});
  writeOwn(dependencyLine(lib));
  // The cache holds the surface, so it is refreshed.
  WriteFile(cacheDir("lib") + "/surface/lib.h", "int f(void);\n");
  const Published next =
      publish("lib", manifestOf("lib", more + "  docs: x.md\n"), {{"include/lib.h", "int f(void);\x1b[2J\r\n"}});
  const std::string changeLine = "lib: " + shortOf(lib.commit) + " -> " + shortOf(next.commit) + "\n";

  Ran r = run({"update", "--review", "--no-review", "--check"});
  EXPECT_EQ(r.out, changeLine);

  r = run({"update", "--no-review", "--review"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, changeLine +
                       "--- lib manifest (locked)\n+++ lib manifest (fetched)\n"
                       "   description: The lib library\n   surface: include\n+  docs: x.md\n"
                       "--- lib surface (locked)\n+++ lib surface (fetched)\n"
                       " == lib.h ==\n-int f(void);\n+int f(void); [2J \n");
  EXPECT_EQ(readLock().Dependencies["lib"].Surface, "tree:" + treeOf("lib", "HEAD:include"));
}

class UpdateSigned : public Update {
 protected:
  void SetUp() override {
    Update::SetUp();
    key_ = testkit::MakeSshKey(tmp_ / "key", "dev");
    WriteFile(root + "/keys/allowed", "author@example.com " + key_.publicKey + "\n");
  }
  // A commit of the dependency signed with the key, pushed.
  std::string commitSigned(const std::string& id, const std::string& text) {
    WriteFile(work(id) + "/pactmodule.yml", text);
    testkit::Git(work(id), {"add", "."});
    std::vector<std::string> args = key_.SignArgs();
    for (const char* w : {"commit", "-q", "--allow-empty", "-m", "signed"}) args.push_back(w);
    testkit::Git(work(id), args);
    testkit::Git(work(id), {"push", "-q", "-f", "origin", "HEAD:main"});
    return testkit::Git(work(id), {"rev-parse", "HEAD"});
  }
  testkit::SshKey key_;
};

TEST_F(UpdateSigned, TheSignatureIsCheckedAgainAtTheSameCommit) {
  const Published lib = locked("lib");
  writeOwn(dependencyLine(lib, ", require: {commits: signed, signers: keys/allowed}"));
  const auto before = state();

  Ran r = run({"update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("update lib: lib: ") && r.err.ends_with("; lock unchanged\n")) << r.err;
  EXPECT_EQ(state(), before);

  // Waived, the new status is written and counts as an update.
  r = run({"update", "--insecure-skip-signers", "--check"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(state(), before);
  r = run({"update", "--insecure-skip-signers"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "updated 1 dependency(s)\n");
  EXPECT_EQ(readLock().Dependencies["lib"].Verified, "skipped");
  r = run({"update", "--insecure-skip-signers"});
  EXPECT_EQ(r.err, "dependencies are up to date\n");

  // A signed commit is locked as signed.
  const std::string signedCommit = commitSigned("lib", lib.bytes + "# signed\n");
  r = run({"update", "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: " + shortOf(lib.commit) + " -> " + shortOf(signedCommit) + "\n");
  EXPECT_EQ(readLock().Dependencies["lib"].Verified, "signed");
  EXPECT_EQ(readLock().Dependencies["lib"].Commit, signedCommit);
  r = run({"update"});
  EXPECT_EQ(r.err, "dependencies are up to date\n");
}

// A cache rebuilt at the locked commit is checked against the signed tag
// that the ref names, as an unchanged dependency is.
TEST_F(UpdateSigned, RepairAtASignedTag) {
  const Published lib = publish("lib", manifestOf("lib"));
  std::vector<std::string> tag = key_.SignArgs();
  for (const char* w : {"tag", "-s", "-m", "release", "v1"}) tag.push_back(w);
  testkit::Git(work("lib"), tag);
  testkit::Git(work("lib"), {"push", "-q", "origin", "v1"});
  writeOwn("  - {id: lib, git: \"" + lib.url + "\", ref: v1, require: {commits: signed, signers: keys/allowed}}\n");
  entries_["lib"] = entryOf(lib);
  entries_["lib"].Ref = "v1";
  writeLock(entries_);

  Ran r = run({"update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: restore cache at " + shortOf(lib.commit) + "\n");
  EXPECT_EQ(readLock().Dependencies["lib"].Verified, "signed");
  EXPECT_EQ(ReadFile(cacheDir("lib") + "/pactmodule.yml"), lib.bytes);
}

// A dependency whose agent publishes a card signed by the jose package, with
// the card and its key set on a loopback HTTPS server.
class UpdateCards : public Update {
 protected:
  static void SetUpTestSuite() {
    ca_ = new testkit::TestCA();
    server_ = new testkit::HttpServer(*ca_);
    server_->Server().Get("/jwks.json", [](const httplib::Request&, httplib::Response& w) {
      w.set_content((*signed_)["jwks"].dump(), "application/json");
    });
    server_->Server().Get("/card.json", [](const httplib::Request&, httplib::Response& w) {
      w.set_content(*card_, "application/json");
    });
    server_->Start();
    const std::string card = fmt::format(
        R"({{"name":"bot","description":"d","version":"1","supportedInterfaces":[{{"url":"{}","protocolBinding":"JSONRPC","protocolVersion":"1.0"}}],"capabilities":{{}},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]}})",
        server_->URL("/a2a"));
    signed_ = new support::json::Value(testkit::RunJoseSigner(support::json::Value::object({
        {"keys", support::json::Value::array({support::json::Value::object(
                     {{"name", "ec"}, {"alg", "ES256"}, {"kid", "ec-1"}})})},
        {"sign", support::json::Value::array({support::json::Value::object(
                     {{"key", "ec"}, {"card", card}, {"header", support::json::Value::object({{"jku", JKU()}})}})})},
    })));
    card_ = new std::string(testkit::WithSignatures(card, (*signed_)["signatures"]));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete ca_;
    delete signed_;
    delete card_;
  }
  static std::string JKU() { return server_->URL("/jwks.json"); }
  // The module's repository (on the card's server unless given) and further
  // module lines, then the agent with its signed card.
  static std::string agentLines(const std::string& more = "", const std::string& repository = "") {
    return "  repository: " + (repository.empty() ? server_->URL("/lib") : repository) + "\n" + more +
           "agents:\n  - name: bot\n    role: maintainer\n    card: " + server_->URL("/card.json") +
           "\n    trust: {signatures: true, jwks: [\"" + JKU() + "\"]}\n";
  }
  // The key-set cache that the card checks keep is left out.
  std::map<std::string, std::string> state() const { return testkit::TreeState(root, {".git", ".modpact/jwks"}); }
  // The key the card is signed with, first seen at the commit.
  static manifest::LockedCardKey key(const std::string& firstSeen, const std::string& kid = "ec-1") {
    return manifest::LockedCardKey{kid, (*signed_)["thumbprints"]["ec"].get<std::string>(), JKU(), firstSeen, {}};
  }
  // The dependency locked and cached with its card snapshot and the pin.
  Published lockedWithCard(const manifest::LockedCardKey& pin) {
    Published p = locked("lib", agentLines());
    WriteFile(cacheDir("lib") + "/cards/bot.json", *card_);
    entries_["lib"].Cards["bot"] = a2a::Digest(*card_);
    entries_["lib"].CardsKeys["bot"] = pin;
    writeLock(entries_);
    return p;
  }

  static testkit::TestCA* ca_;
  static testkit::HttpServer* server_;
  static support::json::Value* signed_;
  static std::string* card_;
  testkit::EnvGuard roots_{"SSL_CERT_FILE", ca_->RootFile()};
};

testkit::TestCA* UpdateCards::ca_ = nullptr;
testkit::HttpServer* UpdateCards::server_ = nullptr;
support::json::Value* UpdateCards::signed_ = nullptr;
std::string* UpdateCards::card_ = nullptr;

TEST_F(UpdateCards, ChangedKeyIsANoteUntilAccepted) {
  const Published lib = lockedWithCard(key("0000000000000000000000000000000000000000", "old-key"));
  writeOwn(dependencyLine(lib));
  const std::string note = "warning: lib card trust: bot: trust: key changed; run modpact update --accept-keys\n";
  const auto before = state();

  Ran r = run({"update"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dependencies are up to date\n" + note);
  EXPECT_EQ(state(), before);
  r = run({"update", "--check", "--accept-keys"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "dependencies are up to date\n");
  EXPECT_EQ(state(), before);

  r = run({"update", "--accept-keys"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: accepted card keys\n");
  EXPECT_EQ(r.err, "updated 1 dependency(s)\n");
  const manifest::LockedCardKey pinned = readLock().Dependencies["lib"].CardsKeys["bot"];
  EXPECT_EQ(pinned.KeyID, "ec-1");
  EXPECT_EQ(pinned.FirstSeen, lib.commit);
}

TEST_F(UpdateCards, TheSameKeyKeepsWhenItWasFirstSeen) {
  const std::string older = "1111111111111111111111111111111111111111";
  const Published lib = lockedWithCard(key(older));
  writeOwn(dependencyLine(lib));
  const auto before = state();
  Ran r = run({"update", "--accept-keys"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dependencies are up to date\n");
  EXPECT_EQ(state(), before);

  const Published next = publish("lib", manifestOf("lib", agentLines("  docs: x.md\n")));
  r = run({"update", "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  const manifest::LockedDependency got = readLock().Dependencies["lib"];
  EXPECT_EQ(got.Commit, next.commit);
  EXPECT_EQ(got.CardsKeys.at("bot").FirstSeen, older);
  EXPECT_EQ(got.Cards.at("bot"), a2a::Digest(*card_));
}

// For a new commit, what the consumer requires of the cards and a changed
// key that was not accepted stop the dependency before any file changes.
TEST_F(UpdateCards, RequiredChecksAndChangedKeysFailANewCommit) {
  const Published lib = lockedWithCard(key("0000000000000000000000000000000000000000", "old-key"));
  struct Case {
    std::string name, repository, require, err;
  };
  const Case cases[] = {
      {"changed key", "", "",
       "update lib: bot: trust: key changed; run modpact update --accept-keys; no files changed\n"},
      // The card is on the server, the repository elsewhere; the two problems
      // are one line.
      {"card origin", "https://example.com/lib", ", require: {card-origin: true}",
       "update lib: bot: trust: origin mismatch: " + server_->URL("/card.json") +
           " does not match module.repository; bot: trust: key changed; run modpact update --accept-keys; "
           "no files changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Published next = publish("lib", manifestOf("lib", agentLines("  docs: x.md\n", c.repository)));
    writeOwn(dependencyLine(lib, c.require));
    const auto before = state();
    Ran r = run({"update", "--no-refresh"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "lib: " + shortOf(lib.commit) + " -> " + shortOf(next.commit) + "\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(state(), before);
  }

  const Published next = publish("lib", manifestOf("lib", agentLines("  docs: x.md\n")));
  writeOwn(dependencyLine(lib));
  Ran r = run({"update", "--no-refresh", "--accept-keys"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: " + shortOf(lib.commit) + " -> " + shortOf(next.commit) + "\n");
  const manifest::LockedCardKey pinned = readLock().Dependencies["lib"].CardsKeys["bot"];
  EXPECT_EQ(pinned.KeyID, "ec-1");
  EXPECT_EQ(pinned.FirstSeen, next.commit);
}

}  // namespace
}  // namespace modpact::cli
