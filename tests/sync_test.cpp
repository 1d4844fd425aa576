// modpact sync as a user runs it: the roster block written into AGENTS.md and
// further targets with every byte around it kept, check mode that writes
// nothing, and the refusals that leave files as they were.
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
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

// Every Sync test starts from this fixture tree: the consumer manifest, its lock and the cached
// manifests of lib and zed. The fixture has no AGENTS.md, as the first check below shows.
void copyOwners(const Sandbox& sb) {
  fs::copy(MODPACT_FIXTURES "/owners", sb.Dir(), fs::copy_options::recursive);
}

// The current block, as sync writes it into a file of its own.
std::string currentBlock(const Sandbox& sb, const std::vector<std::string>& extra = {}) {
  // Each run of sync also writes AGENTS.md, beside every --target. Callers use this only once
  // AGENTS.md is already current, so the run leaves AGENTS.md as it was.
  std::vector<std::string> words = {"sync", "--target", "block.md"};
  words.insert(words.end(), extra.begin(), extra.end());
  // With no file there, sync creates block.md holding the block and nothing else. The result is
  // then the exact bytes sync writes for a block.
  fs::remove(sb.Dir() + "/block.md");
  Result r = sb.Run(words);
  EXPECT_EQ(r.code, 0) << r.err;
  std::string block = ReadFile(sb.Dir() + "/block.md");
  fs::remove(sb.Dir() + "/block.md");
  return block;
}

// In check mode a missing AGENTS.md counts as stale and is reported, but not created. Sync then
// creates it, and after that both modes find it current.
TEST(Sync, CreatesAgentsAndIsThenCurrent) {
  Sandbox sb;
  copyOwners(sb);
  const std::string agents = sb.Dir() + "/AGENTS.md";

  Result check = sb.Run({"sync", "--check"});
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.out, "AGENTS.md\n");
  EXPECT_EQ(check.err, "1 target(s) have stale modpact blocks\n");
  EXPECT_FALSE(Exists(agents));

  Result write = sb.Run({"sync"});
  EXPECT_EQ(write.code, 0) << write.err;
  EXPECT_EQ(write.out, "AGENTS.md\n");
  EXPECT_EQ(write.err, "updated 1 managed block(s)\n");
  const std::string block = ReadFile(agents);
  EXPECT_TRUE(block.starts_with("<!-- modpact:begin -->\n## modpact module roster\n\n### This module: `app`\n"));
  EXPECT_TRUE(block.ends_with("Run `modpact usage` to learn the tool.\n<!-- modpact:end -->\n"));
  EXPECT_NE(block.find("\n### Dependency: `lib`\n"), std::string::npos);
  EXPECT_NE(block.find("\n### Dependency: `zed`\n"), std::string::npos);
  // lib's planted end marker is gone: the file holds one block.
  EXPECT_EQ(block.find("<!-- modpact:end -->"), block.size() - 21);
  // lib's description keeps its text on one line. No end marker is left in it, and its pipe is
  // escaped as \|.
  EXPECT_NE(block.find("> Description (from lib @0123456789ab): Parsing helpers modpact:end \\| fast\n"),
            std::string::npos);
  // No ESC byte (0x1b) reaches the written block.
  EXPECT_EQ(block.find('\x1b'), std::string::npos);

  // Both modes report current, print no target and exit 0. The file keeps the bytes of the first
  // write.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"sync"}, {"sync", "--check"}}) {
    Result again = sb.Run(words);
    EXPECT_EQ(again.code, 0) << words.back();
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "managed blocks are current\n");
  }
  EXPECT_EQ(ReadFile(agents), block);
}

