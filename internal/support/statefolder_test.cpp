// The state folder: what counts as one, its files written and read without
// following a link or waiting on a pipe, and the sweep of abandoned work
// that removes only what has the shape of modpact's own names.
#include "internal/support/statefolder.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/support/file.h"

namespace modpact::support {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder with "repo" and a sibling "outside". The file
// outside/victim holds known text, so a test can prove that no write or removal followed a link
// out of the repository.
class StateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempFolder::Make("modpact-statefolder-test-");
    ASSERT_TRUE(made) << made.error().Text();
    // Kept in an optional because the folder can only be made, and its result checked, in SetUp.
    tmp_.emplace(std::move(*made));
    root_ = tmp_->Path() + "/repo";
    outside_ = tmp_->Path() + "/outside";
    ASSERT_TRUE(MkdirAll(root_));
    ASSERT_TRUE(MkdirAll(outside_));
    ASSERT_TRUE(WriteFile(outside_ + "/victim", "precious"));
  }
  std::optional<TempFolder> tmp_;
  std::string root_, outside_;
};

TEST_F(StateFolder, OnlyARealFolderIsOne) {
  const std::string state = root_ + "/.modpact";
  // With nothing at .modpact yet, the check passes.
  EXPECT_TRUE(CheckStateFolder(root_));
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string err;
  };
  for (const Case& c : {
           // Each case plants one non-folder at .modpact: a link to the parent folder, a regular
           // file, or a named pipe.
           Case{"link", [&] { fs::create_directory_symlink("..", state); }, "is a symbolic link"},
           Case{"file", [&] { ASSERT_TRUE(WriteFile(state, "x")); }, "is a file"},
           Case{"pipe", [&] { ASSERT_EQ(::mkfifo(state.c_str(), 0644), 0); }, "is not a folder"},
       }) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's entry; for a link, fs::remove deletes the link itself, not its
    // target.
    fs::remove(state);
    c.plant();
    auto st = CheckStateFolder(root_);
    ASSERT_FALSE(st);
    // The pipe case has no ", not a folder" because notAFolder's fallback message leaves that part
    // out.
    EXPECT_EQ(st.error().Text(), "the state folder " + state + " " + c.err + (c.name == "pipe" ? "" : ", not a folder") +
                                     " of the repository");
    // Even with make set, mkdir only gets EEXIST, and the failing no-link open is reported with
    // CheckStateFolder's error, so both texts match.
    auto opened = OpenStateFolder(root_, true);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().Text(), st.error().Text());
  }
  fs::remove(state);
  EXPECT_EQ(StateFolderPath("."), ".modpact");
  EXPECT_EQ(StateFolderPath(root_), state);
}

TEST_F(StateFolder, FilesAreReplacedAndReadWithoutFollowingALink) {
  auto state = OpenStateFolder(root_, true);
  ASSERT_TRUE(state) << state.error().Text();
  const std::string link = root_ + "/.modpact/pending-add-dep";
  // The state file's name is planted as a link to the outside victim.
  fs::create_symlink(outside_ + "/victim", link);
  auto read = ReadStateFile(*state, "pending-add-dep", 1024);
  ASSERT_FALSE(read);
  // The read refuses to follow the link, and the error comes from its open.
  EXPECT_EQ(read.error().Text(), "open " + link + ": too many levels of symbolic links");
  ASSERT_TRUE(WriteStateFile(*state, "pending-add-dep", "abc\n"));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(ReadStateFile(*state, "pending-add-dep", 1024).value_or(""), "abc\n");
  EXPECT_EQ(ReadFile(outside_ + "/victim").value_or(""), "precious");

  fs::remove(link);
  // A named pipe at the name must make the read fail as not a regular file, and a write must still
  // replace it.
  ASSERT_EQ(::mkfifo(link.c_str(), 0644), 0);
  read = ReadStateFile(*state, "pending-add-dep", 1024);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text(), "read " + link + ": not a regular file");
  ASSERT_TRUE(WriteStateFile(*state, "pending-add-dep", "def\n"));
  EXPECT_EQ(ReadStateFile(*state, "pending-add-dep", 1024).value_or(""), "def\n");
}

TEST_F(StateFolder, TheSweepTakesOnlyModpactsOwnShapes) {
  // The state folder does not exist yet, so Make creates it and records that it did.
  auto work = StateWorkFolder::Make(root_, kStagingPrefix);
  ASSERT_TRUE(work) << work.error().Text();
  ASSERT_TRUE(IsTempName(work->Name(), {kStagingPrefix, ""})) << work->Name();
  EXPECT_EQ(work->Path(), root_ + "/.modpact/" + work->Name());
  const std::string state = root_ + "/.modpact";
  // Entries the sweep must remove: a vendor folder with nested content, a temporary file, and a
  // staging-shaped link pointing outside.
  ASSERT_TRUE(MkdirAll(state + "/vendor-0123456789/source/.git"));
  ASSERT_TRUE(WriteFile(state + "/.modpact-0123456789.tmp", "half"));
  fs::create_directory_symlink(outside_, state + "/staging-9876543210");
  // Names that only look alike, and modpact's own files, stay.
  const std::string kept[] = {"staging-123", "vendor-notes", ".modpact-notes.tmp", "lock", "pending-add-acme",
                              "cache/acme/pactmodule.yml"};
  ASSERT_TRUE(MkdirAll(state + "/cache/acme"));
  for (const std::string& k : kept) ASSERT_TRUE(WriteFile(state + "/" + k, "x"));
  RemoveStaleWork(work->State());
  EXPECT_FALSE(fs::exists(work->Path()));
  EXPECT_FALSE(fs::exists(state + "/vendor-0123456789"));
  EXPECT_FALSE(fs::exists(state + "/.modpact-0123456789.tmp"));
  EXPECT_FALSE(fs::is_symlink(state + "/staging-9876543210"));
  for (const std::string& k : kept) EXPECT_TRUE(fs::exists(state + "/" + k)) << k;
  EXPECT_EQ(ReadFile(outside_ + "/victim").value_or(""), "precious");
  // Remove still passes after the sweep already removed the folder, and the state folder's kept
  // files stop rmdir from taking it.
  EXPECT_TRUE(work->Remove());
}

}  // namespace
}  // namespace modpact::support
