#include "internal/cli/status.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/a2a/snapshot.h"
#include "internal/cli/app.h"
#include "internal/cli/wire_engine.h"
#include "internal/lock/write.h"
#include "internal/manifest/load.h"
#include "internal/testing/git.h"
#include "internal/testing/testing.h"
#include "internal/vendor/vendor.h"

namespace modpact::cli {
namespace {

namespace fs = std::filesystem;
using testkit::Git;
using testkit::ReadFile;
using testkit::WriteFile;

struct Outcome {
  std::string out, err;
  int code = -1;
};

// The stored report of a run, or, with MODPACT_UPDATE_GOLDEN set, the run's
// report stored in its place.
void expectGolden(const std::string& name, const std::string& got) {
  const std::string file = std::string(MODPACT_SOURCE_DIR) + "/internal/cli/testdata/status/" + name;
  if (std::getenv("MODPACT_UPDATE_GOLDEN")) {
    WriteFile(file, got);
    return;
  }
  EXPECT_EQ(got, ReadFile(file)) << name;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Every file of the tree outside ".modpact" and ".git" with its bytes.
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == ".modpact" || rel == ".git" || rel.ends_with("/.git")) {
      it.disable_recursion_pending();
      continue;
    }
    files[rel] = it->is_regular_file() ? ReadFile(it->path().string()) : std::string("<dir>");
  }
  return files;
}

// A consumer repository with real dependency repositories behind file URLs
// (and one behind a git daemon), its manifest, lock and cache written as the
// lifecycle commands leave them.
class StatusTest : public testkit::GitTest {
 protected:
  struct Dep {
    std::string id;
    std::string entry;  // the manifest's dependency line after "id: ID, "
    std::string url;
    std::string commit;
    std::string bytes;        // the manifest locked
    bool lock = true;
    std::string cached;       // the cache's copy; empty: the locked bytes
    std::optional<manifest::LockedVendor> vendor;
  };

  void SetUp() override {
    fs::create_directories(root_);
    Git(root_, {"init", "-q"});
    Git(root_, {"commit", "-q", "--allow-empty", "-m", "start"});
  }

  static std::string moduleText(const std::string& id, const std::string& extra = "") {
    return "schema: 1\nmodule:\n  id: " + id + "\n" + extra;
  }

  // A dependency repository holding the manifest; gives its work repository.
  testkit::GitRepo& remote(const std::string& id, const std::string& text, const std::string& bare = "") {
    repos_.push_back(std::make_unique<testkit::GitRepo>(tmp_ / ("src/" + id),
                                                          bare.empty() ? tmp_ / ("remotes/" + id + ".git") : bare));
    repos_.back()->CommitFiles({{"pactmodule.yml", text.c_str()}}, "manifest of " + id);
    return *repos_.back();
  }

  Dep& add(const std::string& id, const std::string& text, const std::string& entry = "ref: main",
           const std::string& bare = "") {
    testkit::GitRepo& r = remote(id, text, bare);
    Dep d;
    d.id = id;
    d.entry = entry;
    d.url = r.URL();
    d.commit = r.Git({"rev-parse", "HEAD"});
    d.bytes = text;
    deps_.push_back(d);
    return deps_.back();
  }

  std::string manifestText(const std::string& own = "") const {
    std::string text = moduleText("app", own) + "dependencies:\n";
    for (const Dep& d : deps_) text += fmt::format("  - {{id: {}, git: \"{}\", {}}}\n", d.id, d.url, d.entry);
    return text;
  }

  manifest::Dependency entryOf(const manifest::Manifest& m, const std::string& id) const {
    for (const auto& d : m.Dependencies) {
      if (d.ID == id) return d;
    }
    ADD_FAILURE() << id;
    return {};
  }

