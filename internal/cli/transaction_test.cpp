// The shared steps of the lifecycle commands: the manifest write, the
// roster refresh and the rollback record.
#include "internal/cli/transaction.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/cli/app.h"
#include "internal/lock/write.h"
#include "internal/manifest/load.h"
#include "internal/testing/consumer.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

using testkit::Exists;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::TreeState;
using testkit::WriteFile;

const std::string kManifest = "schema: 1\nmodule: {id: app}\n";

TEST(RefreshExistingManagedBlock, OnlyWhereTheBlockIs) {
  testkit::TempDir root;
  std::ostringstream warnings;
  testkit::WriteFile(root / "pactmodule.yml", kManifest);
  // No AGENTS.md, or one without markers: nothing written, no error, even
  // with a lock that could not be read.
  testkit::WriteFile(root / "pactmodule.lock", "schema: [1\n");
  ASSERT_TRUE(refreshExistingManagedBlock(root.path(), warnings).has_value());
  EXPECT_FALSE(testkit::Exists(root / "AGENTS.md"));
  testkit::WriteFile(root / "AGENTS.md", "# Notes\n");
  ASSERT_TRUE(refreshExistingManagedBlock(root.path(), warnings).has_value());
  EXPECT_EQ(testkit::ReadFile(root / "AGENTS.md"), "# Notes\n");

  // With a block, the lock error comes back and the file stays.
  const std::string stale = "# Notes\n<!-- modpact:begin -->\nold\n<!-- modpact:end -->\ntail";
  testkit::WriteFile(root / "AGENTS.md", stale);
  auto failed = refreshExistingManagedBlock(root.path(), warnings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Text().starts_with("yaml: line ")) << failed.error().Text();
  EXPECT_EQ(testkit::ReadFile(root / "AGENTS.md"), stale);

  // A readable lock: the full block replaces the old one, the rest stays.
  testkit::WriteFile(root / "pactmodule.lock", "schema: 1\ndependencies: {}\n");
  ASSERT_TRUE(refreshExistingManagedBlock(root.path(), warnings).has_value());
  const std::string got = testkit::ReadFile(root / "AGENTS.md");
  EXPECT_TRUE(got.starts_with("# Notes\n<!-- modpact:begin -->\n## modpact module roster\n\n### This module: `app`\n"))
      << got;
  EXPECT_TRUE(got.ends_with("<!-- modpact:end -->\ntail")) << got;

  // Malformed markers are reported, not repaired.
  testkit::WriteFile(root / "AGENTS.md", "<!-- modpact:end -->\n");
  failed = refreshExistingManagedBlock(root.path(), warnings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "managed block has only one delimiter");
  EXPECT_EQ(warnings.str(), "");
}

TEST(RefreshExistingManagedBlock, MissingCachesLeaveTheBlockWithOneWarning) {
  // A fresh clone: the lock and the roster block are committed, the caches
  // are not.
  TempDir root;
  WriteFile(root / "pactmodule.yml", kManifest);
  manifest::Lock l;
  l.Schema = 1;
  for (const std::string id : {"gamma", "alpha", "beta"}) {
    manifest::LockedDependency d;
    d.Git = "https://example.com/" + id + ".git";
    d.Ref = "main";
    d.Path = ".";
    d.Commit = std::string(40, 'a');
    d.Manifest = "sha256:" + std::string(64, '0');
    l.Dependencies[id] = d;
  }
  ASSERT_TRUE(lock::Write(root.path(), l).has_value());
  const std::string committed = "# Notes\n<!-- modpact:begin -->\nas committed\n<!-- modpact:end -->\n";
  WriteFile(root / "AGENTS.md", committed);
  WriteFile(root / ".modpact/cache/beta/pactmodule.yml", "schema: 1\nmodule: {id: beta}\n");

  std::ostringstream warnings;
  ASSERT_TRUE(refreshExistingManagedBlock(root.path(), warnings).has_value());
  EXPECT_EQ(warnings.str(),
            "warning: roster not refreshed: the caches of alpha, gamma are missing; run modpact fetch, then modpact "
            "sync\n");
  EXPECT_EQ(ReadFile(root / "AGENTS.md"), committed);

  // Every cache there, one of them invalid: that is a failure, no warning.
  WriteFile(root / ".modpact/cache/alpha/pactmodule.yml", "schema: 1\nmodule: {id: alpha}\n");
  WriteFile(root / ".modpact/cache/gamma/pactmodule.yml", "schema: [1\n");
  warnings.str("");
  auto failed = refreshExistingManagedBlock(root.path(), warnings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Text().starts_with("gamma: ")) << failed.error().Text();
  EXPECT_EQ(warnings.str(), "");
  EXPECT_EQ(ReadFile(root / "AGENTS.md"), committed);

  // All of them readable: the block is rendered.
  WriteFile(root / ".modpact/cache/gamma/pactmodule.yml", "schema: 1\nmodule: {id: gamma}\n");
  ASSERT_TRUE(refreshExistingManagedBlock(root.path(), warnings).has_value());
  EXPECT_EQ(warnings.str(), "");
  EXPECT_NE(ReadFile(root / "AGENTS.md").find("### Dependency: `gamma`"), std::string::npos);
}

