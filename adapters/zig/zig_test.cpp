/*
 * Tests the Zig adapter against a build.zig.zon in a temporary root. They cover detection and the
 * missing-tool refresh, field names and URL forms, and refusals that must leave the file
 * unchanged. They also cover the brace scanner's skipping of strings and comments,
 * Wire-then-Unwire round trips, containers shared by exports, and drift. ZigTest wraps Put, Get,
 * Wire and Unwire around the fixture root with default export, dependency and lock values. The
 * last test runs zig fmt on edited files when the tool is found.
 */
#include "adapters/zig/zig.h"

#include <gtest/gtest.h>

#include "adapters/zig/edit.h"
#include "internal/adapter/testing.h"
#include "internal/testing/testing.h"
#include "internal/support/text/text.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/node.h"

namespace modpact::adapters::zig {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;

// A non-blank string used as the export's x-zig-hash, and expected verbatim in every block built
// here.
constexpr const char* kHash = "1220abcdef0123456789abcdef0123456789abcdef0123456789abcdef012345";

support::yaml::NodePtr Text(std::string value) { return support::yaml::NewText(std::move(value)); }

// A null hash leaves x-zig-hash out entirely, which Wire must refuse; the empty path means the
// repository root.
manifest::Export ZExp(std::string name = "lib", support::yaml::NodePtr hash = Text(kHash), std::string path = "") {
  manifest::Export e = Exp("zig", std::move(name), std::move(path));
  if (hash) e.Extensions["x-zig-hash"] = std::move(hash);
  return e;
}

// Builds exactly the text Wire writes for a name and commit, so tests can compare whole files.
std::string Block(const std::string& name = "lib", const std::string& commit = kCommit) {
  return "    // modpact:begin " + name + "\n    " + detail::fieldName(name) + " = .{\n      .url = \"git+" + kGit + "#" +
         commit + "\",\n      .hash = \"" + kHash + "\",\n    },\n    // modpact:end " + name + "\n";
}

// A project file as a new project starts out: the .dependencies object with
// a commented example that holds braces and quotes of its own.
const std::string kGenerated =
    ".{\n"
    "    // The name of the package; \"quotes\" and a { in a comment.\n"
    "    .name = .app,\n"
    "    .version = \"0.0.1\",\n"
    "    .dependencies = .{\n"
    "        // See `zig fetch --save <url>` for adding dependencies.\n"
    "        //.example = .{\n"
    "        //    .url = \"https://example.com/foo.tar.gz\",\n"
    "        //    .hash = \"...\",\n"
    "        //},\n"
    "    },\n"
    "    .paths = .{\n"
    "        \"build.zig\",\n"
    "        \"src\",\n"
    "    },\n"
    "}\n";

// A root object without .dependencies, closing on its own line, so Wire must create a container.
const std::string kNoDependencies = ".{\n    .name = .app,\n    .version = \"0.0.1\",\n    .paths = .{\"\"},\n}\n";

class ZigTest : public RootTest {
 protected:
  Adapter zig_;
  void Put(const std::string& text) const { RootTest::Put("build.zig.zon", text); }
  std::string Get() const { return RootTest::Get("build.zig.zon"); }
  support::Result<adapter::Change> Wire(const manifest::Export& e = ZExp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) const {
    return zig_.Wire(Context(), root_, d, e, l);
  }
  support::Result<adapter::Change> Unwire(const std::string& name = "lib") const {
    return zig_.Unwire(Context(), root_, Dep(), ZExp(name));
  }
};

TEST_F(ZigTest, DetectAndRefresh) {
  EXPECT_EQ(zig_.Ecosystem(), "zig");
  auto none = zig_.Detect(root_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
  Put(kGenerated);
  auto found = zig_.Detect(root_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Variant, "zon");
  // Refresh needs only the zig tool; this checks the error text when the tool cannot be found.
  ExpectMissingTool(zig_, root_, ZExp(), "zig: zig not found \u2014 install: https://ziglang.org/download/");
}

TEST(ZigEdits, NamesAndURLs) {
  EXPECT_EQ(detail::fieldName("zap"), ".zap");
  // A dash, or a leading digit as in the next line, makes the name no identifier, so it becomes a
  // quoted @ field.
  EXPECT_EQ(detail::fieldName("my-lib"), ".@\"my-lib\"");
  EXPECT_EQ(detail::fieldName("9lib"), ".@\"9lib\"");
  testkit::TempDir dir;
  testkit::WriteFile(dir / "build.zig.zon", kNoDependencies);
  Adapter zig;
  struct Case {
    manifest::Dependency dep;
    std::string url;
  } cases[] = {
      {Dep("git@github.com:acme/lib.git"), std::string("git+ssh://git@github.com/acme/lib.git#") + kCommit},
      {Dep("https://h/lib.git"), std::string("git+https://h/lib.git#") + kCommit},
      {Dep("git+https://h/lib.git"), std::string("git+https://h/lib.git#") + kCommit},
      {Dep("git@host-without-colon"), std::string("git+git@host-without-colon#") + kCommit},
      {Dep(kGit, "floating", "main"), std::string("git+") + kGit + "#main"},
  };
  // Each case starts from a fresh file because Wire keeps earlier blocks. An scp address without a
  // colon stays as written, while one with a colon becomes an ssh URL.
  for (const auto& c : cases) {
    testkit::WriteFile(dir / "build.zig.zon", kNoDependencies);
    ASSERT_TRUE(zig.Wire(Context(), dir.path(), c.dep, ZExp(), Locked()));
    std::string text = testkit::ReadFile(dir / "build.zig.zon");
    // The floating case shows the branch name in place of the commit after "#".
    EXPECT_NE(text.find(".url = \"" + c.url + "\","), std::string::npos) << text;
  }
}

// A field of the name that modpact did not write, or a block of another
// dependency's, is never replaced or removed, and Drift says so rather
// than calling it drift.
TEST_F(ZigTest, FieldsModpactDidNotWriteAreNotOurs) {
  const std::string reason = "build.zig.zon already declares the dependency .lib; remove it so that modpact can write its own";
  const std::string head = ".{\n    .name = .app,\n    .version = \"0.0.1\",\n    .dependencies = .{\n";
  // The first text holds a hand-written .lib field; the second holds a marked block whose URL
  // names a different repository.
  for (const std::string& text : {
           head + "        .lib = .{\n            .url = \"https://example.com/lib.tar.gz\",\n            .hash = \"x\",\n"
                  "        },\n    },\n}\n",
           head + "    // modpact:begin lib\n    .lib = .{\n      .url = \"git+https://github.com/other/lib.git#" + kCommit +
               "\",\n      .hash = \"x\",\n    },\n    // modpact:end lib\n    },\n}\n",
       }) {
    SCOPED_TRACE(text);
    ExpectNotOurs(zig_, root_, "build.zig.zon", text, Dep(), ZExp(), Locked(), reason);
  }
}

TEST(ZigEdits, Scanner) {
  // Every "}" before the last lies in a string, a "//" comment, a "\\" string line or a character
  // literal, so only the final one closes the root.
  const std::string text = ".{ .a = \"}\", // } {\n  .b = \\\\ multi } line\n  , .c = '}' }";
  auto root = detail::rootObject(text);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->close, text.size() - 1);
  // A .dependencies in a comment is not the object.
  const std::string commented = ".{\n    // .dependencies = .{},\n    .name = .x,\n}\n";
  EXPECT_FALSE(detail::dependenciesObject(commented));
  // The inner object closes but the outer never does, so depth never returns to zero and no brace
  // is found.
  EXPECT_FALSE(detail::matchingBrace(".{ .a = .{ }", 1));
}

TEST_F(ZigTest, WireThenUnwireGivesBackTheFile) {
  // CRLF lines, a missing final line feed and a neighbouring export's block are the shapes most
  // likely to be disturbed by insertion and removal.
  const std::pair<const char*, std::string> files[] = {
      {"a generated project file", kGenerated},
      {"no .dependencies", kNoDependencies},
      {"CRLF lines", ".{\r\n    .name = .app,\r\n    .dependencies = .{\r\n    },\r\n}\r\n"},
      {"no final line feed", ".{\n    .name = .app,\n    .dependencies = .{\n        .zap = .{ .path = \"zap\" },\n    },\n}"},
      {"a block of another export",
       ".{\n    .dependencies = .{\n    // modpact:begin libx\n    .libx = .{},\n    // modpact:end libx\n    },\n}\n"},
  };
  for (const auto& [name, before] : files) {
    testkit::TempDir dir;
    ExpectRoundTrip(zig_, dir.path(), "build.zig.zon", before, Dep(), ZExp(), Locked(), name);
    // "my-lib" is no identifier, so each file is also round-tripped through the .@ field form.
    ExpectRoundTrip(zig_, dir.path(), "build.zig.zon", before, Dep(), ZExp("my-lib"), Locked(), name);
  }
}

TEST_F(ZigTest, BlocksAndContainers) {
  Put(kGenerated);
  auto ch = Wire();
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->File, "build.zig.zon");
  EXPECT_EQ(ch->Entry, "lib");
  std::string want = kGenerated;
  // The block goes at the start of the line holding the .dependencies closing brace, after the
  // commented example.
  want.insert(want.find("    },\n    .paths"), Block());
  EXPECT_EQ(Get(), want);
  // A new commit replaces the block in place.
  ASSERT_TRUE(Wire(ZExp(), Dep(), Locked(kNewCommit)));
  std::string moved = kGenerated;
  moved.insert(moved.find("    },\n    .paths"), Block("lib", kNewCommit));
  EXPECT_EQ(Get(), moved);

