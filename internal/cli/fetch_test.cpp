// fetch on real dependency repositories: caches rebuilt from the lock, every
// check that proves the fetched content is the locked one (bytes, signature,
// surface, vendored copy), and what a failure leaves.
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/a2a/snapshot.h"
#include "internal/cli/testing.h"
#include "internal/support/json/json.h"

namespace modpact::cli {
namespace {

using clitest::Published;
using clitest::Ran;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;
namespace fs = std::filesystem;

class Fetch : public clitest::LockedTest {
 protected:
  void SetUp() override {
    LockedTest::SetUp();
    lib_ = lockDependency("lib", manifestOf("lib", "  surface: api\n"), {{"api/lib.h", "v1\n"}, {"src/lib.c", "x\n"}},
                          false);
    two_ = lockDependency("two", manifestOf("two"), {}, false);
    writeOwn(dependencyLine(lib_) + dependencyLine(two_));
  }
  std::string meta(const std::string& id) { return ReadFile(cacheDir(id) + "/meta.yml"); }
  std::string surfaceTree(const Published& p, const std::string& dir) {
    return "tree:" + testkit::Git(work(p.id), {"rev-parse", p.commit + ":" + dir});
  }
  // An old cache of the id, to see whether a failure left it.
  void oldCache(const std::string& id) {
    ASSERT_TRUE(cache::Save(root, id, "schema: 1\nmodule: {id: " + id + "}\n", std::string(40, '1'), "archive"));
  }
  Published lib_, two_;
};

TEST_F(Fetch, BeforeTheDependencies) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string own;   // the own manifest's text; empty keeps it
    std::string lock;  // the lock's text; "-" removes it, empty keeps it
    std::string err;   // the whole message, or its beginning when it ends in "..."
    int code;
  };
  const Case cases[] = {
      {"unknown option", {"fetch", "--surfaces"}, "", "", "fetch: unknown option --surfaces\n", 2},
      {"no lock", {"fetch"}, "", "-", "fetch: pactmodule.lock is required; run modpact add or update first\n", 1},
      {"bad own manifest", {"fetch"}, "schema: 1\nmodule: {}\n", "", "fetch: own manifest: ...", 2},
      {"bad lock", {"fetch"}, "", "schema: 1\ndependencies: [\n", "fetch: lock: ...", 1},
      {"no dependencies", {"fetch"}, "schema: 1\nmodule: {id: app}\n", "", "fetch: no dependencies\n", 2},
  };
  const std::string own = ReadFile(root + "/pactmodule.yml");
  const std::string lock = ReadFile(root + "/pactmodule.lock");
  for (const Case& c : cases) {
    WriteFile(root + "/pactmodule.yml", c.own.empty() ? own : c.own);
    if (c.lock == "-") {
      fs::remove(root + "/pactmodule.lock");
    } else {
      WriteFile(root + "/pactmodule.lock", c.lock.empty() ? lock : c.lock);
    }
    Ran r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.name;
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
    EXPECT_EQ(r.out, "") << c.name;
  }
  EXPECT_FALSE(Exists(root + "/.modpact/cache"));
}

