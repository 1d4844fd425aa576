// set, pin and unpin on a consumer with a real Cargo project and
// dependencies served as bare repositories over file://: each change of a
// locked dependency (ref, URL, path, id, track, vendoring), the dry run,
// every refusal leaving the whole tree as it was, and failures after the
// rehearsal putting everything back.
#include "internal/a2a/snapshot.h"
#include "internal/cli/set.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cli/testing.h"
#include "internal/testing/git.h"
#include "internal/testing/testing.h"
#include "internal/testing/undeletable.h"

namespace modpact::cli {
namespace {

namespace fs = std::filesystem;
using clitest::Ran;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

TEST(ParseSet, OptionsAndFlags) {
  auto o = parseSet({"--id", "--git", "acme", "--git", "", "--ref", "v2", "--path", "libs/a", "--track", "floating",
                     "--vendor", "copy", "--vendor-path", "third/a", "--force", "--dry-run", "--no-refresh",
                     "--insecure-skip-signers"});
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_EQ(o->ID, "acme");
  // A value is the next word, whatever it is; an empty one is a change.
  EXPECT_EQ(o->NewID, "--git");
  EXPECT_EQ(o->Git, "");
  EXPECT_EQ(o->Ref, "v2");
  EXPECT_EQ(o->Path, "libs/a");
  EXPECT_EQ(o->Track, "floating");
  EXPECT_EQ(o->Vendor, "copy");
  EXPECT_EQ(o->VendorPath, "third/a");
  EXPECT_TRUE(o->Force && o->DryRun && o->NoRefresh && o->InsecureSkipSigners);
  EXPECT_FALSE(o->NoVendor);

  o = parseSet({"acme", "--no-vendor"});
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_TRUE(o->NoVendor);
  EXPECT_FALSE(o->Git || o->Ref || o->Path || o->Track || o->NewID || o->Vendor || o->VendorPath);
}

TEST(ParseSet, RefusalsInTheirOrder) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  for (const auto& c : {
           Case{{}, "dependency id is required"},
           Case{{"--ref", "main"}, "dependency id is required"},
           Case{{"a", "b"}, "only one dependency id is allowed"},
           Case{{"a", "--ref=main"}, "unknown option --ref=main"},
           Case{{"a", "--ref"}, "--ref needs a value"},
           Case{{"a", "--vendor-path"}, "--vendor-path needs a value"},
           Case{{"a"}, "at least one change option is required"},
           Case{{"a", "--dry-run", "--force", "--no-refresh", "--insecure-skip-signers"},
                "at least one change option is required"},
           // The checks after the walk, first failing first.
           Case{{"--track", "x", "--vendor", "y"}, "dependency id is required"},
           Case{{"a", "--track", "latest", "--vendor", "y"}, "--track must be locked or floating"},
           Case{{"a", "--vendor", "tarball", "--no-vendor"}, "--vendor must be submodule or copy"},
           Case{{"a", "--no-vendor", "--vendor", "copy"}, "--no-vendor cannot be combined with --vendor or --vendor-path"},
           Case{{"a", "--vendor-path", "x", "--no-vendor"},
                "--no-vendor cannot be combined with --vendor or --vendor-path"},
       }) {
    auto got = parseSet(c.words);
    ASSERT_FALSE(got) << c.err;
    EXPECT_EQ(got.error().Text(), c.err);
  }
}

using clitest::kCargo;

// A dependency manifest with a Cargo export.
std::string acmeManifest(const std::string& id = "acme", const std::string& crate = "acme",
                         const std::string& description = "Parsing helpers") {
  return "schema: 1\nmodule:\n  id: " + id + "\n  description: " + description +
         "\n  exports:\n    - {ecosystem: cargo, name: " + crate + "}\n";
}

// The consumer's Cargo line of a crate at a commit of a Git URL.
std::string revLine(const std::string& crate, const std::string& git, const std::string& commit) {
  return crate + " = { git = \"" + git + "\", rev = \"" + commit + "\" }\n";
}

class SetTest : public clitest::LockedTest {
 protected:
  std::string v1, head;  // the commits of acme's tag v1 and of its main branch

