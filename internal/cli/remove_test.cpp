#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cache/cache.h"
#include "internal/cli/app.h"
#include "internal/cli/wire_engine.h"
#include "internal/lock/load.h"
#include "internal/lock/write.h"
#include "internal/manifest/load.h"
#include "internal/testing/consumer.h"
#include "internal/testing/undeletable.h"
#include "internal/vendor/vendor.h"

namespace modpact::cli {
namespace {

using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

// The whole consumer but its git folder.
std::map<std::string, std::string> wholeTree(const std::string& dir) { return testkit::TreeState(dir, {".git"}); }

constexpr std::string_view kOwnManifest =
    "schema: 1\n"
    "module:\n"
    "  id: app\n"
    "dependencies:\n"
    "  # kept as it is\n"
    "  - {id: keep, git: \"https://example.com/keep.git\", ref: main}\n"
    "  - id: lib\n"
    "    git: GIT\n"
    "    ref: main\n"
    "EXTRA";

// A consumer with the dependency lib locked, cached and wired into
// package.json, pyproject.toml and go.mod by the real adapters, next to a
// dependency keep that stays.
class RemoveTest : public testkit::ConsumerTest {
 protected:
  std::string commit;
  std::map<std::string, std::string> unwired;  // the package-manager files before the wiring
  std::ostringstream out, err;

  static std::string libManifest(const std::string& npmName) {
    return "schema: 1\n"
           "module:\n"
           "  id: lib\n"
           "  exports:\n"
           "    - {ecosystem: npm, name: \"" + npmName + "\"}\n"
           "    - {ecosystem: pypi, name: acme-lib}\n"
           "    - {ecosystem: golang, name: example.com/acme/lib}\n";
  }

  void SetUp() override {
    ConsumerTest::SetUp();
    commit = commitDependency("lib", {{"pactmodule.yml", libManifest("@acme/lib").c_str()}});
    unwired = {
        {"package.json", "{\n  \"name\": \"app\",\n  \"dependencies\": {}\n}\n"},
        {"pyproject.toml", "[project]\nname = \"app\"\nversion = \"1.0\"\ndependencies = []\n"},
        {"go.mod", "module example.com/app\n\ngo 1.21\n"},
    };
    for (const auto& [name, text] : unwired) WriteFile(root + "/" + name, text);
  }

  // Writes the manifest (with extra text for lib's entry), the lock and the
  // cache, and wires lib for real.
  void install(const std::string& extra = "", bool wire = true) {
    std::string text(kOwnManifest);
    text.replace(text.find("GIT"), 3, url("lib"));
    text.replace(text.find("EXTRA"), 5, extra);
    WriteFile(root + "/pactmodule.yml", text);
    auto own = manifest::Load(root + "/pactmodule.yml");
    ASSERT_TRUE(own) << own.error().Text();

    manifest::Lock l;
    l.Schema = 1;
    l.Dependencies["keep"] = locked("https://example.com/keep.git", std::string(40, 'a'));
    l.Dependencies["lib"] = locked(url("lib"), commit);
    if (own->Dependencies[1].Vendor) {
      const vendor::Manager mgr{runner_, nullptr};
      auto record = mgr.Apply(support::Context(), root, *own, own->Dependencies[1], l.Dependencies["lib"], false);
      ASSERT_TRUE(record) << record.error().Text();
      l.Dependencies["lib"].Vendor = **record;
      runner_->calls.clear();
    }
    ASSERT_TRUE(lock::Write(root, l));
    auto content = testkit::Git(work("lib"), {"show", commit + ":pactmodule.yml"}) + "\n";
    ASSERT_TRUE(cache::Save(root, "lib", content, commit, "archive"));
    if (!wire) return;
    auto dep = manifest::Parse(content);
    ASSERT_TRUE(dep) << dep.error().Text();
    manifest::Dependency entry = own->Dependencies[1];
    entry.Wire.reset();
    auto outcomes = wireAll(support::Context(), root, *dep, false, entry, l.Dependencies["lib"]);
    ASSERT_TRUE(outcomes) << outcomes.error().Text();
    ASSERT_EQ(outcomes->size(), 3u);
    // Go modules wires a file URL only by a replace of a vendored path: the
    // entries are those that the vendored form writes.
    WriteFile(root + "/go.mod",
              unwired["go.mod"] + "\nrequire example.com/acme/lib v0.0.0\n\nreplace example.com/acme/lib => ./deps/lib\n");
    ASSERT_NE(ReadFile(root + "/package.json"), unwired["package.json"]);
  }