  // Writes the manifest, the lock and the cache; vendors and wires what the
  // dependencies ask for.
  void write(const std::string& own = "") {
    WriteFile(root_ + "/pactmodule.yml", manifestText(own));
    auto m = manifest::Load(root_ + "/pactmodule.yml");
    ASSERT_TRUE(m) << m.error().Text();
    manifest::Lock lock;
    lock.Schema = 1;
    for (Dep& d : deps_) {
      if (!d.lock) continue;
      manifest::Dependency dep = entryOf(*m, d.id);
      manifest::LockedDependency l;
      l.Git = dep.Git;
      l.Ref = dep.Ref;
      l.Path = ".";
      l.Commit = d.commit;
      l.Manifest = a2a::Digest(d.bytes);
      if (dep.Vendor) {
        const vendor::Manager mgr{runner_, {}};
        auto applied = mgr.Apply(support::Context(), root_, *m, dep, l, false);
        ASSERT_TRUE(applied) << applied.error().Text();
        l.Vendor = *applied;
      }
      auto depManifest = manifest::Parse(d.bytes);
      ASSERT_TRUE(depManifest) << depManifest.error().Text();
      if (!depManifest->Module.Exports.empty()) {
        auto wired = wireAll(support::Context(), root_, *depManifest, false, dep, l);
        ASSERT_TRUE(wired) << wired.error().Text();
      }
      lock.Dependencies[d.id] = l;
      WriteFile(root_ + "/.modpact/cache/" + d.id + "/pactmodule.yml", d.cached.empty() ? d.bytes : d.cached);
    }
    ASSERT_TRUE(lock::Write(root_, lock));
  }

  Outcome run(std::vector<std::string> words) {
    std::ostringstream out, err;
    App app;
    app.Out = &out;
    app.Err = &err;
    app.Root = root_;
    app.Runner = runner_;
    words.insert(words.begin(), "status");
    const int code = app.Run(words);
    return {out.str(), err.str(), code};
  }

  // The report with this test's folder made a fixed word.
  std::string normal(std::string text) const {
    replaceAll(text, tmp_.path(), "TMP");
    return text;
  }
  // The text with the one line part that begins with the marker replaced.
  static std::string withoutGitWords(std::string text, const std::string& marker, const std::string& replacement) {
    const size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) text.replace(at, text.find('\n', at) - at, replacement);
    return text;
  }

  std::string root_ = tmp_ / "consumer";
  std::vector<std::unique_ptr<testkit::GitRepo>> repos_;
  std::vector<Dep> deps_;
};

