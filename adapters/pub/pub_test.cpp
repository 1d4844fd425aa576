/*
 * Tests of the pub adapter and its pubspec.yaml edits, run through a fixture that keeps a
 * temporary root and reads and writes its pubspec.yaml. Most tests run tables of cases: raw upsert
 * and remove on texts, wire and unwire round trips that must give back the same bytes, entries
 * that belong to others, the exact entries written, and the drift findings. Two tests hand the
 * written file to outside readers, Python's YAML loader and the Dart tool, to show that the
 * entries mean what Drift expects. The Dart test is skipped when dart is absent, while the Python
 * test fails.
 */
#include "adapters/pub/pub.h"

#include <gtest/gtest.h>

#include "adapters/pub/edit.h"
#include "internal/adapter/testing.h"
#include "internal/testing/git.h"
#include "internal/support/text/text.h"
#include "internal/testing/testing.h"

namespace modpact::adapters::pub {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;

// The default export is named "lib", sits at the repository root and belongs to the pub ecosystem.
manifest::Export BExp(std::string name = "lib", std::string path = "") { return Exp("pub", name, path); }

// The entry that Wire writes for the default dependency and lock: a git mapping with the quoted
// URL, and the locked commit as ref.
const std::string kEntry = std::string("  lib:\n    git:\n      url: \"") + kGit + "\"\n      ref: \"" + kCommit + "\"\n";
// A typical file, with the dependencies block between other top-level keys and blank lines around
// it.
const std::string kPubspec = "name: app\nenvironment:\n  sdk: ^3.0.0\n\ndependencies:\n  http: ^1.1.0\n\ndev_dependencies:\n  lints: ^2.0.0\n";

class PubTest : public RootTest {
 protected:
  Adapter pub_;

