/*
 * Tests the owned-file machinery declared in owned.h. Block parsing and rendering run over two
 * formats that share one "# " marker pattern: one with a header only, one with a header and
 * footer. The suite also covers the line-reference helpers and reading, writing and removing the
 * owned file on disk. Through the OwnedFlow fixture it covers Wire, Unwire and Drift, each test in
 * a fresh temporary root. Table-driven tests tag each failed expectation with the case name.
 */
#include "internal/adapter/owned.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::adapter {
namespace {

// A function-local static, because OwnedFormat::Block is a reference: the regex must be built once
// and outlive the format constants that point at it.
const RE2& hashBlock() {
  static const RE2 re(MarkerBlockPattern("# "));
  return re;
}
// kHeaderOnly has an empty footer, so its file ends with its last block. kEnvelope wraps the
// blocks in both a header and a footer.
const OwnedFormat kHeaderOnly{"deps/x.txt", "# head\n", "", hashBlock()};
const OwnedFormat kEnvelope{"deps/x.xml", "<P>\n", "</P>\n", hashBlock()};

// A well-formed block with matching ids and a final line feed, exactly the span the pattern
// captures, so expected block maps can hold blk(id) directly.
std::string blk(const std::string& id, const std::string& body = "x\n") {
  return "# modpact:begin " + id + "\n" + body + "# modpact:end " + id + "\n";
}

TEST(OwnedBlocks, MarkerBlockPattern) {
  // The leader's "#" and space come out backslash-escaped. Ids must start with a lower-case letter
  // or digit. (?ms) anchors ^ at each line and lets .*? cross line feeds, stopping at the first
  // end line. The end line's line feed is optional.
  EXPECT_EQ(MarkerBlockPattern("# "),
            R"((?ms)^\#\ modpact:begin ([a-z0-9][a-z0-9._-]*)\n.*?^\#\ modpact:end ([a-z0-9][a-z0-9._-]*)\n?)");
  const RE2 xml(MarkerBlockPattern("  <!-- ", " -->"));
  ASSERT_TRUE(xml.ok());
  EXPECT_TRUE(RE2::PartialMatch("x\n  <!-- modpact:begin a -->\n<y/>\n  <!-- modpact:end a -->\n", xml));
  // The leader is matched byte for byte: one space of indentation instead of two finds no block.
  EXPECT_FALSE(RE2::PartialMatch("x\n <!-- modpact:begin a -->\n<y/>\n  <!-- modpact:end a -->\n", xml));
}

// Blank and whitespace-only lines between pieces are not foreign. A marker pair whose ids differ
// is no block, and its text then counts as foreign. Without Gather, a repeated id keeps only the
// later block.
TEST(OwnedBlocks, Parse) {
  struct Case {
    const char* name;
    const OwnedFormat& format;
    std::string text;
    std::map<std::string, std::string> blocks;
    bool foreign;
  } cases[] = {
      {"empty", kHeaderOnly, "", {}, false},
      {"header alone", kHeaderOnly, "# head\n", {}, false},
      {"header and blocks", kHeaderOnly, "# head\n" + blk("b") + blk("a"), {{"a", blk("a")}, {"b", blk("b")}}, false},
      {"blank lines around blocks", kHeaderOnly, "# head\n\n" + blk("a") + "  \n\t\n", {{"a", blk("a")}}, false},
      {"extra comment", kHeaderOnly, "# head\n" + blk("a") + "# mine\n", {{"a", blk("a")}}, true},
      {"no header: foreign, blocks kept", kHeaderOnly, blk("a"), {{"a", blk("a")}}, true},
      {"header cut short", kHeaderOnly, "# hea", {}, true},
      {"names differ: no block", kHeaderOnly, "# head\n# modpact:begin a\nx\n# modpact:end b\n", {}, true},
      {"later block of a name wins", kHeaderOnly, "# head\n" + blk("a", "one\n") + blk("a", "two\n"),
       {{"a", blk("a", "two\n")}}, false},
      {"last block without line feed", kHeaderOnly, "# head\n# modpact:begin a\nx\n# modpact:end a",
       {{"a", "# modpact:begin a\nx\n# modpact:end a"}}, false},
      {"begin marker inside a line is none", kHeaderOnly, "# head\nsay # modpact:begin a\nx\n# modpact:end a\n", {},
       true},
      {"upper-case id is none", kHeaderOnly, "# head\n" + blk("A"), {}, true},
      {"envelope", kEnvelope, "<P>\n" + blk("a") + "</P>\n", {{"a", blk("a")}}, false},
      {"envelope without footer", kEnvelope, "<P>\n" + blk("a"), {{"a", blk("a")}}, true},
      {"envelope without header", kEnvelope, blk("a") + "</P>\n", {{"a", blk("a")}}, true},
      {"empty envelope", kEnvelope, "<P>\n</P>\n", {}, false},
      {"text after the footer", kEnvelope, "<P>\n" + blk("a") + "</P>\nmore\n", {{"a", blk("a")}}, true},
  };
  // Both the block map and the Foreign flag are checked for every case.
  for (const auto& c : cases) {
    OwnedBlocks got = ParseBlocks(c.format, c.text);
    EXPECT_EQ(got.Blocks, c.blocks) << c.name;
    EXPECT_EQ(got.Foreign, c.foreign) << c.name;
  }
}

// The entry pattern has one group, so no id check applies. Gather joins the two "b" lines in file
// order. Rendering then emits "a" first, by id order, so the lines come out reordered relative to
// the input.
TEST(OwnedBlocks, GatherJoinsEntriesOfOneName) {
  static const RE2 entry(R"((?m)^- ([a-z]+) [^\n]*\n)");
  const OwnedFormat gather{"f", "top\n", "end\n", entry, true};
  OwnedBlocks got = ParseBlocks(gather, "top\n- b 1\n- a 2\n- b 3\nend\n");
  EXPECT_EQ(got.Blocks, (std::map<std::string, std::string>{{"a", "- a 2\n"}, {"b", "- b 1\n- b 3\n"}}));
  EXPECT_FALSE(got.Foreign);
  EXPECT_EQ(RenderBlocks(gather, got.Blocks), "top\n- a 2\n- b 1\n- b 3\nend\n");
}

// Blocks render in ascending byte order of their ids whatever their input order, and an empty map
// renders the header alone.
TEST(OwnedBlocks, Render) {
  EXPECT_EQ(RenderBlocks(kHeaderOnly, {}), "# head\n");
  EXPECT_EQ(RenderBlocks(kHeaderOnly, {{"zeta", blk("zeta")}, {"alpha", blk("alpha")}}),
            "# head\n" + blk("alpha") + blk("zeta"));
  EXPECT_EQ(RenderBlocks(kEnvelope, {{"a", blk("a")}}), "<P>\n" + blk("a") + "</P>\n");
  // A block read without its final line feed keeps it off only at the end.
  const std::string open = "# modpact:begin a\nx\n# modpact:end a";
  // At the very end, the missing line feed stays missing, so a parsed file renders back to its own
  // bytes.
  EXPECT_EQ(RenderBlocks(kHeaderOnly, {{"a", open}}), "# head\n" + open);
  // A following block forces the line feed in; at 246 the footer does the same.
  EXPECT_EQ(RenderBlocks(kHeaderOnly, {{"a", open}, {"b", blk("b")}}), "# head\n" + open + "\n" + blk("b"));
  EXPECT_EQ(RenderBlocks(kEnvelope, {{"a", open}}), "<P>\n" + open + "\n</P>\n");
}

// Each text is checked against all three helpers. The CRLF case shows RemoveLine keeps the other
// lines' "\r\n". The "twice" case shows every copy is removed. Added blanks or indentation make a
// different line, which EnsureLine then appends again.
TEST(OwnedLines, HasEnsureRemove) {
  const std::string line = "include(x) # modpact";
  struct Case {
    const char* name;
    std::string text;
    bool has;
    std::string ensured, removed;
  } cases[] = {
      {"empty", "", false, line + "\n", ""},
      {"absent", "a\n", false, "a\n" + line + "\n", "a\n"},
      {"no final line feed", "a", false, "a\n" + line + "\n", "a"},
      {"present", "a\n" + line + "\nb\n", true, "a\n" + line + "\nb\n", "a\nb\n"},
      {"present last without line feed", "a\n" + line, true, "a\n" + line, "a\n"},
      {"CRLF line", "a\r\n" + line + "\r\nb\r\n", true, "a\r\n" + line + "\r\nb\r\n", "a\r\nb\r\n"},
      {"trailing blank is another line", line + " \n", false, line + " \n" + line + "\n", line + " \n"},
      {"indented is another line", "  " + line + "\n", false, "  " + line + "\n" + line + "\n", "  " + line + "\n"},
      {"twice", line + "\n" + line + "\n", true, line + "\n" + line + "\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasLine(c.text, line), c.has) << c.name;
    EXPECT_EQ(EnsureLine(c.text, line), c.ensured) << c.name;
    EXPECT_EQ(RemoveLine(c.text, line), c.removed) << c.name;
  }
}

// A missing file reads as "". Writing creates the "deps" folder, and the mode check masks off the
// file-type bits. Removing the file leaves the folder in place.
TEST(OwnedFile, ReadWriteRemove) {
  testkit::TempDir dir;
  auto none = ReadOwned(dir.path(), kHeaderOnly);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  ASSERT_TRUE(WriteOwned(dir.path(), kHeaderOnly, "# head\n"));
  EXPECT_EQ(testkit::ReadFile(dir / "deps/x.txt"), "# head\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir / "deps/x.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(RemoveOwned(dir.path(), kHeaderOnly));
  EXPECT_FALSE(testkit::Exists(dir / "deps/x.txt"));
  EXPECT_TRUE(testkit::Exists(dir / "deps"));
  EXPECT_TRUE(RemoveOwned(dir.path(), kHeaderOnly)) << "a file that is gone is no error";

  // A file where the folder must go stops the write with the platform's text.
  testkit::WriteFile(dir / "deps2", "");
  const OwnedFormat blocked{"deps2/x.txt", "# head\n", "", hashBlock()};
  auto st2 = WriteOwned(dir.path(), blocked, "# head\n");
  ASSERT_FALSE(st2);
  // The folder cannot be made because a plain file holds its path, and the error carries the
  // platform's text.
  EXPECT_EQ(st2.error().Text(), "mkdir " + dir / "deps2" + ": not a directory");
  // A folder in the owned file's place is a read error, not an empty file.
  ASSERT_EQ(::mkdir((dir / "deps/x.txt").c_str(), 0755), 0);
  // A folder where the owned file should be fails the read instead of reading as empty.
  EXPECT_FALSE(ReadOwned(dir.path(), kHeaderOnly));
}

// WireOwned, UnwireOwned and DriftOwned over a header-only format and a
// line reference: the shared flow of the generated-file adapters.
class OwnedFlow : public ::testing::Test {
 protected:
  // Declared before root_, because members initialise in declaration order and root_ reads
  // dir_.path().
  testkit::TempDir dir_;
  std::string root_ = dir_.path();
  OwnedReference ref_ = LineReference("build.txt", "modpact include", "use deps/x.txt");
  // The block ignores the stored text, so every Wire of an id stores the same block.
  BlockFor fixed(const std::string& id) {
    return [id](std::string_view) { return blk(id); };
  }
  std::string owned() { return testkit::ReadFile(dir_ / "deps/x.txt"); }
  std::string user() { return testkit::ReadFile(dir_ / "build.txt"); }
};

// The first Wire creates the owned file with its header and appends the reference to the user's
// file.
TEST_F(OwnedFlow, WireUnwireDrift) {
  testkit::WriteFile(dir_ / "build.txt", "project\n");
  auto first = WireOwned(root_, kHeaderOnly, ref_, "b", fixed("b"));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->File, "deps/x.txt");
  EXPECT_EQ(first->Entry, "b");
  EXPECT_TRUE(first->Changed);
  EXPECT_EQ(first->Warning, "");
  EXPECT_EQ(owned(), "# head\n" + blk("b"));
  EXPECT_EQ(user(), "project\nuse deps/x.txt\n");

  // Neither file would change, so nothing is written and Changed is false.
  auto again = WireOwned(root_, kHeaderOnly, ref_, "b", fixed("b"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Changed);
  ASSERT_TRUE(WireOwned(root_, kHeaderOnly, ref_, "a", fixed("a")));
  EXPECT_EQ(owned(), "# head\n" + blk("a") + blk("b"));
  // A clean Drift gives an empty list, not an error.
  EXPECT_TRUE(DriftOwned(root_, kHeaderOnly, ref_, "a", fixed("a"))->empty());

  // Hand edits: another body, foreign text, the reference gone.
  testkit::WriteFile(dir_ / "deps/x.txt", "# head\n" + blk("a", "y\n") + "junk\n" + blk("b"));
  testkit::WriteFile(dir_ / "build.txt", "project\n");
  auto drift = DriftOwned(root_, kHeaderOnly, ref_, "a", fixed("a"));
  ASSERT_TRUE(drift);
  // Three findings, in the fixed order: block, foreign content, reference.
  ASSERT_EQ(drift->size(), 3u);
  EXPECT_EQ((*drift)[0].File, "deps/x.txt");
  EXPECT_EQ((*drift)[0].Entry, "a");
  // Want and Got are trimmed, so they lack the block's final line feed.
  EXPECT_EQ((*drift)[0].Want, "# modpact:begin a\nx\n# modpact:end a");
  EXPECT_EQ((*drift)[0].Got, "# modpact:begin a\ny\n# modpact:end a");
  EXPECT_EQ((*drift)[1].Entry, "owned file");
  EXPECT_EQ((*drift)[1].Got, "foreign content");
  EXPECT_EQ((*drift)[2].File, "build.txt");
  EXPECT_EQ((*drift)[2].Entry, "modpact include");
  EXPECT_EQ((*drift)[2].Want, "use deps/x.txt");
  EXPECT_EQ((*drift)[2].Got, "");
  // An id with no stored block reports an empty Got.
  auto missing = DriftOwned(root_, kHeaderOnly, ref_, "c", fixed("c"));
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)[0].Got, "");

  // Rewiring drops "junk", keeps block "b", restores the reference and reports the foreign-content
  // warning.
  auto healed = WireOwned(root_, kHeaderOnly, ref_, "a", fixed("a"));
  ASSERT_TRUE(healed);
  EXPECT_EQ(healed->Warning, "deps/x.txt contained foreign content; modpact regenerated the owned file and discarded it");
  EXPECT_EQ(owned(), "# head\n" + blk("a") + blk("b"));

  // Unwiring an id without a block while others remain rewrites the file.
  auto other = UnwireOwned(root_, kHeaderOnly, ref_, "zzz");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->Changed);
  // With "b" still stored, the user's file keeps its reference.
  ASSERT_TRUE(UnwireOwned(root_, kHeaderOnly, ref_, "a"));
  EXPECT_EQ(owned(), "# head\n" + blk("b"));
  EXPECT_EQ(user(), "project\nuse deps/x.txt\n");
  // The last block gone: the owned file is deleted and the reference line removed.
  auto last = UnwireOwned(root_, kHeaderOnly, ref_, "b");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->Changed);
  EXPECT_FALSE(testkit::Exists(dir_ / "deps/x.txt"));
  EXPECT_EQ(user(), "project\n");
  // Nothing stored and no file: Changed is false.
  auto nothing = UnwireOwned(root_, kHeaderOnly, ref_, "b");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->Changed);
}