TEST_F(StatusTest, ReportsEveryKindOfRow) {
  bin_.Script("cargo", "echo 'cargo 1.75.0 (fixture)'\n");
  WriteFile(root_ + "/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\n");

  add("fresh", moduleText("fresh", "  exports:\n    - {ecosystem: cargo, name: fresh-crate}\n"));
  add("behind", moduleText("behind"));
  testkit::GitRepo& behind = *repos_.back();
  const int closed = testkit::FreePort();
  Dep gone;
  gone.id = "gone";
  gone.entry = "ref: main";
  gone.url = fmt::format("git://127.0.0.1:{}/gone.git", closed);
  gone.commit = std::string(40, '1');
  gone.bytes = moduleText("gone");
  deps_.push_back(gone);
  add("tampered", moduleText("tampered")).cached = moduleText("tampered") + "# edited\n";
  // An agent whose card lies in the cache's cards folder, and one whose
  // card path leaves it.
  const auto agentWithCard = [](const std::string& name, const std::string& card) {
    return "agents:\n  - name: " + name + "\n    role: owner\n    card: \"" + card +
           "\"\n    contacts:\n      - {intents: [\"*\"], kind: email, address: o@example.com}\n";
  };
  add("forked", moduleText("forked", "  repository: https://example.com/upstream/forked.git\n" +
                                         agentWithCard("fork-owner", "card.json")));
  add("moved", moduleText("moved"));
  testkit::GitRepo& moved = *repos_.back();
  add("unlocked", moduleText("unlocked")).lock = false;
  add("sub", moduleText("sub"), "ref: main, vendor: {mode: submodule}");
  add("copied", moduleText("copied", agentWithCard("copy-owner", "../../../../outside.json")),
      "ref: main, vendor: {mode: copy}");
  add("drifted", moduleText("drifted", "  exports:\n    - {ecosystem: cargo, name: drifted-crate}\n"));
  const std::string daemonBase = tmp_ / "daemon";
  add("served", moduleText("served"), "ref: main", daemonBase + "/served.git");
  testkit::GitDaemon daemon(daemonBase);
  ASSERT_TRUE(daemon.Ready());
  deps_.back().url = daemon.URL("served.git");
  write();
  WriteFile(root_ + "/.modpact/cache/forked/cards/card.json",
            R"({"name":"fork-owner","description":"d","version":"1","supportedInterfaces":[{"url":"https://example.com/a2a","protocolBinding":"JSONRPC","protocolVersion":"1.0"}],"capabilities":{},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[{"id":"s","name":"s","description":"s","tags":[]}]})");
  WriteFile(root_ + "/outside.json", "{}");

  // After locking: a new commit upstream, a move announced upstream, and
  // a wired entry edited by hand.
  behind.CommitFiles({{"NEWS", "more\n"}}, "later");
  moved.CommitFiles({{"pactmodule.yml", moduleText("moved", "  moved-to: {git: \"https://example.com/new/moved.git\"}\n").c_str()}},
                    "moved");
  std::string cargo = ReadFile(root_ + "/Cargo.toml");
  const std::string drifted = deps_[9].commit;
  ASSERT_NE(cargo.find(drifted), std::string::npos) << cargo;
  replaceAll(cargo, drifted, std::string(40, 'e'));
  WriteFile(root_ + "/Cargo.toml", cargo);
  const auto before = treeOf(root_);

  runner_->calls.clear();
  Outcome table = run({});
  EXPECT_EQ(table.code, 1);
  // No remote is contacted for the unlocked dependency.
  for (const auto& call : runner_->calls) {
    for (const std::string& word : call.args) EXPECT_EQ(word.find("unlocked"), std::string::npos) << word;
  }
  EXPECT_EQ(table.err, "11 dependencies: 7 unhealthy or drifted\n");
  expectGolden("table.txt", normal(table.out));

  Outcome verbose = run({"-v"});
  EXPECT_EQ(verbose.code, 1);
  EXPECT_EQ(verbose.err, table.err);
  // The unreachable remote's line is git's own wording; the rest is ours.
  expectGolden("table-verbose.txt", withoutGitWords(normal(verbose.out), "  - git ls-remote: ", "  - (git's error)"));

  Outcome json = run({"--json"});
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(json.err, table.err);
  expectGolden("rows.json", withoutGitWords(normal(json.out), "\"git ls-remote: ", "\"(git's error)\""));

  Outcome offline = run({"--offline"});
  EXPECT_EQ(offline.err, "11 dependencies: 3 unhealthy or drifted\n");
  EXPECT_EQ(offline.code, 1);
  expectGolden("table-offline.txt", normal(offline.out));

  // Selected ids: only those rows, no own-module line, the VENDOR column
  // still there since other dependencies vendor; a repeated id counts once.
  Outcome some = run({"fresh", "nothing", "--offline", "fresh"});
  EXPECT_EQ(some.code, 0);
  EXPECT_EQ(some.err, "1 dependency: clean\n");
  EXPECT_EQ(some.out,
            "MODULE  SOURCE     REF       UPSTREAM  MANIFEST  WIRING       VENDOR  AGENTS  SYNC\n"
            "fresh   canonical  ref main  unknown   clean     cargo clean  none    none    none\n");

  // Nothing outside the state folder changed.
  EXPECT_EQ(treeOf(root_), before);
}

TEST_F(StatusTest, RosterWordAndVendorColumn) {
  for (const std::string id : {"a", "b", "c"}) add(id, moduleText(id));
  write();

  Outcome clean = run({});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.err, "3 dependencies: clean\n");
  EXPECT_EQ(clean.out,
            "MODULE  SOURCE     REF          UPSTREAM    MANIFEST  WIRING  AGENTS  SYNC\n"
            "a       canonical  branch main  up to date  clean     none    none    none\n"
            "b       canonical  branch main  up to date  clean     none    none    none\n"
            "c       canonical  branch main  up to date  clean     none    none    none\n"
            "app: manifest valid · agents none · roster none\n");

  // The real sync writes the block: current; then the module changes and
  // it is stale, which fails every locked row and the own module.
  {
    std::ostringstream out, err;
    App app;
    app.Out = &out;
    app.Err = &err;
    app.Root = root_;
    ASSERT_EQ(app.Run({"sync"}), 0) << err.str();
  }
  Outcome current = run({"--offline"});
  EXPECT_EQ(current.code, 0) << current.err;
  EXPECT_NE(current.out.find("app: manifest valid · agents none · roster current\n"), std::string::npos);

  WriteFile(root_ + "/pactmodule.yml", manifestText("  description: renamed\n"));
  Outcome stale = run({"--offline"});
  EXPECT_EQ(stale.code, 1);
  EXPECT_EQ(stale.err, "3 dependencies: 4 unhealthy or drifted\n");
  EXPECT_NE(stale.out.find("a       canonical  ref main  unknown   clean     none    none    stale\n"),
            std::string::npos)
      << stale.out;
  EXPECT_NE(stale.out.find("app: manifest valid · agents none · roster stale\n"), std::string::npos);
  Outcome one = run({"--offline", "b"});
  EXPECT_EQ(one.err, "1 dependency: 1 unhealthy or drifted\n");
}