  // Two exports share the container of the first.
  Put(kNoDependencies);
  // With no .dependencies, "a" creates a container named after itself. "b" then finds that object
  // and adds its block as a field.
  ASSERT_TRUE(Wire(ZExp("a")));
  ASSERT_TRUE(Wire(ZExp("b")));
  const std::string shared = ".{\n    .name = .app,\n    .version = \"0.0.1\",\n    .paths = .{\"\"},\n"
                             "    // modpact:begin-container a\n    .dependencies = .{\n" +
                             Block("a") + Block("b") + "    },\n    // modpact:end-container a\n}\n";
  EXPECT_EQ(Get(), shared);
  // Removing "a" keeps its container, still named "a", because b's block is inside.
  ASSERT_TRUE(Unwire("a"));
  EXPECT_EQ(Get(), ".{\n    .name = .app,\n    .version = \"0.0.1\",\n    .paths = .{\"\"},\n"
                   "    // modpact:begin-container a\n    .dependencies = .{\n" +
                       Block("b") + "    },\n    // modpact:end-container a\n}\n");
  ASSERT_TRUE(Unwire("b"));
  // Once b's block is gone, unwiring "a" again finds a container with no blocks and removes it
  // whole, giving back the original file.
  ASSERT_TRUE(Unwire("a"));
  EXPECT_EQ(Get(), kNoDependencies);
  // Nothing of "a" remains, so a further Unwire reports no change.
  auto nothing = Unwire("a");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->Changed);
}