// The user's file is read before anything is written, so its absence leaves no "deps" folder
// behind.
TEST_F(OwnedFlow, FailuresWriteNothing) {
  // No user file: the read error, and the owned file is not created.
  auto noUser = WireOwned(root_, kHeaderOnly, ref_, "a", fixed("a"));
  ASSERT_FALSE(noUser);
  EXPECT_EQ(noUser.error().Text(), "open " + dir_ / "build.txt" + ": no such file or directory");
  EXPECT_FALSE(testkit::Exists(dir_ / "deps"));
  // A reference that cannot be placed fails the same way.
  testkit::WriteFile(dir_ / "build.txt", "x\n");
  // A copy of ref_ whose Ensure always fails. Its error passes through unchanged, and neither file
  // is touched.
  OwnedReference refusing = ref_;
  refusing.Ensure = [](std::string_view) -> support::Result<std::string> { return support::Fail("no place"); };
  auto refused = WireOwned(root_, kHeaderOnly, refusing, "a", fixed("a"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "no place");
  EXPECT_FALSE(testkit::Exists(dir_ / "deps"));
  EXPECT_EQ(testkit::ReadFile(dir_ / "build.txt"), "x\n");
}

// Both arguments are cleaned: a trailing slash and a leading "./" do not matter. Containment stops
// at path components, so "deps/library" is outside "deps/lib". "." holds every path except one
// that climbs out.
TEST(OwnedHelpers, PathWithin) {
  EXPECT_TRUE(PathWithin("deps/lib", "deps/lib"));
  EXPECT_TRUE(PathWithin("deps/lib/sub", "deps/lib/"));
  EXPECT_TRUE(PathWithin("./deps/lib/sub", "deps/lib"));
  EXPECT_FALSE(PathWithin("deps/library", "deps/lib"));
  EXPECT_FALSE(PathWithin("deps", "deps/lib"));
  EXPECT_TRUE(PathWithin("anything", "."));
  EXPECT_FALSE(PathWithin("../up", "."));
}

// The value is quoted in the message, and the first special byte found is named. The error is
// classified as not wirable.
TEST(OwnedHelpers, CheckLiteral) {
  EXPECT_TRUE(CheckLiteral("export path", "src/lib", "$@", "MSBuild"));
  auto st = CheckLiteral("export path", "src/$(Evil)", "$@", "MSBuild");
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsNotWirable(st.error()));
  EXPECT_EQ(st.error().Text(), R"x(export path "src/$(Evil)" contains "$", which MSBuild does not read literally)x");
}

