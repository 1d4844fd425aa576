// modpact add as a user runs it: a dependency served as a bare repository
// over file://, added into a consumer with a real Cargo project; its refs,
// release channel, wiring, vendoring, signed commits and agent cards on a
// loopback server; and every failure, before the first change or after it,
// leaving the consumer's whole tree as it was.
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/testing/git.h"
#include "internal/testing/http.h"
#include "tests/testing.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

// A sandbox with its own home, Git isolated under that home, and a Cargo consumer at app inside
// the sandbox.
class Add : public ::testing::Test {
 protected:
  Sandbox sb_;
  // Declared after sb_ because members are built in declaration order, and the isolation needs the
  // sandbox's home.
  testkit::IsolatedGit git_{sb_.Home()};
  const std::string app_ = sb_.Dir() + "/app";

  void SetUp() override {
    MakeCargoConsumer(app_);
  }

  // The dependency repository of the name, made on first use.
  testkit::GitRepo& dep(const std::string& name) {
    // Each name gets a working copy under src and a bare remote under remotes. The map keeps it,
    // so later calls with the same name reach the same commits and URL.
    auto& r = deps_[name];
    if (!r) r = std::make_unique<testkit::GitRepo>(sb_.Dir() + "/src/" + name, sb_.Dir() + "/remotes/" + name + ".git");
    return *r;
  }
  std::string url(const std::string& name) { return dep(name).URL(); }

  Result add(std::vector<std::string> words, RunOptions opts = {}) {
    // "add" is put in front of the words, and the run always starts in app, overriding any folder
    // the caller set.
    words.insert(words.begin(), "add");
    opts.dir = "app";
    return sb_.Run(words, opts);
  }

  // Every file of the consumer outside .git, and what its index stages.
  std::map<std::string, std::string> state() {
    // .git itself is left out. The staged entries and the porcelain status stand for it as two
    // extra keys, so a change to the index still makes two states differ.
    auto files = testkit::TreeState(app_, {".git"});
    files["(index)"] = testkit::Git(app_, {"ls-files", "-s"});
    files["(status)"] = testkit::Git(app_, {"status", "--porcelain"});
    return files;
  }

 private:
  std::map<std::string, std::unique_ptr<testkit::GitRepo>> deps_;
};

