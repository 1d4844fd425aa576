// modpact fmt as a user runs it: canonical files stay untouched, others are
// rewritten, check mode writes nothing, and an invalid or unreadable
// manifest stops the run before any file is written.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::WriteFile;

// The form fmt writes and then leaves alone: two-space indentation, sequence dashes indented under
// their key, one space before a trailing comment and no blank lines at the end, with both comments
// kept.
const std::string kCanonical =
    "# The module.\n"
    "schema: 1\n"
    "module:\n"
    "  id: acme # stable\n"
    "  languages: [go]\n"
    "dependencies:\n"
    "  - git: https://example.com/lib.git\n"
    "    ref: main\n";

// The same manifest as a person might type it: four spaces, odd spacing
// before comments, trailing blank lines.
const std::string kLoose =
    "# The module.\n"
    "schema: 1\n"
    "module:\n"
    "    id: acme     # stable\n"
    "    languages: [go]\n"
    "dependencies:\n"
    "-   git: https://example.com/lib.git\n"
    "    ref: main\n"
    "\n\n\n";

// What identifies one version of a file on disk: a rewrite through a
// temporary file changes the inode, any write the modification time.
struct Stamp {
  // Both fields stay zero only until StampOf fills them from stat.
  ino_t ino = 0;
  timespec mtime{};
  // Nanoseconds are compared too, so on a file system that keeps them a rewrite within the same
  // second still changes the stamp.
  bool operator==(const Stamp& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
// A failing stat is recorded as a test failure, but a stamp is still returned from whatever st
// then holds, so the test goes on.
Stamp StampOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, st.st_mtim};
}

// Any file named .modpact-*.tmp anywhere under dir, such as the temporary file whose open fails in
// WriteFailureIsReported, means a rewrite left its temporary file behind.
bool HasLeftovers(const std::string& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".modpact-") && name.ends_with(".tmp")) return true;
  }
  return false;
}

// Five ways of naming one file: the default, check mode, the relative name, the directory and the
// absolute path. Each must report it canonical.
TEST(Fmt, CanonicalManifestIsLeftAlone) {
  Sandbox sb;
  const std::string file = sb.Dir() + "/pactmodule.yml";
  WriteFile(file, kCanonical);
  Stamp before = StampOf(file);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"fmt"}, {"fmt", "--check"}, {"fmt", "pactmodule.yml"}, {"fmt", "."}, {"fmt", file}}) {
    Result r = sb.Run(words);
    EXPECT_EQ(r.code, 0) << words.back();
    EXPECT_EQ(r.err, "manifest is canonical\n");
    EXPECT_EQ(r.out, "");
  }
  // The stamp catches a rewrite even if it wrote identical bytes, which comparing contents alone
  // would miss.
  EXPECT_EQ(StampOf(file), before);
  EXPECT_EQ(ReadFile(file), kCanonical);
}

TEST(Fmt, CheckThenFormat) {
  Sandbox sb;
  const std::string file = sb.Dir() + "/pactmodule.yml";
  WriteFile(file, kLoose);
  Stamp before = StampOf(file);

  // Check mode exits 1 on a file that needs changes and must leave both its bytes and its stamp as
  // they were.
  Result check = sb.Run({"fmt", "--check"});
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.err, "manifest is not canonical\n");
  EXPECT_EQ(StampOf(file), before);
  EXPECT_EQ(ReadFile(file), kLoose);

  Result r = sb.Run({"fmt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "manifest formatted\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(file), kCanonical);
  EXPECT_FALSE(HasLeftovers(sb.Dir()));

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masking with 07777 keeps the permission and special bits, so the rewritten file must be
  // exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  Result again = sb.Run({"fmt", "--check"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.err, "manifest is canonical\n");
}