// The old block sits between CRLF text and a tail with no final line feed. Only the block's own
// bytes may change.
TEST(Sync, KeepsEveryByteAroundTheBlock) {
  Sandbox sb;
  copyOwners(sb);
  const std::string before = "# Team notes\r\n\r\nBe kind.\r\n";
  const std::string after = "\r\nAfter the block\r\nlast line";  // CRLF, no final line feed
  WriteFile(sb.Dir() + "/AGENTS.md", before + "<!-- modpact:begin -->\r\nold\r\n<!-- modpact:end -->" + after);
  WriteFile(sb.Dir() + "/docs/NOTES.md", "Notes without a final line feed");

  Result r = sb.Run({"sync", "--target", "docs/NOTES.md"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "AGENTS.md\ndocs/NOTES.md\n");
  EXPECT_EQ(r.err, "updated 2 managed block(s)\n");
  const std::string block = currentBlock(sb);
  // The text before, the old block's delimiters, and the tail are cut at the markers. The CRLF
  // right after the old end marker belongs to the tail, and it survives.
  EXPECT_EQ(ReadFile(sb.Dir() + "/AGENTS.md"), before + block + after);
  // A file without a block gets a line feed to end its last line, then a blank line, then the
  // block.
  EXPECT_EQ(ReadFile(sb.Dir() + "/docs/NOTES.md"), "Notes without a final line feed\n\n" + block);

  Result again = sb.Run({"sync", "--check", "--target", "docs/NOTES.md"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.err, "managed blocks are current\n");
}

TEST(Sync, StaleBlocksInCheckMode) {
  Sandbox sb;
  copyOwners(sb);
  // A new --target file holds only the block. So docs.md and AGENTS.md start with the same bytes.
  ASSERT_EQ(sb.Run({"sync", "--target", "docs.md"}).code, 0);
  const std::string written = ReadFile(sb.Dir() + "/AGENTS.md");

  // The module's description changes: both targets are stale, neither is written.
  std::string manifest = ReadFile(sb.Dir() + "/pactmodule.yml");
  // "Consumer app" is 12 characters long, so the whole phrase is replaced.
  manifest.replace(manifest.find("Consumer app"), 12, "Consumer app, renamed");
  WriteFile(sb.Dir() + "/pactmodule.yml", manifest);
  Result r = sb.Run({"sync", "--check", "--target", "docs.md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "AGENTS.md\ndocs.md\n");
  EXPECT_EQ(r.err, "2 target(s) have stale modpact blocks\n");
  // Check mode lists both stale targets and exits 1, but writes neither file.
  EXPECT_EQ(ReadFile(sb.Dir() + "/AGENTS.md"), written);
  EXPECT_EQ(ReadFile(sb.Dir() + "/docs.md"), written);

  // A brief block is stale for the full form.
  ASSERT_EQ(sb.Run({"sync", "--brief"}).code, 0);
  const std::string brief = ReadFile(sb.Dir() + "/AGENTS.md");
  EXPECT_EQ(brief, currentBlock(sb, {"--brief"}));
  // The brief form leaves out lib's owner table row that the full form carries.
  EXPECT_EQ(brief.find("| question | lib-owner (owner) | https://lib.example/issues |"), std::string::npos);
  // Without --brief, the check compares against the full form, so the brief block counts as stale.
  Result full = sb.Run({"sync", "--check"});
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(full.out, "AGENTS.md\n");
}

TEST(Sync, TargetsByTheirWords) {
  Sandbox sb;
  copyOwners(sb);
  // "AGENTS.md" again is the same word; "./AGENTS.md" is another word for
  // the same file, handled a second time.
  Result check = sb.Run({"sync", "--check", "--target", "AGENTS.md", "--target", "./AGENTS.md"});
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.out, "AGENTS.md\n./AGENTS.md\n");
  EXPECT_EQ(check.err, "2 target(s) have stale modpact blocks\n");

  // The second word for the same file finds its block already written by the first. One target is
  // printed and one update is counted.
  Result write = sb.Run({"sync", "--target", "AGENTS.md", "--target", "./AGENTS.md"});
  EXPECT_EQ(write.code, 0);
  EXPECT_EQ(write.out, "AGENTS.md\n");
  EXPECT_EQ(write.err, "updated 1 managed block(s)\n");

  // An absolute target is written where it points.
  testkit::TempDir elsewhere;
  // The absolute path is echoed as given. Its file gets the same block as AGENTS.md.
  const std::string abs = elsewhere / "ROSTER.md";
  Result r = sb.Run({"sync", "--target", abs});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, abs + "\n");
  EXPECT_EQ(ReadFile(abs), ReadFile(sb.Dir() + "/AGENTS.md"));
}

// Targets are handled in order: AGENTS.md, then bad.md, then later.md. A malformed bad.md stops
// the run after AGENTS.md is written. bad.md stays untouched, and later.md is never created.
TEST(Sync, MalformedTargetStopsAfterTheTargetsBefore) {
  struct Case {
    std::string text, err;
  };
  const Case cases[] = {
      {"a\n<!-- modpact:begin -->\nx\n<!-- modpact:end -->\n<!-- modpact:end -->\n",
       "sync: managed block has more than one end delimiter\n"},
      {"<!-- modpact:end -->\n<!-- modpact:begin -->\n", "sync: managed block has only one delimiter\n"},
      {"<!-- modpact:begin -->\nnot closed\n", "sync: managed block has only one delimiter\n"},
      {"<!-- modpact:begin -->\n<!-- modpact:begin -->\n", "sync: managed block has only one delimiter\n"},
  };
  // Each case gets a fresh sandbox. This way the AGENTS.md written in one case cannot affect the
  // next.
  for (const auto& c : cases) {
    Sandbox sb;
    copyOwners(sb);
    WriteFile(sb.Dir() + "/bad.md", c.text);
    Result r = sb.Run({"sync", "--target", "bad.md", "--target", "later.md"});
    EXPECT_EQ(r.code, 1) << c.text;
    EXPECT_EQ(r.out, "AGENTS.md\n") << c.text;
    EXPECT_EQ(r.err, c.err) << c.text;
    EXPECT_TRUE(Exists(sb.Dir() + "/AGENTS.md"));
    EXPECT_EQ(ReadFile(sb.Dir() + "/bad.md"), c.text);
    EXPECT_FALSE(Exists(sb.Dir() + "/later.md"));
  }
}

// A read-only folder blocks the temporary file that sync opens beside the target, named
// ro/.modpact-.... The target's bytes stay as they were.
TEST(Sync, FailedWriteLeavesTheFile) {
  Sandbox sb;
  copyOwners(sb);
  WriteFile(sb.Dir() + "/ro/AGENTS.md", "# kept\n");
  ASSERT_EQ(::chmod((sb.Dir() + "/ro").c_str(), 0555), 0);
  Result r = sb.Run({"sync", "--target", "ro/AGENTS.md"}, RunOptions{.fileModesBind = true});
  ::chmod((sb.Dir() + "/ro").c_str(), 0755);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("sync: open ro/.modpact-")) << r.err;
  EXPECT_EQ(ReadFile(sb.Dir() + "/ro/AGENTS.md"), "# kept\n");
}

// Usage errors exit 2. Errors while loading the lock and the cached manifests exit 1. The steps
// after the option cases each break the sandbox further. Each error message shows which check
// comes first: the lock is checked before the dependency caches, and the own manifest before the
// lock.
TEST(Sync, Refusals) {
  Sandbox sb;
  copyOwners(sb);
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"sync", "--target"}, 2, "sync: --target needs a file\n"},
      {{"sync", "AGENTS.md"}, 2, "sync: unknown option AGENTS.md\n"},
      {{"sync", "--Check"}, 2, "sync: unknown option --Check\n"},
  };
  for (const auto& c : cases) {
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }

  // A missing cache entry names the dependency and suggests fetching.
  fs::remove_all(sb.Dir() + "/.modpact/cache/zed");
  Result missing = sb.Run({"sync"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err,
            "sync: zed: open .modpact/cache/zed/pactmodule.yml: no such file or directory; run modpact fetch\n");
  // One that does not parse names the dependency and the file.
  WriteFile(sb.Dir() + "/.modpact/cache/zed/pactmodule.yml", "schema: [1\n");
  Result broken = sb.Run({"sync"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(broken.err.starts_with("sync: zed: .modpact/cache/zed/pactmodule.yml: yaml: line ")) << broken.err;
  // A dependency that fails to load stops sync before it writes any target.
  EXPECT_FALSE(Exists(sb.Dir() + "/AGENTS.md"));

  WriteFile(sb.Dir() + "/pactmodule.lock", "schema: 1\n");
  Result lock = sb.Run({"sync"});
  EXPECT_EQ(lock.code, 1);
  EXPECT_EQ(lock.err, "sync: dependencies: required\n");

  fs::remove(sb.Dir() + "/pactmodule.yml");
  Result manifest = sb.Run({"sync"});
  // A missing own manifest is refused with exit 2, unlike the exit 1 for a broken lock or cache.
  EXPECT_EQ(manifest.code, 2);
  EXPECT_EQ(manifest.err, "sync: open pactmodule.yml: no such file or directory\n");
}

}  // namespace
}  // namespace modpact::e2e