manifest::Dependency dependency(const std::string& id) {
  manifest::Dependency d;
  d.ID = id;
  d.Git = "https://example.com/" + id + ".git";
  d.Ref = "main";
  d.Path = ".";
  d.Track = "locked";
  return d;
}

TEST(WriteManifest, ChangesOnlyTheDependencyListOfExistingBytes) {
  TempDir root;
  const std::string before =
      "# the app\nschema: 1\nmodule:\n  id: app  # ours\n  description: \"kept as written\"\n"
      "dependencies:\n  - id: old\n    git: https://example.com/old.git  # pinned\n";
  WriteFile(root / "pactmodule.yml", before);
  auto m = manifest::Parse(before);
  ASSERT_TRUE(m) << m.error().Text();
  m->Dependencies.push_back(dependency("acme"));
  m->Module.Description = "not written: only the dependency list changes";

  ASSERT_TRUE(writeManifest(root.path(), *m));
  const std::string got = ReadFile(root / "pactmodule.yml");
  EXPECT_TRUE(got.starts_with("# the app\nschema: 1\nmodule:\n  id: app  # ours\n  description: \"kept as written\"\n"))
      << got;
  EXPECT_NE(got.find("git: https://example.com/old.git  # pinned\n"), std::string::npos) << got;
  auto back = manifest::Parse(got);
  ASSERT_TRUE(back) << back.error().Text();
  ASSERT_EQ(back->Dependencies.size(), 2u);
  EXPECT_EQ(back->Dependencies[1].ID, "acme");
  EXPECT_EQ(back->Dependencies[1].Git, "https://example.com/acme.git");
  EXPECT_EQ(testkit::ModeOf(root / "pactmodule.yml"), 0644u);
}

TEST(WriteManifest, MissingOrEmptyFileGetsTheWholeManifest) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "missing");
    TempDir root;
    if (empty) WriteFile(root / "pactmodule.yml", "");
    auto m = manifest::Parse(kManifest);
    ASSERT_TRUE(m);
    m->Dependencies.push_back(dependency("acme"));
    ASSERT_TRUE(writeManifest(root.path(), *m));
    auto back = manifest::Load(root / "pactmodule.yml");
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->Module.ID, "app");
    ASSERT_EQ(back->Dependencies.size(), 1u);
    EXPECT_EQ(back->Dependencies[0].ID, "acme");
  }
}

TEST(WriteManifest, AFileThatCannotBeReadIsNotReplaced) {
  TempDir root;
  std::filesystem::create_directories(root / "pactmodule.yml/inside");
  auto m = manifest::Parse(kManifest);
  ASSERT_TRUE(m);
  auto st = writeManifest(root.path(), *m);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "read " + root / "pactmodule.yml" + ": is a directory");
  EXPECT_TRUE(Exists(root / "pactmodule.yml/inside"));
}