TEST(Fmt, SeveralManifests) {
  Sandbox sb;
  // The argument a is a directory, so fmt looks for a/pactmodule.yml inside it, while b.yml is
  // named directly.
  const std::string a = sb.Dir() + "/a/pactmodule.yml", b = sb.Dir() + "/b.yml";
  WriteFile(a, kCanonical);
  WriteFile(b, kLoose);
  Stamp aBefore = StampOf(a);

  // Options may stand between paths; one file needing changes is enough for exit code 1.
  Result check = sb.Run({"fmt", "a", "--check", "b.yml"});
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.err, "manifest is not canonical\n");
  EXPECT_EQ(ReadFile(b), kLoose);

  Result r = sb.Run({"fmt", "a", "b.yml"});
  EXPECT_EQ(r.code, 0);
  // The count covers only rewritten files: a was already canonical, so it is 1 of 2 and a keeps
  // its stamp.
  EXPECT_EQ(r.err, "1 manifest(s) formatted\n");
  EXPECT_EQ(ReadFile(b), kCanonical);
  EXPECT_EQ(StampOf(a), aBefore);

  Result clean = sb.Run({"fmt", "a", "b.yml"});
  EXPECT_EQ(clean.code, 0);
  EXPECT_EQ(clean.err, "2 manifests are canonical\n");
}

TEST(Fmt, NothingIsWrittenWhenAnyManifestFails) {
  Sandbox sb;
  // first.yml comes before each failing file and last.yml after it, so a file is still unwritten
  // only if every manifest is checked before any is rewritten.
  WriteFile(sb.Dir() + "/first.yml", kLoose);
  WriteFile(sb.Dir() + "/bad.yml", "schema: 2\nmodule:\n    id: acme\n");
  WriteFile(sb.Dir() + "/broken.yml", "schema: [1\n");
  WriteFile(sb.Dir() + "/last.yml", kLoose);

  Result invalid = sb.Run({"fmt", "first.yml", "bad.yml", "last.yml"});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_EQ(invalid.err, "bad.yml: schema 2 is newer than this tool supports (1); upgrade modpact\n");

  Result broken = sb.Run({"fmt", "first.yml", "broken.yml"});
  EXPECT_EQ(broken.code, 1);
  // Only the prefix is pinned; the line number and the rest come from the YAML parser.
  EXPECT_TRUE(broken.err.starts_with("broken.yml: yaml: line ")) << broken.err;

  Result missing = sb.Run({"fmt", "first.yml", "nothing.yml"});
  // A file that cannot be opened exits 2 with the fmt: prefix, while invalid content exits 1
  // without it.
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "fmt: nothing.yml: open nothing.yml: no such file or directory\n");

  EXPECT_EQ(ReadFile(sb.Dir() + "/first.yml"), kLoose);
  EXPECT_EQ(ReadFile(sb.Dir() + "/bad.yml"), "schema: 2\nmodule:\n    id: acme\n");
  EXPECT_EQ(ReadFile(sb.Dir() + "/last.yml"), kLoose);
}

TEST(Fmt, ArgumentsAndMissingManifests) {
  Sandbox sb;
  fs::create_directories(sb.Dir() + "/empty");
  struct Case {
    std::vector<std::string> words;
    std::string err;
    int code;
  };
  // Only a bare pactmodule.yml, named once or left implicit, gets "no manifest found";
  // ./pactmodule.yml, the name given twice, and a directory without a manifest report the open
  // error instead.
  const std::vector<Case> cases = {
      {{"fmt"}, "no manifest found\n", 2},
      {{"fmt", "pactmodule.yml"}, "no manifest found\n", 2},
      {{"fmt", "--check", "pactmodule.yml", "--check"}, "no manifest found\n", 2},
      // Only the literal default name gets the plain message.
      {{"fmt", "./pactmodule.yml"}, "fmt: pactmodule.yml: open pactmodule.yml: no such file or directory\n", 2},
      {{"fmt", "pactmodule.yml", "pactmodule.yml"},
       "fmt: pactmodule.yml: open pactmodule.yml: no such file or directory\n", 2},
      {{"fmt", "empty"}, "fmt: empty/pactmodule.yml: open empty/pactmodule.yml: no such file or directory\n", 2},
      {{"fmt", "-"}, "fmt: unknown argument \"-\"\n", 2},
      {{"fmt", "-check"}, "fmt: unknown argument \"-check\"\n", 2},
      {{"fmt", "pactmodule.yml", "--write"}, "fmt: unknown argument \"--write\"\n", 2},
  };
  for (const auto& c : cases) {
    std::string line;
    // Each word is bracketed so that empty or spaced words stay visible in a failure message.
    for (const auto& w : c.words) line += " [" + w + "]";
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, c.code) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.out, "") << line;
  }
}