  void Put(const std::string& text) const { RootTest::Put("pubspec.yaml", text); }
  std::string Get() const { return RootTest::Get("pubspec.yaml"); }
  support::Result<adapter::Change> Wire(const manifest::Export& e = BExp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) const {
    return pub_.Wire(Context(), root_, d, e, l);
  }
  support::Result<adapter::Change> Unwire(const manifest::Export& e = BExp()) const {
    return pub_.Unwire(Context(), root_, Dep(), e);
  }
  std::vector<adapter::Finding> Drift(const manifest::Dependency& d = Dep(),
                                      const manifest::LockedDependency& l = Locked(),
                                      const manifest::Export& e = BExp()) const {
    auto f = pub_.Drift(Context(), root_, d, e, l);
    // A failing Drift fails the test but still returns an empty list, so an empty result alone
    // does not prove the entry clean.
    EXPECT_TRUE(f) << f.error().Text();
    return f ? *f : std::vector<adapter::Finding>{};
  }
};

TEST_F(PubTest, DetectAndRefresh) {
  EXPECT_EQ(pub_.Ecosystem(), "pub");
  auto none = pub_.Detect(root_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
  // With pubspec.yaml present only as a directory, made by writing a file under it, Detect still
  // reports it found.
  testkit::WriteFile(root_ + "/pubspec.yaml/x", "");
  auto found = pub_.Detect(root_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Variant, "pub");
  testkit::TempDir file;
  testkit::WriteFile(file / "f", "");
  // A root that is a file rather than a directory makes Detect fail instead of reporting nothing
  // found.
  EXPECT_FALSE(pub_.Detect(file / "f"));

  ExpectMissingTool(pub_, root_, BExp(), "pub: dart not found \u2014 install: https://dart.dev/get-dart");
  testkit::TempDir bin;
  // The stub dart records its arguments in dart.args, which the check below reads for the version
  // query.
  adapter::adaptertest::StubTool(bin.path(), "dart", "echo 'Dart SDK version: 3.4.0'");
  testkit::EnvGuard path("PATH", bin.path());
  ASSERT_TRUE(pub_.Refresh(Context(), root_, Dep(), BExp(), Locked()));
  EXPECT_NE(testkit::ReadFile(bin / "dart.args").find(" [--version]\n"), std::string::npos);
}

// The first case shows the entry going after the blank line that ends the block, right before the
// next top-level key. A created block of another export takes the entry inside its markers, before
// the end marker.
TEST(PubEdits, Upsert) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"the end of the block, before the next top-level key", kPubspec,
       "name: app\nenvironment:\n  sdk: ^3.0.0\n\ndependencies:\n  http: ^1.1.0\n\n" + kEntry +
           "dev_dependencies:\n  lints: ^2.0.0\n"},
      {"an entry of the name with a version on its key line",
       "dependencies:\n  lib: ^1.0.0\n  http: ^1.1.0\n", "dependencies:\n" + kEntry + "  http: ^1.1.0\n"},
      {"an entry over several lines with a comment",
       "dependencies:\n  lib:\n    # pinned for now\n    path: ../lib\n  http: any\n", "dependencies:\n" + kEntry + "  http: any\n"},
      {"the block on the last line without a line feed", "dependencies:\n  http: any",
       "dependencies:\n  http: any\n" + kEntry},
      {"a comment after the key", "dependencies: # runtime\n  http: any\n", "dependencies: # runtime\n  http: any\n" + kEntry},
      {"no dependencies: the created block", "name: app\n",
       "name: app\n# modpact:begin lib\ndependencies:\n" + kEntry + "# modpact:end lib\n"},
      {"no dependencies and no final line feed", "name: app",
       "name: app\n# modpact:begin lib\ndependencies:\n" + kEntry + "# modpact:end lib\n"},
      {"a dependencies line inside a literal block is not the key",
       "description: |\n  dependencies:\n  none\n",
       "description: |\n  dependencies:\n  none\n# modpact:begin lib\ndependencies:\n" + kEntry + "# modpact:end lib\n"},
      {"a created block of another export",
       "name: app\n# modpact:begin libx\ndependencies:\n  libx: any\n# modpact:end libx\n",
       "name: app\n# modpact:begin libx\ndependencies:\n  libx: any\n" + kEntry + "# modpact:end libx\n"},
  };
  // Each case is upserted a second time to show that the edit is idempotent: the written entry is
  // found again and left as it is.
  for (const auto& c : cases) {
    auto e = detail::upsert(c.before, "lib", kEntry);
    ASSERT_TRUE(e) << c.name << ": " << e.error().Text();
    EXPECT_TRUE(e->Changed) << c.name;
    EXPECT_EQ(e->Text, c.after) << c.name;
    auto again = detail::upsert(e->Text, "lib", kEntry);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->Changed) << c.name;
  }
  // A block indented by four blanks and flow mappings are refused by upsert as not wirable, while
  // remove fails with a plain error.
  for (const char* bad : {"dependencies:\n    http: any\n", "dependencies: {}\n", "dependencies: {http: any}\nname: a\n"}) {
    auto e = detail::upsert(bad, "lib", kEntry);
    ASSERT_FALSE(e) << bad;
    EXPECT_TRUE(adapter::IsNotWirable(e.error()));
    EXPECT_EQ(adapter::NotWirableReason(e.error()), "pubspec.yaml: dependencies must be a block mapping");
    auto r = detail::remove(bad, "lib");
    ASSERT_FALSE(r);
    EXPECT_FALSE(adapter::IsNotWirable(r.error()));
  }
}

TEST_F(PubTest, WireThenUnwireGivesBackTheFile) {
  struct Case {
    const char* name;
    std::string before;
    manifest::Export exp = BExp();
    manifest::LockedDependency locked = Locked();
  } cases[] = {
      {"a flutter project", kPubspec},
      {"no dependencies", "name: app\nenvironment:\n  sdk: ^3.0.0\n"},
      {"CRLF lines", "name: app\r\ndependencies:\r\n  http: any\r\n"},
      {"tabs in values and comments", "name: app\t# the app\ndependencies:\n  http:\t^1.0.0\n"},
      {"a subdirectory", kPubspec, BExp("lib", "/packages/core/")},
      {"vendored", kPubspec, BExp(), Vendored(Locked(), "copy", "third_party/lib")},
      {"the block last, an empty entry region after it", "dependencies:\n  http: any\n\n"},
  };
  // Each case runs in a fresh directory. The CRLF, tab and trailing-blank-line cases show that the
  // edits give back bytes they did not write.
  for (const auto& c : cases) {
    testkit::TempDir dir;
    ExpectRoundTrip(pub_, dir.path(), "pubspec.yaml", c.before, Dep(), c.exp, c.locked, c.name);
  }
}

