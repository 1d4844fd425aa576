/*
 * Tests the Swift adapter against a temporary root holding Package.swift, from detection and
 * Refresh's missing-tool error to the edit.h scanner on decoy text. It checks that Wire then
 * Unwire restores files, the exact text of the four shapes Wire writes, how exports share a
 * container or an entry, refusals that leave the file untouched, and Drift's findings. Where a
 * real Swift toolchain is on PATH, swift package dump-package must read each wired manifest.
 */
#include "adapters/swift/swift.h"

#include <gtest/gtest.h>

#include "adapters/swift/edit.h"
#include "internal/adapter/testing.h"
#include "internal/testing/testing.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::swift {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;

// Exports default to the name Lib, which is the name the expected marker comments carry.
manifest::Export SExp(std::string name = "Lib") { return Exp("swift", name); }

// The exact entry Wire writes for the default Dep() and Locked(), with the locked commit as its
// revision.
const std::string kEntry = std::string(".package(url: \"") + kGit + "\", revision: \"" + kCommit + "\")";

// Splices the given dependencies text between products and targets; targets begins its own line,
// which Wire needs to add a dependencies argument before it, and its nested dependencies array is
// one the scanner must pass over.
std::string Manifest(const std::string& dependencies) {
  return "// swift-tools-version:5.9\nimport PackageDescription\n\nlet package = Package(\n    name: \"App\",\n"
         "    products: [\n        .executable(name: \"App\", targets: [\"App\"]),\n    ],\n" +
         dependencies +
         "    targets: [\n        .executableTarget(\n            name: \"App\",\n"
         "            dependencies: [.product(name: \"Lib\", package: \"lib\")]\n        ),\n    ]\n)\n";
}

// Two entries of other repositories, the last without a comma, so Wire must add its entry after
// one that lacks a separator.
const std::string kTwoEntries =
    Manifest("    dependencies: [\n        .package(url: \"https://github.com/apple/swift-log.git\", from: \"1.5.0\"),\n"
             "        .package(url: \"https://github.com/apple/swift-nio.git\", from: \"2.0.0\")\n    ],\n");

// Put and Get work on Package.swift in root_, and Wire and Unwire default to export Lib, Dep() and
// Locked().
class SwiftTest : public RootTest {
 protected:
  Adapter swift_;
  void Put(const std::string& text) const { RootTest::Put("Package.swift", text); }
  std::string Get() const { return RootTest::Get("Package.swift"); }
  support::Result<adapter::Change> Wire(const manifest::Export& e = SExp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) const {
    return swift_.Wire(Context(), root_, d, e, l);
  }
  support::Result<adapter::Change> Unwire(const manifest::Export& e = SExp(), const manifest::Dependency& d = Dep()) const {
    return swift_.Unwire(Context(), root_, d, e);
  }
};