TEST_F(ZigTest, WireRefusals) {
  struct Case {
    std::string file;
    manifest::Export exp;
    manifest::Dependency dep;
    std::string reason;
  } cases[] = {
      {kGenerated, ZExp("lib", Text(kHash), "sub"), Dep(), "Zig package URLs cannot select a repository subdirectory"},
      {kGenerated, ZExp("lib", nullptr), Dep(), "Zig requires exports[].x-zig-hash for package integrity"},
      {kGenerated, ZExp("lib", Text(" \t")), Dep(), "Zig requires exports[].x-zig-hash for package integrity"},
      {kGenerated, ZExp("lib", support::yaml::NewInt(7)), Dep(), "Zig requires exports[].x-zig-hash for package integrity"},
      {".{\n    .dependencies = .{},\n}\n", ZExp(), Dep(),
       "build.zig.zon: the .dependencies object must close with its \"}\" on a line of its own so that modpact can add a "
       "field to it"},
      {".{ .name = .app }\n", ZExp(), Dep(),
       "build.zig.zon: the top-level object must close with its \"}\" on a line of its own so that modpact can add "
       ".dependencies to it"},
      {".{\n    .dependencies = .{\n        .lib = .{ .path = \"x\" },\n    },\n}\n", ZExp(), Dep(),
       "build.zig.zon already declares the dependency .lib; remove it so that modpact can write its own"},
      {".{\n    .dependencies = .{\n        .@\"lib\" = .{ .path = \"x\" },\n    },\n}\n", ZExp(), Dep(),
       "build.zig.zon already declares the dependency .lib; remove it so that modpact can write its own"},
      {kGenerated, ZExp("li\u00adb"), Dep(),
       "export name \"li\\u00adb\" holds a character that Zig strings cannot write as it stands"},
      {kGenerated, ZExp("lib", Text("12\u00ad")), Dep(),
       "package hash \"12\\u00ad\" holds a character that Zig strings cannot write as it stands"},
  };
  // Each refusal must be a not-wirable error with the exact reason, and the file must be left as
  // it was. The cases cover a subdirectory path, a missing, blank or integer hash, and braces that
  // close on a field's line. They also cover a name already declared plainly or as .@"lib", and a
  // character Zig strings cannot write.
  for (const auto& c : cases) {
    Put(c.file);
    auto ch = Wire(c.exp, c.dep);
    ASSERT_FALSE(ch) << c.reason;
    EXPECT_TRUE(adapter::IsNotWirable(ch.error())) << ch.error().Text();
    EXPECT_EQ(adapter::NotWirableReason(ch.error()), c.reason);
    EXPECT_EQ(Get(), c.file);
  }
  // A field of another name that merely begins with the export's is no clash.
  Put(".{\n    .dependencies = .{\n        .libx = .{ .path = \"x\" },\n    },\n}\n");
  // The field pattern needs "=" after the name, so ".libx =" does not match ".lib".
  EXPECT_TRUE(Wire());
  Put("// nothing here\n");
  // A file with no object fails with a plain error, not a not-wirable one.
  auto plain = Wire();
  ASSERT_FALSE(plain);
  EXPECT_FALSE(adapter::IsNotWirable(plain.error()));
  EXPECT_EQ(plain.error().Text(), "build.zig.zon: top-level object is required");
  // A name that is no identifier is written as a quoted field name.
  Put(kGenerated);
  // The space makes the name no identifier, so it is written quoted.
  ASSERT_TRUE(Wire(ZExp("my lib")));
  EXPECT_NE(Get().find("    .@\"my lib\" = .{\n"), std::string::npos) << Get();
}