// An entry of the name that does not name this dependency's source (the
// consumer's version, or another dependency's Git source or folder) is
// never replaced or removed.
TEST_F(PubTest, EntriesModpactDidNotWriteAreNotOurs) {
  const std::string reason = "pubspec.yaml already declares the dependency foo; remove it so that modpact can write its own";
  const std::string head = "name: app\nenvironment:\n  sdk: ^3.0.0\n\ndependencies:\n";
  // A version constraint, a Git entry of another repository, and a path entry for a folder other
  // than the vendored one are each refused with the same reason.
  const struct {
    std::string text;
    manifest::LockedDependency locked;
  } cases[] = {
      {head + "  foo: ^1.0.0\n", Locked()},
      {head + "  foo:\n    git:\n      url: https://github.com/other/foo.git\n      ref: main\n", Locked()},
      {head + "  foo:\n    path: ../foo\n", Vendored(Locked(), "copy", "deps/lib")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectNotOurs(pub_, root_, "pubspec.yaml", c.text, Dep(), BExp("foo"), c.locked, reason);
  }
}

TEST_F(PubTest, EntriesWritten) {
  struct Case {
    manifest::Dependency dep;
    manifest::Export exp;
    manifest::LockedDependency locked;
    std::string entry;
  } cases[] = {
      {Dep(), BExp("lib", "/packages/core/"), Locked(), kEntry + "      path: \"packages/core\"\n"},
      {Dep(kGit, "floating", "main"), BExp(), Locked(),
       std::string("  lib:\n    git:\n      url: \"") + kGit + "\"\n      ref: \"main\"\n"},
      {Dep(), BExp(), Vendored(Locked(), "copy", "third_party/lib"), "  lib:\n    path: \"third_party/lib\"\n"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty dependencies block, so the entry lands right under the key.
    Put("dependencies:\n");
    auto ch = Wire(c.exp, c.dep, c.locked);
    ASSERT_TRUE(ch) << ch.error().Text();
    EXPECT_EQ(ch->File, "pubspec.yaml");
    EXPECT_EQ(ch->Entry, "lib");
    EXPECT_EQ(Get(), "dependencies:\n" + c.entry);
    // A floating dependency writes its branch as ref instead of a commit. Every entry written must
    // read back with no drift.
    EXPECT_TRUE(Drift(c.dep, c.locked, c.exp).empty());
  }
}

TEST_F(PubTest, ExportsShareTheCreatedBlock) {
  const std::string before = "name: app\n";
  Put(before);
  // The first wire creates the marked block named after "a". The second wire finds that block as
  // the dependencies block and adds "b" inside it, before the end marker.
  ASSERT_TRUE(Wire(BExp("a")));
  ASSERT_TRUE(Wire(BExp("b")));
  std::string entryA = kEntry, entryB = kEntry;
  // Offset 2 and length 3 cover the key "lib" after the two blanks of kEntry, so the two entries
  // differ only in their key.
  entryA.replace(2, 3, "a");
  entryB.replace(2, 3, "b");
  EXPECT_EQ(Get(), before + "# modpact:begin a\ndependencies:\n" + entryA + entryB + "# modpact:end a\n");
  ASSERT_TRUE(Unwire(BExp("a")));
  // Unwiring "a" while "b" shares the block cuts only a's entry, and the markers keep the name
  // "a".
  EXPECT_EQ(Get(), before + "# modpact:begin a\ndependencies:\n" + entryB + "# modpact:end a\n");
  EXPECT_TRUE(Drift(Dep(), Locked(), BExp("b")).empty());
  ASSERT_TRUE(Unwire(BExp("b")));
  // With both entries gone, unwiring "a" again removes the empty marked block and gives back the
  // starting text.
  auto last = Unwire(BExp("a"));
  ASSERT_TRUE(last && last->Changed);
  EXPECT_EQ(Get(), before);
}

TEST_F(PubTest, WireRefusesNamesAndValuesItCannotWrite) {
  Put(kPubspec);
  struct Case {
    manifest::Export exp;
    manifest::Dependency dep;
    std::string reason;
  } cases[] = {
      {BExp("my-lib"), Dep(),
       "pubspec.yaml cannot hold the export name \"my-lib\": a Dart package name is made of letters, digits and \"_\""},
      {BExp("a: b"), Dep(),
       "pubspec.yaml cannot hold the export name \"a: b\": a Dart package name is made of letters, digits and \"_\""},
      {BExp("lib#x"), Dep(),
       "pubspec.yaml cannot hold the export name \"lib#x\": a Dart package name is made of letters, digits and \"_\""},
      {BExp("9lib"), Dep(),
       "pubspec.yaml cannot hold the export name \"9lib\": a Dart package name is made of letters, digits and \"_\""},
      {BExp(), Dep("https://h/\xff.git"),
       "Git URL \"https://h/\\xff.git\" is not valid UTF-8"},
  };
  // Each refusal is a not-wirable error and leaves the file as it was. The name cases fail the key
  // check, and the last case is refused for its URL bytes.
  for (const auto& c : cases) {
    auto ch = Wire(c.exp, c.dep);
    ASSERT_FALSE(ch) << c.reason;
    EXPECT_TRUE(adapter::IsNotWirable(ch.error())) << ch.error().Text();
    EXPECT_EQ(adapter::NotWirableReason(ch.error()), c.reason);
  }
  EXPECT_EQ(Get(), kPubspec);
  testkit::TempDir empty;
  // Without a pubspec.yaml in the root, Wire fails.
  EXPECT_FALSE(pub_.Wire(Context(), empty.path(), Dep(), BExp(), Locked()));
}

TEST_F(PubTest, Drift) {
  Put(kPubspec);
  // With no entry of the name, the finding wants the locked commit and has nothing in Got.
  auto missing = Drift();
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].File, "pubspec.yaml");
  EXPECT_EQ(missing[0].Entry, "lib");
  EXPECT_EQ(missing[0].Want, kCommit);
  EXPECT_EQ(missing[0].Got, "");
  ASSERT_TRUE(Wire());
  EXPECT_TRUE(Drift().empty());
  // The test expects an SSH-style URL of the same repository to normalize equal to the written
  // one.
  EXPECT_TRUE(Drift(Dep(), Locked(kCommit, "git@github.com:acme/lib")).empty());
  auto moved = Drift(Dep(), Locked(kNewCommit));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].Want, kNewCommit);
  EXPECT_EQ(moved[0].Got, std::string(support::text::TrimSpace(kEntry)));
  // A floating dependency ignores a moved commit.
  EXPECT_TRUE(Drift(Dep(kGit, "floating", "main"), Locked(kNewCommit)).empty());

  // The one-line git form has no url line, so it drifts.
  Put("dependencies:\n  lib:\n    git: https://github.com/acme/lib.git\n");
  EXPECT_EQ(Drift().size(), 1u) << "no url line";
  Put("dependencies:\n  lib:\n    path: \"deps/lib\"\n");
  EXPECT_TRUE(Drift(Dep(), Vendored(Locked(), "copy", "deps/lib")).empty());
  auto vendored = Drift(Dep(), Vendored(Locked(), "copy", "vendor/lib"));
  ASSERT_EQ(vendored.size(), 1u);
  EXPECT_EQ(vendored[0].Want, "path: \"vendor/lib\"");
  // Got is the trimmed entry text: the key and the indented lines under it.
  EXPECT_EQ(vendored[0].Got, "lib:\n    path: \"deps/lib\"");
  // A block indented by four blanks cannot be read, so the entry counts as missing and Got is
  // empty.
  Put("dependencies:\n    lib: any\n");
  auto notMapping = Drift();
  ASSERT_EQ(notMapping.size(), 1u);
  EXPECT_EQ(notMapping[0].Got, "");
}