// With no flags, the ref is the remote's HEAD branch main, with path "." and track locked. Cargo
// is wired with the git URL and the commit as rev.
TEST_F(Add, MainRoadWiresCargoLocksAndCaches) {
  const std::string commit = dep("acme").CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "acme");
  Result r = add({url("acme")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Nothing goes to stdout; the one-line report goes to stderr.
  EXPECT_EQ(r.err, "added acme at " + commit + "\n");

  const std::string cargo = ReadFile(app_ + "/Cargo.toml");
  EXPECT_EQ(cargo, kCargo + "acme = { git = \"" + url("acme") + "\", rev = \"" + commit + "\" }\n");
  // The lock entry holds the SHA-256 of the fetched manifest, computed here from the same text
  // kAcme.
  EXPECT_EQ(ReadFile(app_ + "/pactmodule.lock"), "schema: 1\ndependencies:\n    acme:\n        git: " + url("acme") +
                                                     "\n        ref: main\n        path: .\n        commit: " +
                                                     commit + "\n        manifest: " + sha256(kAcme) + "\n");
  EXPECT_EQ(ReadFile(app_ + "/pactmodule.yml"), kConsumer + "dependencies:\n  - id: acme\n    git: " + url("acme") +
                                                    "\n    ref: main\n    path: .\n    track: locked\n");
  EXPECT_EQ(ReadFile(app_ + "/.modpact/cache/acme/pactmodule.yml"), kAcme);
  // meta.yml records that the cache was filled from an archive of the locked commit.
  EXPECT_EQ(ReadFile(app_ + "/.modpact/cache/acme/meta.yml"), "commit: " + commit + "\nmethod: archive\n");
  // Nothing of the command's own work stays behind in the state folder.
  EXPECT_EQ(testkit::TreeState(app_ + "/.modpact").size(), 4u);

  // Cargo itself reads the wired project.
  testkit::RunTool(app_, "/usr/bin/cargo", {"verify-project", "--offline"});

  // Again: already present, nothing changes.
  const auto before = state();
  r = add({url("acme")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "dependency acme already present\n");
  // state() covers files, index and status, so equality shows the second add wrote nothing.
  EXPECT_EQ(state(), before);
}

// rel-2 tags the first commit, and main then moves on to the second. Which commit is locked shows
// which ref was used.
TEST_F(Add, TheRefOfTheUrlOrOfTheRemote) {
  auto& acme = dep("acme");
  const std::string first = acme.CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "first");
  acme.Tag("rel-2");
  const std::string second = acme.CommitFiles({{"README.md", "later\n"}}, "second");
  struct Case {
    std::string name, word, ref, commit;
  };
  for (const auto& c : {
           Case{"tag after #", url("acme") + "#rel-2", "rel-2", first},
           Case{"bare # is no ref", url("acme") + "#", "main", second},
           Case{"no ref: the remote's HEAD branch", url("acme"), "main", second},
           Case{"# in an address without ://", acme.Bare() + "#main", "main", second},
       }) {
    SCOPED_TRACE(c.name);
    // Each case starts without the dependency, so every add resolves afresh. --no-wire keeps
    // Cargo.toml out of it.
    fs::remove(app_ + "/pactmodule.lock");
    WriteFile(app_ + "/pactmodule.yml", kConsumer);
    Result r = add({c.word, "--no-wire"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "added acme at " + c.commit + "\n");
    const std::string lock = ReadFile(app_ + "/pactmodule.lock");
    // The lock's own indentation is matched, so the ref and commit found are the acme entry's.
    EXPECT_NE(lock.find("\n        ref: " + c.ref + "\n        path: .\n        commit: " + c.commit + "\n"),
              std::string::npos)
        << lock;
    // The URL is recorded without the suffix.
    EXPECT_EQ(lock.find('#'), std::string::npos) << lock;
  }
}

// main's manifest declares release channel stable. The add follows it to the stable branch and
// locks that branch's commit and manifest digest.
TEST_F(Add, DeclaredReleaseChannelIsFetchedAndLocked) {
  auto& acme = dep("acme");
  const std::string onMain =
      acme.CommitFiles({{"pactmodule.yml", (kAcme + "  release: {channel: stable}\n").c_str()}}, "main");
  acme.Git({"checkout", "-q", "-b", "stable"});
  const std::string stableManifest = kAcme + "  release: {channel: stable}\n  docs: stable.md\n";
  const std::string onStable = acme.CommitFiles({{"pactmodule.yml", stableManifest.c_str()}}, "stable");
  acme.Git({"checkout", "-q", "main"});
  acme.Push();
  // The commits must differ, or the lock could not show which branch was taken.
  ASSERT_NE(onMain, onStable);

  Result r = add({url("acme"), "--no-wire"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Following the channel is reported on a second stderr line.
  EXPECT_EQ(r.err, "added acme at " + onStable + "\nusing declared release channel stable\n");
  const std::string lock = ReadFile(app_ + "/pactmodule.lock");
  EXPECT_NE(lock.find("ref: stable\n        path: .\n        commit: " + onStable + "\n        manifest: " +
                      sha256(stableManifest)),
            std::string::npos)
      << lock;
  EXPECT_NE(ReadFile(app_ + "/pactmodule.yml").find("    ref: stable\n"), std::string::npos);
  // The cache holds stable's manifest with its extra docs line, not main's.
  EXPECT_EQ(ReadFile(app_ + "/.modpact/cache/acme/pactmodule.yml"), stableManifest);
}

// Every row is refused before the first write, so state() must equal the snapshot after each one.
// The .gitignore planted below is part of that snapshot.
TEST_F(Add, RefusalsBeforeAnyChangeLeaveTheTreeAsItWas) {
  dep("acme").CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "acme");
  dep("bare").CommitFiles({{"README.md", "no manifest\n"}}, "bare");
  dep("broken").CommitFiles({{"pactmodule.yml", "schema: 1\nmodule: {id: Not_An_Id}\n"}}, "broken");
  dep("other").CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "another acme");
  // "taken" is already declared at another URL, which the id-of-another-URL row runs into.
  WriteFile(app_ + "/pactmodule.yml", kConsumer + "dependencies:\n  - {id: taken, git: \"https://example.com/t.git\"}\n");
  dep("taken").CommitFiles({{"pactmodule.yml", "schema: 1\nmodule: {id: taken}\n"}}, "taken");
  // As in an Elixir project, where mix keeps its own "deps/".
  WriteFile(app_ + "/.gitignore", "/_build/\ndeps/\n");
  const auto before = state();

  // errStart and errEnd fix the two ends of messages whose middle comes from git or holds a path.
  // The exit code differs by row: 2 for the flag errors and for a repository without a manifest, 1
  // for the rest.
  struct Case {
    std::string name;
    std::vector<std::string> words;
    int code;
    std::string errStart;  // the whole first line when errEnd is empty
    std::string errEnd = "";
  };
  // Without --vendor-path, the submodule row uses the default deps/acme, which the second
  // .gitignore rule excludes. The preflight rows end in "no files changed".
  const Case cases[] = {
      {"no URL", {"--no-wire"}, 2, "add: git URL is required\n"},
      {"URL read as an option", {"--upload-pack=touch x"}, 2, "add: unknown option --upload-pack=touch x\n"},
      {"two URLs", {url("acme"), url("other")}, 2, "add: only one git URL is allowed\n"},
      {"value missing", {url("acme"), "--id"}, 2, "add: --id needs a value\n"},
      {"bad track", {url("acme"), "--track", "latest"}, 2, "add: --track must be locked or floating\n"},
      {"bad vendor", {url("acme"), "--vendor", "tarball"}, 2, "add: --vendor must be submodule or copy\n"},
      {"vendor path alone", {url("acme"), "--vendor-path", "x"}, 2, "add: --vendor-path requires --vendor\n"},
      {"not a repository", {"file://" + sb_.Dir() + "/nowhere.git"}, 1, "add: ", "\n"},
      {"no manifest", {url("bare")}, 2, "add: ", "\n"},
      {"missing ref", {url("acme") + "#nosuch"}, 1, "add: ref \"nosuch\" was not found at ", "\n"},
      {"invalid manifest", {url("broken")}, 1, "add: fetched pactmodule.yml: ", "\n"},
      {"other module", {url("acme"), "--id", "zed"}, 1, "add: expected module zed, fetched acme\n"},
      {"id of another URL", {url("taken")}, 1,
       "add: dependency taken already uses https://example.com/t.git; use modpact set taken --git " + url("taken") +
           " to move it\n"},
      {"vendor path outside", {url("acme"), "--vendor", "copy", "--vendor-path", "../out"}, 1, "add: ",
       "; no files changed\n"},
      {"vendor path the repository ignores", {url("acme"), "--vendor", "submodule"}, 1,
       "add: wiring preflight: vendor path \"deps/acme\" is ignored by Git (rule \"deps/\" at .gitignore:2); "
       "choose another with --vendor-path; no files changed\n"},
      {"wire list names an unwirable ecosystem", {url("acme"), "--wire", "cargo,npm"}, 1, "add: wiring preflight: ",
       "; no files changed\n"},
      {"empty wire name", {url("acme"), "--wire", ""}, 1, "add: wiring preflight: ", "; no files changed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = add(c.words);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.errEnd.empty()) {
      EXPECT_EQ(r.err, c.errStart);
    } else {
      // For open-ended rows only the start and the end are fixed.
      EXPECT_TRUE(r.err.starts_with(c.errStart) && r.err.ends_with(c.errEnd)) << r.err;
    }
    EXPECT_EQ(state(), before);
  }
}

// A floating entry with a trailing comment and an empty wire list must stay byte for byte. The add
// does not replace its track or its list with its own flags.
TEST_F(Add, AnUnlockedEntryOfTheSameUrlIsKeptWhole) {
  const std::string commit = dep("acme").CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "acme");
  const std::string entry = "dependencies:\n  - id: acme # keep me\n    git: " + url("acme") +
                            "\n    ref: main\n    path: .\n    track: floating\n    wire: []\n";
  WriteFile(app_ + "/pactmodule.yml", kConsumer + entry);
  // The words repeat the entry's URL, ref and path, so they name that entry rather than a second
  // dependency.
  Result r = add({url("acme") + "#main", "--path", ".", "--wire", "cargo"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The entry's own empty wire list holds: nothing is wired.
  EXPECT_EQ(ReadFile(app_ + "/Cargo.toml"), kCargo);
  EXPECT_EQ(ReadFile(app_ + "/pactmodule.yml"), kConsumer + entry);
  // The lock still records the commit that was fetched.
  EXPECT_NE(ReadFile(app_ + "/pactmodule.lock").find("commit: " + commit), std::string::npos);
}

// A copy at a chosen path is recorded three times: in the lock's vendor record with a tree digest,
// in the manifest's vendor request, and in Cargo.toml as a path dependency rather than a git one.
TEST_F(Add, VendoredCopyIsMaterialisedAndLocked) {
  dep("acme").CommitFiles({{"pactmodule.yml", kAcme.c_str()}, {"src/lib.rs", "pub fn f() {}\n"}}, "acme");
  Result r = add({url("acme"), "--vendor", "copy", "--vendor-path", "third/acme"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(app_ + "/third/acme/src/lib.rs"), "pub fn f() {}\n");
  const std::string lock = ReadFile(app_ + "/pactmodule.lock");
  EXPECT_NE(lock.find("        vendor:\n            mode: copy\n            path: third/acme\n            tree: tree:"),
            std::string::npos)
      << lock;
  EXPECT_NE(ReadFile(app_ + "/Cargo.toml").find("acme = { path = \"third/acme\" }\n"), std::string::npos);
  EXPECT_NE(ReadFile(app_ + "/pactmodule.yml").find("    vendor:\n      mode: copy\n      path: third/acme\n"),
            std::string::npos)
      << ReadFile(app_ + "/pactmodule.yml");
}

// Failures after the preflight: each puts every file back, and a lock that
// did not exist stays missing.
TEST_F(Add, FailuresAfterTheFirstChangeAreRolledBack) {
  // The manifest appends an entry for the cmake ecosystem, so a CMakeLists.txt in the consumer
  // brings the CMake adapter into the run.
  const std::string manifest = kAcme + "    - {ecosystem: cmake, name: acme}\n";
  dep("acme").CommitFiles({{"pactmodule.yml", manifest.c_str()}, {"src/lib.rs", "pub fn f() {}\n"}}, "acme");
  // Four agents whose card digests make the lock longer than the manifest.
  std::string carded = kAcme + "agents:\n";
  testkit::Tree cards;
  // One card file per agent is committed under cards/ beside the manifest.
  for (const std::string name : {"one", "two", "three", "four"}) {
    carded += "  - {name: " + name + ", role: maintainer, card: cards/" + name + ".json}\n";
    cards["cards/" + name + ".json"] = testkit::TreeFile(cardJSON(name));
  }
  cards["pactmodule.yml"] = testkit::TreeFile(carded);
  dep("carded").CommitTree(cards, "cards");
  // The cards are read from the remote's archive of the commit, which
  // writes no file.
  dep("carded").ServerConfig("uploadArchive.allowUnreachable", "true");
  WriteFile(app_ + "/AGENTS.md", "# Notes\n");
  std::optional<testkit::FakeBin> bin;
  // The padding line is 3002 bytes: one "#", 3000 dashes and a newline. So a manifest rewritten
  // with it is already past the 2 KiB of four 512-byte blocks.
  const std::string padding = "#" + std::string(3000, '-') + "\n";

  // arrange plants the failure. blocks, when set, caps the size of files the run may write. step
  // is the name the error gives to the part that failed.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> words;
    std::optional<int> blocks;
    std::string step;
  };
  // In the cache swap row, a regular file stands where the cache folder must go. Replacing the
  // cache fails there, and rollback must still undo everything written before.
  const Case cases[] = {
      // The copy is vendored and Cargo.toml wired, then the CMake adapter
      // finds a folder where its file must go (the preflight copy has none).
      {"wiring",
       [&] {
         WriteFile(app_ + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(app)\n");
         WriteFile(app_ + "/deps/modpact.cmake/x", "a folder\n");
       },
       {url("acme"), "--vendor", "copy"}, std::nullopt, "wiring"},
      // The submodule fails in the consumer only, not in the preflight copy.
      {"vendoring",
       [&] {
         // The wrapper matches the subcommand and the working folder together: "submodule:"
         // followed by a path ending in /app.
         bin.emplace(sb_.Dir() + "/bin")
             .WrapGit("case \"$sub:$(pwd)\" in submodule:*/app) echo 'injected failure' >&2; exit 1 ;; esac");
       },
       {url("acme"), "--vendor", "submodule"}, std::nullopt, "vendor"},
      // Writes past 2 KiB fail: the manifest cannot be replaced.
      {"manifest write", [&] { WriteFile(app_ + "/pactmodule.yml", padding + kConsumer); }, {url("acme")}, 4,
       "metadata write"},
      // Writes past 512 bytes fail: the manifest is written, the lock with
      // its card digests is not.
      {"lock write", [] {}, {url("carded")}, 1, "metadata write"},
      {"cache swap", [&] { WriteFile(app_ + "/.modpact/cache", "not a folder\n"); }, {url("acme")}, std::nullopt,
       "cache replacement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The snapshot is taken after arrange, so the planted files are part of what must come back.
    const auto before = state();
    Result r = add(c.words, RunOptions{.fileSizeBlocks = c.blocks});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("add: " + c.step + " failed and was rolled back: ")) << r.err;
    // The error is a single line; its only newline is the last character.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(state(), before);
    // No case starts with a lock, so a rolled-back run must leave none.
    EXPECT_FALSE(Exists(app_ + "/pactmodule.lock"));
    // The consumer in its first form for the next case.
    bin.reset();
    fs::remove_all(app_ + "/deps");
    fs::remove(app_ + "/CMakeLists.txt");
    fs::remove(app_ + "/pactmodule.lock");
    fs::remove_all(app_ + "/.modpact");
    WriteFile(app_ + "/pactmodule.yml", kConsumer);
  }
}

// AGENTS.md is changed only where it holds a managed block. Without markers it stays as written
// even after a successful add.
TEST_F(Add, RosterIsRefreshedOnlyWhereItIs) {
  dep("acme").CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "acme");
  WriteFile(app_ + "/AGENTS.md", "# Notes\n");
  Result r = add({url("acme"), "--no-wire"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(app_ + "/AGENTS.md"), "# Notes\n");

  // A block refuses to render: the dependency stays added, the report is
  // not printed.
  fs::remove(app_ + "/pactmodule.lock");
  WriteFile(app_ + "/pactmodule.yml", kConsumer);
  // Only the end marker is present: the single-delimiter case the error names. The exit code is 1,
  // yet the lock and the cache stay.
  WriteFile(app_ + "/AGENTS.md", "# Notes\n<!-- modpact:end -->\n");
  r = add({url("acme"), "--no-wire"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "add: refresh managed block: managed block has only one delimiter\n");
  EXPECT_TRUE(Exists(app_ + "/pactmodule.lock"));
  EXPECT_TRUE(Exists(app_ + "/.modpact/cache/acme/pactmodule.yml"));

  fs::remove(app_ + "/pactmodule.lock");
  WriteFile(app_ + "/pactmodule.yml", kConsumer);
  // With both markers, the text between them is replaced by a rendered section for acme.
  WriteFile(app_ + "/AGENTS.md", "# Notes\n<!-- modpact:begin -->\nold\n<!-- modpact:end -->\n");
  r = add({url("acme"), "--no-wire"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string agents = ReadFile(app_ + "/AGENTS.md");
  EXPECT_NE(agents.find("### Dependency: `acme`"), std::string::npos) << agents;
}

// An SSH key signs the dependency's commits, and its public half is the only allowed signer. The
// consumer manifest already declares acme with signed commits required.
class AddSigned : public Add {
 protected:
  void SetUp() override {
    Add::SetUp();
    key_ = testkit::MakeSshKey(sb_.Dir() + "/key", "dev");
    WriteFile(app_ + "/keys/allowed", "author@example.com " + key_.publicKey + "\n");
    WriteFile(app_ + "/pactmodule.yml",
              kConsumer + "dependencies:\n  - id: acme\n    git: " + url("acme") +
                  "\n    require: {commits: signed, signers: keys/allowed}\n");
  }
  testkit::SshKey key_;
};

TEST_F(AddSigned, OnlyASignedCommitOfAnAllowedKeyIsLocked) {
  auto& acme = dep("acme");
  WriteFile(acme.Work() + "/pactmodule.yml", kAcme);
  acme.Git({"add", "."});
  // The commit is signed with the fixture's key through the arguments the key supplies.
  const std::string signedCommit = acme.Commit("signed", key_.SignArgs());
  acme.Push();
  Result r = add({url("acme"), "--no-wire"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(ReadFile(app_ + "/pactmodule.lock").find("commit: " + signedCommit), std::string::npos);
  // The lock records the outcome of the signer check as "verified: signed".
  EXPECT_NE(ReadFile(app_ + "/pactmodule.lock").find("        verified: signed\n"), std::string::npos);

  // An unsigned commit on top: refused before any change, unless waived.
  fs::remove(app_ + "/pactmodule.lock");
  // A new unsigned commit on top becomes the one the add would lock.
  acme.CommitFiles({{"README.md", "unsigned\n"}}, "unsigned");
  const auto before = state();
  r = add({url("acme"), "--no-wire"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("add: acme: ") && r.err.ends_with("; no files changed\n")) << r.err;
  EXPECT_EQ(state(), before);

  // The waiver lets the unsigned commit through, and the lock records "verified: skipped", not
  // signed.
  r = add({url("acme"), "--no-wire", "--insecure-skip-signers"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(ReadFile(app_ + "/pactmodule.lock").find("        verified: skipped\n"), std::string::npos);
}

// The finish of an add cut short after its lock write, named by its record
// in the state folder, is held to the rule of a full add: a lock entry that
// claims a signature for an unsigned commit (planted, or written by an add
// that waived the rule) is refused before the cache is written.
TEST_F(AddSigned, FinishingAnInterruptedAddChecksTheSignatureFirst) {
  auto& acme = dep("acme");
  const std::string unsignedCommit = acme.CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "unsigned");
  // With the waiver, the add writes a lock saying skipped. claimed swaps those 17 characters,
  // "verified: skipped", for "verified: signed".
  ASSERT_EQ(add({url("acme"), "--no-wire", "--insecure-skip-signers"}).code, 0);
  const std::string skipped = ReadFile(app_ + "/pactmodule.lock");
  std::string claimed = skipped;
  claimed.replace(claimed.find("verified: skipped"), 17, "verified: signed");
  struct Case {
    std::string name;
    std::string lock;
    std::vector<std::string> extra;
    std::string err;  // empty: the add finishes
  };
  // The refusal names the commit by its first 7 characters.
  const std::string refused = "add: acme: commit " + unsignedCommit.substr(0, 7) + " is not signed";
  for (const Case& c : {Case{"a claimed signature", claimed, {}, refused},
                        Case{"a waived rule, not waived now", skipped, {}, refused},
                        Case{"a waived rule, waived again", skipped, {"--insecure-skip-signers"}, ""}}) {
    SCOPED_TRACE(c.name);
    // Each case plants an interrupted add: a written lock, no cache, and the pending-add record
    // naming the unsigned commit.
    WriteFile(app_ + "/pactmodule.lock", c.lock);
    fs::remove_all(app_ + "/.modpact/cache");
    WriteFile(app_ + "/.modpact/pending-add-acme", unsignedCommit + "\n");
    const auto before = state();
    std::vector<std::string> words = {url("acme"), "--no-wire"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    Result r = add(words);
    if (c.err.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "added acme at " + unsignedCommit + "\n");
      EXPECT_TRUE(Exists(app_ + "/.modpact/cache/acme/pactmodule.yml"));
      continue;
    }
    EXPECT_EQ(r.code, 1);
    // state() includes .modpact, so a refused finish must also leave the pending record and the
    // planted lock unchanged.
    EXPECT_TRUE(r.err.starts_with(c.err) && r.err.ends_with("; no files changed\n")) << r.err;
    EXPECT_EQ(state(), before);
  }
}

// A loopback HTTP server serves card_ at /card.json.
class AddCards : public Add {
 protected:
  void SetUp() override {
    Add::SetUp();
    // The handler reads card_ at each request, so a test can change the served card between adds.
    server_.Server().Get("/card.json", [this](const httplib::Request&, httplib::Response& w) {
      w.set_content(card_, "application/json");
    });
    server_.Start();
  }
  std::string manifestWithCard() {
    return kAcme + "agents:\n  - name: bot\n    role: maintainer\n    card: " + server_.URL("/card.json") + "\n";
  }
  testkit::HttpServer server_;
  std::string card_ = cardJSON("bot");
};

TEST_F(AddCards, CardsAreSnapshottedAndProblemsAreWarnings) {
  dep("acme").CommitFiles({{"pactmodule.yml", manifestWithCard().c_str()}}, "acme");
  Result r = add({url("acme"), "--no-wire"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(app_ + "/.modpact/cache/acme/cards/bot.json"), card_);
  // The lock keeps the card's SHA-256 under the agent's name bot.
  EXPECT_NE(ReadFile(app_ + "/pactmodule.lock").find("        cards:\n            bot: " + sha256(card_) + "\n"),
            std::string::npos)
      << ReadFile(app_ + "/pactmodule.lock");

  // A card that names another agent: added all the same, with a warning.
  fs::remove(app_ + "/pactmodule.lock");
  fs::remove_all(app_ + "/.modpact");
  WriteFile(app_ + "/pactmodule.yml", kConsumer);
  // The served card now names "someone", while the manifest's agent is bot.
  card_ = cardJSON("someone");
  r = add({url("acme"), "--no-wire"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("added acme at ")) << r.err;
  EXPECT_NE(r.err.find("\nwarning: card snapshot: bot: card name is \"someone\"\n"), std::string::npos) << r.err;
  // After the warning, no card digest is locked.
  EXPECT_EQ(ReadFile(app_ + "/pactmodule.lock").find("cards:"), std::string::npos);
}

TEST_F(AddCards, RequiredCardChecksFailBeforeAnyChange) {
  dep("acme").CommitFiles({{"pactmodule.yml", manifestWithCard().c_str()}}, "acme");
  // The card served here meets neither requirement. The add stops before any write and names the
  // agent bot.
  for (const std::string require : {"{cards: signed}", "{card-origin: true}"}) {
    SCOPED_TRACE(require);
    WriteFile(app_ + "/pactmodule.yml",
              kConsumer + "dependencies:\n  - id: acme\n    git: " + url("acme") + "\n    require: " + require + "\n");
    const auto before = state();
    Result r = add({url("acme"), "--no-wire"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("add: bot: ") && r.err.ends_with("; no files changed\n")) << r.err;
    EXPECT_EQ(state(), before);
  }
}

}  // namespace
}  // namespace modpact::e2e