TEST_F(SwiftTest, DetectAndRefresh) {
  EXPECT_EQ(swift_.Ecosystem(), "swift");
  // Before any file exists, Detect succeeds with Found false rather than failing.
  auto none = swift_.Detect(root_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
  Put(kTwoEntries);
  auto found = swift_.Detect(root_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Variant, "swiftpm");
  ExpectMissingTool(swift_, root_, SExp(), "swift: swift not found \u2014 install: https://www.swift.org/install/");
}

// Every decoy reads like the argument: a line comment, a plain string, a raw string holding ] and
// a quote, a block comment and a target's dependencies; only the argument on the last line may be
// found.
TEST(SwiftEdits, Scanner) {
  const std::string text =
      "// Package(name: \"x\", dependencies: [])\nlet s = \"dependencies: [\"\nlet package = Package(\n"
      "    name: #\"a]\"b\"#,\n    /* dependencies: [ */\n    targets: [.target(name: \"A\", dependencies: [\"B\"])],\n"
      "    dependencies: [ .package(url: \"u\", from: \"1\") ]\n)\n";
  auto label = detail::topLevelArgument(text, "dependencies");
  ASSERT_TRUE(label);
  // The result is the offset of the label itself, so 16 characters reach just past the opening
  // bracket and its space.
  EXPECT_EQ(text.substr(*label, 16), "dependencies: [ ");
  auto array = detail::dependencyArray(text);
  ASSERT_TRUE(array && *array);
  EXPECT_EQ(text[(*array)->close], ']');
  EXPECT_EQ(text.substr((*array)->open, (*array)->close - (*array)->open + 1), "[ .package(url: \"u\", from: \"1\") ]");
  // Entries are searched between the array's two brackets, giving the single .package entry.
  auto entries = detail::packageEntries(text, (*array)->open, (*array)->close);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(detail::topLevelArgument("let x = 1\n", "targets"));
  // A targets label after the Package( call has closed is not one of its arguments.
  EXPECT_FALSE(detail::topLevelArgument("let p = Package(name: \"a\")\nlet targets: [T] = []\n", "targets"));
  // An entry written in another form of the repository's URL is found.
  const std::string user = ".package(url: \"git@github.com:ACME/lib\", .upToNextMajor(from: \"1.0.0\")),";
  // Here the scp-like form with an upper-case owner and no .git suffix still matches kGit.
  auto e = detail::findEntry(user, kGit);
  ASSERT_TRUE(e);
  // end equals the index of the trailing comma, past the ) that closes .upToNextMajor(...).
  EXPECT_EQ(e->end, user.size() - 1) << "nested parentheses belong to the entry";
}

TEST_F(SwiftTest, WireThenUnwireGivesBackTheFile) {
  // The CRLF file has no dependencies argument, so the container path runs on \r\n lines; the Libx
  // separator checks that unwiring Lib leaves a marker whose name only begins with Lib.
  const std::pair<const char*, std::string> files[] = {
      {"entries with a trailing comma",
       Manifest("    dependencies: [\n        .package(url: \"https://github.com/apple/swift-log.git\", from: \"1.5.0\"),\n"
                "    ],\n")},
      {"the last entry without a comma", kTwoEntries},
      {"an empty array", Manifest("    dependencies: [],\n")},
      {"no dependencies argument", Manifest("")},
      {"a commented example in the array",
       Manifest("    dependencies: [\n        // .package(url: /* package url */, from: \"1.0.0\"),\n    ],\n")},
      {"CRLF lines", "let package = Package(\r\n    name: \"A\",\r\n    targets: []\r\n)\r\n"},
      {"a separator of another export",
       Manifest("    dependencies: [\n        .package(url: \"https://x/a\", from: \"1.0.0\"), // modpact:separator Libx\n"
                "    ],\n")},
  };
  for (const auto& [name, before] : files) {
    // Each case gets its own fresh folder instead of root_.
    testkit::TempDir dir;
    ExpectRoundTrip(swift_, dir.path(), "Package.swift", before, Dep(), SExp(), Locked(), name);
  }
}

// After existing entries Wire adds the comma the last one lacked, tagged with a separator marker,
// then a begin/end block; an empty or blank array gets an empty marker after its [; with no
// argument a whole marked container goes in before targets.
TEST_F(SwiftTest, TheFourShapes) {
  struct Case {
    const char* name;
    std::string before, wired;
  } cases[] = {
      {"an entry block after a separator", kTwoEntries,
       Manifest("    dependencies: [\n        .package(url: \"https://github.com/apple/swift-log.git\", from: \"1.5.0\"),\n"
                "        .package(url: \"https://github.com/apple/swift-nio.git\", from: \"2.0.0\"), // modpact:separator "
                "Lib\n        // modpact:begin Lib\n        " +
                kEntry + ",\n        // modpact:end Lib\n    ],\n")},
      {"an empty array", Manifest("    dependencies: [],\n"),
       Manifest("    dependencies: [ // modpact:empty Lib\n        " + kEntry + ",\n    ],\n")},
      {"an array of white space", Manifest("    dependencies: [\n    ],\n"),
       Manifest("    dependencies: [ // modpact:empty Lib\n        " + kEntry + ",\n    ],\n")},
      {"a container before targets", Manifest(""),
       Manifest("    // modpact:begin-container Lib\n    dependencies: [\n        " + kEntry +
                ",\n    ],\n    // modpact:end-container Lib\n")},
  };
  for (const auto& c : cases) {
    // Put overwrites the file, so each case starts from its own before text.
    Put(c.before);
    auto ch = Wire();
    ASSERT_TRUE(ch) << c.name << ": " << ch.error().Text();
    EXPECT_TRUE(ch->Changed);
    EXPECT_EQ(ch->File, "Package.swift");
    EXPECT_EQ(ch->Entry, "Lib");
    EXPECT_EQ(Get(), c.wired) << c.name;
  }

  // A user's entry in another URL form is replaced in place, and Unwire
  // takes it with its comma, line break and indentation.
  const std::string user =
      Manifest("    dependencies: [\n        .package(url: \"git@github.com:acme/lib.git\", from: \"1.0.0\"),\n"
               "        .package(url: \"https://x/b\", from: \"2.0.0\"),\n    ],\n");
  Put(user);
  // An entry already naming the repository in another URL form is rewritten where it stands, with
  // no marker comments.
  ASSERT_TRUE(Wire());
  EXPECT_EQ(Get(), Manifest("    dependencies: [\n        " + kEntry +
                            ",\n        .package(url: \"https://x/b\", from: \"2.0.0\"),\n    ],\n"));
  // Wiring again with a new commit rewrites that same entry.
  ASSERT_TRUE(Wire(SExp(), Dep(), Locked(kNewCommit)));
  EXPECT_NE(Get().find(kNewCommit), std::string::npos);
  // The replaced user entry is not brought back: only the other repository's entry remains.
  ASSERT_TRUE(Unwire());
  EXPECT_EQ(Get(), Manifest("    dependencies: [\n        .package(url: \"https://x/b\", from: \"2.0.0\"),\n    ],\n"));

  // Floating: the branch.
  Put(Manifest(""));
  // A floating dependency with ref main is written with branch: "main" instead of a revision.
  ASSERT_TRUE(Wire(SExp(), Dep(kGit, "floating", "main")));
  EXPECT_NE(Get().find(std::string(".package(url: \"") + kGit + "\", branch: \"main\"),"), std::string::npos);
}

TEST_F(SwiftTest, ExportsShareTheContainer) {
  const std::string before = Manifest("");
  Put(before);
  const manifest::Dependency other = Dep("https://github.com/acme/other.git");
  // A's wire makes the container; B's entry of another repository then goes inside it as its own
  // begin/end block.
  ASSERT_TRUE(Wire(SExp("A")));
  ASSERT_TRUE(Wire(SExp("B"), other));
  std::string text = Get();
  EXPECT_NE(text.find("        // modpact:begin B\n        .package(url: \"https://github.com/acme/other.git\""),
            std::string::npos)
      << text;
  // Unwiring A removes A's entry but keeps the container, still labelled A, because B's entry is
  // in it.
  ASSERT_TRUE(Unwire(SExp("A")));
  text = Get();
  EXPECT_EQ(text.find(kGit), std::string::npos) << text;
  EXPECT_NE(text.find("// modpact:begin-container A"), std::string::npos) << text;
  ASSERT_TRUE(Unwire(SExp("B"), other));
  // Once B is gone, a second Unwire of A takes out the emptied container and restores the original
  // bytes.
  auto last = Unwire(SExp("A"));
  ASSERT_TRUE(last && last->Changed);
  EXPECT_EQ(Get(), before);

  // Two exports of one repository share its entry.
  Put(kTwoEntries);
  ASSERT_TRUE(Wire(SExp("A")));
  std::string once = Get();
  // B names the same repository as A, so its Wire finds A's entry and reports no change.
  auto second = Wire(SExp("B"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->Changed);
  EXPECT_EQ(Get(), once);
}

TEST_F(SwiftTest, WireRefusals) {
  // Each file lacks something Wire needs: a Package( call with targets, targets on its own line, a
  // ] on its own line, or an array literal; the refusal names the reason and the file stays as
  // written.
  const std::pair<std::string, std::string> cases[] = {
      {"import PackageDescription\n", "Package.swift: top-level Package targets argument is required"},
      {"let package = Package(name: \"A\")\n", "Package.swift: top-level Package targets argument is required"},
      {"let package = Package(name: \"A\", targets: [])\n",
       "Package.swift: the targets argument must begin its own line so that modpact can add a dependencies argument "
       "before it"},
      {"let package = Package(\n    name: \"A\",\n    dependencies: [.package(url: \"https://x/a\", from: \"1.0.0\")],\n"
       "    targets: []\n)\n",
       "Package.swift: the dependencies array must close with its \"]\" on a line of its own so that modpact can add "
       "an entry to it"},
      {"let deps: [Package.Dependency] = []\nlet package = Package(\n    name: \"A\",\n    dependencies: deps,\n"
       "    targets: [.target(name: \"A\")]\n)\n",
       "Package.swift: the top-level dependencies argument must be an array literal so that modpact can add an entry "
       "to it"},
  };
  for (const auto& [file, reason] : cases) {
    Put(file);
    auto ch = Wire();
    ASSERT_FALSE(ch) << reason;
    EXPECT_TRUE(adapter::IsNotWirable(ch.error())) << ch.error().Text();
    EXPECT_EQ(adapter::NotWirableReason(ch.error()), reason);
    EXPECT_EQ(Get(), file);
  }
  Put(Manifest(""));
  // Values are checked before any edit: the URL must be valid UTF-8, and a floating ref becomes
  // the revision value, so a character Swift strings can't write as it stands is refused.
  for (const auto& [dep, reason] :
       {std::pair{Dep("https://h/\xff"), std::string("Git URL \"https://h/\\xff\" is not valid UTF-8")},
        std::pair{Dep(kGit, "floating", "a\u00adb"),
                  std::string("revision \"a\\u00adb\" holds a character that Swift strings cannot write as it stands")}}) {
    auto ch = Wire(SExp(), dep);
    ASSERT_FALSE(ch);
    EXPECT_EQ(adapter::NotWirableReason(ch.error()), reason);
  }
  // The name goes into the marker comments, where it must read as swift
  // reads the file.
  ExpectNotWirable(swift_, root_, Dep(), SExp("Li\u200bb"), Locked(),
                   "export name \"Li\\u200bb\" contains a bidirectional or zero-width control character");
  EXPECT_EQ(Get(), Manifest(""));
}

TEST_F(SwiftTest, Drift) {
  Put(kTwoEntries);
  // kTwoEntries has no entry for kGit, so the one finding carries an empty Got.
  auto missing = swift_.Drift(Context(), root_, Dep(), SExp(), Locked());
  ASSERT_TRUE(missing);
  ASSERT_EQ(missing->size(), 1u);
  EXPECT_EQ((*missing)[0].File, "Package.swift");
  EXPECT_EQ((*missing)[0].Entry, "Lib");
  EXPECT_EQ((*missing)[0].Want, kCommit);
  EXPECT_EQ((*missing)[0].Got, "");
  ASSERT_TRUE(Wire());
  // The lock's URL in git@ form still finds the entry wired for kGit, and the commit matches, so
  // nothing drifts.
  auto clean = swift_.Drift(Context(), root_, Dep(), SExp(), Locked(kCommit, "git@github.com:acme/lib"));
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->empty());
  // With the lock moved to a new commit the wired entry no longer holds it, and Got is that entry
  // trimmed.
  auto moved = swift_.Drift(Context(), root_, Dep(), SExp(), Locked(kNewCommit));
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->size(), 1u);
  EXPECT_EQ((*moved)[0].Want, kNewCommit);
  EXPECT_EQ((*moved)[0].Got, kEntry);
  // A floating dependency's entry names a branch, so a changed commit is not drift.
  auto floating = swift_.Drift(Context(), root_, Dep(kGit, "floating", "main"), SExp(), Locked(kNewCommit));
  ASSERT_TRUE(floating);
  EXPECT_TRUE(floating->empty());
}

TEST_F(SwiftTest, SwiftReadsTheEditedManifest) {
  auto swift = ToolPath("swift");
  if (!swift) GTEST_SKIP() << "swift is not installed (no Debian package; https://www.swift.org/install/)";
  auto version = RunTool(*swift, {"--version"}, root_);
  // Skips unless stdout or stderr of swift --version names a Swift version.
  if (version.output.out.find("Swift version") == std::string::npos &&
      version.output.err.find("Swift version") == std::string::npos) {
    GTEST_SKIP() << "the swift on PATH is not the Swift toolchain";
  }
  for (const std::string& before : {kTwoEntries, Manifest(""), Manifest("    dependencies: [],\n")}) {
    Put(before);
    ASSERT_TRUE(Wire());
    // dump-package must parse each wired manifest without error, and its output must carry the
    // locked commit.
    auto r = RunTool(*swift, {"package", "dump-package"}, root_);
    EXPECT_FALSE(r.error) << r.output.err << "\n" << Get();
    EXPECT_NE(r.output.out.find(kCommit), std::string::npos) << r.output.out;
  }
}

}  // namespace
}  // namespace modpact::adapters::swift
