// Atomic replacement: the new content with the given mode on success; on
// every failure the target as it was and no temporary file left behind.
#include "internal/support/file.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::support {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// The names in a folder that look like the writer's temporary files.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".modpact-") && name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

TEST(WriteFileAtomic, ReplacesContentAndMode) {
  testkit::TempDir dir;
  const std::string target = dir / "pactmodule.yml";

  // A new file, then a file that is read-only for its owner: both end up
  // with the new bytes and mode 0644.
  ASSERT_TRUE(WriteFileAtomic(target, "one\n", 0644).has_value());
  EXPECT_EQ(testkit::ReadFile(target), "one\n");
  ASSERT_EQ(::chmod(target.c_str(), 0400), 0);
  ASSERT_TRUE(WriteFileAtomic(target, "two\n", 0644).has_value());
  EXPECT_EQ(testkit::ReadFile(target), "two\n");
  EXPECT_EQ(ModeOf(target) & 07777, 0644u);

  // Empty content is content too.
  ASSERT_TRUE(WriteFileAtomic(target, "", 0644).has_value());
  EXPECT_EQ(testkit::ReadFile(target), "");
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(WriteFileAtomic, SymbolicLinkIsReplacedByAFile) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "real", "real\n");
  fs::create_symlink("real", dir / "link");
  ASSERT_TRUE(WriteFileAtomic(dir / "link", "new\n", 0644).has_value());
  EXPECT_TRUE(S_ISREG(ModeOf(dir / "link")));
  EXPECT_EQ(testkit::ReadFile(dir / "link"), "new\n");
  EXPECT_EQ(testkit::ReadFile(dir / "real"), "real\n");
}

TEST(WriteFileAtomic, TemporaryFileOfAnotherName) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "full/inside", "x");
  // A failed rename leaves nothing of the other name behind either.
  auto st = WriteFileAtomic(dir / "full", "new\n", 0755, {".other-", ""});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("rename " + dir.path() + "/.other-")) << st.error().Text();
  ASSERT_TRUE(WriteFileAtomic(dir / "tool", "new\n", 0755, {".other-", ""}).has_value());
  EXPECT_EQ(ModeOf(dir / "tool") & 07777, 0755u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"full", "tool"}));
}

TEST(WriteFileAtomic, BareFileNameWritesInTheCurrentFolder) {
  testkit::TempDir dir;
  auto st = [&] {
    testkit::CwdGuard in(dir.path());
    return WriteFileAtomic("bare.txt", "x", 0644);
  }();
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(testkit::ReadFile(dir / "bare.txt"), "x");
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(WriteFileAtomic, FailuresLeaveTheTargetAsItWas) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "file", "keep\n");
  testkit::WriteFile(dir / "full/inside", "x");

  struct Case {
    std::string name;
    std::string target;
    std::string folder;  // where a temporary file could have been left
    std::string prefix;  // how the error begins
    bool tempFile;       // the temporary file could not be created
  };
  const std::vector<Case> cases = {
      {"missing folder", dir / "missing/pactmodule.yml", dir.path(), "open " + dir.path() + "/missing/.modpact-", true},
      {"a file where the folder should be", dir / "file/pactmodule.yml", dir.path(),
       "open " + dir.path() + "/file/.modpact-", true},
      {"rename over a non-empty folder", dir / "full", dir.path(), "rename " + dir.path() + "/.modpact-", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = WriteFileAtomic(c.target, "new\n", 0644);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Text().starts_with(c.prefix)) << st.error().Text();
    EXPECT_EQ(st.error().As<TempFileError>() != nullptr, c.tempFile);
    if (c.tempFile) {
      EXPECT_TRUE(st.error().Is(support::ErrorKind::NotExist) || st.error().Is(support::ErrorKind::NotDirectory));
    }
    EXPECT_TRUE(Leftovers(c.folder).empty());
  }
  EXPECT_FALSE(testkit::Exists(dir / "missing"));
  EXPECT_EQ(testkit::ReadFile(dir / "file"), "keep\n");
  EXPECT_EQ(testkit::ReadFile(dir / "full/inside"), "x");
}

TEST(WriteFileAtomic, ReadOnlyFolder) {
  testkit::TempDir dir;
  const std::string ro = dir / "ro";
  testkit::WriteFile(ro + "/pactmodule.yml", "old\n");
  ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
  auto st = [&] {
    testkit::FileModesBind bound;
    return WriteFileAtomic(ro + "/pactmodule.yml", "new\n", 0644);
  }();
  ::chmod(ro.c_str(), 0755);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(support::ErrorKind::Permission)) << st.error().Text();
  EXPECT_EQ(testkit::ReadFile(ro + "/pactmodule.yml"), "old\n");
  EXPECT_TRUE(Leftovers(ro).empty());
}

}  // namespace
}  // namespace modpact::support