// A manifest that its reader would refuse is not written, and the file
// keeps its bytes.
TEST(WriteManifest, AManifestThatFailsItsChecksIsNotWritten) {
  TempDir root;
  const std::string before = kManifest + "# kept\n";
  WriteFile(root / "pactmodule.yml", before);
  auto m = manifest::Parse(kManifest);
  ASSERT_TRUE(m);
  m->Dependencies.push_back(dependency("acme"));
  m->Dependencies.back().Track = "sometimes";
  auto st = writeManifest(root.path(), *m);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "refusing to write invalid pactmodule.yml: dependencies[0].track: must be locked or floating");
  EXPECT_EQ(ReadFile(root / "pactmodule.yml"), before);
}

// What a failed command may have done to every kind of file the record
// holds: edited, emptied, created, deleted, replaced.
void changeEverything(const std::string& root) {
  WriteFile(root + "/pactmodule.yml", kManifest + "dependencies:\n  - id: acme\n    git: x\n");
  WriteFile(root + "/pactmodule.lock", "schema: 1\ndependencies: {acme: {}}\n");
  WriteFile(root + "/Cargo.toml", "");
  std::filesystem::remove(root + "/go.sum");
  WriteFile(root + "/deps/modpact.cmake", "# generated\n");
}

TEST(Rollback, PutsBackExactlyWhatWasRecorded) {
  struct Case {
    std::string name;
    bool withLock;
  };
  for (const auto& c : {Case{"lock present", true}, Case{"no lock", false}}) {
    SCOPED_TRACE(c.name);
    TempDir root;
    WriteFile(root / "pactmodule.yml", "# mine\n" + kManifest);
    ::chmod((root / "pactmodule.yml").c_str(), 0600);
    if (c.withLock) WriteFile(root / "pactmodule.lock", "schema: 1\ndependencies: {}\n");
    WriteFile(root / "Cargo.toml", "[package]\nname = \"app\"\n");
    WriteFile(root / "go.sum", "");
    WriteFile(root / "README.md", "not recorded, not touched\n");
    const auto before = TreeState(root.path());

    Rollback rollback(root.path());
    changeEverything(root.path());
    int undone = 0;
    rollback.Vendored([&](const support::Context&) -> support::Status {
      ++undone;
      return {};
    });
    ASSERT_TRUE(rollback.Restore(support::Context()));

    auto after = TreeState(root.path());
    // The folder an adapter made stays, empty.
    EXPECT_EQ(after["deps"], "dir");
    after.erase("deps");
    EXPECT_EQ(after, before);
    EXPECT_EQ(undone, 1);
  }
}

TEST(Rollback, LeavesAloneWhatCouldNotBeReadAndGoesOnPastFailures) {
  TempDir root;
  // A lock and a package-manager file that exist but cannot be read as
  // files: neither deleted nor emptied by the restore.
  WriteFile(root / "pactmodule.yml", kManifest);
  WriteFile(root / "pactmodule.lock/inside", "x");
  WriteFile(root / "package.json/inside", "y");
  WriteFile(root / "Cargo.toml", "[package]\n");
  const auto before = TreeState(root.path());

  Rollback rollback(root.path());
  EXPECT_FALSE(rollback.AdapterFiles().contains("package.json"));
  WriteFile(root / "pactmodule.yml", "changed\n");
  WriteFile(root / "Cargo.toml", "changed\n");
  rollback.Vendored([](const support::Context&) -> support::Status { return support::Fail("vendor undo failed"); });
  auto st = rollback.Restore(support::Context());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "vendor undo failed");
  EXPECT_EQ(TreeState(root.path()), before);
}

// Every step that could not put its part back is named, and the others
// still run.
TEST(Rollback, NamesEverythingThatStayed) {
  TempDir root;
  WriteFile(root / "pactmodule.yml", kManifest);
  WriteFile(root / "Cargo.toml", "[package]\n");
  WriteFile(root / "go.mod", "module app\n");
  Rollback rollback(root.path());
  // What the change left where the files were cannot be written over.
  std::filesystem::remove(root / "Cargo.toml");
  std::filesystem::create_directories(root / "Cargo.toml/inside");
  WriteFile(root / "go.mod", "changed\n");
  WriteFile(root / "pactmodule.lock", "schema: 1\n");
  rollback.Vendored([](const support::Context&) -> support::Status { return support::Fail("vendor undo failed"); });
  auto st = rollback.Restore(support::Context());
  ASSERT_FALSE(st);
  const std::string cargo = root / "Cargo.toml";
  EXPECT_EQ(st.error().Text().substr(0, 25), "Cargo.toml not restored: ") << st.error().Text();
  EXPECT_NE(st.error().Text().find(cargo + ": is a directory; vendor undo failed"), std::string::npos)
      << st.error().Text();
  EXPECT_EQ(ReadFile(root / "go.mod"), "module app\n");
  EXPECT_FALSE(Exists(root / "pactmodule.lock"));
}

