/*
 * Tests for the archive Reader, each over bytes built by real tools (git, tar, python3) in a fresh
 * temporary folder and read back from memory. The readAllEntries helper walks a whole stream the
 * way callers are meant to: Next, then ReadAll for regular files only, keyed by entry name. The
 * cases cover several tar dialects and gzip, zip, link and pipe types, the byte limit with both
 * read paths, damaged or foreign input, and an empty stream.
 */
#include "internal/support/archive/archive.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::support::archive {
namespace {

using testkit::ReadFile;
using testkit::RunTool;
using testkit::TempDir;
using testkit::WriteFile;

// The parts of an entry that the tests compare; content stays empty for anything that is not a
// regular file.
struct Seen {
  EntryType type;
  uint32_t mode;
  std::string linkTarget;
  std::string content;
};

// Every entry of a stream by name, with the content of regular files.
std::map<std::string, Seen> readAllEntries(std::string_view data, Format format = Format::Tar) {
  std::map<std::string, Seen> out;
  auto r = Reader::OpenMemory(data, format);
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  if (!r) return out;
  for (;;) {
    auto e = r->Next();
    EXPECT_TRUE(e.has_value()) << e.error().Text();
    // An error from Next also ends the walk, so a broken stream shows up as a failed expectation
    // plus whatever entries came before, never as an endless loop.
    if (!e || !*e) break;
    Seen s{(*e)->type, (*e)->mode, (*e)->linkTarget, ""};
    if (s.type == EntryType::Regular) {
      // 1 << 20 is 1048576 bytes, far above the largest content read through this helper (7000
      // bytes in the zip test), so the limit never trips here.
      auto c = r->ReadAll(1 << 20);
      EXPECT_TRUE(c.has_value()) << c.error().Text();
      if (c) s.content = *c;
    }
    // A later entry with the same name replaces the earlier one in the map.
    out[(*e)->name] = s;
  }
  return out;
}

class ArchiveTest : public ::testing::Test {
 protected:
  TempDir tmp_{"archive-test-"};
};

TEST_F(ArchiveTest, ReadsTarsOfGitGnuTarPaxAndGzip) {
  // Names and link targets past the 100 bytes of a plain tar header, and a
  // name that is not ASCII, need the long-name and pax extensions.
  std::string longDir = std::string(60, 'd') + "/" + std::string(70, 'e');
  // longDir is 131 bytes and longFile 228 bytes, both past the 100-byte name field; the two bytes
  // before ".txt" are a UTF-8 é.
  std::string longFile = longDir + "/" + std::string(90, 'f') + "\xc3\xa9.txt";
  // 120 bytes, past the 100-byte link-name field of a plain header.
  std::string longTarget = std::string(120, 't');
  std::string src = tmp_ / "src";
  WriteFile(src + "/" + longFile, "long\n");
  // run.sh is the entry whose owner-execute bit is checked below.
  WriteFile(src + "/run.sh", "#!/bin/sh\n", true);
  WriteFile(src + "/caf\xc3\xa9.txt", "accent\n");
  RunTool(src, "ln", {"-s", longTarget, "link"});

  testkit::IsolatedGit git(tmp_ / "home");
  testkit::Git(src, {"init", "-q"});
  testkit::Git(src, {"add", "-A"});
  testkit::Git(src, {"commit", "-q", "-m", "one"});
  // The tar stream of the committed tree, captured as a string; its names carry no "./" prefix.
  std::string gitTar = RunTool(src, "git", {"archive", "--format=tar", "HEAD"});

  // --exclude=.git keeps the repository folder out of both tar files.
  RunTool(src, "tar", {"--format=gnu", "-cf", tmp_ / "gnu.tar", "--exclude=.git", "."});
  RunTool(src, "tar", {"--format=pax", "-czf", tmp_ / "pax.tar.gz", "--exclude=.git", "."});

  struct Case {
    std::string name;
    std::string data;
    std::string prefix;  // GNU tar names entries "./..."
  };
  for (const auto& c : {Case{"git archive", gitTar, ""}, Case{"gnu long names", ReadFile(tmp_ / "gnu.tar"), "./"},
                        Case{"pax in gzip", ReadFile(tmp_ / "pax.tar.gz"), "./"}}) {
    SCOPED_TRACE(c.name);
    auto seen = readAllEntries(c.data);
    // Presence is asserted first because the map's operator[] would otherwise insert a default
    // Seen and the checks would compare against it.
    ASSERT_TRUE(seen.contains(c.prefix + longFile));
    EXPECT_EQ(seen[c.prefix + longFile].type, EntryType::Regular);
    EXPECT_EQ(seen[c.prefix + longFile].content, "long\n");
    ASSERT_TRUE(seen.contains(c.prefix + "caf\xc3\xa9.txt"));
    EXPECT_EQ(seen[c.prefix + "caf\xc3\xa9.txt"].content, "accent\n");
    ASSERT_TRUE(seen.contains(c.prefix + "link"));
    EXPECT_EQ(seen[c.prefix + "link"].type, EntryType::Symlink);
    EXPECT_EQ(seen[c.prefix + "link"].linkTarget, longTarget);
    ASSERT_TRUE(seen.contains(c.prefix + "run.sh"));
    // 0100 is the owner-execute bit; 0111 below covers all three execute bits.
    EXPECT_NE(seen[c.prefix + "run.sh"].mode & 0100, 0u);
    EXPECT_EQ(seen[c.prefix + "caf\xc3\xa9.txt"].mode & 0111, 0u);
    // Directory entries are looked up with a trailing slash.
    std::string dirName = c.prefix + longDir + (c.prefix.empty() ? "/" : "/");
    ASSERT_TRUE(seen.contains(dirName));
    EXPECT_EQ(seen[dirName].type, EntryType::Directory);
  }
}

TEST_F(ArchiveTest, ReadsZipArchives) {
  // Python's zipfile writes what zip tools write: stored and deflated
  // members, a folder entry, and a symbolic link in the Unix attributes.
  RunTool(tmp_.path(), "python3",
          {"-c",
           "import zipfile, sys\n"
           "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
           "z.writestr(zipfile.ZipInfo('dir/'), '')\n"
           "z.writestr('dir/stored.txt', 'stored\\n')\n"
           "z.writestr('dir/packed.txt', 'packed ' * 1000, compress_type=zipfile.ZIP_DEFLATED)\n"
           "i = zipfile.ZipInfo('link'); i.external_attr = (0o120777 << 16)\n"
           "z.writestr(i, 'dir/stored.txt')\n"
           "z.close()\n",
           tmp_ / "a.zip"});
  const std::string data = ReadFile(tmp_ / "a.zip");
  auto seen = readAllEntries(data, Format::Zip);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen["dir/"].type, EntryType::Directory);
  EXPECT_EQ(seen["dir/stored.txt"].type, EntryType::Regular);
  EXPECT_EQ(seen["dir/stored.txt"].content, "stored\n");
  // 'packed ' is 7 bytes, repeated 1000 times, so the deflated member must inflate to 7000 bytes.
  EXPECT_EQ(seen["dir/packed.txt"].content.size(), 7000u);
  EXPECT_EQ(seen["link"].type, EntryType::Symlink);
  EXPECT_EQ(seen["link"].linkTarget, "dir/stored.txt");

