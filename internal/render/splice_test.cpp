// The splice: bytes outside the block kept, the block appended to a file
// without one, malformed markers refused with the file left alone.
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/render/detail.h"
#include "internal/render/render.h"
#include "internal/testing/testing.h"

namespace modpact::render {
namespace {

// kBlock ends in a line feed and kOld does not, so a case that writes "\n" after kOld shows
// replace dropping that one line feed after the end marker.
const std::string kBlock = "<!-- modpact:begin -->\nnew\n<!-- modpact:end -->\n";
const std::string kOld = "<!-- modpact:begin -->\nold\n<!-- modpact:end -->";

// In "text around" the text after the end marker is "\nafter"; its first line feed goes, giving
// "before\n" + kBlock + "after". In "CRLF around" it starts with "\r", so nothing is dropped. A
// later begin marker stays as text, since only end markers must be unique.
TEST(Replace, Splices) {
  struct Case {
    std::string name, in, want;
  };
  const Case cases[] = {
      {"empty", "", kBlock},
      {"no markers, final line feed", "# Notes\n", "# Notes\n\n" + kBlock},
      {"no markers, no final line feed", "# Notes", "# Notes\n\n" + kBlock},
      {"block alone", kOld + "\n", kBlock},
      {"text around", "before\n" + kOld + "\nafter", "before\n" + kBlock + "after"},
      {"one line feed absorbed, the second kept", "a\n" + kOld + "\n\nb\n", "a\n" + kBlock + "\nb\n"},
      {"nothing after", "a\n" + kOld, "a\n" + kBlock},
      {"CRLF around", "a\r\nb\r\n" + kOld + "\r\nc\r\n", "a\r\nb\r\n" + kBlock + "\r\nc\r\n"},
      {"a second begin marker is text", "x\n" + kOld + "\n<!-- modpact:begin -->\n",
       "x\n" + kBlock + "<!-- modpact:begin -->\n"},
  };
  // Splicing the result again must return it unchanged, the same comparison Current uses to call a
  // file up to date.
  for (const auto& c : cases) {
    auto got = detail::replace(c.in, kBlock);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
    // Splicing the result again changes nothing.
    EXPECT_EQ(*detail::replace(*got, kBlock), *got) << c.name;
  }
}

// Shared with the Apply test, so each message is checked from replace and through a file. Two
// begin markers without an end still report one delimiter, because only the presence of each kind
// is compared.
const struct Malformed {
  std::string name, text, error;
} kMalformed[] = {
    {"two end markers", kOld + "\n<!-- modpact:end -->\n", "managed block has more than one end delimiter"},
    {"begin alone", "x\n<!-- modpact:begin -->\n", "managed block has only one delimiter"},
    {"end alone", "x\n<!-- modpact:end -->\n", "managed block has only one delimiter"},
    {"end before begin", "<!-- modpact:end -->\n<!-- modpact:begin -->\n", "managed block has only one delimiter"},
    {"two begin markers, not closed", "<!-- modpact:begin -->\n<!-- modpact:begin -->\n",
     "managed block has only one delimiter"},
};

TEST(Replace, MalformedMarkers) {
  for (const auto& c : kMalformed) {
    auto got = detail::replace(c.text, kBlock);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.error) << c.name;
  }
}

TEST(Apply, WritesChecksAndKeepsFiles) {
  testkit::TempDir dir;
  const std::string file = dir / "AGENTS.md";
  // HasManagedBlock and Current read the file themselves and answer false when it is missing,
  // while Apply reads it as empty.
  EXPECT_FALSE(HasManagedBlock(file));
  EXPECT_FALSE(Current(file, kBlock));

  // Check mode on a missing file: a change, nothing created.
  EXPECT_EQ(Apply(file, kBlock, true), true);
  // The empty text splices to the block alone, which differs, so a change is reported, but check
  // mode returns before any write.
  EXPECT_FALSE(testkit::Exists(file));

  EXPECT_EQ(Apply(file, kBlock, false), true);
  EXPECT_EQ(testkit::ReadFile(file), kBlock);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(Current(file, kBlock));
  EXPECT_TRUE(HasManagedBlock(file));

  // The same block again: no change, no write.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // Apply compares the splice with the file and returns before writing, so the 0600 set above
  // survives.
  EXPECT_EQ(Apply(file, kBlock, false), false);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another block is stale; check mode leaves the file.
  const std::string other = "<!-- modpact:begin -->\nother\n<!-- modpact:end -->\n";
  EXPECT_FALSE(Current(file, other));
  EXPECT_EQ(Apply(file, other, true), true);
  EXPECT_EQ(testkit::ReadFile(file), kBlock);
}

// Each malformed text fails in replace, before any write, in both modes; HasManagedBlock still
// sees a marker, and Current, whose splice fails, answers false.
TEST(Apply, MalformedFilesAreLeftAlone) {
  for (const auto& c : kMalformed) {
    testkit::TempDir dir;
    const std::string file = dir / "AGENTS.md";
    testkit::WriteFile(file, c.text);
    for (bool check : {true, false}) {
      auto got = Apply(file, kBlock, check);
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
    }
    EXPECT_EQ(testkit::ReadFile(file), c.text) << c.name;
    EXPECT_TRUE(HasManagedBlock(file)) << c.name;
    EXPECT_FALSE(Current(file, kBlock)) << c.name;
  }
}

TEST(Apply, ReadAndWriteFailures) {
  testkit::TempDir dir;
  // A folder where the file should be: the read error comes back.
  testkit::WriteFile(dir / "AGENTS.md/inside", "");
  // A directory fails to read with an error other than NotExist, so readTarget hands it back
  // instead of treating the file as empty.
  auto read = Apply(dir / "AGENTS.md", kBlock, false);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Text(), "read " + (dir / "AGENTS.md") + ": is a directory");
  EXPECT_FALSE(HasManagedBlock(dir / "AGENTS.md"));

  // A missing folder: the writer's error, nothing created.
  auto write = Apply(dir / "no/such/AGENTS.md", kBlock, false);
  ASSERT_FALSE(write.has_value());
  // The missing parent reads as an empty file, so the failure comes from WriteFileAtomic opening
  // its .modpact- temporary file in that parent, which it does not create.
  EXPECT_TRUE(write.error().Text().starts_with("open " + (dir / "no/such/.modpact-"))) << write.error().Text();
  EXPECT_FALSE(testkit::Exists(dir / "no"));
}

}  // namespace
}  // namespace modpact::render