// Python's YAML reader finds the written values where pub reads them.
TEST_F(PubTest, YAMLReadsTheEntries) {
  // The test fails, rather than being skipped, when Python's yaml module is missing.
  auto python = PythonWith("yaml");
  if (!python) FAIL() << "python3 with yaml is not installed (python3-yaml)";
  // The script prints the entry of the given name as sorted JSON, then the document's sorted
  // top-level keys. Only the first line is compared.
  const char* script = R"py(
import sys, yaml, json
doc = yaml.safe_load(open("pubspec.yaml"))
print(json.dumps(doc["dependencies"][sys.argv[1]], sort_keys=True))
print(json.dumps(sorted(doc.keys())))
)py";
  struct Case {
    std::string before;
    manifest::Dependency dep;
    manifest::Export exp;
    manifest::LockedDependency locked;
    std::string want;
  } cases[] = {
      {kPubspec, Dep(), BExp("lib", "/packages/core/"), Locked(),
       std::string("{\"git\": {\"path\": \"packages/core\", \"ref\": \"") + kCommit + "\", \"url\": \"" + kGit + "\"}}"},
      {"name: app\r\ndependencies:\r\n  http: any\r\n", Dep(kGit, "floating", "main"), BExp(), Locked(),
       std::string("{\"git\": {\"ref\": \"main\", \"url\": \"") + kGit + "\"}}"},
      {"name: app", Dep(), BExp("my_lib"), Vendored(Locked(), "copy", "deps/my lib"), "{\"path\": \"deps/my lib\"}"},
  };
  // The cases cover an export in a subdirectory, a CRLF file with a floating ref, and a vendored
  // path containing a blank, wired into a file with no final line feed.
  for (const auto& c : cases) {
    Put(c.before);
    ASSERT_TRUE(Wire(c.exp, c.dep, c.locked));
    auto r = RunTool(*python, {"-c", script, c.exp.Name}, root_);
    ASSERT_FALSE(r.error) << r.output.err << "\n" << Get();
    EXPECT_EQ(r.output.out.substr(0, r.output.out.find('\n')), c.want) << Get();
  }
}

