// The walk below a top against hostile layouts on the real file system: a
// repository folder with a sentinel folder beside it that nothing may touch.
#include "internal/support/rootfolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace modpact::support {
namespace {

// Each test gets a fresh temporary folder holding "repo" (with a real .git folder and docs/R.md)
// and, beside it, the sentinel "outside", so links made by one test never reach another.
class RootFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempFolder::Make("modpact-rootfolder-test-");
    ASSERT_TRUE(made) << made.error().Text();
    // tmp_ is an optional so that it can be filled here, after the ASSERT above has had its chance
    // to end SetUp.
    tmp_.emplace(std::move(*made));
    repo_ = tmp_->Path() + "/repo";
    outside_ = tmp_->Path() + "/outside";
    // Making repo_/.git also makes repo_ itself.
    ASSERT_TRUE(MkdirAll(repo_ + "/.git"));
    ASSERT_TRUE(WriteFile(repo_ + "/.git/config", "[core]\n"));
    ASSERT_TRUE(MkdirAll(repo_ + "/docs"));
    ASSERT_TRUE(WriteFile(repo_ + "/docs/R.md", "inside\n"));
    ASSERT_TRUE(MkdirAll(outside_));
    // After a hostile walk, the sentinel's known contents show whether anything escaped the tree.
    ASSERT_TRUE(WriteFile(outside_ + "/R.md", "precious\n"));
  }

  // The target is stored as written, so a relative target resolves from the folder that holds the
  // link. An ASSERT here ends only this helper, not the calling test.
  void link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), (repo_ + "/" + rel).c_str()), 0) << rel;
  }

  RootFolder open() const {
    auto root = RootFolder::Open(repo_);
    EXPECT_TRUE(root) << root.error().Text();
    return std::move(*root);
  }

  // Reads through file.h's path-based ReadFile, outside any RootFolder, to see the disk as it is.
  // A failure becomes "<message>", so a comparison fails with the reason shown.
  std::string read(const std::string& path) const {
    auto data = support::ReadFile(path);
    return data ? *data : "<" + data.error().Text() + ">";
  }

  // An empty string for success lets a test compare the outcome and the expected message in one
  // EXPECT_EQ.
  std::string error(const Status& st) const { return st ? "" : st.error().Text(); }
  template <typename T>
  std::string error(const Result<T>& r) const {
    return r ? "" : r.error().Text();
  }

  std::optional<TempFolder> tmp_;
  std::string repo_, outside_;
};

// Every way out of the tree is refused for reads and writes alike, with a
// message that names where the link leads, and the sentinel stays as it was.
TEST_F(RootFolderTest, NoWalkLeavesTheTreeOrEntersItsGitFolder) {
  // "up/outside/R.md" resolves through ".." to the temporary folder, then into the sentinel.
  link("..", "up");
  link(outside_, "abs");
  link("/dev/zero", "zero");
  link("../outside", "folder");
  link(".git/config", "config");
  // A link's target that climbs by "..": docs/../../outside/R.md from repo ends at
  // tmp/outside/R.md.
  link("docs/../../outside/R.md", "dotdot");
  // canonical, because the temporary folder may itself lie behind a link, and the messages name
  // the resolved target.
  const std::string real = std::filesystem::canonical(tmp_->Path()).string();
  struct Case {
    std::string rel, want;
  } cases[] = {
      {"up/outside/R.md", "a symbolic link leads outside the repository, to " + real + "/outside/R.md"},
      {"abs/R.md", "a symbolic link leads outside the repository, to " + real + "/outside/R.md"},
      {"zero", "a symbolic link leads outside the repository, to /dev/zero"},
      {"folder/R.md", "a symbolic link leads outside the repository, to " + real + "/outside/R.md"},
      {"dotdot", "a symbolic link leads outside the repository, to " + real + "/outside/R.md"},
      {"config", "a symbolic link leads into the repository's Git folder, to " + real + "/repo/.git/config"},
      {".git/config", repo_ + "/.git/config lies in the repository's Git folder"},
      {"docs/../../outside/R.md", repo_ + "/docs/../../outside/R.md lies outside the repository"},
  };
  RootFolder root = open();
  for (const auto& c : cases) {
    // Reads and writes must fail with the same message.
    EXPECT_EQ(error(root.ReadFile(c.rel, 1024, Links::StayInside)), c.want) << c.rel;
    EXPECT_EQ(error(root.WriteFile(c.rel, "x", Links::StayInside)), c.want) << c.rel;
  }
  EXPECT_EQ(error(root.Remove("folder/R.md", Links::StayInside)),
            "a symbolic link leads outside the repository, to " + real + "/outside/R.md");
  // "up" resolves to the temporary folder, so the refused target is tmp/made, a folder that was
  // never made.
  EXPECT_EQ(error(root.MkdirAll("up/made", Links::StayInside)),
            "a symbolic link leads outside the repository, to " + real + "/made");
  EXPECT_EQ(read(outside_ + "/R.md"), "precious\n");
  EXPECT_EQ(read(repo_ + "/.git/config"), "[core]\n");
  // Exactly one entry in the sentinel shows that no refused write left a new or temporary file
  // there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside_), {}), 1);
}