TEST_F(StatusTest, WordsAndUnreadableInputs) {
  // An unknown option stops the run before anything is read.
  Outcome unknown = run({"--offline", "--verbose"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "status: unknown option --verbose\n");
  EXPECT_EQ(unknown.out, "");

  Outcome none = run({});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, "status: no valid manifest: open " + root_ + "/pactmodule.yml: no such file or directory\n");

  add("lib", moduleText("lib"));
  write();
  Outcome nomatch = run({"zed", "--json"});
  EXPECT_EQ(nomatch.code, 2);
  EXPECT_EQ(nomatch.err, "status: no dependencies matched\n");
  EXPECT_EQ(nomatch.out, "");

  WriteFile(root_ + "/pactmodule.lock", "schema: 1\ndependencies: [x\n");
  Outcome badLock = run({});
  EXPECT_EQ(badLock.code, 1);
  EXPECT_TRUE(badLock.err.starts_with("status: ")) << badLock.err;
  EXPECT_EQ(badLock.err.find('\n'), badLock.err.size() - 1) << badLock.err;
  EXPECT_EQ(badLock.out, "");

  // Without dependencies: the header, the own line, and an empty array.
  deps_.clear();
  WriteFile(root_ + "/pactmodule.yml", manifestText());
  fs::remove(root_ + "/pactmodule.lock");
  Outcome empty = run({});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.err, "0 dependencies: clean\n");
  EXPECT_EQ(empty.out,
            "MODULE  SOURCE  REF  UPSTREAM  MANIFEST  WIRING  AGENTS  SYNC\n"
            "app: manifest valid · agents none · roster none\n");
  Outcome emptyJSON = run({"--json"});
  EXPECT_EQ(emptyJSON.out, "[]\n");
}