  // Each format reads only itself.
  auto asTar = Reader::OpenMemory(data);
  // A wrong format may fail either at open or at the first Next; both count as refusing the input.
  EXPECT_TRUE(!asTar.has_value() || !asTar->Next().has_value());
  // The zip wrapped in a gzip tar, so that the zip reader is shown a valid archive of the other
  // kind.
  RunTool(tmp_.path(), "tar", {"-czf", tmp_ / "t.tar.gz", "a.zip"});
  auto asZip = Reader::OpenMemory(ReadFile(tmp_ / "t.tar.gz"), Format::Zip);
  EXPECT_TRUE(!asZip.has_value() || !asZip->Next().has_value());
}

TEST_F(ArchiveTest, HardLinksAndPipesKeepTheirType) {
  std::string src = tmp_ / "src";
  WriteFile(src + "/a", "x");
  // The second name of the same file is stored as a hard link to the first.
  RunTool(src, "ln", {"a", "b"});
  RunTool(src, "mkfifo", {"p"});
  RunTool(src, "tar", {"-cf", tmp_ / "t.tar", "a", "b", "p"});
  auto seen = readAllEntries(ReadFile(tmp_ / "t.tar"));
  EXPECT_EQ(seen["a"].type, EntryType::Regular);
  EXPECT_EQ(seen["b"].type, EntryType::Hardlink);
  EXPECT_EQ(seen["b"].linkTarget, "a");
  EXPECT_EQ(seen["p"].type, EntryType::Other);
}