TEST_F(RootFolderTest, LinksThatStayInsideAreFollowedAndStayLinks) {
  // Mode 0600 differs from WriteFile's default of 0644, so the check below can tell a kept mode
  // from a new one.
  ASSERT_TRUE(WriteFile(repo_ + "/CLAUDE.md", "claude\n", 0600));
  link("CLAUDE.md", "AGENTS.md");
  link("docs", "manual");
  // An absolute target is judged against the top's real path, so it must be canonical to count as
  // inside.
  link(std::filesystem::canonical(repo_).string() + "/docs", "absdocs");
  RootFolder root = open();

  // The last name is followed by default, so CLAUDE.md gets the data and AGENTS.md stays a link.
  ASSERT_TRUE(root.WriteFile("AGENTS.md", "roster\n", Links::StayInside));
  EXPECT_EQ(read(repo_ + "/CLAUDE.md"), "roster\n");
  EXPECT_TRUE(std::filesystem::is_symlink(repo_ + "/AGENTS.md"));
  struct stat st {};
  ASSERT_EQ(::stat((repo_ + "/CLAUDE.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "an existing file keeps its mode";

  ASSERT_TRUE(root.WriteFile("manual/R.md", "via link\n", Links::StayInside));
  EXPECT_EQ(read(repo_ + "/docs/R.md"), "via link\n");
  auto data = root.ReadFile("absdocs/R.md", 1024, Links::StayInside);
  ASSERT_TRUE(data) << data.error().Text();
  EXPECT_EQ(*data, "via link\n");

  // makeFolders makes both "new" and "new/deeper" before the write.
  ASSERT_TRUE(root.WriteFile("new/deeper/file", "made\n", Links::StayInside, 0644, true));
  EXPECT_EQ(read(repo_ + "/new/deeper/file"), "made\n");
  // No temporary file from any of the writes above may be left behind.
  for (const auto& e : std::filesystem::recursive_directory_iterator(repo_)) {
    EXPECT_FALSE(IsTempName(e.path().filename().string())) << e.path();
  }
}

TEST_F(RootFolderTest, RefusingLinksRefusesEveryOne) {
  link("docs", "manual");
  link("R.md", "docs/alias");
  RootFolder root = open();
  EXPECT_EQ(error(root.ReadFile("manual/R.md", 1024, Links::Refuse)),
            "open " + repo_ + "/manual/R.md: too many levels of symbolic links");
  EXPECT_EQ(error(root.ReadFile("docs/alias", 1024, Links::Refuse)),
            "open " + repo_ + "/docs/alias: too many levels of symbolic links");
  EXPECT_EQ(error(root.WriteFile("docs/alias", "x", Links::Refuse)),
            "open " + repo_ + "/docs/alias: too many levels of symbolic links");
  EXPECT_EQ(read(repo_ + "/docs/R.md"), "inside\n");

  // A link to itself is followed until the link bound is reached, so it fails with ELOOP even
  // under StayInside.
  link("loop", "loop");
  EXPECT_EQ(error(root.ReadFile("loop", 1024, Links::StayInside)),
            "open " + repo_ + "/loop: too many levels of symbolic links");

  // OpenNoLink refuses this link even though its target is a folder inside the tree.
  link("docs", "state");
  EXPECT_EQ(error(RootFolder::OpenNoLink(repo_ + "/state")),
            "open " + repo_ + "/state: too many levels of symbolic links");
  EXPECT_EQ(error(RootFolder::OpenNoLink(repo_ + "/docs/R.md")), "open " + repo_ + "/docs/R.md: not a directory");
}

TEST_F(RootFolderTest, ReadsAreBoundedAndTakeRegularFilesOnly) {
  // A named pipe would block an ordinary open. The read must refuse it without waiting, or this
  // test would hang.
  ASSERT_EQ(::mkfifo((repo_ + "/fifo").c_str(), 0644), 0);
  ASSERT_TRUE(WriteFile(repo_ + "/big", std::string(100, 'x')));
  RootFolder root = open();
  EXPECT_EQ(error(root.ReadFile("fifo", 1024, Links::StayInside)), "read " + repo_ + "/fifo: not a regular file");
  EXPECT_EQ(error(root.ReadFile("docs", 1024, Links::StayInside)), "read " + repo_ + "/docs: is a directory");
  // The file holds 100 bytes, one more than the limit, and the message names the limit.
  EXPECT_EQ(error(root.ReadFile("big", 99, Links::StayInside)),
            "read " + repo_ + "/big: file is larger than 99 bytes");
  EXPECT_EQ(error(root.ReadFile("missing", 99, Links::StayInside)),
            "open " + repo_ + "/missing: no such file or directory");
  EXPECT_EQ(error(root.ReadFile("gone/file", 99, Links::StayInside)),
            "open " + repo_ + "/gone/file: no such file or directory");
  // A regular file where a folder is needed fails the walk before "x" is looked up.
  EXPECT_EQ(error(root.ReadFile("docs/R.md/x", 99, Links::StayInside)),
            "open " + repo_ + "/docs/R.md/x: not a directory");
  // Lstat reports a missing folder on the way as nothing there, not as an error.
  auto info = root.Lstat("gone/file", Links::StayInside);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->Exists);
}

TEST_F(RootFolderTest, RemovalsNeverFollowALink) {
  ASSERT_TRUE(MkdirAll(repo_ + "/work/sub"));
  ASSERT_TRUE(WriteFile(repo_ + "/work/sub/file", "x"));
  // A link nested two levels down: RemoveAll must delete the link, not empty the sentinel it
  // points to.
  link(outside_, "work/sub/out");
  link(outside_, "gate");
  RootFolder root = open();
  ASSERT_TRUE(root.RemoveAll("work", Links::StayInside));
  EXPECT_FALSE(std::filesystem::exists(repo_ + "/work"));
  // Remove takes the link at the last name itself, so only "gate" goes.
  ASSERT_TRUE(root.Remove("gate", Links::StayInside));
  EXPECT_FALSE(std::filesystem::is_symlink(repo_ + "/gate"));
  EXPECT_EQ(read(outside_ + "/R.md"), "precious\n");
  EXPECT_TRUE(root.RemoveAll("never-there", Links::StayInside));

  // The rename involves no link, so even Links::Refuse lets it through.
  ASSERT_TRUE(root.Rename("docs", "docs-old", Links::Refuse));
  EXPECT_EQ(read(repo_ + "/docs-old/R.md"), "inside\n");
}

// A folder held open keeps being the folder that the walk reached when its
// name is swapped for a link afterwards.
TEST_F(RootFolderTest, APlaceStaysWhereTheWalkWentWhenANameIsSwapped) {
  RootFolder root = open();
  // The place holds an open descriptor of docs, taken before the swap below.
  auto place = root.Find("docs/R.md", Links::StayInside);
  ASSERT_TRUE(place) << place.error().Text();
  // The name docs now points at the sentinel, but the held descriptor still refers to the moved
  // folder.
  ASSERT_EQ(::rename((repo_ + "/docs").c_str(), (repo_ + "/docs-moved").c_str()), 0);
  link(outside_, "docs");
  ASSERT_TRUE(detail::WriteAtomicAt(place->Folder.Get(), "docs", place->Name, "new\n", 0644, {}));
  EXPECT_EQ(read(repo_ + "/docs-moved/R.md"), "new\n");
  EXPECT_EQ(read(outside_ + "/R.md"), "precious\n");
}

// A temporary name is ".modpact-", exactly ten decimal digits and ".tmp". The rejected names have
// letters, too few or too many digits, a hex letter, or no leading dot.
TEST(TempNames, HaveOneShape) {
  const std::string made = MakeTempName();
  EXPECT_TRUE(IsTempName(made)) << made;
  EXPECT_TRUE(IsTempName(".modpact-0000000042.tmp"));
  for (const char* name : {".modpact-notes.tmp", ".modpact-42.tmp", ".modpact-00000000420.tmp",
                           ".modpact-000000004a.tmp", "modpact-0000000042.tmp"}) {
    EXPECT_FALSE(IsTempName(name)) << name;
  }
  // The second argument gives a different prefix and suffix, here an empty suffix.
  EXPECT_TRUE(IsTempName("pending-x.0000000042", {"pending-x.", ""}));
}

}  // namespace
}  // namespace modpact::support