TEST_F(ZigTest, Drift) {
  Put(kGenerated);
  // Before Wire there is no block: one finding, with the locked commit as Want and an empty Got.
  auto missing = zig_.Drift(Context(), root_, Dep(), ZExp(), Locked());
  ASSERT_TRUE(missing);
  ASSERT_EQ(missing->size(), 1u);
  EXPECT_EQ((*missing)[0].File, "build.zig.zon");
  EXPECT_EQ((*missing)[0].Entry, "lib");
  EXPECT_EQ((*missing)[0].Want, kCommit);
  EXPECT_EQ((*missing)[0].Got, "");
  ASSERT_TRUE(Wire());
  // A different hash is not drift. The lock's scp-form URL with other letter case still compares
  // equal to the written URL after normalizing.
  auto clean = zig_.Drift(Context(), root_, Dep(), ZExp("lib", Text("other")), Locked(kCommit, "git@github.com:ACME/lib"));
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->empty());
  // A new locked commit is drift for a pinned dependency, and Got is the whole trimmed block.
  auto moved = zig_.Drift(Context(), root_, Dep(), ZExp(), Locked(kNewCommit));
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->size(), 1u);
  EXPECT_EQ((*moved)[0].Want, kNewCommit);
  EXPECT_EQ((*moved)[0].Got, std::string(support::text::TrimSpace(Block())));
  // A floating dependency is compared by repository only, so the new commit is no drift.
  auto floating = zig_.Drift(Context(), root_, Dep(kGit, "floating", "main"), ZExp(), Locked(kNewCommit));
  ASSERT_TRUE(floating);
  EXPECT_TRUE(floating->empty());
}

TEST_F(ZigTest, ZigFormatsTheEditedFile) {
  auto zig = ToolPath("zig");
  // Skipped when zig is not found; otherwise zig fmt --check must accept both edited files, so the
  // inserted text must follow Zig's own formatting.
  if (!zig) GTEST_SKIP() << "zig is not installed (no Debian package; https://ziglang.org/download/)";
  for (const std::string& before : {kGenerated, kNoDependencies}) {
    Put(before);
    ASSERT_TRUE(Wire(ZExp("my-lib")));
    auto r = RunTool(*zig, {"fmt", "--check", "build.zig.zon"}, root_);
    EXPECT_FALSE(r.error) << r.output.out << r.output.err << "\n" << Get();
  }
}

}  // namespace
}  // namespace modpact::adapters::zig
