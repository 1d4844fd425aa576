/*
 * Tests copy-mode vendoring against real git repositories. The `Copy` fixture commits one
 * dependency tree, records its lock, and then drives `Manager` through apply, inspect and remove
 * on the consumer's `deps/lib`. Its `apply` helper feeds each returned vendor record back into
 * `lock`, so later inspections and removals judge the copy against what was last made. The
 * `VendorExtract` tests feed hand-built tar streams from `TarBuilder` straight to
 * `detail::extractArchive`. They check modes, links, and the refusal of entries that leave the
 * destination or name a `.git` component.
 */
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/vendor/detail.h"
#include "internal/testing/consumer.h"
#include "internal/vendor/vendor.h"

namespace modpact::vendor {
namespace {

using testkit::Exists;
using testkit::Git;
using testkit::ModeOf;
using testkit::ReadFile;
using testkit::WriteFile;

// Whether the root holds any work folder of a copy: in its state folder,
// or beside the vendor path as copies were once prepared.
bool holdsTempFolder(const std::string& root) {
  // Checks two places, each with its own name prefix: `.modpact-vendor-` folders directly under
  // `deps`, and `vendor-` folders under `.modpact`. A folder that is absent is skipped rather than
  // iterated, since `directory_iterator` throws on a missing path.
  for (const auto& [dir, prefix] : {std::pair<std::string, std::string>{root + "/deps", ".modpact-vendor-"},
                                    std::pair<std::string, std::string>{root + "/.modpact", "vendor-"}}) {
    if (!Exists(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(prefix)) return true;
    }
  }
  return false;
}

// A file of several of the extractor's chunks, no two alike, so that a
// chunk written twice, out of order or not at all shows.
std::string chunkedContent() {
  std::string out;
  // Appends numbers until the text reaches 300 KiB, putting a newline after every multiple of 7
  // and a space after the rest. For example, it gives "0\n1 2 3 4 5 6 7\n8 …", so no two stretches
  // of the file repeat.
  for (int i = 0; out.size() < 300 * 1024; ++i) out += std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
  return out;
}

// Each test starts from one commit of `tree` pushed as dependency `lib`, with a `copy`-mode
// dependency and a lock entry pinned to that commit.
class Copy : public testkit::ConsumerTest {
 protected:
  manifest::Manifest m;
  // The manager runs its git commands through the fixture's runner, so tests can inspect or fail
  // those runs.
  Manager mgr{runner_, nullptr};
  manifest::Dependency dep;
  manifest::LockedDependency lock;
  std::string commit;

  // A tree with an executable, a symbolic link, a nested marker-named file
  // and a file that the dependency's own attributes keep out of archives.
  const testkit::Tree tree = {
      {"README.md", {"readme\n"}},
      {"bin/run.sh", {"#!/bin/sh\necho run\n", true}},
      {"link", {"README.md", false, true}},
      {"lib/core/core.h", {"int core();\n"}},
      {"lib/.modpact-vendored", {"not the marker\n"}},
      {"lib/core/tool", {"#!/bin/sh\n", true}},
      {".gitattributes", {"secret.txt export-ignore\n"}},
      {"secret.txt", {"kept\n"}},
      {"debug.log", {"log\n"}},
      {"build/out.txt", {"out\n"}},
      {"data/big.bin", {chunkedContent()}},
  };

  void SetUp() override {
    ConsumerTest::SetUp();
    commit = commitDependency("lib", tree);
    dep = dependency("lib", url("lib"), "copy");
    lock = locked(url("lib"), commit);
  }

  std::string vendorDir() { return root + "/deps/lib"; }