// Online, a remote is asked once for a ref however many rows name it, and
// a row's manifest is read from the remote only when the cache does not
// already prove it: a cache whose meta.yml names the locked commit and
// whose bytes are the locked ones is the remote's file at that commit.
TEST_F(StatusTest, OnlineRowsAskEachRemoteOnceAndReadOnlyUnprovenManifests) {
  add("proven", moduleText("proven"));
  Dep twin = deps_.back();  // the same remote and ref under a second id
  twin.id = "twin";
  deps_.push_back(twin);
  // The lock and the cache agree with each other, not with the remote, and
  // the cache's meta.yml names another commit: the remote is read.
  add("unproven", moduleText("unproven")).bytes = moduleText("unproven") + "# not upstream\n";
  add("ahead", moduleText("ahead"));
  testkit::GitRepo& ahead = *repos_.back();
  write();
  for (const Dep& d : deps_) {
    const std::string commit = d.id == "unproven" ? std::string(40, '0') : d.commit;
    WriteFile(root_ + "/.modpact/cache/" + d.id + "/meta.yml", "commit: " + commit + "\nmethod: archive\n");
  }
  ahead.CommitFiles(
      {{"pactmodule.yml", moduleText("ahead", "  moved-to: {git: \"https://example.com/new/ahead.git\"}\n").c_str()}},
      "moved");

  runner_->calls.clear();
  Outcome r = run({"--json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "4 dependencies: 2 unhealthy or drifted\n");
  auto rows = support::json::Parse(r.out);
  ASSERT_TRUE(rows) << r.out;
  ASSERT_EQ(rows->size(), 4u);
  struct Want {
    std::string upstream, manifest, source;
  };
  const std::vector<Want> want = {
      {"up to date", "clean", "canonical"},
      {"up to date", "clean", "canonical"},
      {"up to date", "remote differs", "canonical"},
      {"behind " + ahead.Git({"rev-parse", "HEAD"}).substr(0, 12), "remote differs",
       "moved → https://example.com/new/ahead.git"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*rows)[i]["upstream"], want[i].upstream) << (*rows)[i]["id"];
    EXPECT_EQ((*rows)[i]["manifest"], want[i].manifest) << (*rows)[i]["id"];
    EXPECT_EQ((*rows)[i]["source"], want[i].source) << (*rows)[i]["id"];
  }

  // The runs that name each remote: one look-up each, and a read of the
  // manifest only for the rows that the cache does not prove.
  const auto runsFor = [&](const std::string& url) {
    int lookups = 0, reads = 0;
    for (const auto& call : runner_->calls) {
      const bool names = std::any_of(call.args.begin(), call.args.end(),
                                     [&](const std::string& w) { return w.find(url) != std::string::npos; });
      if (!names) continue;
      (call.args[0] == "ls-remote" ? lookups : reads) += 1;
    }
    return std::pair{lookups, reads};
  };
  EXPECT_EQ(runsFor(deps_[0].url), std::pair(1, 0));
  for (size_t i = 2; i < deps_.size(); ++i) {
    const auto [lookups, reads] = runsFor(deps_[i].url);
    EXPECT_EQ(lookups, 1) << deps_[i].id;
    EXPECT_GE(reads, 1) << deps_[i].id;
  }
}

// Broken caches are findings, never aborts: the digest is still compared,
// and the wiring and agents checks are left out.
TEST_F(StatusTest, BrokenCachedManifests) {
  struct Case {
    std::string id, cached, manifest;
  };
  const std::vector<Case> cases = {
      {"blank", "", "tampered"},
      {"notyaml", "{[", "tampered"},
      {"deep", std::string(200, '[') + std::string(200, ']'), "tampered"},
      {"invalid", "schema: 1\nmodule: {id: \"Not An Id\"}\n", "tampered"},
  };
  for (const Case& c : cases) add(c.id, moduleText(c.id));
  write();
  for (const Case& c : cases) WriteFile(root_ + "/.modpact/cache/" + c.id + "/pactmodule.yml", c.cached);
  Outcome r = run({"--offline", "--json"});
  EXPECT_EQ(r.code, 1);
  auto rows = support::json::Parse(r.out);
  ASSERT_TRUE(rows) << r.out;
  ASSERT_EQ(rows->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& row = (*rows)[i];
    EXPECT_EQ(row["manifest"], cases[i].manifest) << cases[i].id;
    EXPECT_EQ(row["wiring"], "clean") << cases[i].id;
    EXPECT_EQ(row["agents"], "unknown") << cases[i].id;
    EXPECT_EQ(row["details"], support::json::Value::array({"cached manifest hash differs from lock"})) << cases[i].id;
  }
}

// Text that a remote words goes into the table with its control characters
// made blanks, and into the JSON rows through the sanitiser.
TEST_F(StatusTest, ForeignTextIsCleaned) {
  add("lib", moduleText("lib", "  repository: \"https://example.com/\\e[31mred\\tlib.git\"\n"));
  write();
  runner_->overrides.push_back({"ls-remote", support::Fail("remote says \x1b[2J\tcleared\nline two")});
  Outcome text = run({"-v"});
  EXPECT_NE(text.out.find("fork of https://example.com/ [31mred lib.git"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  - remote says  [2J cleared line two\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);

  Outcome json = run({"--json"});
  auto rows = support::json::Parse(json.out);
  ASSERT_TRUE(rows) << json.out;
  EXPECT_EQ((*rows)[0]["source"], "fork of https://example.com/ [31mred lib.git");
  EXPECT_EQ((*rows)[0]["details"][0], "remote says [2J cleared line two");
}

// Signed commits: online the commit resolved once is verified against the
// allowed signers; offline the lock's word stands.
TEST_F(StatusTest, SignedCommits) {
  testkit::SshKey allowed = testkit::MakeSshKey(tmp_ / "allowed", "allowed");
  testkit::SshKey stranger = testkit::MakeSshKey(tmp_ / "stranger", "stranger");
  WriteFile(root_ + "/keys/allowed", "signer@example.invalid " + allowed.publicKey + "\n");
  const std::string require = "ref: main, require: {commits: signed, signers: keys/allowed}";
  struct Case {
    std::string id;
    std::vector<std::string> sign;
    std::string verified;  // the lock's word
  };
  const std::vector<Case> cases = {
      {"good", allowed.SignArgs(), "signed"},
      {"plain", {}, ""},
      {"foreign", stranger.SignArgs(), "signed"},
  };
  for (const Case& c : cases) {
    testkit::GitRepo& r = remote(c.id, moduleText(c.id));
    const std::string commit = r.Commit("release", c.sign);
    r.Push();
    Dep d;
    d.id = c.id;
    d.entry = require;
    d.url = r.URL();
    d.commit = commit;
    d.bytes = moduleText(c.id);
    deps_.push_back(d);
  }
  write();
  // The lock's verified words.
  std::string lockText = ReadFile(root_ + "/pactmodule.lock");
  for (const Case& c : cases) {
    if (c.verified.empty()) continue;
    const std::string key = "        commit: " + deps_[&c - &cases[0]].commit + "\n";
    replaceAll(lockText, key, key + "        verified: " + c.verified + "\n");
  }
  WriteFile(root_ + "/pactmodule.lock", lockText);

  Outcome online = run({"--json"});
  EXPECT_EQ(online.err, "3 dependencies: 2 unhealthy or drifted\n");
  auto rows = support::json::Parse(online.out);
  ASSERT_TRUE(rows) << online.out;
  EXPECT_FALSE((*rows)[0].contains("details")) << online.out;
  ASSERT_TRUE((*rows)[1].contains("details")) << online.out;
  EXPECT_TRUE((*rows)[1]["details"][0].get<std::string>().starts_with("trust: plain: commit ")) << online.out;
  ASSERT_TRUE((*rows)[2].contains("details")) << online.out;
  EXPECT_TRUE((*rows)[2]["details"][0].get<std::string>().starts_with("trust: foreign: ")) << online.out;
  EXPECT_EQ((*rows)[0]["trust"]["require"], support::json::Value::parse(R"({"commits":"signed","signers":"keys/allowed"})"));
  EXPECT_EQ((*rows)[0]["trust"]["verified"], "signed");
  // The check worked in a temporary folder of its own, now gone.
  for (const auto& e : fs::directory_iterator(tmp_ / "tmp")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("modpact-status-signature-")) << e.path();
  }

  // The ref is resolved once per row: a failing later resolution cannot
  // let an unsigned commit pass.
  runner_->calls.clear();
  runner_->FailOn("ls-remote", 2);
  Outcome once = run({"plain", "--json"});
  EXPECT_EQ(once.err, "1 dependency: 1 unhealthy or drifted\n");
  EXPECT_EQ(runner_->Count("ls-remote"), 1);
  EXPECT_NE(once.out.find("trust: plain: commit "), std::string::npos) << once.out;

  Outcome offline = run({"--offline", "--json"});
  EXPECT_EQ(offline.err, "3 dependencies: 1 unhealthy or drifted\n");
  auto off = support::json::Parse(offline.out);
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)[1]["details"], support::json::Value::array({"trust: locked commit is not verified as signed"}));
}