// Escaping writes quotes as numeric references. Unescaping also takes &quot; and &apos; and
// encodes character references as UTF-8, here as three bytes. Unknown entities, a bare "&",
// malformed references and one without its ";" stay as written.
TEST(OwnedHelpers, XML) {
  EXPECT_EQ(XMLEscape(R"(a&b'c<d>e"f)"), "a&amp;b&#39;c&lt;d&gt;e&#34;f");
  EXPECT_EQ(XMLUnescape("a&amp;b&#39;c&lt;d&gt;e&#34;f&quot;&apos;"), R"(a&b'c<d>e"f"')");
  EXPECT_EQ(XMLUnescape("&#x41;&#66;&#x20AC;"), "AB\xE2\x82\xAC");
  EXPECT_EQ(XMLUnescape("&nbsp; & &#; &#xZZ; &amp"), "&nbsp; & &#; &#xZZ; &amp");
  EXPECT_EQ(XMLUnescape(XMLEscape("deps/a&b/<x>")), "deps/a&b/<x>");
}

// Leaving the scope removes the folder along with nested files. The path holds the prefix right
// after a slash.
TEST(OwnedHelpers, ScratchFolderGoesWithItsContents) {
  std::string path;
  {
    auto s = ScratchFolder::Make("modpact-test-scratch-");
    ASSERT_TRUE(s);
    path = s->Path();
    EXPECT_NE(path.find("/modpact-test-scratch-"), std::string::npos);
    testkit::WriteFile(path + "/a/b.txt", "x");
  }
  EXPECT_FALSE(testkit::Exists(path));
}

}  // namespace
}  // namespace modpact::adapter