TEST_F(Fetch, RebuildsTheCachesFromTheLock) {
  oldCache("lib");
  WriteFile(cacheDir("lib") + "/surface/stale.h", "old\n");
  Ran r = run({"fetch"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: fetched " + lib_.commit + "\ntwo: fetched " + two_.commit + "\n");
  EXPECT_EQ(r.err, "fetched 2 locked dependency cache(s)\n");
  EXPECT_EQ(ReadFile(cacheDir("lib") + "/pactmodule.yml"), lib_.bytes);
  EXPECT_EQ(ReadFile(cacheDir("two") + "/pactmodule.yml"), two_.bytes);
  // The new folder holds only what was staged.
  EXPECT_FALSE(Exists(cacheDir("lib") + "/surface"));
  // No staging folder is left behind.
  for (const auto& e : fs::directory_iterator(root + "/.modpact")) EXPECT_EQ(e.path().filename(), "cache");

  // JSON sorted by id, text rows in the order given; a repeated id once.
  Ran json = run({"fetch", "two", "lib", "two", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  auto doc = support::json::Parse(json.out);
  ASSERT_TRUE(doc) << json.out;
  ASSERT_EQ(doc->size(), 2u);
  const std::string method = (*doc)[0]["method"];
  EXPECT_EQ(json.out, "[\n  {\n    \"id\": \"lib\",\n    \"commit\": \"" + lib_.commit + "\",\n    \"manifest\": \"" +
                          entries_["lib"].Manifest + "\",\n    \"method\": \"" + method + "\"\n  },\n  {\n" +
                          "    \"id\": \"two\",\n    \"commit\": \"" + two_.commit + "\",\n    \"manifest\": \"" +
                          entries_["two"].Manifest + "\",\n    \"method\": \"" + (*doc)[1]["method"].get<std::string>() +
                          "\"\n  }\n]\n");
  EXPECT_EQ(meta("lib"), "commit: " + lib_.commit + "\nmethod: lock-" + method + "\n");
  EXPECT_EQ(json.err, "fetched 2 locked dependency cache(s)\n");
  Ran text = run({"fetch", "two", "lib"});
  EXPECT_EQ(text.out, "two: fetched " + two_.commit + "\nlib: fetched " + lib_.commit + "\n");
}

TEST_F(Fetch, StopsAtTheFirstFailure) {
  struct Case {
    std::string name;
    std::function<void(std::map<std::string, manifest::LockedDependency>&)> change;  // of the lock's entries
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {"not in the manifest", nullptr, {"fetch", "lib", "zed", "two"},
       "fetch: dependency zed has no complete lock entry\n"},
      {"not in the lock", [](auto& e) { e.erase("two"); }, {"fetch"},
       "fetch: dependency two has no complete lock entry\n"},
      {"other bytes", [](auto& e) { e["two"].Manifest = "sha256:" + std::string(64, 'f'); }, {"fetch"},
       "fetch two: locked content mismatch (commit " + two_.commit + ", manifest sha256:" + std::string(64, 'f') +
           ")\n"},
      {"lost signature", [](auto& e) { e["two"].Verified = "signed"; }, {"fetch", "--json"},
       "fetch two: locked commit signature could not be reproduced; cache unchanged\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root + "/.modpact");
    oldCache("two");
    entries_ = {{"lib", entryOf(lib_)}, {"two", entryOf(two_)}};
    if (c.change) c.change(entries_);
    relock();
    Ran r = run(c.words);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // Those before it keep their new cache; the failing one its old.
    EXPECT_EQ(ReadFile(cacheDir("lib") + "/pactmodule.yml"), lib_.bytes) << c.name;
    EXPECT_EQ(meta("two"), "commit: " + std::string(40, '1') + "\nmethod: archive\n") << c.name;
  }
  // The waiver goes on past a signature it cannot reproduce.
  Ran waived = run({"fetch", "--insecure-skip-signers"});
  EXPECT_EQ(waived.code, 0) << waived.err;
  EXPECT_EQ(ReadFile(cacheDir("two") + "/pactmodule.yml"), two_.bytes);
}

TEST_F(Fetch, Surface) {
  // lib fails after its staging and two is not swapped in: a repository
  // that had no state folder is left without one.
  Ran first = run({"fetch", "--surface", "lib", "two"});
  EXPECT_EQ(first.code, 1);
  EXPECT_FALSE(Exists(root + "/.modpact"));
  // Without a recorded tree the command points at show --surface.
  Ran unrecorded = run({"fetch", "--surface", "two", "lib"});
  EXPECT_EQ(unrecorded.code, 1);
  EXPECT_EQ(unrecorded.err,
            "fetch lib: surface has no hash in pactmodule.lock; run modpact show lib --surface first\n");

  entries_["lib"].Surface = surfaceTree(lib_, "api");
  relock();
  Ran r = run({"fetch", "--surface"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lib: fetched " + lib_.commit + " surface " + entries_["lib"].Surface + "\ntwo: fetched " +
                       two_.commit + "\n");
  EXPECT_EQ(ReadFile(cacheDir("lib") + "/surface/lib.h"), "v1\n");
  Ran json = run({"fetch", "--json", "--surface"});
  auto doc = support::json::Parse(json.out);
  ASSERT_TRUE(doc) << json.out;
  EXPECT_EQ((*doc)[0]["surface"], entries_["lib"].Surface);
  EXPECT_FALSE((*doc)[1].contains("surface"));  // two declares none

  entries_["lib"].Surface = surfaceTree(lib_, "src");
  relock();
  Ran mismatch = run({"fetch", "lib", "--surface"});
  EXPECT_EQ(mismatch.code, 1);
  EXPECT_EQ(mismatch.err, "fetch lib: locked surface mismatch (want " + surfaceTree(lib_, "src") + ", got " +
                              surfaceTree(lib_, "api") + ")\n");
  // The surface of the earlier run stays: the cache was not swapped.
  EXPECT_TRUE(Exists(cacheDir("lib") + "/surface/lib.h"));
}

TEST_F(Fetch, VendoredCopyIsProvedAgainstTheLock) {
  writeOwn(dependencyLine(lib_, ", vendor: {mode: copy, path: third/lib}") + dependencyLine(two_));
  const std::string tree = testkit::Git(work("lib"), {"rev-parse", lib_.commit + "^{tree}"});
  // A lock entry whose vendor record cannot match the request is refused
  // before anything is materialised in the working tree or the index.
  struct Case {
    std::string name;
    std::optional<manifest::LockedVendor> record;
  };
  const Case cases[] = {
      {"no record", std::nullopt},
      {"another mode", manifest::LockedVendor{"submodule", "third/lib", "", {}}},
      {"another path", manifest::LockedVendor{"copy", "other/lib", "tree:" + tree, {}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(root + "/.modpact");
    entries_["lib"].Vendor = c.record;
    relock();
    Ran r = run({"fetch", "lib"});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.err, "fetch lib: vendored content does not match pactmodule.lock\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // The cache swap came before vendoring and stays.
    EXPECT_EQ(ReadFile(cacheDir("lib") + "/pactmodule.yml"), lib_.bytes) << c.name;
    EXPECT_FALSE(Exists(root + "/third")) << c.name;
    EXPECT_FALSE(Exists(root + "/other")) << c.name;
    EXPECT_EQ(testkit::Git(root, {"ls-files", "--", "third", "other"}), "") << c.name;
  }

  entries_["lib"].Vendor = manifest::LockedVendor{"copy", "third/lib", "tree:" + tree, {}};
  relock();
  Ran r = run({"fetch", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto doc = support::json::Parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ((*doc)[0]["vendor"], "copy:third/lib");
  EXPECT_FALSE((*doc)[1].contains("vendor"));
  EXPECT_EQ(ReadFile(root + "/third/lib/api/lib.h"), "v1\n");
}

// The cache is rebuilt with the agents' card snapshots, read at the locked
// commit; a card that cannot be snapshotted is a warning.
TEST_F(Fetch, SnapshotsTheCardsAgain) {
  const std::string card =
      R"({"name":"lib-bot","description":"d","version":"1","supportedInterfaces":[{"url":"https://agents.example.com/a2a","protocolBinding":"JSONRPC","protocolVersion":"1.0"}],"capabilities":{},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]})";
  lib_ = publish("lib",
                 manifestOf("lib", "agents:\n  - {name: lib-bot, role: owner, card: cards/bot.json}\n"
                                   "  - {name: lib-gone, role: owner, card: cards/gone.json}\n"),
                 {{"cards/bot.json", card.c_str()}});
  entries_["lib"] = entryOf(lib_);
  entries_["lib"].Cards = {{"lib-bot", a2a::Digest(card)}};
  relock();
  writeOwn(dependencyLine(lib_));
  // A later commit changes the card: the locked one is snapshotted.
  publish("lib", lib_.bytes, {{"cards/bot.json", "{}"}});

  Ran r = run({"fetch"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(cacheDir("lib") + "/cards/lib-bot.json"), card);
  EXPECT_FALSE(Exists(cacheDir("lib") + "/cards/lib-gone.json"));
  EXPECT_TRUE(r.err.starts_with("fetch lib: warning: card snapshot: lib-gone: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nfetched 1 locked dependency cache(s)\n")) << r.err;
}

// Several dependencies are fetched at once; what is printed and swapped in
// is still that of one after the other, in the order of the ids: a failure
// ends the command at its own place even when a later dependency failed, or
// succeeded, sooner.
class FetchMany : public clitest::LockedTest {
 protected:
  void SetUp() override {
    LockedTest::SetUp();
    std::string lines;
    for (int i = 0; i < 6; ++i) {
      const std::string id = "d" + std::to_string(i);
      // Each names a card that its repository lacks: one warning each.
      deps_.push_back(publish(id, manifestOf(id, "agents:\n  - {name: " + id + "-bot, role: owner, card: gone.json}\n")));
      lines += dependencyLine(deps_.back());
    }
    writeOwn(lines);
  }
  void lockAll(const std::function<void(std::map<std::string, manifest::LockedDependency>&)>& change = nullptr) {
    std::map<std::string, manifest::LockedDependency> entries;
    for (const Published& p : deps_) entries[p.id] = entryOf(p);
    if (change) change(entries);
    writeLock(entries);
  }
  void oldCache(const std::string& id) {
    ASSERT_TRUE(cache::Save(root, id, "schema: 1\nmodule: {id: " + id + "}\n", std::string(40, '1'), "archive"));
  }
  // new, old or none: what the dependency's cache holds.
  std::string cacheState(const std::string& id) {
    if (!Exists(cacheDir(id) + "/pactmodule.yml")) return "none";
    return ReadFile(cacheDir(id) + "/meta.yml").starts_with("commit: " + std::string(40, '1')) ? "old" : "new";
  }
  // The warning lines of the ids, in the order given.
  std::string warnings(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += "fetch " + id + ": warning: card snapshot: " + id + "-bot: ";
    return out;
  }
  std::vector<Published> deps_;
};

TEST_F(FetchMany, PrintsAndSwapsInTheOrderOfTheIds) {
  lockAll();
  Ran r = run({"fetch", "d5", "d3", "d0", "d4", "d1", "d2"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string out;
  for (int i : {5, 3, 0, 4, 1, 2}) out += deps_[i].id + ": fetched " + deps_[i].commit + "\n";
  EXPECT_EQ(r.out, out);
  // One warning per dependency, in the same order, then the count.
  std::vector<std::string> seen;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("fetch ")) seen.push_back(line.substr(6, 2));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"d5", "d3", "d0", "d4", "d1", "d2"})) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nfetched 6 locked dependency cache(s)\n")) << r.err;
  for (const Published& p : deps_) EXPECT_EQ(ReadFile(cacheDir(p.id) + "/pactmodule.yml"), p.bytes) << p.id;
}

TEST_F(FetchMany, TheFirstFailureInTheOrderEndsTheCommand) {
  const std::string wrong = "sha256:" + std::string(64, 'f');
  struct Case {
    std::string name;
    std::function<void(std::map<std::string, manifest::LockedDependency>&)> change;
    std::vector<std::string> words;
    std::string warned;  // the ids whose warnings come before the failure, in order
    std::string failure;
    std::map<std::string, std::string> caches;  // what each cache holds afterwards
  };
  const Case cases[] = {
      // d4 fails at once (no lock entry), d2 only after its fetch: d2's
      // message is the one, and neither d3 nor d5, which succeed, is swapped.
      {"mismatch before a missing entry",
       [&](auto& e) {
         e["d2"].Manifest = wrong;
         e.erase("d4");
       },
       {"fetch"}, "d0 d1", "fetch d2: locked content mismatch (commit " + deps_[2].commit + ", manifest " + wrong + ")\n",
       {{"d0", "new"}, {"d1", "new"}, {"d2", "old"}, {"d3", "old"}, {"d4", "none"}, {"d5", "old"}}},
      // In the order given the missing entry comes first.
      {"missing entry first",
       [&](auto& e) {
         e["d2"].Manifest = wrong;
         e.erase("d4");
       },
       {"fetch", "d1", "d4", "d2", "d0"}, "d1", "fetch: dependency d4 has no complete lock entry\n",
       {{"d0", "none"}, {"d1", "new"}, {"d2", "old"}, {"d3", "old"}, {"d4", "none"}, {"d5", "old"}}},
      {"the first dependency", [](auto& e) { e["d0"].Verified = "signed"; }, {"fetch", "--json"}, "",
       "fetch d0: locked commit signature could not be reproduced; cache unchanged\n",
       {{"d0", "none"}, {"d1", "none"}, {"d2", "old"}, {"d3", "old"}, {"d4", "none"}, {"d5", "old"}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(root + "/.modpact");
    for (const char* id : {"d2", "d3", "d5"}) oldCache(id);
    lockAll(c.change);
    Ran r = run(c.words);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // The warnings of those before it, each a line of its own, then the
    // failure alone.
    std::istringstream warned(c.warned);
    std::string rest = r.err;
    for (std::string id; warned >> id;) {
      const std::string start = warnings({id});
      EXPECT_TRUE(rest.starts_with(start)) << c.name << ": " << r.err;
      rest = rest.substr(std::min(rest.size(), rest.find('\n') + 1));
    }
    EXPECT_EQ(rest, c.failure) << c.name << ": " << r.err;
    for (const auto& [id, state] : c.caches) EXPECT_EQ(cacheState(id), state) << c.name << " " << id;
    // No staging folder is left behind.
    for (const auto& e : fs::directory_iterator(root + "/.modpact")) EXPECT_EQ(e.path().filename(), "cache") << c.name;
  }
}

// A dependency that requires signed commits, locked at a signed tag whose
// commit itself is unsigned, as add and update lock it.
class FetchSigned : public clitest::LockedTest {
 protected:
  void SetUp() override {
    LockedTest::SetUp();
    testkit::SshKey key = testkit::MakeSshKey(tmp_ / "signer", "signer");
    WriteFile(root + "/keys/allowed", "signer@example.invalid " + key.publicKey + "\n");
    lib_ = publish("lib", manifestOf("lib"));
    std::vector<std::string> tag = key.SignArgs();
    tag.insert(tag.end(), {"tag", "-s", "-m", "release", "v1"});
    testkit::Git(work("lib"), tag);
    testkit::Git(work("lib"), {"push", "-q", "origin", "refs/tags/v1"});
  }
  void lockAt(const std::string& ref) {
    writeOwn("  - {id: lib, git: \"" + lib_.url + "\", ref: " + ref +
             ", require: {commits: signed, signers: keys/allowed}}\n");
    manifest::LockedDependency e = entryOf(lib_);
    e.Ref = ref;
    e.Verified = "signed";
    writeLock({{"lib", e}});
  }
  Published lib_;
};

TEST_F(FetchSigned, ATagLockedDependencyIsCheckedAsItsTag) {
  for (const std::string ref : {"v1", "refs/tags/v1"}) {
    lockAt(ref);
    fs::remove_all(root + "/.modpact");
    Ran r = run({"fetch"});
    EXPECT_EQ(r.code, 0) << ref << ": " << r.err;
    EXPECT_EQ(r.out, "lib: fetched " + lib_.commit + "\n") << ref;
    EXPECT_EQ(ReadFile(cacheDir("lib") + "/pactmodule.yml"), lib_.bytes) << ref;
  }
  // Locked at the branch, the unsigned commit itself is checked.
  lockAt("main");
  Ran branch = run({"fetch"});
  EXPECT_EQ(branch.code, 1);
  EXPECT_EQ(branch.err, "fetch lib: lib: commit " + lib_.commit.substr(0, 7) + " is not signed; allowed signers: " +
                            root + "/keys/allowed; cache unchanged\n");
}

}  // namespace
}  // namespace modpact::cli