TEST(Fmt, WriteFailureIsReported) {
  Sandbox sb;
  const std::string dir = sb.Dir() + "/ro";
  WriteFile(dir + "/pactmodule.yml", kLoose);
  // With the directory read-only, fmt cannot create the temporary file beside the manifest;
  // fileModesBind drops the capabilities that would let the super-user ignore the mode.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  Result r = sb.Run({"fmt", "ro"}, RunOptions{.fileModesBind = true});
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("fmt: ro/pactmodule.yml: open ro/.modpact-")) << r.err;
  EXPECT_EQ(ReadFile(dir + "/pactmodule.yml"), kLoose);
}

// A write that fails for everyone, the super-user included: no file may
// grow past zero blocks.
TEST(Fmt, FailedWriteLeavesTheManifestAndNoTemporaryFile) {
  Sandbox sb;
  const std::string file = sb.Dir() + "/pactmodule.yml";
  WriteFile(file, kLoose);
  RunOptions limited;
  // The harness runs the command under ulimit -f 0 with SIGXFSZ ignored, so the first write fails
  // with "file too large" instead of killing the process.
  limited.fileSizeBlocks = 0;
  Result r = sb.Run({"fmt"}, limited);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("fmt: pactmodule.yml: write ")) << r.err;
  EXPECT_NE(r.err.find("file too large"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(file), kLoose);
  EXPECT_FALSE(HasLeftovers(sb.Dir()));
}

// Manifests whose canonical form once lost data: fmt keeps it.
TEST(Fmt, RewritesKeepTheData) {
  // Only the module block is reindented; the later fields must pass through as written.
  const std::string head = "schema: 1\nmodule:\n    id: acme\n";
  const std::string canon = "schema: 1\nmodule:\n  id: acme\n";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xEF\xBB\xBF" + head, "\xEF\xBB\xBF" + canon},
      {head + "x-text: |+\n  text\n\n\n", canon + "x-text: |+\n  text\n\n\n"},
      {head + "x-text: |2\n  \tx\n  y\n", canon + "x-text: |2\n  \tx\n  y\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    const std::string file = sb.Dir() + "/pactmodule.yml";
    WriteFile(file, c.in);
    Result r = sb.Run({"fmt"});
    EXPECT_EQ(r.code, 0) << c.in << r.err;
    EXPECT_EQ(r.err, "manifest formatted\n");
    EXPECT_EQ(ReadFile(file), c.out);
    // validate must still accept the output, so the rewrite kept a readable manifest.
    EXPECT_EQ(sb.Run({"validate"}).code, 0) << c.out;
  }
  // Content that the reader would not reach is an error, not dropped.
  Sandbox sb;
  const std::string file = sb.Dir() + "/pactmodule.yml";
  WriteFile(file, "  schema: 1\n  module:\n    id: acme\ndependencies: []\n");
  Result r = sb.Run({"fmt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "pactmodule.yml: yaml: line 4: content after the end of the document (check the indentation of this "
            "line; a further document starts with \"---\")\n");
  EXPECT_EQ(ReadFile(file), "  schema: 1\n  module:\n    id: acme\ndependencies: []\n");
}

}  // namespace
}  // namespace modpact::e2e