// With -v, a missing tool of a summarised ecosystem fails the row, and the
// own module's walk over the detecting adapters reports it too.
TEST_F(StatusTest, MissingToolLines) {
  WriteFile(root_ + "/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\n");
  add("lib", moduleText("lib", "  exports:\n    - {ecosystem: cargo, name: lib-crate}\n"));
  write();
  testkit::FakeBin alone(tmp_ / "alone", testkit::FakeBin::Search::Alone);
  alone.Link("git", alone.RealGit());
  const std::string line = "cargo: tool missing (cargo) — install: " + adapter::ToolFor("cargo", "cargo").Install;

  Outcome quiet = run({"--offline"});
  EXPECT_EQ(quiet.code, 0) << quiet.out;
  Outcome verbose = run({"--offline", "-v"});
  EXPECT_EQ(verbose.code, 1);
  EXPECT_EQ(verbose.err, "1 dependency: 2 unhealthy or drifted\n");
  EXPECT_EQ(verbose.out,
            "MODULE  SOURCE     REF       UPSTREAM  MANIFEST  WIRING       AGENTS  SYNC\n"
            "lib     canonical  ref main  unknown   clean     cargo clean  none    none\n"
            "  - " + line + "\n"
            "app: manifest valid · agents none · roster none\n"
            "  - " + line + "\n");
}