  // On success with a record, stores it as `lock.Vendor`. A following `inspect`, `Apply` or
  // `Remove` then compares against this copy. A failed or record-less result leaves `lock` as it
  // was.
  Result<std::optional<manifest::LockedVendor>> apply(bool force = false) {
    auto r = mgr.ApplyTransition(support::Context(), root, m, std::nullopt, dep, lock, force);
    if (r && r->has_value()) lock.Vendor = **r;
    return r;
  }
  Inspection inspect() { return mgr.Inspect(support::Context(), root, dep, lock); }
};

TEST_F(Copy, CopiesTheTreeFaithfully) {
  // The consumer's ignore rules must not keep files of the copy out.
  WriteFile(root + "/.gitignore", "*.log\nbuild/\n");
  // Each case pins a dependency path and the tree-ish that should match the copy. The whole tree
  // `"."` expects `secret.txt` too, because the copy follows the tree and not the dependency's
  // `export-ignore` rule. It also expects the nested `lib/.modpact-vendored`, which is an ordinary
  // file rather than the marker. For `lib/core`, the copy's top level holds `core.h` and `tool`.
  struct Case {
    std::string depPath, treeish;
    std::vector<std::string> files;
  } cases[] = {
      {".", commit + "^{tree}",
       {"README.md", "bin/run.sh", "secret.txt", "debug.log", "build/out.txt", "lib/.modpact-vendored"}},
      {"lib/core", commit + ":lib/core", {"core.h", "tool"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depPath);
    // Re-pins the lock to this case's path; the commit stays the same.
    lock = locked(url("lib"), commit, c.depPath);
    std::string want = treeOf("lib", c.treeish);
    // Running twice checks that replacing an existing copy gives the same record, leaves no work
    // folder and stays clean.
    for (int round = 0; round < 2; ++round) {
      // The second round replaces the copy made by the first.
      auto r = apply();
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ((*r)->Mode, "copy");
      EXPECT_EQ((*r)->Path, "deps/lib");
      // The record keeps the tree as `"tree:"` followed by the 40-digit identifier.
      EXPECT_EQ((*r)->Tree, "tree:" + want);
      EXPECT_FALSE(holdsTempFolder(root));
      Inspection in = inspect();
      ASSERT_FALSE(in.Err) << in.Err.Text();
      EXPECT_EQ(in.State, "copy");
      // gtest builds the streamed message only on failure, so `front()` is reached only when
      // `Findings` is non-empty.
      EXPECT_TRUE(in.Findings.empty()) << in.Findings.front().Kind << ": " << in.Findings.front().Got;
    }
    for (const auto& f : c.files) EXPECT_TRUE(Exists(vendorDir() + "/" + f)) << f;
    if (c.depPath == ".") {
      // Compared whole, the 300 KiB file shows any chunk that was dropped, repeated or reordered
      // during extraction.
      EXPECT_EQ(ReadFile(vendorDir() + "/data/big.bin"), chunkedContent());
    }
    // The top-level marker holds the id, the commit and the recorded tree, one `key: value` per
    // line. This holds even when the dependency path is a subfolder.
    EXPECT_EQ(ReadFile(vendorDir() + "/.modpact-vendored"),
              "id: lib\ncommit: " + commit + "\ntree: tree:" + want + "\n");
    EXPECT_EQ(ModeOf(vendorDir() + "/.modpact-vendored"), 0644u);
    ASSERT_TRUE(mgr.Remove(support::Context(), root, dep, lock, false));
    EXPECT_FALSE(Exists(vendorDir()));
    // An empty listing means removal also unstaged every entry under `deps/lib`.
    EXPECT_EQ(indexEntry("deps/lib"), "");
  }
}

TEST_F(Copy, ModesAndLinks) {
  auto r = apply();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(ModeOf(vendorDir() + "/bin/run.sh"), 0755u);
  EXPECT_EQ(ModeOf(vendorDir() + "/README.md"), 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(vendorDir() + "/link"));
  EXPECT_EQ(std::filesystem::read_symlink(vendorDir() + "/link").string(), "README.md");
  // `ls-files -s` starts with the index mode and a space. `120000` marks a symbolic link and
  // `100755` an executable file.
  EXPECT_EQ(Git(root, {"ls-files", "-s", "--", "deps/lib/link"}).substr(0, 7), "120000 ");
  EXPECT_EQ(Git(root, {"ls-files", "-s", "--", "deps/lib/bin/run.sh"}).substr(0, 7), "100755 ");
}

TEST_F(Copy, NestedSubmoduleIsRefusedBeforeAnythingChanges) {
  std::string c = commitDependency("lib", {{"a.txt", {"a\n"}}});
  // Adds a gitlink entry `sub` (mode `160000`) that points at commit `c`. The dependency's next
  // commit then holds a nested submodule.
  Git(work("lib"), {"update-index", "--add", "--cacheinfo", "160000," + c + ",sub"});
  Git(work("lib"), {"commit", "-q", "-m", "gitlink"});
  Git(work("lib"), {"push", "-q", "origin", "HEAD:refs/heads/main"});
  lock = locked(url("lib"), Git(work("lib"), {"rev-parse", "HEAD"}));
  // A marker already in place lets the test show that the refusal touched nothing, even with
  // force.
  WriteFile(vendorDir() + "/.modpact-vendored", "id: lib\n");
  // Even forced over what stands there.
  auto r = apply(true);
  ASSERT_FALSE(r);
  // The quoted entry is the tree record of the gitlink, with its tab shown escaped as `\t`.
  EXPECT_EQ(r.error().Text(), "copy mode cannot materialise nested submodule entry \"160000 commit " + c + "\\tsub\"");
  EXPECT_EQ(ReadFile(vendorDir() + "/.modpact-vendored"), "id: lib\n");
  EXPECT_FALSE(holdsTempFolder(root));
}

// Edits that change what is staged are reported as `tree`. Changes only in the working tree,
// including untracked files, are reported as `dirty`. Files git ignores give no finding. A
// reported copy is refused by both apply and remove unless forced.
TEST_F(Copy, WorkingTreeAndIndexDriftIsProtected) {
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> edit;
    std::string kind;
  } cases[] = {
      {"staged new file", [&](const std::string& d) {
         WriteFile(d + "/new.txt", "new\n");
         Git(root, {"add", "deps/lib/new.txt"});
       }, "tree"},
      {"unstaged change", [](const std::string& d) { WriteFile(d + "/README.md", "edited\n"); }, "dirty"},
      {"unstaged deletion", [](const std::string& d) { std::filesystem::remove(d + "/README.md"); }, "dirty"},
      {"untracked file", [](const std::string& d) { WriteFile(d + "/notes.txt", "mine\n"); }, "dirty"},
      // Files that Git itself ignores (build output, caches) are no one's
      // work: the copy stays clean, as `git status` says.
      {"ignored file", [&](const std::string& d) {
         // Writing to `.git/info/exclude` ignores `*.o` without adding a `.gitignore` to the
         // consumer's tree.
         WriteFile(root + "/.git/info/exclude", "*.o\n");
         WriteFile(d + "/x.o", "obj\n");
       }, ""},
      {"ignored folder", [&](const std::string& d) {
         WriteFile(root + "/.gitignore", "__pycache__/\n");
         WriteFile(d + "/lib/__pycache__/core.pyc", "bytecode\n");
       }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case makes a fresh copy with no record, since the previous case removed its copy.
    lock.Vendor.reset();
    ASSERT_TRUE(apply());
    c.edit(vendorDir());
    Inspection in = inspect();
    ASSERT_FALSE(in.Err) << in.Err.Text();
    if (c.kind.empty()) {
      EXPECT_EQ(in.State, "copy");
      EXPECT_TRUE(in.Findings.empty()) << in.Findings.front().Kind << ": " << in.Findings.front().Got;
      // A copy that holds only ignored files is clean, so a plain `Apply` without force goes
      // through.
      auto again = mgr.Apply(support::Context(), root, m, dep, lock, false);
      ASSERT_TRUE(again) << again.error().Text();
      ASSERT_TRUE(mgr.Remove(support::Context(), root, dep, lock, false));
      EXPECT_FALSE(Exists(vendorDir()));
      continue;
    }
    EXPECT_EQ(in.State, "drift");
    ASSERT_EQ(in.Findings.size(), 1u);
    EXPECT_EQ(in.Findings[0].Kind, c.kind);

    auto again = mgr.Apply(support::Context(), root, m, dep, lock, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Text(),
              "vendored dependency lib is dirty or drifted (" + c.kind + "); rerun with --force to replace it");
    auto removed = mgr.Remove(support::Context(), root, dep, lock, false);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().Text(),
              "vendored dependency lib is dirty or drifted (" + c.kind + "); rerun with --force to remove it");
    EXPECT_TRUE(Exists(vendorDir()));

    // With force, removal goes through despite the drift and leaves nothing staged.
    ASSERT_TRUE(mgr.Remove(support::Context(), root, dep, lock, true));
    EXPECT_FALSE(Exists(vendorDir()));
    EXPECT_EQ(indexEntry("deps/lib"), "");
  }
}

TEST_F(Copy, InspectWithoutRecordAndMissing) {
  // Before any apply there is no folder and no record. The result is one `missing` finding with
  // both value fields empty.
  Inspection in = inspect();
  EXPECT_EQ(in.State, "missing");
  EXPECT_EQ(in.Findings, (std::vector<Finding>{{"missing", "", ""}}));
  ASSERT_TRUE(apply());
  // The recorded tree is kept so it can be reused after the record is dropped.
  std::string tree = lock.Vendor->Tree;
  lock.Vendor.reset();
  in = inspect();
  EXPECT_EQ(in.State, "drift");
  // Without a record, the copy reports a `tree` finding. `substr(5)` strips the 5-character
  // `"tree:"` prefix, leaving the bare identifier as `Got`.
  EXPECT_EQ(in.Findings, (std::vector<Finding>{{"tree", "", tree.substr(5)}}));
  // A record whose path does not exist yields `missing`, with the recorded tree in the second
  // field and an empty `Got`.
  lock.Vendor = record("copy", "deps/gone", tree);
  in = inspect();
  EXPECT_EQ(in.Findings, (std::vector<Finding>{{"missing", tree, ""}}));
}

// Anything at the target other than an empty folder is refused without force. This includes a
// non-folder and a marker with another id. Forcing replaces it.
TEST_F(Copy, ForeignContentAtTheTargetNeedsForce) {
  struct Case {
    std::string name;
    std::function<void()> place;
    bool refused;
  } cases[] = {
      {"user files", [&] { WriteFile(vendorDir() + "/mine.txt", "mine\n"); }, true},
      {"another dependency's copy", [&] { WriteFile(vendorDir() + "/.modpact-vendored", "id: other\n"); }, true},
      {"a file", [&] { WriteFile(vendorDir(), "file\n"); }, true},
      {"an empty folder", [&] { std::filesystem::create_directories(vendorDir()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so each placement starts from nothing.
    std::filesystem::remove_all(vendorDir());
    c.place();
    auto r = apply();
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(),
                "vendor path \"deps/lib\" holds content that is not a vendored copy of lib; rerun with --force "
                "to replace it");
      // The refusal happens before the runner records any git run.
      EXPECT_TRUE(runner_->calls.empty());
      r = apply(true);
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(Exists(vendorDir() + "/mine.txt"));
    EXPECT_EQ(inspect().State, "copy");
    // Clears the recorded runs so the next case's emptiness check sees only its own runs.
    runner_->calls.clear();
  }
}

// A copy of this dependency that no lock record describes (its lock entry
// lost, say) is inspected against its own marker before it is replaced, as
// one that a record describes would be.
TEST_F(Copy, AMarkedCopyWithoutALockRecordIsInspectedFirst) {
  struct Case {
    std::string name;
    std::function<void()> edit;
    std::string kind;                  // empty: replaced without force
    std::string kept, keptContent;     // what a refusal leaves as the user made it
  } cases[] = {
      {"as it was made", [] {}, "", "", ""},
      {"a user's file in it", [&] { WriteFile(vendorDir() + "/notes.txt", "mine\n"); }, "dirty", "notes.txt",
       "mine\n"},
      {"an edited file", [&] { WriteFile(vendorDir() + "/README.md", "edited\n"); }, "dirty", "README.md",
       "edited\n"},
      {"a staged edit", [&] {
         WriteFile(vendorDir() + "/README.md", "edited\n");
         Git(root, {"add", "deps/lib/README.md"});
       }, "tree", "README.md", "edited\n"},
      {"a marker alone, nothing staged", [&] {
         std::filesystem::remove_all(vendorDir());
         Git(root, {"rm", "-r", "-q", "--cached", "--ignore-unmatch", "deps/lib"});
         // With the folder removed and unstaged, only a marker is left. The index holds nothing
         // under `deps/lib`, which is why this case is reported as `tree`.
         WriteFile(vendorDir() + "/.modpact-vendored", "id: lib\ncommit: x\n");
       }, "tree", ".modpact-vendored", "id: lib\ncommit: x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lock.Vendor.reset();
    // The forced apply rebuilds a clean copy over whatever the previous case left. The record is
    // then dropped, so the next apply meets a marked copy with no lock record.
    ASSERT_TRUE(apply(true));
    lock.Vendor.reset();
    c.edit();
    auto r = apply();
    if (!c.kind.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(),
                "vendored dependency lib is dirty or drifted (" + c.kind + "); rerun with --force to replace it");
      // The refused apply must leave the user's edited or added file exactly as written.
      EXPECT_EQ(ReadFile(vendorDir() + "/" + c.kept), c.keptContent);
      r = apply(true);
    }
    ASSERT_TRUE(r) << r.error().Text();
    // After the final apply, whether plain or forced, the copy matches the source again.
    EXPECT_FALSE(Exists(vendorDir() + "/notes.txt"));
    EXPECT_EQ(ReadFile(vendorDir() + "/README.md"), "readme\n");
    EXPECT_EQ(inspect().State, "copy");
  }
}

// Attributes of the consuming repository that change staged bytes would
// leave a copy that never matches its source: it is refused and everything
// goes back as it was, the index included.
TEST_F(Copy, StagingThatChangesTheTreeIsUndone) {
  ASSERT_TRUE(apply());
  auto before = lock;
  std::string indexBefore = Git(root, {"ls-files", "-s", "--", "deps/lib"});
  testkit::Tree changed = tree;
  // CRLF line endings give the staging step something to rewrite once the consumer marks `*.txt`
  // as text.
  changed["crlf.txt"] = {"a\r\nb\r\n"};
  lock.Commit = commitDependency("lib", changed);
  // Only the consumer's attributes are changed. The dependency's own `.gitattributes` marks only
  // `secret.txt`, so its commit keeps the CRLF bytes.
  WriteFile(root + "/.gitattributes", "*.txt text\n");

  auto r = apply();
  ASSERT_FALSE(r);
  // The error names the source tree that the staged tree failed to match.
  EXPECT_NE(r.error().Text().find("not the source tree " + treeOf("lib", lock.Commit + "^{tree}")),
            std::string::npos)
      << r.error().Text();
  EXPECT_FALSE(Exists(vendorDir() + "/crlf.txt"));
  // The index under `deps/lib` must be byte-for-byte what it was before the failed apply.
  EXPECT_EQ(Git(root, {"ls-files", "-s", "--", "deps/lib"}), indexBefore);
  EXPECT_FALSE(holdsTempFolder(root));
  // Inspecting with the lock from before the failed apply shows that the earlier copy is back and
  // still clean.
  Inspection in = mgr.Inspect(support::Context(), root, dep, before);
  EXPECT_EQ(in.State, "copy") << (in.Findings.empty() ? in.Err.Text() : in.Findings[0].Got);
}

TEST_F(Copy, FailedStagingPutsThePreviousCopyBack) {
  ASSERT_TRUE(apply());
  auto before = lock;
  std::string indexBefore = Git(root, {"ls-files", "-s", "--", "deps/lib"});
  lock.Commit = commitDependency("lib", {{"other.txt", {"other\n"}}});
  // Fails the first `add` run, so staging fails after the new files have been written out.
  runner_->FailOn("add");
  auto r = apply();
  ASSERT_FALSE(r);
  // The text starts with `"-c"` because the failing run's first argument is a `-c` setting.
  EXPECT_EQ(r.error().Text(), "git -c: injected failure of add");
  EXPECT_TRUE(Exists(vendorDir() + "/README.md"));
  EXPECT_FALSE(Exists(vendorDir() + "/other.txt"));
  EXPECT_EQ(Git(root, {"ls-files", "-s", "--", "deps/lib"}), indexBefore);
  EXPECT_FALSE(holdsTempFolder(root));
  // Stops injecting failures so the inspection's git runs go through.
  runner_->failWhen = nullptr;
  EXPECT_EQ(mgr.Inspect(support::Context(), root, dep, before).State, "copy");
}

TEST_F(Copy, IndexTreeRefusesConflicts) {
  ASSERT_TRUE(apply());
  std::string blob = Git(root, {"rev-parse", ":deps/lib/README.md"});
  // A conflict: the stage-0 entry replaced by stages 1 and 2.
  std::string records = "0 " + std::string(40, '0') + "\tdeps/lib/README.md\n100644 " + blob +
                        " 1\tdeps/lib/README.md\n100644 " + blob + " 2\tdeps/lib/README.md\n";
  // Runs git directly rather than through the manager's runner.
  ASSERT_TRUE(gitx::ExecRunner().Run(support::Context(), root, records, {"update-index", "--index-info"}));
  Inspection in = inspect();
  EXPECT_EQ(in.Err.Text(),
            "vendor index contains an unresolved stage: \"100644 " + blob + " 1\\tdeps/lib/README.md\"");
  // Even a forced apply stops at the unresolved stage, with the same text that `inspect` reports.
  auto r = mgr.Apply(support::Context(), root, m, dep, lock, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), in.Err.Text());
}

// A tar stream built entry by entry.
class TarBuilder {
 public:
  // The writer uses restricted pax format and sends every block to `write`, so the whole stream
  // builds up in `out_`.
  TarBuilder() {
    a_ = archive_write_new();
    archive_write_set_format_pax_restricted(a_);
    archive_write_open(a_, this, nullptr, &TarBuilder::write, nullptr);
  }
  ~TarBuilder() { archive_write_free(a_); }
  TarBuilder& file(const std::string& name, const std::string& content, unsigned mode = 0644) {
    return entry(name, AE_IFREG, mode, content, "");
  }
  TarBuilder& link(const std::string& name, const std::string& target) {
    // A symbolic link carries no content; its target goes in the header only.
    return entry(name, AE_IFLNK, 0777, "", target);
  }
  TarBuilder& dir(const std::string& name) { return entry(name, AE_IFDIR, 0755, "", ""); }
  // Writes only a header naming `target` as the link, with no data, so the test can check that
  // hard links are not materialised.
  TarBuilder& hardlink(const std::string& name, const std::string& target) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_hardlink(e, target.c_str());
    archive_write_header(a_, e);
    archive_entry_free(e);
    return *this;
  }
  // Closing writes the end of the archive, so `out_` is complete only after this call. Call it
  // once, after the last entry.
  std::string bytes() {
    archive_write_close(a_);
    return out_;
  }

 private:
  TarBuilder& entry(const std::string& name, int type, unsigned mode, const std::string& content,
                    const std::string& target) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, mode);
    // The size is taken from the content, so directories and links declare zero bytes and no data
    // follows their headers.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    if (!target.empty()) archive_entry_set_symlink(e, target.c_str());
    archive_write_header(a_, e);
    if (!content.empty()) archive_write_data(a_, content.data(), content.size());
    archive_entry_free(e);
    return *this;
  }
  // Returning `n` tells the library that every byte was taken.
  static la_ssize_t write(struct archive*, void* self, const void* buf, size_t n) {
    static_cast<TarBuilder*>(self)->out_.append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  }
  struct archive* a_ = nullptr;
  std::string out_;
};