  void SetUp() override {
    LockedTest::SetUp();
    WriteFile(root + "/Cargo.toml", kCargo);
    WriteFile(root + "/src/main.rs", "fn main() {}\n");
    WriteFile(root + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n");
    v1 = repo("acme").CommitFiles({{"pactmodule.yml", acmeManifest().c_str()}, {"src/lib.rs", "pub fn f() {}\n"}},
                                  "v1");
    repo("acme").Tag("v1");
    repo("acme").Push();
    head = repo("acme").CommitFiles({{"README.md", "later\n"}}, "later");
  }

  testkit::GitRepo& repo(const std::string& name) {
    auto& r = repos_[name];
    if (!r) r = std::make_unique<testkit::GitRepo>(tmp_ / ("work/" + name), tmp_ / ("served/" + name + ".git"));
    return *r;
  }
  std::string url(const std::string& name) { return repo(name).URL(); }

  // The own manifest with acme's entry (its lines after "- id: ID") first,
  // under a comment, and an unlocked dependency keep after it.
  static std::string own(const std::string& id, const std::string& entry) {
    return "# the app\nschema: 1\nmodule:\n  id: app # ours\ndependencies:\n  # parsing helpers\n  - id: " + id +
           "\n" + entry + "  - {id: keep, git: \"https://example.com/keep.git\", ref: main} # stays\n";
  }
  std::string entry(const std::string& git, const std::string& ref, const std::string& more = "") {
    return "    git: " + git + "\n    ref: " + ref + "\n    path: .\n    track: locked\n" + more;
  }

  // acme added at the ref with the options given, then the manifest laid
  // out as own() lays it out.
  void install(const std::string& ref = "v1", std::vector<std::string> options = {}, const std::string& more = "") {
    options.insert(options.begin(), {"add", url("acme") + "#" + ref});
    Ran r = run(options);
    ASSERT_EQ(r.code, 0) << r.err;
    WriteFile(root + "/pactmodule.yml", own("acme", entry(url("acme"), ref, more)));
    runner_->calls.clear();
  }

  Ran set(std::vector<std::string> words) {
    words.insert(words.begin(), "set");
    return run(words);
  }

  // Every file of the consumer outside .git, and what its index stages.
  std::map<std::string, std::string> state() {
    auto files = testkit::TreeState(root, {".git"});
    files["(index)"] = testkit::Git(root, {"ls-files", "-s"});
    return files;
  }
  // What the command left in the system's temporary folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_ / "tmp")) names.push_back(e.path().filename());
    return names;
  }
  // The upstream renames itself acme-core in a new commit, which it gives,
  // and a copy of the old id's cache is kept at oldCache() to put back.
  std::string renameUpstream() {
    const std::string commit =
        repo("acme").CommitFiles({{"pactmodule.yml", acmeManifest("acme-core", "acme-core").c_str()}}, "renamed");
    testkit::RunTool("", "cp", {"-a", cacheDir("acme"), oldCache()});
    return commit;
  }
  std::string oldCache() const { return tmp_ / "old-cache"; }
  std::string lockText() { return ReadFile(root + "/pactmodule.lock"); }
  std::string cargo() { return ReadFile(root + "/Cargo.toml"); }