// An export that the ecosystem cannot express is what add and wire leave
// unwired with its reason: status shows it as not wirable, with the reason
// among the details, and stays clean; with a wire list that names the
// ecosystem it was asked for, and the row fails.
TEST_F(StatusTest, NotWirableIsNoDrift) {
  bin_.Script("go", "echo 'go version go1.19 linux/amd64'\n");
  WriteFile(root_ + "/go.mod", "module example.com/app\n\ngo 1.19\n");
  Dep& d = add("lib", moduleText("lib", "  exports:\n    - {ecosystem: golang, name: example.com/lib}\n"));
  const std::string reason = "golang: not wirable: cannot derive Go module source from \"" + d.url + "\"";
  write();
  const std::string before = ReadFile(root_ + "/go.mod");
  Outcome quiet = run({"--offline"});
  EXPECT_EQ(quiet.code, 0) << quiet.out;
  EXPECT_EQ(quiet.err, "1 dependency: clean\n");
  EXPECT_EQ(quiet.out,
            "MODULE  SOURCE     REF       UPSTREAM  MANIFEST  WIRING              AGENTS  SYNC\n"
            "lib     canonical  ref main  unknown   clean     golang not wirable  none    none\n"
            "app: manifest valid · agents none · roster none\n");
  Outcome verbose = run({"--offline", "-v"});
  EXPECT_EQ(verbose.code, 0) << verbose.out;
  EXPECT_NE(verbose.out.find("golang not wirable  none    none\n  - " + reason + "\n"), std::string::npos) << verbose.out;
  Outcome json = run({"--offline", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_NE(json.out.find("\"wiring\": \"golang not wirable\""), std::string::npos) << json.out;

  deps_.back().entry = "ref: main, wire: [golang]";
  WriteFile(root_ + "/pactmodule.yml", manifestText());
  Outcome asked = run({"--offline", "-v"});
  EXPECT_EQ(asked.code, 1);
  EXPECT_EQ(asked.err, "1 dependency: 1 unhealthy or drifted\n");
  EXPECT_NE(asked.out.find("error   none    none\n  - " + reason.substr(reason.find("cannot")) + "\n"), std::string::npos)
      << asked.out;
  EXPECT_EQ(ReadFile(root_ + "/go.mod"), before);
}

// The tool of an ecosystem is the same for every row of a run: it is asked
// for its version once, and every row and the own module's line read that.
TEST_F(StatusTest, InspectsEachToolOncePerRun) {
  const std::string log = tmp_ / "cargo-runs";
  bin_.Script("cargo", "echo run >> '" + log + "'\necho 'cargo 1.75.0 (fixture)'\n");
  WriteFile(root_ + "/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\n");
  for (const std::string id : {"one", "two", "three"}) {
    add(id, moduleText(id, "  exports:\n    - {ecosystem: cargo, name: " + id + "-crate}\n"));
  }
  write();
  Outcome r = run({"--offline", "-v"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.err, "3 dependencies: clean\n");
  EXPECT_TRUE(r.out.ends_with("app: manifest valid · agents none · roster none\n"
                              "  - cargo: tool cargo found (cargo 1.75.0 (fixture))\n"))
      << r.out;
  EXPECT_EQ(ReadFile(log), "run\n");
}

TEST(RefLabel, Words) {
  struct Case {
    std::string ref, kind, want;
  };
  const std::vector<Case> cases = {
      {"0123456789abcdef0123456789ABCDEF01234567", "", "pinned 0123456789ab"},
      {"0123456789abcdef0123456789ABCDEF01234567", "tag", "pinned 0123456789ab"},
      {"0123456789abcdef0123456789abcdef0123456", "", "ref 0123456789abcdef0123456789abcdef0123456"},
      {"v1.2", "tag", "tag v1.2"},
      {"v1.2", "", "ref v1.2"},
      {"v1.2", "branch", "branch v1.2"},
      {"refs/tags/v1.2", "", "tag v1.2"},
      {"refs/heads/main", "branch", "branch main"},
      {"refs/pull/1/head", "ref", "branch refs/pull/1/head"},
      {"", "", "branch "},
      {"", "head", "branch "},
  };
  for (const Case& c : cases) EXPECT_EQ(refLabel(c.ref, c.kind), c.want) << c.ref << " " << c.kind;
}

TEST_F(StatusTest, DriftAllFollowsTheWireList) {
  WriteFile(root_ + "/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\n");
  const std::string text = moduleText("lib", "  exports:\n    - {ecosystem: cargo, name: lib-crate}\n");
  add("lib", text);
  write();
  auto m = manifest::Load(root_ + "/pactmodule.yml");
  ASSERT_TRUE(m);
  manifest::Dependency dep = m->Dependencies[0];
  auto depManifest = manifest::Parse(text);
  ASSERT_TRUE(depManifest);
  manifest::LockedDependency locked;
  locked.Git = dep.Git;
  locked.Commit = std::string(40, 'a');  // not the wired one: a drift
  const adapters::AdapterList registry = adapters::All();
  int detected = 0;
  std::vector<support::Result<adapter::Detection>> cache;
  for (const auto& a : registry) cache.push_back(a->Detect(root_));
  const DetectFunc detect = [&](size_t i) -> const support::Result<adapter::Detection>& {
    ++detected;
    return cache[i];
  };
  struct Case {
    std::optional<std::vector<std::string>> wire;
    std::vector<std::string> summaries;
    size_t findings;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"cargo drift"}, 1},
      {std::vector<std::string>{"cargo"}, {"cargo drift"}, 1},
      {std::vector<std::string>{"npm"}, {}, 0},
      {std::vector<std::string>{}, {}, 0},
  };
  for (const Case& c : cases) {
    dep.Wire = c.wire;
    detected = 0;
    auto got = driftAll(support::Context(), root_, dep, *depManifest, locked, registry, detect);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Summaries, c.summaries);
    EXPECT_EQ(got->Findings.size(), c.findings);
    if (c.wire && c.wire->empty()) {
      EXPECT_EQ(detected, 0);
    }
  }
  // A blank entry counts as unwired.
  WriteFile(root_ + "/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\n");
  dep.Wire.reset();
  auto unwired = driftAll(support::Context(), root_, dep, *depManifest, locked, registry, detect);
  ASSERT_TRUE(unwired);
  EXPECT_EQ(unwired->Summaries, std::vector<std::string>{"cargo unwired"});
}

}  // namespace
}  // namespace modpact::cli