  manifest::LockedDependency locked(const std::string& git, const std::string& c) {
    manifest::LockedDependency d;
    d.Git = git;
    d.Ref = "main";
    d.Path = ".";
    d.Commit = c;
    d.Manifest = "sha256:" + std::string(64, 'b');
    return d;
  }

  int run(const std::vector<std::string>& words) {
    App app;
    app.Out = &out;
    app.Err = &err;
    app.Root = root;
    app.Runner = runner_;
    std::vector<std::string> all = {"remove"};
    all.insert(all.end(), words.begin(), words.end());
    return app.Run(all);
  }

  bool wiredAnywhere(const std::string& name) {
    for (const auto& [file, _] : unwired) {
      if (ReadFile(root + "/" + file).find(name) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(RemoveTest, RefusedInvocationsChangeNothing) {
  install();
  const auto before = wholeTree(root);
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string message;
  } cases[] = {
      {{}, 2, "remove: dependency id is required\n"},
      {{""}, 2, "remove: dependency id is required\n"},
      {{"lib", "--keep"}, 2, "remove: unknown option --keep\n"},
      {{"--force=yes", "lib"}, 2, "remove: unknown option --force=yes\n"},
      {{"keep", "lib"}, 2, "remove: expected at most one dependency id\n"},
      {{"other"}, 2, "remove: unknown dependency other\n"},
      {{"../../lib"}, 2, "remove: unknown dependency ../../lib\n"},
  };
  for (const auto& c : cases) {
    err.str("");
    EXPECT_EQ(run(c.words), c.code) << c.message;
    EXPECT_EQ(err.str(), c.message);
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(wholeTree(root), before);
}

TEST_F(RemoveTest, LockAndManifestMustAgree) {
  install();
  // keep is in the manifest; take it out of the lock. zed is in the lock only.
  auto l = lock::Load(root);
  ASSERT_TRUE(l);
  l->Dependencies["zed"] = l->Dependencies["keep"];
  l->Dependencies.erase("keep");
  ASSERT_TRUE(lock::Write(root, *l));
  const auto before = wholeTree(root);

  EXPECT_EQ(run({"keep"}), 1);
  EXPECT_EQ(err.str(), "remove: dependency keep is not locked\n");
  err.str("");
  EXPECT_EQ(run({"zed"}), 2);
  EXPECT_EQ(err.str(), "remove: unknown dependency zed\n");
  EXPECT_EQ(wholeTree(root), before);
}

TEST_F(RemoveTest, UnreadableInputs) {
  install();
  WriteFile(root + "/pactmodule.lock", "schema: 1\ndependencies: [\n");
  auto before = wholeTree(root);
  EXPECT_EQ(run({"lib"}), 1);
  EXPECT_TRUE(err.str().starts_with("remove: lock: ")) << err.str();
  EXPECT_EQ(wholeTree(root), before);
  err.str("");
  WriteFile(root + "/pactmodule.yml", "schema: 1\nmodule: [\n");
  before = wholeTree(root);
  EXPECT_EQ(run({"lib"}), 2);
  EXPECT_TRUE(err.str().starts_with("remove: ")) << err.str();
  EXPECT_EQ(wholeTree(root), before);
}

TEST_F(RemoveTest, RemovesEverythingAndKeepsTheRest) {
  install();
  EXPECT_EQ(run({"lib"}), 0) << err.str();
  EXPECT_EQ(err.str(), "removed lib (cache deleted; it can be recreated by add)\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(wiredAnywhere("acme"));
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml"),
            "schema: 1\n"
            "module:\n"
            "  id: app\n"
            "dependencies:\n"
            "  # kept as it is\n"
            "  - {id: keep, git: \"https://example.com/keep.git\", ref: main}\n");
  auto l = lock::Load(root);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Dependencies.size(), 1u);
  EXPECT_TRUE(l->Dependencies.contains("keep"));
  EXPECT_FALSE(Exists(root + "/.modpact/cache/lib"));
}

TEST_F(RemoveTest, WithoutCacheUnwiresWhatTheLockedCommitExported) {
  install();
  // The branch moved on and renamed its npm export: what is wired is still
  // the locked commit's name.
  commitDependency("lib", {{"pactmodule.yml", libManifest("@acme/renamed").c_str()}});
  std::filesystem::remove_all(root + "/.modpact");
  EXPECT_EQ(run({"lib"}), 0) << err.str();
  EXPECT_FALSE(wiredAnywhere("acme"));
  EXPECT_GT(runner_->Count("fetch") + runner_->Count("archive"), 0);
}

TEST_F(RemoveTest, RecoveryFailures) {
  install();
  std::filesystem::remove_all(root + "/.modpact");
  const auto before = wholeTree(root);
  runner_->failWhen = [](const std::vector<std::string>&) { return true; };
  EXPECT_EQ(run({"lib"}), 1);
  EXPECT_TRUE(err.str().starts_with("remove: recover manifest for unwiring: ")) << err.str();
  EXPECT_EQ(wholeTree(root), before);
}

TEST_F(RemoveTest, KeepWiringReadsNeitherCacheNorGit) {
  install();
  WriteFile(root + "/.modpact/cache/lib/pactmodule.yml", "not: [valid\n");
  std::map<std::string, std::string> wired;
  for (const auto& [name, _] : unwired) wired[name] = ReadFile(root + "/" + name);
  EXPECT_EQ(run({"--keep-wiring", "lib"}), 0) << err.str();
  for (const auto& [name, text] : wired) EXPECT_EQ(ReadFile(root + "/" + name), text) << name;
  EXPECT_TRUE(runner_->calls.empty());
  EXPECT_FALSE(Exists(root + "/.modpact/cache/lib"));
  auto l = lock::Load(root);
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->Dependencies.contains("lib"));
}

TEST_F(RemoveTest, AnEmptyWireListIsNotConsulted) {
  install("    wire: []\n");
  EXPECT_EQ(run({"lib"}), 0) << err.str();
  EXPECT_FALSE(wiredAnywhere("acme"));
}

TEST_F(RemoveTest, AFailingUnwireRestoresTheFilesAlreadyUnwired) {
  install();
  const auto before = wholeTree(root);
  // The third adapter, Go modules, edits go.mod through the go tool.
  bin_.Script("go", "echo 'go: injected failure' >&2\nexit 1\n");
  EXPECT_EQ(run({"lib"}), 1);
  EXPECT_TRUE(err.str().starts_with("remove: unwire golang: ")) << err.str();
  EXPECT_EQ(wholeTree(root), before);
}

TEST_F(RemoveTest, DetectErrorsRestore) {
  install();
  // A pyproject.toml that is a folder cannot be read to detect its flavour.
  std::filesystem::remove(root + "/pyproject.toml");
  std::filesystem::create_directory(root + "/pyproject.toml");
  const auto before = wholeTree(root);
  EXPECT_EQ(run({"lib"}), 1);
  EXPECT_TRUE(err.str().starts_with("remove: ")) << err.str();
  EXPECT_EQ(wholeTree(root), before);
}

constexpr std::string_view kSubmodule = "    vendor: {mode: submodule}\n";

// A removal killed after its manifest write left the lock entry, the cache,
// and here also the wiring and the vendored submodule: the same remove
// finishes it, and the repository ends as an uninterrupted run leaves it.
TEST_F(RemoveTest, AnInterruptedRemovalIsFinishedByTheSameRemove) {
  const std::string removed =
      "schema: 1\n"
      "module:\n"
      "  id: app\n"
      "dependencies:\n"
      "  # kept as it is\n"
      "  - {id: keep, git: \"https://example.com/keep.git\", ref: main}\n";
  for (const std::string& extra : {std::string(), std::string(kSubmodule)}) {
    SCOPED_TRACE(extra.empty() ? "wired" : "wired and vendored");
    install(extra);
    WriteFile(root + "/pactmodule.yml", removed);
    err.str("");
    EXPECT_EQ(run({"lib"}), 0) << err.str();
    EXPECT_EQ(err.str(), "removed lib (cache deleted; it can be recreated by add)\n");
    EXPECT_FALSE(wiredAnywhere("acme"));
    EXPECT_EQ(ReadFile(root + "/pactmodule.yml"), removed);
    auto l = lock::Load(root);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->Dependencies.size(), 1u);
    EXPECT_TRUE(l->Dependencies.contains("keep"));
    EXPECT_FALSE(Exists(root + "/.modpact/cache/lib"));
    EXPECT_FALSE(Exists(root + "/deps/lib"));
    EXPECT_EQ(indexEntry("deps/lib"), "");

    // Done: the id is unknown again.
    err.str("");
    EXPECT_EQ(run({"lib"}), 2);
    EXPECT_EQ(err.str(), "remove: unknown dependency lib\n");
  }
}

TEST_F(RemoveTest, ADirtySubmoduleStaysUnlessForced) {
  install(std::string(kSubmodule));
  ASSERT_TRUE(Exists(root + "/deps/lib/pactmodule.yml"));
  WriteFile(root + "/deps/lib/notes.txt", "mine\n");
  const auto before = testkit::TreeState(root, {".git", "deps/lib/.git"});
  EXPECT_EQ(run({"lib"}), 1);
  EXPECT_EQ(err.str(),
            "remove: vendor: vendored dependency lib is dirty or drifted (dirty); rerun with --force to remove it\n");
  // The exports were unwired before the refusal: they are back.
  EXPECT_EQ(testkit::TreeState(root, {".git", "deps/lib/.git"}), before);

  err.str("");
  EXPECT_EQ(run({"lib", "--force"}), 0) << err.str();
  EXPECT_FALSE(Exists(root + "/deps/lib"));
  EXPECT_EQ(indexEntry("deps/lib"), "");
  EXPECT_FALSE(wiredAnywhere("acme"));
}

TEST_F(RemoveTest, ACleanSubmoduleGoesWithTheDependency) {
  install(std::string(kSubmodule));
  EXPECT_EQ(run({"lib"}), 0) << err.str();
  EXPECT_FALSE(Exists(root + "/deps/lib"));
  EXPECT_EQ(indexEntry("deps/lib"), "");
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml").find("lib"), std::string::npos);
}

TEST_F(RemoveTest, AFailedSubmoduleRemovalIsNoSuccess) {
  install(std::string(kSubmodule));
  const auto before = wholeTree(root);
  const std::string gitlink = indexEntry("deps/lib");
  runner_->FailOn("submodule");
  EXPECT_EQ(run({"lib"}), 1);
  EXPECT_TRUE(err.str().starts_with("remove: vendor: ")) << err.str();
  EXPECT_EQ(err.str().find("removed lib"), std::string::npos);
  EXPECT_EQ(wholeTree(root), before);
  EXPECT_EQ(indexEntry("deps/lib"), gitlink);
}

// A copy with a file that cannot be deleted fails the removal, naming what
// blocked it, and leaves the repository as it was: the dependency's
// entries, cache and wiring, and the copy whole in the tree and the index,
// although a file of it that comes first could have gone.
TEST_F(RemoveTest, ACopyThatCannotGoLeavesEverythingAsItWas) {
  commit = commitDependency("lib", {{"README.md", "first in the index\n"},
                                    {"pactmodule.yml", libManifest("@acme/lib").c_str()}});
  install("    vendor: {mode: copy}\n");
  const auto before = wholeTree(root);
  const std::string index = indexEntry("deps/lib");
  ASSERT_NE(index.find("deps/lib/README.md"), std::string::npos) << index;
  testkit::Undeletable stuck(root + "/deps/lib/pactmodule.yml");
  if (!stuck.Works()) GTEST_SKIP() << "no file can be made undeletable here";
  EXPECT_EQ(run({"lib"}), 1);
  EXPECT_TRUE(err.str().starts_with("remove: vendor: ")) << err.str();
  EXPECT_NE(err.str().find("deps/lib"), std::string::npos) << err.str();
  EXPECT_EQ(wholeTree(root), before);
  EXPECT_EQ(indexEntry("deps/lib"), index);
}

// A cache folder whose deletion fails part of the way is out of the cache
// whole all the same, and the failure is reported, not a success.
TEST_F(RemoveTest, ACacheThatCannotBeDeletedIsNoSuccess) {
  install();
  testkit::Undeletable stuck(root + "/.modpact/cache/lib/meta.yml");
  if (!stuck.Works()) GTEST_SKIP() << "no file can be made undeletable here";
  EXPECT_EQ(run({"lib"}), 1);
  EXPECT_TRUE(err.str().starts_with("remove: unlinkat ")) << err.str();
  EXPECT_EQ(err.str().find("removed lib"), std::string::npos);
  EXPECT_FALSE(Exists(root + "/.modpact/cache/lib"));
  EXPECT_EQ(ReadFile(root + "/pactmodule.yml").find("lib"), std::string::npos);
  EXPECT_FALSE(wiredAnywhere("acme"));
}

TEST_F(RemoveTest, ARosterThatCannotFollowFailsAfterTheRemoval) {
  install();
  // The roster needs every remaining dependency's cached manifest; keep's
  // does not read.
  WriteFile(root + "/.modpact/cache/keep/pactmodule.yml", "schema: [1\n");
  WriteFile(root + "/AGENTS.md", "# Agents\n\n<!-- modpact:begin -->\n<!-- modpact:end -->\n");
  EXPECT_EQ(run({"lib"}), 1);
  EXPECT_TRUE(err.str().starts_with("remove: refresh managed block: keep: ")) << err.str();
  EXPECT_EQ(err.str().find("removed lib"), std::string::npos);
  auto l = lock::Load(root);
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->Dependencies.contains("lib"));
  EXPECT_FALSE(Exists(root + "/.modpact/cache/lib"));
  EXPECT_FALSE(wiredAnywhere("acme"));
}

}  // namespace
}  // namespace modpact::cli