TEST(Rollback, UnchangedMetadataIsNotRewritten) {
  TempDir root;
  WriteFile(root / "pactmodule.yml", kManifest);
  Rollback rollback(root.path());
  struct stat st {};
  ASSERT_EQ(::stat((root / "pactmodule.yml").c_str(), &st), 0);
  const ino_t inode = st.st_ino;
  ASSERT_TRUE(rollback.Restore(support::Context()));
  ASSERT_EQ(::stat((root / "pactmodule.yml").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_FALSE(Exists(root / "pactmodule.lock"));
}

// Commit writes the manifest and the lock with the record of the change
// standing only while it commits: gone after a commit, and gone with
// everything put back after a failed one.
TEST(Transaction, CommitKeepsItsRecordOnlyWhileItCommits) {
  struct Case {
    std::string name;
    std::string ref;  // the locked ref; empty: a lock that its reader refuses
  };
  for (const Case& c : {Case{"committed", "main"}, Case{"lock refused", ""}}) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string before = "# mine\n" + kManifest;
    WriteFile(root / "pactmodule.yml", before);
    std::filesystem::create_directories(root / ".modpact");  // the repository lock's folder
    auto m = manifest::Parse(before);
    ASSERT_TRUE(m);
    m->Dependencies.push_back(dependency("acme"));
    manifest::Lock l;
    l.Schema = 1;
    l.Dependencies["acme"] = lockEntryAt(m->Dependencies.back(), std::string(40, 'c'), "bytes", "");
    l.Dependencies["acme"].Ref = c.ref;
    std::ostringstream warnings;

    Transaction txn(support::Context::Background(), nullptr, root.path());
    auto failed = txn.Commit({.Manifest = &*m, .Lock = &l, .ID = "acme", .Refresh = &warnings, .Pending = "add-acme"});
    EXPECT_FALSE(Exists(pendingRecord(root.path(), "add-acme")));
    EXPECT_EQ(pendingCommit(root.path(), "add-acme"), "");
    EXPECT_EQ(warnings.str(), "");
    if (c.ref.empty()) {
      ASSERT_TRUE(failed);
      EXPECT_EQ(failed->Step, TransactionStep::MetadataWrite);
      EXPECT_FALSE(failed->Stands());
      EXPECT_EQ(ReadFile(root / "pactmodule.yml"), before);
      EXPECT_FALSE(Exists(root / "pactmodule.lock"));
    } else {
      ASSERT_FALSE(failed) << failed->Err.Text();
      EXPECT_NE(ReadFile(root / "pactmodule.yml").find("id: acme"), std::string::npos);
      EXPECT_NE(ReadFile(root / "pactmodule.lock").find(std::string(40, 'c')), std::string::npos);
    }
  }
}

// Every step has its name, and both wordings word its failure as the
// commands print it: undone whole, undone in part, or after the change
// stands (when nothing is undone).
TEST(FailureText, EveryStepInBothWordings) {
  struct Case {
    TransactionStep step;
    std::string words;
    std::string named, namedIncomplete;  // the incomplete ones are empty for a step after the change stands
    std::string terse, terseIncomplete;
  };
  const Case cases[] = {
      {TransactionStep::Vendor, "vendor", "vendor failed and was rolled back: E",
       "vendor failed: E; rollback incomplete: U", "vendor: E", "vendor: E; rollback incomplete: U"},
      {TransactionStep::Wiring, "wiring", "wiring failed and was rolled back: E",
       "wiring failed: E; rollback incomplete: U", "E", "E; rollback incomplete: U"},
      {TransactionStep::MetadataWrite, "metadata write", "metadata write failed and was rolled back: E",
       "metadata write failed: E; rollback incomplete: U", "E", "E; rollback incomplete: U"},
      {TransactionStep::LockWrite, "lock write", "lock write failed and was rolled back: E",
       "lock write failed: E; rollback incomplete: U", "E", "E; rollback incomplete: U"},
      {TransactionStep::CacheReplacement, "cache replacement", "cache replacement failed and was rolled back: E",
       "cache replacement failed: E; rollback incomplete: U", "E", "E; rollback incomplete: U"},
      {TransactionStep::CacheDeletion, "cache deletion", "cache deletion: E", "", "E", ""},
      {TransactionStep::RefreshManagedBlock, "refresh managed block", "refresh managed block: E", "",
       "refresh managed block: E", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(stepWords(c.step), c.words);
    StepFailure f{c.step, support::Error("E")};
    EXPECT_EQ(f.Stands(), c.namedIncomplete.empty());
    EXPECT_EQ(failureText(f), c.named);
    EXPECT_EQ(failureText(f, FailureWording::Named), c.named);
    EXPECT_EQ(failureText(f, FailureWording::Terse), c.terse);
    if (f.Stands()) continue;
    f.Undo = support::Error("U");
    EXPECT_EQ(failureText(f, FailureWording::Named), c.namedIncomplete);
    EXPECT_EQ(failureText(f, FailureWording::Terse), c.terseIncomplete);
  }
  // What failed need not be a step (wire names the dependency).
  EXPECT_EQ(rolledBackText("acme", support::Error("E"), {}), "acme failed and was rolled back: E");
  EXPECT_EQ(rolledBackText("acme", support::Error("E"), support::Error("U")), "acme failed: E; rollback incomplete: U");
}

TEST(Transaction, TheRecordNamesTheLockedCommit) {
  TempDir root;
  EXPECT_EQ(pendingCommit(root.path(), "add-acme"), "");
  WriteFile(pendingRecord(root.path(), "add-acme"), std::string(40, 'c') + "\n");
  EXPECT_EQ(pendingRecord(root.path(), "add-acme"), root / ".modpact/pending-add-acme");
  EXPECT_EQ(pendingCommit(root.path(), "add-acme"), std::string(40, 'c'));
}

// A command whose context ended (a signal, its deadline) after its content
// was vendored is rolled back whole: the undo runs git under a context of
// its own, so the submodule or copy leaves the index and the tree again.
class TransactionUndo : public testkit::ConsumerTest {
 protected:
  std::map<std::string, std::string> state() {
    auto tree = TreeState(root, {".git"});
    tree["(index)"] = testkit::Git(root, {"ls-files", "-s"});
    return tree;
  }
};

TEST_F(TransactionUndo, ACancelledCommandIsRolledBackWhole) {
  const std::string commit = commitDependency("lib", {{"lib.h", {"v1\n"}}});
  WriteFile(root + "/pactmodule.yml", kManifest);
  const auto before = state();
  for (const char* mode : {"submodule", "copy"}) {
    SCOPED_TRACE(mode);
    auto own = manifest::Parse(kManifest);
    ASSERT_TRUE(own);
    const manifest::Dependency entry = dependency("lib", url("lib"), mode);
    manifest::LockedDependency locked = this->locked(url("lib"), commit);
    locked.Ref = "main";
    seedVendorLock(*own, locked, entry);
    const support::Context command = support::Context().WithCancel();
    Transaction txn(command, runner_, root);
    auto applied = txn.Apply(ApplyOrder::VendorThenWire, VendorChange{&*own, std::nullopt, std::nullopt, &locked, false, entry},
                             [] { return support::Status(); });
    ASSERT_FALSE(applied) << applied->Err.Text();
    ASSERT_NE(indexEntry("deps/lib"), "");

    command.Cancel();
    own->Dependencies.push_back(entry);
    manifest::Lock lock;
    lock.Schema = 1;
    lock.Dependencies["lib"] = locked;
    auto failed = txn.Commit({.Manifest = &*own, .Lock = &lock, .ID = "lib"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failureText(*failed), "metadata write failed and was rolled back: context canceled");
    EXPECT_EQ(state(), before);
  }
}

}  // namespace
}  // namespace modpact::cli