TEST_F(PubTest, DartResolvesTheWiredRepository) {
  auto dart = ToolPath("dart");
  if (!dart) GTEST_SKIP() << "dart is not installed (no Debian package; https://dart.dev/get-dart)";
  testkit::TempDir tmp;
  testkit::IsolatedGit git(tmp / "home");
  testkit::GitRepo lib(tmp / "lib", tmp / "lib.git");
  std::string commit = lib.CommitFiles({{"pubspec.yaml", "name: lib\nenvironment:\n  sdk: '>=3.0.0 <4.0.0'\n"},
                                        {"lib/lib.dart", "int answer() => 42;\n"}},
                                       "lib");
  Put("name: app\nenvironment:\n  sdk: '>=3.0.0 <4.0.0'\n");
  // A file URL of a local bare repository, together with the isolated Git home, keeps the resolve
  // off the network.
  std::string url = "file://" + tmp / "lib.git";
  ASSERT_TRUE(Wire(BExp(), Dep(url), Locked(commit, url)));
  // The resolve runs offline with its own package cache, so its result depends only on the wired
  // repository.
  auto r = RunTool(*dart, {"pub", "get", "--offline"}, root_, {{"PUB_CACHE", tmp / "pub-cache"}});
  EXPECT_FALSE(r.error) << r.output.out << r.output.err;
}

}  // namespace
}  // namespace modpact::adapters::pub