TEST(VendorExtract, WritesEntriesAndRefusesEscapes) {
  testkit::TempDir tmp;
  Manager mgr;
  std::string dest = tmp / "out";
  // The tar stream has modes 0664 and 0744. The expectations below show these extracted as 0644
  // and 0755.
  auto st = detail::extractArchive(mgr,
                                   TarBuilder()
                                       .dir("sub/")
                                       .file("sub/a.txt", "a", 0664)
                                       .file("run", "#!/bin/sh\n", 0744)
                                       .link("l", "sub/a.txt")
                                       .hardlink("h", "run")
                                       .dir("empty/")
                                       .bytes(),
                                   dest);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(ReadFile(dest + "/sub/a.txt"), "a");
  EXPECT_EQ(testkit::ModeOf(dest + "/sub/a.txt"), 0644u);
  EXPECT_EQ(testkit::ModeOf(dest + "/run"), 0755u);
  EXPECT_EQ(std::filesystem::read_symlink(dest + "/l").string(), "sub/a.txt");
  // The hard link `h` is not written at all.
  EXPECT_FALSE(Exists(dest + "/h"));
  EXPECT_TRUE(std::filesystem::is_directory(dest + "/empty"));

  struct Case {
    std::string name;
    std::string tar;
    std::string want;
  } cases[] = {
      {"parent", TarBuilder().file("../evil", "x").bytes(), "archive entry escapes destination: \"../evil\""},
      {"cleaned parent", TarBuilder().file("a/../../evil", "x").bytes(),
       "archive entry escapes destination: \"a/../../evil\""},
      {"absolute", TarBuilder().file("/etc/evil", "x").bytes(), "archive entry escapes destination: \"/etc/evil\""},
      {"through a link", TarBuilder().link("out", tmp.path()).file("out/evil", "x").bytes(),
       "archive entry escapes destination: \"out/evil\""},
      {"a repository's settings", TarBuilder().file("ok.txt", "x").file(".git/config", "[core]\n").bytes(),
       "archive entry \".git/config\" has a path component \".git\", which git would take for a repository"},
      {"in another letter case, deeper", TarBuilder().dir("sub/.GiT/").file("sub/.GiT/HEAD", "x").bytes(),
       "archive entry \"sub/.GiT\" has a path component \".GiT\", which git would take for a repository"},
      {"as a link", TarBuilder().link("a/.git", "/tmp").bytes(),
       "archive entry \"a/.git\" has a path component \".git\", which git would take for a repository"},
  };
  for (const auto& c : cases) {
    // `&c - cases` is the case's index, so each case extracts into its own folder, `case-0` to
    // `case-6`.
    std::string d = tmp / ("case-" + std::to_string(&c - cases));
    auto r = detail::extractArchive(mgr, c.tar, d);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
    // No `.git` folder may be created, even after an earlier entry such as `ok.txt` was written.
    EXPECT_FALSE(Exists(d + "/.git")) << c.name;
    EXPECT_FALSE(Exists(d + "/sub/.GiT")) << c.name;
  }
  // Nothing may land one level above the case folders.
  EXPECT_FALSE(Exists(tmp / "evil"));
}

TEST(VendorExtract, SymlinkFailure) {
  testkit::TempDir tmp;
  Manager mgr;
  // Replaces the manager's link creation with one that always fails, so every link entry meets the
  // failure.
  mgr.Symlink = [](const std::string&, const std::string&) -> Status { return support::Fail("not permitted"); };
  auto st = detail::extractArchive(mgr, TarBuilder().link("dir/l", "target").bytes(), tmp / "out");
  ASSERT_FALSE(st);
  // The error names the entry, passes on the failure text, and points to link privileges or
  // submodule mode.
  EXPECT_EQ(st.error().Text(),
            "copy vendor cannot preserve symlink dir/l: not permitted; enable symlink privileges or use --vendor "
            "submodule");
}

}  // namespace
}  // namespace modpact::vendor