TEST_F(ArchiveTest, ContentOverTheLimitFailsNamingIt) {
  std::string src = tmp_ / "src";
  WriteFile(src + "/ten", "0123456789");
  RunTool(src, "tar", {"-cf", tmp_ / "t.tar", "ten"});
  std::string data = ReadFile(tmp_ / "t.tar");

  struct Case {
    int64_t limit;
    bool chunks;
    bool ok;
  };
  // The entry holds 10 bytes: a limit of 10 passes and 9 fails, so the limit is inclusive, for
  // both ReadAll and ReadChunks.
  for (const auto& c : {Case{10, false, true}, Case{9, false, false}, Case{10, true, true}, Case{9, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << (c.chunks ? " in chunks" : " whole"));
    auto r = Reader::OpenMemory(data);
    ASSERT_TRUE(r.has_value());
    auto e = r->Next();
    ASSERT_TRUE(e.has_value() && e->has_value());
    EXPECT_EQ((*e)->size, 10);
    std::string got;
    Status st;
    if (c.chunks) {
      st = r->ReadChunks(c.limit, [&](std::string_view chunk) -> Status {
        got.append(chunk);
        return {};
      });
    } else {
      auto all = r->ReadAll(c.limit);
      if (all) got = *all;
      else st = Fail(all.error());
    }
    if (c.ok) {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
      EXPECT_EQ(got, "0123456789");
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), "archive entry \"ten\" exceeds the read limit of 9 bytes");
      ASSERT_NE(st.error().As<LimitError>(), nullptr);
      EXPECT_EQ(st.error().As<LimitError>()->limit, 9);
      // Nothing of an oversized entry reaches the caller.
      EXPECT_EQ(got, "");
    }
  }
}

TEST_F(ArchiveTest, DamagedStreamsAreErrorsNotShorterFiles) {
  std::string src = tmp_ / "src";
  WriteFile(src + "/big", std::string(100000, 'x'));
  RunTool(src, "tar", {"-cf", tmp_ / "t.tar", "big"});
  std::string whole = ReadFile(tmp_ / "t.tar");

  // Cut in the middle of the content.
  auto r = Reader::OpenMemory(std::string_view(whole).substr(0, 512 + 50000));
  ASSERT_TRUE(r.has_value());
  auto e = r->Next();
  ASSERT_TRUE(e.has_value() && e->has_value());
  auto content = r->ReadAll(1 << 20);
  EXPECT_FALSE(content.has_value());

  // Not an archive at all.
  std::string junk(2048, 'j');
  auto bad = Reader::OpenMemory(junk);
  bool failed = !bad.has_value();
  // Junk may be refused at open or at the first Next.
  if (!failed) failed = !bad->Next().has_value();
  EXPECT_TRUE(failed);
}

TEST_F(ArchiveTest, EmptyInputHasNoEntriesAndReadingNeedsAnEntry) {
  auto r = Reader::OpenMemory("");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // ReadAll before any Next has no current entry and must fail.
  EXPECT_FALSE(r->ReadAll(10).has_value());
  auto e = r->Next();
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  EXPECT_FALSE(e->has_value());
  // value() throws on an error, so this also checks that a second Next past the end still succeeds
  // with nullopt.
  EXPECT_FALSE(r->Next().value().has_value());
}

}  // namespace
}  // namespace modpact::support::archive