 private:
  std::map<std::string, std::unique_ptr<testkit::GitRepo>> repos_;
};

TEST_F(SetTest, AnotherRefRewiresInPlace) {
  install();
  ASSERT_EQ(cargo(), kCargo + revLine("acme", url("acme"), v1));
  Ran r = set({"acme", "--ref", "main"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "cargo: rewired acme\n");
  EXPECT_EQ(r.err, "set acme to " + url("acme") + " at " + head + "\n");
  EXPECT_EQ(cargo(), kCargo + revLine("acme", url("acme"), head));
  // Only the ref of the entry changes; comments and the other entry stay.
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own("acme", entry(url("acme"), "main")));
  const manifest::Lock l = readLock();
  ASSERT_EQ(l.Dependencies.size(), 1u);
  const manifest::LockedDependency& e = l.Dependencies.at("acme");
  EXPECT_EQ(e.Ref, "main");
  EXPECT_EQ(e.Commit, head);
  EXPECT_EQ(e.Path, ".");
  EXPECT_EQ(e.Manifest, a2a::Digest(acmeManifest()));
  EXPECT_EQ(ReadFile(cacheDir("acme") + "/meta.yml"), "commit: " + head + "\nmethod: archive\n");
  // Only the cache stays in the state folder; no scratch folder is left.
  EXPECT_EQ(testkit::TreeState(root + "/.modpact").size(), 4u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // Cargo itself reads the rewired project.
  testkit::RunTool(root, "/usr/bin/cargo", {"verify-project", "--offline"});
}

TEST_F(SetTest, AnotherURLUnwiresTheOldSource) {
  install();
  const std::string fork = repo("fork").CommitFiles({{"pactmodule.yml", acmeManifest().c_str()}}, "fork");
  Ran r = set({"acme", "--git", url("fork"), "--ref", "main"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "cargo: rewired acme\n");
  EXPECT_EQ(r.err, "set acme to " + url("fork") + " at " + fork + "\n");
  EXPECT_EQ(cargo(), kCargo + revLine("acme", url("fork"), fork));
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own("acme", entry(url("fork"), "main")));
  EXPECT_EQ(readLock().Dependencies.at("acme").Git, url("fork"));
}

TEST_F(SetTest, AnotherPathInsideItsRepository) {
  install();
  const std::string nested = acmeManifest("acme", "acme", "The nested one");
  const std::string moved =
      repo("acme").CommitFiles({{"libs/acme/pactmodule.yml", nested.c_str()}}, "nested copy");
  repo("acme").Tag("v2");
  repo("acme").Push();
  Ran r = set({"acme", "--path", "libs/acme", "--ref", "v2"});
  ASSERT_EQ(r.code, 0) << r.err;
  const manifest::LockedDependency e = readLock().Dependencies.at("acme");
  EXPECT_EQ(e.Path, "libs/acme");
  EXPECT_EQ(e.Commit, moved);
  EXPECT_EQ(e.Manifest, a2a::Digest(nested));
  EXPECT_EQ(ReadFile(cacheDir("acme") + "/pactmodule.yml"), nested);
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"),
            own("acme", "    git: " + url("acme") + "\n    ref: v2\n    path: libs/acme\n    track: locked\n"));
  EXPECT_EQ(cargo(), kCargo + revLine("acme", url("acme"), moved));
}

TEST_F(SetTest, AnotherIdRenamesEntryLockAndCache) {
  install();
  const std::string renamed = acmeManifest("acme-core", "acme-core");
  const std::string commit = repo("acme").CommitFiles({{"pactmodule.yml", renamed.c_str()}}, "renamed");
  Ran r = set({"acme", "--id", "acme-core", "--ref", "main"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "cargo: rewired acme-core\n");
  EXPECT_EQ(r.err, "set acme-core to " + url("acme") + " at " + commit + "\n");
  // The entry keeps its place and its comment under the new id.
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own("acme-core", entry(url("acme"), "main")));
  const manifest::Lock l = readLock();
  EXPECT_EQ(l.Dependencies.size(), 1u);
  EXPECT_EQ(l.Dependencies.at("acme-core").Commit, commit);
  EXPECT_EQ(ReadFile(cacheDir("acme-core") + "/pactmodule.yml"), renamed);
  EXPECT_FALSE(Exists(cacheDir("acme")));
  // The old crate's line went before the new one was written.
  EXPECT_EQ(cargo(), kCargo + revLine("acme-core", url("acme"), commit));
}

// A rename cut short after its lock write leaves the manifest and the lock
// under the new id and the old id's cache behind: the same set, run again,
// finishes it as an uninterrupted run would have, and only the same set
// does.
TEST_F(SetTest, ARenameCutShortIsFinishedByTheSameSet) {
  install();
  const std::string commit = renameUpstream();
  const std::vector<std::string> words = {"acme", "--id", "acme-core", "--ref", "main"};
  // The cache fetched again at the commit may note another fetch method.
  auto finished = [&] {
    auto tree = state();
    std::string& meta = tree[".modpact/cache/acme-core/meta.yml"];
    meta.resize(meta.find("method: "));
    return tree;
  };
  Ran r = set(words);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto after = finished();
  const std::string newCache = tmp_ / "new-cache";
  testkit::RunTool("", "cp", {"-a", cacheDir("acme-core"), newCache});

  struct Case {
    std::string name;
    bool swapped;  // whether the new id's cache was in place already
  };
  for (const Case& c : {Case{"killed before the cache swap", false}, Case{"killed before the old cache went", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cacheDir("acme-core"));
    if (c.swapped) testkit::RunTool("", "cp", {"-a", newCache, cacheDir("acme-core")});
    testkit::RunTool("", "cp", {"-a", oldCache(), cacheDir("acme")});
    runner_->calls.clear();
    r = set(words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "set acme-core to " + url("acme") + " at " + commit + "\n");
    EXPECT_EQ(finished(), after);
    // A cache in place is not fetched again.
    EXPECT_EQ(runner_->calls.empty(), c.swapped);
  }

  // Another change of the old id is no finish of this one.
  testkit::RunTool("", "cp", {"-a", oldCache(), cacheDir("acme")});
  const auto before = state();
  r = set({"acme", "--id", "acme-core", "--ref", "v1"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "set: unknown dependency acme\n");
  EXPECT_EQ(state(), before);
}

TEST_F(SetTest, WithoutItsCacheTheOldManifestComesFromTheLockedCommit) {
  install();
  // The branch moved on and renamed its crate; what is wired is still the
  // locked commit's crate, which must go when the source changes.
  repo("acme").CommitFiles({{"pactmodule.yml", acmeManifest("acme", "acme2").c_str()}}, "acme2");
  const std::string fork =
      repo("fork").CommitFiles({{"pactmodule.yml", acmeManifest("acme", "acme2").c_str()}}, "fork");
  fs::remove_all(root + "/.modpact");
  Ran r = set({"acme", "--git", url("fork"), "--ref", "main"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cargo(), kCargo + revLine("acme2", url("fork"), fork));
}

TEST_F(SetTest, FloatingAndBackToLocked) {
  install("main");
  Ran r = set({"acme", "--track", "floating"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cargo(), kCargo + "acme = { git = \"" + url("acme") + "\", branch = \"main\" }\n");
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"),
            own("acme", "    git: " + url("acme") + "\n    ref: main\n    path: .\n    track: floating\n"));

  // A full commit is always locked, whatever the track asked for.
  r = set({"acme", "--ref", v1, "--track", "floating"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cargo(), kCargo + revLine("acme", url("acme"), v1));
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own("acme", entry(url("acme"), v1)));
  EXPECT_EQ(readLock().Dependencies.at("acme").Commit, v1);
}

TEST_F(SetTest, PinAndUnpin) {
  install("main");
  // pin alone writes the locked commit into the entry.
  Ran r = run({"pin", "acme"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "set acme to " + url("acme") + " at " + head + "\n");
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own("acme", entry(url("acme"), head)));

  // unpin to a branch keeps the pinned track.
  r = run({"unpin", "acme", "--ref", "main", "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own("acme", entry(url("acme"), "main")));
  r = run({"unpin", "acme", "--ref", "main", "--track", "floating"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(ReadFile(root + "/pactmodule.yml").find("    track: floating\n"), std::string::npos);

  // A tag name is taken and resolved; its commit is locked.
  r = run({"pin", "acme", "v1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own("acme", entry(url("acme"), "v1")));
  EXPECT_EQ(readLock().Dependencies.at("acme").Commit, v1);
  EXPECT_EQ(cargo(), kCargo + revLine("acme", url("acme"), v1));
}

TEST_F(SetTest, DryRunChangesNothing) {
  install();
  const auto before = state();
  Ran r = set({"acme", "--ref", "main", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The ref line, then every further change the set would make.
  EXPECT_EQ(r.out, "acme: " + url("acme") + "@v1 -> " + url("acme") + "@main (" + head.substr(0, 12) + ")\n" +
                       "cargo: would rewire acme\n");
  EXPECT_EQ(r.err, "set dry run: no files changed\n");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(SetTest, ARehearsalThatFailsStopsTheDryRunAndTheChange) {
  // The wire list asks for Cargo, which cannot take a crate name with a tab.
  install("v1", {"--wire", "cargo"}, "    wire: [cargo]\n");
  repo("acme").CommitFiles({{"pactmodule.yml", acmeManifest("acme", "\"acme\\tx\"").c_str()}}, "tab");
  const auto before = state();
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun);
    std::vector<std::string> words = {"acme", "--ref", "main"};
    if (dryRun) words.push_back("--dry-run");
    Ran r = set(words);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "set: adapter cannot express change: export name \"acme\\tx\" contains a control character or line "
              "break; no files changed\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(state(), before);
  }
}

TEST_F(SetTest, PinnedCardKeysStay) {
  install();
  manifest::Lock l = readLock();
  manifest::LockedCardKey key;
  key.KeyID = "k1";
  key.Thumbprint = "thumb";
  key.FirstSeen = v1;
  l.Dependencies.at("acme").CardsKeys["bot"] = key;
  ASSERT_TRUE(lock::Write(root, l));
  Ran r = set({"acme", "--ref", "main"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto keys = readLock().Dependencies.at("acme").CardsKeys;
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.at("bot").KeyID, "k1");
  EXPECT_EQ(keys.at("bot").FirstSeen, v1);
}

TEST_F(SetTest, RefusalsChangeNothing) {
  install();
  repo("other").CommitFiles({{"pactmodule.yml", acmeManifest("other").c_str()}}, "other");
  const auto before = state();
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err;
  };
  const std::string notFound = "set: ref \"nosuch\" was not found at " + url("acme") + "\n";
  const Case cases[] = {
      {{"set"}, 2, "set: dependency id is required\n"},
      {{"set", "acme"}, 2, "set: at least one change option is required\n"},
      {{"set", "acme", "--dry-run"}, 2, "set: at least one change option is required\n"},
      {{"set", "acme", "--force"}, 2, "set: at least one change option is required\n"},
      {{"set", "acme", "--no-vendor", "--vendor", "copy"}, 2,
       "set: --no-vendor cannot be combined with --vendor or --vendor-path\n"},
      {{"set", "acme", "--track", "latest"}, 2, "set: --track must be locked or floating\n"},
      {{"set", "nosuch", "--ref", "main"}, 2, "set: unknown dependency nosuch\n"},
      {{"set", "keep", "--ref", "main"}, 1, "set: dependency keep is not locked\n"},
      {{"set", "acme", "--ref", "nosuch"}, 1, notFound},
      {{"set", "acme", "--id", "acme2"}, 1, "set: module id mismatch: expected acme2, fetched acme; no files changed\n"},
      {{"set", "acme", "--git", url("other"), "--ref", "main"}, 1,
       "set: module id mismatch: expected acme, fetched other; no files changed\n"},
      {{"set", "acme", "--id", "keep"}, 1, "set: module id mismatch: expected keep, fetched acme; no files changed\n"},
      {{"pin"}, 2, "pin: expected ID [COMMIT] [--no-refresh]\n"},
      {{"pin", "acme", "a", "b"}, 2, "pin: expected ID [COMMIT] [--no-refresh]\n"},
      {{"pin", "acme", "--force"}, 2, "pin: unknown option --force\n"},
      {{"pin", "acme", v1.substr(0, 7)}, 2, "pin: COMMIT must be a full 40-character SHA; short SHAs are ambiguous\n"},
      {{"pin", "acme", "ABCDEF0123"}, 2, "pin: COMMIT must be a full 40-character SHA; short SHAs are ambiguous\n"},
      {{"pin", "acme", ""}, 2, "pin: COMMIT must be a full 40-character SHA; short SHAs are ambiguous\n"},
      {{"pin", "keep"}, 2, "pin: unknown dependency keep\n"},
      {{"unpin"}, 2, "unpin: expected ID --ref BRANCH [--track locked|floating] [--no-refresh]\n"},
      {{"unpin", "--ref", "main"}, 2, "unpin: expected ID --ref BRANCH [--track locked|floating] [--no-refresh]\n"},
      {{"unpin", "acme"}, 2, "unpin: expected ID --ref BRANCH [--track locked|floating] [--no-refresh]\n"},
      {{"unpin", "acme", "--ref"}, 2, "unpin: --ref needs a value\n"},
      {{"unpin", "acme", "--ref", "main", "--track"}, 2, "unpin: --track needs a value\n"},
      {{"unpin", "acme", "--track", "latest", "--ref", "main"}, 2, "unpin: --track must be locked or floating\n"},
      {{"unpin", "acme", "main"}, 2, "unpin: unknown option main\n"},
      {{"unpin", "acme", "--ref", "nosuch"}, 1, notFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Ran r = run(c.words);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(state(), before);
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(SetTest, UnreadableManifestAndLock) {
  install();
  WriteFile(root + "/pactmodule.lock", "schema: 1\ndependencies: [\n");
  auto before = state();
  Ran r = set({"acme", "--ref", "main"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("set: lock: ")) << r.err;
  r = run({"pin", "acme"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("pin: ")) << r.err;
  EXPECT_EQ(state(), before);

  WriteFile(root + "/pactmodule.yml", "schema: 1\nmodule: [\n");
  before = state();
  r = set({"acme", "--ref", "main"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("set: ")) << r.err;
  EXPECT_EQ(state(), before);
}

TEST_F(SetTest, SubmoduleToCopyAndBack) {
  install("v1", {"--vendor", "submodule"}, "    vendor:\n      mode: submodule\n");
  ASSERT_NE(indexEntry("deps/acme"), "");
  ASSERT_EQ(cargo(), kCargo + "acme = { path = \"deps/acme\" }\n");

  Ran r = set({"acme", "--vendor", "copy"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(root + "/deps/acme/src/lib.rs"), "pub fn f() {}\n");
  EXPECT_FALSE(Exists(root + "/deps/acme/.git"));
  EXPECT_EQ(readLock().Dependencies.at("acme").Vendor->Mode, "copy");
  EXPECT_NE(readLock().Dependencies.at("acme").Vendor->Tree, "");
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own("acme", entry(url("acme"), "v1", "    vendor:\n      mode: copy\n")));

  r = set({"acme", "--vendor", "submodule"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(indexEntry("deps/acme").substr(0, 7), "160000 ");
  EXPECT_EQ(readLock().Dependencies.at("acme").Vendor->Mode, "submodule");

  // Without vendoring the crate comes from Git again.
  r = set({"acme", "--no-vendor"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "cargo: rewired acme\n");
  EXPECT_FALSE(Exists(root + "/deps/acme"));
  EXPECT_EQ(indexEntry("deps/acme"), "");
  EXPECT_FALSE(readLock().Dependencies.at("acme").Vendor.has_value());
  EXPECT_EQ(cargo(), kCargo + revLine("acme", url("acme"), v1));
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own("acme", entry(url("acme"), "v1")));
}

// Failures after the rehearsal: each puts every file, the index and the
// cache back as they were.
TEST_F(SetTest, FailuresAfterTheRehearsalAreRolledBack) {
  install("v1", {"--vendor", "submodule"}, "    vendor:\n      mode: submodule\n");
  repo("acme").CommitFiles({{"pactmodule.yml", (acmeManifest() + "    - {ecosystem: cmake, name: acme}\n").c_str()}},
                           "cmake too");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> words;
    std::string step;
  };
  const Case cases[] = {
      {"vendoring", [&] { runner_->FailOn("submodule"); }, {"acme", "--vendor", "copy"}, "vendor"},
      // The copy is made and Cargo.toml is rewired first, then the CMake
      // adapter finds a folder where its file must go (the rehearsal's
      // copy of the files has none).
      {"wiring",
       [&] {
         WriteFile(root + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(app)\n");
         WriteFile(root + "/deps/modpact.cmake/keep", "a folder\n");
       },
       {"acme", "--ref", "main", "--vendor", "copy"}, "wiring"},
      {"cache swap",
       [&] {
         fs::remove_all(root + "/.modpact/cache");
         WriteFile(root + "/.modpact/cache", "not a folder\n");
       },
       {"acme", "--ref", "main", "--vendor", "copy"}, "cache replacement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = state();
    Ran r = set(c.words);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("set: " + c.step + " failed and was rolled back: ")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(state(), before);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    runner_->failWhen = nullptr;
    fs::remove(root + "/CMakeLists.txt");
    fs::remove_all(root + "/deps/modpact.cmake");
  }
}

TEST_F(SetTest, ARosterThatCannotFollowFailsAfterEverythingWasWritten) {
  install();
  WriteFile(root + "/AGENTS.md", "# Notes\n<!-- modpact:end -->\n");
  Ran r = set({"acme", "--ref", "main"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "set: refresh managed block: managed block has only one delimiter\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readLock().Dependencies.at("acme").Commit, head);
  EXPECT_EQ(cargo(), kCargo + revLine("acme", url("acme"), head));
}

// The old cache of a renamed dependency is disposable: when it cannot be
// deleted, the rename still succeeds, whether the set renames or finishes
// a rename that was cut short before its old cache went.
TEST_F(SetTest, AnOldCacheThatCannotBeDeletedFailsNothing) {
  install();
  const std::string commit = renameUpstream();
  for (const char* name : {"renaming", "finishing a rename cut short"}) {
    SCOPED_TRACE(name);
    if (!Exists(cacheDir("acme"))) testkit::RunTool("", "cp", {"-a", oldCache(), cacheDir("acme")});
    Ran r;
    {
      testkit::Undeletable stuck(cacheDir("acme") + "/meta.yml");
      if (!stuck.Works()) GTEST_SKIP() << "no file can be made undeletable here";
      r = set({"acme", "--id", "acme-core", "--ref", "main"});
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("set acme-core to " + url("acme") + " at " + commit), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), own("acme-core", entry(url("acme"), "main")));
    const manifest::Lock l = readLock();
    EXPECT_EQ(l.Dependencies.size(), 1u);
    EXPECT_EQ(l.Dependencies.at("acme-core").Commit, commit);
    EXPECT_EQ(ReadFile(cacheDir("acme-core") + "/pactmodule.yml"), acmeManifest("acme-core", "acme-core"));
    EXPECT_EQ(cargo(), kCargo + revLine("acme-core", url("acme"), commit));
  }
}

}  // namespace
}  // namespace modpact::cli
