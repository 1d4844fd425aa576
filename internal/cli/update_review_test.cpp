// The review's pieces: the one-block line diff with its context, the dump
// of a surface folder, the terminal test of a stream, and the cleaning of
// what the diffs show.
#include "internal/cli/update_review.h"

#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <iostream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

// Lines "l1".."ln", each ending in a line break, with replacements.
std::string numbered(int n, const std::map<int, std::string>& changed = {}) {
  // Keys are 1-based line numbers: numbered(3, {{2, "two"}}) gives "l1\ntwo\nl3\n".
  std::string out;
  for (int i = 1; i <= n; ++i) {
    auto it = changed.find(i);
    out += (it == changed.end() ? "l" + std::to_string(i) : it->second) + "\n";
  }
  return out;
}

TEST(TextDiff, OneBlockBetweenTheCommonHeadAndTail) {
  const std::string header = "--- x (locked)\n+++ x (fetched)\n";
  struct Case {
    std::string name, locked, fetched, body;
  };
  // A final line break is dropped before splitting, so the first case has no changed lines, only
  // its last two lines as context.
  const Case cases[] = {
      {"only the final line break differs", "a\nb\nc\n", "a\nb\nc", " b\n c\n"},
      {"empty against text", "", "a\nb\n", "+a\n+b\n"},
      {"text against empty", "a\n", "", "-a\n"},
      {"both empty", "", "", ""},
      {"one line in the middle", numbered(9), numbered(9, {{5, "five"}}), " l3\n l4\n-l5\n+five\n l6\n l7\n"},
      {"lines 2 and 40 of 50", numbered(50), numbered(50, {{2, "two"}, {40, "forty"}}), [] {
         // Head is l1 and tail is l41 to l50, so all 39 old lines from l2 to l40 go as "-", then
         // 39 new ones as "+". They sit between one line of head context and two of tail.
         std::string body = " l1\n";
         for (int i = 2; i <= 40; ++i) body += "-l" + std::to_string(i) + "\n";
         body += "+two\n";
         for (int i = 3; i <= 39; ++i) body += "+l" + std::to_string(i) + "\n";
         return body + "+forty\n l41\n l42\n";
       }()},
      // The tail never overlaps the head: "a" is counted once.
      {"repeated lines", "a\na\n", "a\n", " a\n-a\n"},
      {"a carriage return stays in its line", "a\r\nb\n", "a\nb\n", "-a\r\n+a\n b\n"},
      {"added at the end", "a\nb\nc\n", "a\nb\nc\nd\n", " b\n c\n+d\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(textDiff("x", c.locked, c.fetched), header + c.body) << c.name;
}

TEST(SurfaceText, FilesInByteOrderWithTheirHeaders) {
  testkit::TempDir dir("modpact-surface-");
  dir.Write("b.txt", "two\n");
  dir.Write("a/z.txt", "no final break");
  dir.Write("a/empty.txt", "");
  dir.Write("B.txt", "upper\n");
  // The length 3 keeps the zero byte that a bare literal would stop at, so the file is skipped as
  // binary.
  dir.Write("bin.dat", std::string("x\0y", 3));
  // Exactly 1 << 20 bytes of big.txt are kept, then a line break is added because the cut part
  // does not end in one.
  dir.Write("big.txt", std::string(1 << 20, 'x') + "beyond");
  EXPECT_EQ(surfaceText(dir.path()), "== B.txt ==\nupper\n== a/empty.txt ==\n\n== a/z.txt ==\nno final break\n"
                                     "== b.txt ==\ntwo\n== big.txt ==\n" +
                                         std::string(1 << 20, 'x') + "\n");
  EXPECT_EQ(surfaceText(dir / "missing"), "");
}

TEST(WriterIsTerminal, OnlyACharacterDeviceHandle) {
  std::ostringstream buffer;
  EXPECT_FALSE(writerIsTerminal(buffer));

  testkit::TempDir dir("modpact-tty-");
  struct Case {
    std::string path;
    bool want;
  };
  // /dev/null is a character device and counts as a terminal; O_CREAT makes the regular file exist
  // for the second case.
  for (const Case& c : {Case{"/dev/null", true}, Case{dir / "file", false}}) {
    const int fd = ::open(c.path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << c.path;
    __gnu_cxx::stdio_filebuf<char> buf(fd, std::ios::out);
    std::ostream out(&buf);
    EXPECT_EQ(writerIsTerminal(out), c.want) << c.path;
  }
  // A standard stream whose buffer was replaced writes to no handle.
  std::streambuf* saved = std::cout.rdbuf(buffer.rdbuf());
  EXPECT_FALSE(writerIsTerminal(std::cout));
  // Restoring the saved buffer keeps later output of the test binary on the real standard output.
  std::cout.rdbuf(saved);
}

TEST(ReviewText, ControlsOtherThanTabAndLineFeedBecomeBlanks) {
  EXPECT_EQ(reviewText("+a\tb\x1b[2J\r\n c\u009b\x07\n"), "+a\tb [2J \n c  \n");
}

}  // namespace
}  // namespace modpact::cli
