/*
 * Tests the Composer adapter's edits to composer.json. Wire adds a "repositories" entry and a
 * "require" constraint, Unwire removes them, and Drift compares what is written with the lock
 * entry; the detail helpers from edit.h are also called directly. Each test gets a fresh temporary
 * directory from the fixture. A case writes a text with Put, calls the adapter with the shared
 * edit kit's default export, dependency and lock, and compares the exact bytes with Get. Most
 * wiring cases wire a second time and expect no change. The last test runs the installed composer
 * tool and fails when it is missing.
 */
#include "adapters/composer/composer.h"

#include <gtest/gtest.h>

#include "adapters/composer/edit.h"
#include "internal/adapter/testing.h"
#include "internal/testing/testing.h"

namespace modpact::adapters::composer {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;
using testkit::TempDir;

// The compact VCS repository object the adapter writes, with no blanks, built from the kit's kGit
// URL; expectations compare it byte for byte.
const std::string kRepo = std::string("{\"type\":\"vcs\",\"url\":\"") + kGit + "\"}";
// The quoted constraint for the default dependency: branch "main" pinned to the locked commit in
// Composer's "dev-<branch>#<commit>" form.
const std::string kRequire = std::string("\"dev-main#") + kCommit + "\"";

// An empty path puts the package at the repository root; a non-empty path can only be wired in the
// vendor form (see VendorForm).
manifest::Export CExp(std::string name = "acme/lib", std::string path = "") {
  return Exp("composer", std::move(name), std::move(path));
}

// dir_ is declared before root_, so it is constructed first and root_ can take its path; members
// are initialised in declaration order.
class ComposerTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string root_ = dir_.path();
  Adapter composer_;

  void Put(const std::string& text) { testkit::WriteFile(root_ + "/composer.json", text); }
  std::string Get() { return testkit::ReadFile(root_ + "/composer.json"); }
  // Defaults give the plain VCS case, so most tests only change the text on disk.
  support::Result<adapter::Change> Wire(const manifest::Export& e = CExp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) {
    return composer_.Wire(Context(), root_, d, e, l);
  }
  support::Result<adapter::Change> Unwire(const manifest::Export& e = CExp(), const manifest::Dependency& d = Dep()) {
    return composer_.Unwire(Context(), root_, d, e);
  }
};

TEST_F(ComposerTest, Detect) {
  EXPECT_EQ(composer_.Ecosystem(), "composer");
  // An empty directory has no composer.json and is not found; any object, even "{}", is detected
  // as the "composer" variant.
  EXPECT_FALSE(composer_.Detect(root_)->Found);
  Put("{}\n");
  EXPECT_EQ(composer_.Detect(root_)->Variant, "composer");
}

TEST_F(ComposerTest, WireEdits) {
  // Each case fixes the layout conventions. A member missing from the file is created with a
  // two-space indent, each entry on its own line with four blanks. An entry is appended after the
  // last one with the closing bracket left in place. A changed value is replaced without touching
  // the " : " around it. In the array form a new repository object is appended. An array entry
  // with the same URL after normalisation (a git+ prefix, other host case) counts as present, so
  // only "require" is added.
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"both members created", "{\n  \"name\": \"acme/app\"\n}\n",
       "{\n  \"name\": \"acme/app\",\n  \"repositories\": {\n    \"acme/lib\": " + kRepo +
           "\n  },\n  \"require\": {\n    \"acme/lib\": " + kRequire + "\n  }\n}\n"},
      {"empty top-level object", "{}", "{\n  \"repositories\": {\n    \"acme/lib\": " + kRepo +
                                          "\n  },\n  \"require\": {\n    \"acme/lib\": " + kRequire + "\n  }\n}"},
      {"empty objects", "{\"repositories\": {}, \"require\": {}}",
       "{\"repositories\": {\n    \"acme/lib\": " + kRepo + "}, \"require\": {\n    \"acme/lib\": " + kRequire + "}}"},
      {"appended last, closing brace kept", "{\n  \"require\": {\n    \"php\": \">=8.1\"\n  },\n  \"repositories\": {\"x\": {\"type\": \"path\", \"url\": \"y\"}}\n}\n",
       "{\n  \"require\": {\n    \"php\": \">=8.1\",\n    \"acme/lib\": " + kRequire +
           "\n  },\n  \"repositories\": {\"x\": {\"type\": \"path\", \"url\": \"y\"},\n    \"acme/lib\": " + kRepo +
           "}\n}\n"},
      {"old value replaced alone",
       std::string("{\"require\": {\"acme/lib\" : \"dev-main#") + kNewCommit +
           "\", \"php\": \"8\"}, \"repositories\": {\"acme/lib\": {\"type\": \"vcs\", \"url\": \"" + kGit + "\"}}}",
       "{\"require\": {\"acme/lib\" : " + kRequire + ", \"php\": \"8\"}, \"repositories\": {\"acme/lib\": " + kRepo + "}}"},
      {"array form appended", "{\"repositories\": [\n  {\"type\": \"composer\", \"url\": \"https://r\"}\n], \"require\": {}}",
       "{\"repositories\": [\n  {\"type\": \"composer\", \"url\": \"https://r\"},\n    " + kRepo +
           "\n], \"require\": {\n    \"acme/lib\": " + kRequire + "}}"},
      {"array form with the URL already there", "{\"repositories\": [{\"type\": \"vcs\", \"url\": \"git+https://GitHub.com/acme/lib\"}]}",
       "{\"repositories\": [{\"type\": \"vcs\", \"url\": \"git+https://GitHub.com/acme/lib\"}],\n  \"require\": {\n    \"acme/lib\": " +
           kRequire + "\n  }\n}"},
  };
  // Wiring twice must be idempotent: the second call finds identical bytes and reports Changed
  // false. Entry names the require member as "require.<package>".
  for (const auto& c : cases) {
    Put(c.before);
    auto ch = Wire();
    ASSERT_TRUE(ch) << c.name << ": " << ch.error().Text();
    EXPECT_TRUE(ch->Changed) << c.name;
    EXPECT_EQ(ch->File, "composer.json");
    EXPECT_EQ(ch->Entry, "require.acme/lib");
    EXPECT_EQ(Get(), c.after) << c.name;
    auto again = Wire();
    ASSERT_TRUE(again) << c.name;
    EXPECT_FALSE(again->Changed) << c.name;
  }
}

// Only the members of the top-level object are edited: a "require" or
// "repositories" inside another member stays as it was.
TEST_F(ComposerTest, NestedMembersOfTheSameNameAreNotEdited) {
  // The "note" string holds an escaped "require": { so a scan that looked into string contents
  // would stop there. After Unwire the created "repositories" object is removed because it was
  // emptied, while the existing "require" keeps its earlier bytes.
  const std::string nested =
      "{\n  \"extra\": {\"require\": {\"x\": \"1\"}, \"repositories\": {\"acme/lib\": 1}, \"note\": \"\\\"require\\\": {\"},\n"
      "  \"require\": {\"php\": \"8\"}\n}\n";
  Put(nested);
  ASSERT_TRUE(Wire());
  EXPECT_EQ(Get(), "{\n  \"extra\": {\"require\": {\"x\": \"1\"}, \"repositories\": {\"acme/lib\": 1}, \"note\": "
                   "\"\\\"require\\\": {\"},\n  \"require\": {\"php\": \"8\",\n    \"acme/lib\": " +
                       kRequire + "},\n  \"repositories\": {\n    \"acme/lib\": " + kRepo + "\n  }\n}\n");
  ASSERT_TRUE(Unwire()->Changed);
  EXPECT_EQ(Get(), nested);
}

// How the dependency's ref becomes the constraint. A tag that reads as a Composer version is used
// as it stands, without "refs/tags/". A tag that is no version falls back to the pinned
// "dev-main#<commit>". A branch gives "dev-<branch>#<commit>". A floating dependency gives
// "dev-<ref>" with no commit.
TEST_F(ComposerTest, ConstraintForms) {
  struct Case {
    const char* name;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    std::string value;
  } cases[] = {
      {"no ref", Dep(), Locked(), std::string("dev-main#") + kCommit},
      {"branch ref", Dep(kGit, "", "refs/heads/release"), Locked(), std::string("dev-release#") + kCommit},
      {"tag ref as its version", Dep(kGit, "", "v1.2"), Locked(), "v1.2"},
      {"full tag ref as its version", Dep(kGit, "", "refs/tags/2.0.0-RC1"), Locked(), "2.0.0-RC1"},
      {"tag that is no version", Dep(kGit, "", "refs/tags/release-1"), Locked(), std::string("dev-main#") + kCommit},
      {"floating", Dep(kGit, "floating", "develop"), Locked(), "dev-develop"},
  };
  for (const auto& c : cases) {
    Put("{\"require\": {}}");
    ASSERT_TRUE(Wire(CExp(), c.dep, c.locked)) << c.name;
    // The require object starts empty, so the appended member is followed directly by its closing
    // brace; the search includes that "}" to check the whole value.
    EXPECT_NE(Get().find("\"acme/lib\": \"" + c.value + "\"}"), std::string::npos) << c.name << ": " << Get();
  }
}

// A ref that is a commit names no branch: the branch comes from the lock
// entry's ref, and only when that names none either is it "main".
TEST_F(ComposerTest, BranchOfACommitRefComesFromTheLock) {
  // Copies the default lock entry and sets only its Ref.
  auto locked = [](std::string ref) {
    auto l = Locked();
    l.Ref = std::move(ref);
    return l;
  };
  // A dependency branch name wins over the lock. "refs/heads/" is stripped. A lock ref that is a
  // commit or "HEAD" gives "main". Forty hex digits in upper case also count as a commit.
  struct Case {
    std::string depRef, lockRef, branch;
  } cases[] = {
      {kCommit, "release", "release"},
      {"", "refs/heads/stable", "stable"},
      {std::string(kCommit).substr(0, 40), kCommit, "main"},
      {"", "HEAD", "main"},
      {"ABCDEF0123456789ABCDEF0123456789ABCDEF01", "", "main"},
      {"develop", "release", "develop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::branchName(Dep(kGit, "", c.depRef), locked(c.lockRef)), c.branch) << c.depRef << " " << c.lockRef;
  }
}

// Vendor form: the dependency is vendored as a submodule at deps/lib. The dependency path "pkg"
// and the export path "php" are joined onto it into a "path" repository, and the constraint
// becomes "*@dev" with no commit.
TEST_F(ComposerTest, VendorForm) {
  auto vendored = Vendored(Locked(), "submodule", "deps/lib");
  vendored.Path = "pkg";
  manifest::Dependency dep = Dep();
  dep.Path = "pkg";
  dep.Vendor = manifest::Vendor{};
  dep.Vendor->Mode = "submodule";
  dep.Vendor->Path = "deps/lib";
  const std::string text = "{\n  \"repositories\": [\n    {\"type\": \"composer\", \"url\": \"https://r\"}\n  ]\n}\n";
  Put(text);
  ASSERT_TRUE(Wire(CExp("acme/lib", "php"), dep, vendored));
  EXPECT_EQ(Get(),
            "{\n  \"repositories\": [\n    {\"type\": \"composer\", \"url\": \"https://r\"},\n    "
            "{\"type\":\"path\",\"url\":\"deps/lib/pkg/php\"}\n  ],\n  \"require\": {\n    \"acme/lib\": \"*@dev\"\n  }\n}\n");
  // The second wire changes nothing and Drift finds nothing, so the vendor form compares as equal
  // to what was written.
  EXPECT_FALSE(Wire(CExp("acme/lib", "php"), dep, vendored)->Changed);
  auto drift = composer_.Drift(Context(), root_, dep, CExp("acme/lib", "php"), vendored);
  ASSERT_TRUE(drift);
  EXPECT_TRUE(drift->empty());
  // Unwire removes the array entry and the require member. The require object it created stays,
  // and so does the array it left.
  ASSERT_TRUE(Unwire(CExp("acme/lib", "php"), dep)->Changed);
  // The emptied require object stays.
  EXPECT_EQ(Get(), "{\n  \"repositories\": [\n    {\"type\": \"composer\", \"url\": \"https://r\"}\n  ],\n  \"require\": {\n  }\n}\n");

  // Outside the vendor form a subfolder cannot be expressed.
  auto w = Wire(CExp("acme/lib", "php"));
  ASSERT_FALSE(w);
  EXPECT_TRUE(adapter::IsNotWirable(w.error()));
  EXPECT_EQ(w.error().Text(), "Composer VCS repositories require composer.json at the repository root");
}

// The removals that Unwire makes, on their own.
TEST_F(ComposerTest, RemovalEdits) {
  // Require and Repository remove a member of the named object. ArrayRepository removes an array
  // entry matched by type and by the normalised URL of kGit.
  enum Kind { Require, Repository, ArrayRepository };
  struct Case {
    const char* name;
    Kind kind;
    std::string before, after;
  } cases[] = {
      {"first of two on their own lines leaves the indentation", Require,
       "{\n  \"require\": {\n    \"acme/lib\": \"1\",\n    \"php\": \"8\"\n  }\n}",
       "{\n  \"require\": {\n    \n    \"php\": \"8\"\n  }\n}"},
      {"last member takes the comma before it", Require, "{\"require\": {\"php\": \"8\", \"acme/lib\": \"1\"}}",
       "{\"require\": {\"php\": \"8\"}}"},
      {"only repository removes the member", Repository,
       "{\"name\": \"x\", \"repositories\": {\"acme/lib\": {\"type\": \"vcs\"}}}", "{\"name\": \"x\"}"},
      {"emptied array stays", ArrayRepository,
       "{\"repositories\": [{\"type\": \"vcs\", \"url\": \"https://github.com/acme/lib\"}]}", "{\"repositories\": []}"},
      {"array entry of another type stays", ArrayRepository,
       "{\"repositories\": [{\"type\": \"path\", \"url\": \"https://github.com/acme/lib\"}]}",
       "{\"repositories\": [{\"type\": \"path\", \"url\": \"https://github.com/acme/lib\"}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::Result<adapter::Edited> got =
        c.kind == Require      ? detail::removeObjectEntry(c.before, "require", "acme/lib")
        : c.kind == Repository ? detail::removeObjectEntry(c.before, "repositories", "acme/lib")
                               : detail::removeArrayRepository(c.before, "vcs", kGit);
    ASSERT_TRUE(got) << got.error().Text();
    // Changed must be true exactly when the text differs; the "another type" case matches by URL
    // but not by type, so nothing changes.
    EXPECT_EQ(got->Changed, c.before != c.after);
    // Only the object form of "repositories" gets removeEmptyObject, so emptying its last entry
    // drops the whole member; an emptied array stays "[]".
    std::string text = c.kind == Repository ? detail::removeEmptyObject(got->Text, "repositories") : got->Text;
    EXPECT_EQ(text, c.after);
  }
}

// Entries that modpact did not write for this dependency (the consumer's
// own, or another dependency's) are never replaced and never removed: the
// export is not wirable, and Drift says so too.
TEST_F(ComposerTest, EntriesThatModpactDidNotWrite) {
  // The repository entry as a consumer might write it, with blanks, so it differs from kRepo's
  // bytes.
  const std::string ours = "{\"type\": \"vcs\", \"url\": \"" + std::string(kGit) + "\"}";
  const std::string required = "composer.json already requires acme/lib; remove it so that modpact can write its own";
  struct Case {
    const char* name;
    std::string text, reason;
    manifest::LockedDependency locked;
  } cases[] = {
      {"the consumer's own require", "{\"require\": {\"acme/lib\": \"^3.0\"}}", required, Locked()},
      {"the consumer's own require beside our repository",
       "{\"repositories\": [" + ours + "], \"require\": {\"acme/lib\": \"^3.0\"}}", required, Locked()},
      {"the consumer's own require, vendored", "{\"require\": {\"acme/lib\": \"3.0.1\"}}", required,
       Vendored(Locked(), "copy", "deps/lib")},
      {"the consumer's own repository", "{\"repositories\": {\"acme/lib\": {\"type\": \"vcs\", \"url\": \"https://x.test/l\"}}}",
       "composer.json already declares the repository acme/lib; remove it so that modpact can write its own", Locked()},
      {"another dependency's entries",
       std::string("{\"repositories\": {\"acme/lib\": {\"type\": \"vcs\", \"url\": \"https://x.test/other.git\"}}, \"require\": "
                   "{\"acme/lib\": \"dev-main#") + kCommit + "\"}}",
       "composer.json already declares the repository acme/lib; remove it so that modpact can write its own", Locked()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ExpectNotOurs from the shared adapter kit gets the file name, the text, the dependency,
    // export and lock entry, and the reason each case must be refused with.
    ExpectNotOurs(composer_, root_, "composer.json", c.text, Dep(), CExp(), c.locked, c.reason);
  }
  // An earlier "*" of the vendor form is ours, and is mended.
  Put("{\"repositories\": {\"acme/lib\": {\"type\": \"path\", \"url\": \"deps/lib\"}}, \"require\": {\"acme/lib\": \"*\"}}");
  auto w = Wire(CExp(), Dep(), Vendored(Locked(), "copy", "deps/lib"));
  ASSERT_TRUE(w) << w.error().Text();
  EXPECT_EQ(Get(), "{\"repositories\": {\"acme/lib\": {\"type\":\"path\",\"url\":\"deps/lib\"}}, \"require\": {\"acme/lib\": \"*@dev\"}}");
}

// Names that Composer refuses, or that would read otherwise than they are
// as keys of composer.json, are not wirable.
TEST_F(ComposerTest, PackageNames) {
  // Valid names have lower-case parts separated by ".", "_" or "-", and "--" is accepted in the
  // package part. Upper case, a missing or an extra slash, and bidirectional or zero-width
  // characters are refused. Those characters appear escaped in the message.
  struct Case {
    std::string name, reason;
  } cases[] = {
      {"acme/lib", ""},
      {"acme-co/lib.x_2", ""},
      {"a/b--c", ""},
      {"Acme/Lib", "export name \"Acme/Lib\" is not a Composer package name (lower-case vendor/name)"},
      {"acme", "export name \"acme\" is not a Composer package name (lower-case vendor/name)"},
      {"acme/lib/x", "export name \"acme/lib/x\" is not a Composer package name (lower-case vendor/name)"},
      {"acme/\u202egil", "export name \"acme/\\u202egil\" contains a bidirectional or zero-width control character"},
      {"acme/l\u200bib", "export name \"acme/l\\u200bib\" contains a bidirectional or zero-width control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("{}");
    if (c.reason.empty()) {
      auto w = Wire(CExp(c.name));
      EXPECT_TRUE(w) << w.error().Text();
      // A valid name must also get through Drift without an error.
      EXPECT_TRUE(composer_.Drift(Context(), root_, Dep(), CExp(c.name), Locked()));
      continue;
    }
    ExpectNotWirable(composer_, root_, Dep(), CExp(c.name), Locked(), c.reason);
    // A refused name leaves the file untouched.
    EXPECT_EQ(Get(), "{}");
  }
}

// Into objects that are there, wiring and unwiring gives back the bytes; a
// created "require" object stays, emptied, after unwiring.
TEST_F(ComposerTest, WireThenUnwireRestoresTheOriginalBytes) {
  // Both texts already hold a "require" object, so Unwire leaves it as it was. In the second,
  // "repositories" keeps its "packagist.org" member after the entry is removed, so the object is
  // not removed either.
  for (std::string text :
       {std::string("{\n    \"name\": \"acme/app\",\n    \"require\": {\n        \"php\": \"^8.1\"\n    }\n}\n"),
        std::string("{\"repositories\": {\"packagist.org\": false}, \"require\": {}}")}) {
    Put(text);
    ASSERT_TRUE(Wire());
    ASSERT_TRUE(Unwire()->Changed);
    EXPECT_EQ(Get(), text);
  }
}

// Values that are not a string, object or array cannot be measured by the scanner. A "require" of
// another kind, a non-object array entry and a top-level array are refused too. Each fails before
// anything is written.
TEST_F(ComposerTest, ScannerErrorsLeaveTheFileUntouched) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"{\"require\": {\"acme/lib\": 1}}", "composer.json: unsupported or unterminated value"},
      {"{\"require\": {\"acme/lib\": null}}", "composer.json: unsupported or unterminated value"},
      {"{\"require\": {\"acme/lib\": true}}", "composer.json: unsupported or unterminated value"},
      {"{\"require\": []}", "composer.json: require is not an object"},
      {"{\"repositories\": [false]}", "composer.json: repositories array entries must be objects"},
      {"[]", "composer.json: the top-level value is not an object"},
  };
  for (const auto& c : cases) {
    Put(c.text);
    auto w = Wire();
    ASSERT_FALSE(w) << c.text;
    EXPECT_EQ(w.error().Text(), c.error) << c.text;
    EXPECT_EQ(Get(), c.text);
  }
  // A value that modpact never writes is never removed.
  Put("{\"require\": {\"acme/lib\": 1}}");
  auto u = Unwire();
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->Changed);
  // A truncated file has no value after the colon, so wiring fails.
  Put("{\"require\": ");
  EXPECT_FALSE(Wire());
  // Position 6 is the end of the text, hence "missing value".
  EXPECT_EQ(detail::jsonValueEnd("{\"a\": ", 6).error().Text(), "composer.json: missing value");
  // The "]" inside the string is not counted: the result 10 is one past the last bracket of the
  // 10-character text.
  EXPECT_EQ(detail::jsonValueEnd("[\"]\", [1]]", 0).value(), 10u);
}

TEST_F(ComposerTest, Drift) {
  // A file wired in the object form for the default dependency and lock.
  const std::string wired = "{\"repositories\": {\"acme/lib\": " + kRepo + "}, \"require\": {\"acme/lib\": " + kRequire + "}}";
  struct Case {
    const char* name;
    std::string text;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    bool clean;
    // Got is the written repository URL and the constraint, joined by a blank; both are empty when
    // nothing is written ("missing" gives " "). The array form with an ssh URL spelling and
    // another branch name counts as clean. A floating dependency is clean whatever commit the lock
    // holds.
    std::string got;
  } cases[] = {
      {"clean", wired, Dep(), Locked(), true, ""},
      {"array form, other URL spelling",
       std::string("{\"repositories\": [{\"type\": \"vcs\", \"url\": \"git@github.com:acme/lib.git\"}], \"require\": "
                   "{\"acme/lib\": \"dev-x#") +
           kCommit + "\"}}",
       Dep(), Locked(), true, ""},
      {"other commit", wired, Dep(), Locked(kNewCommit), false, std::string(kGit) + " dev-main#" + kCommit},
      {"floating", wired, Dep(kGit, "floating", "main"), Locked(kNewCommit), true, ""},
      {"missing", "{}", Dep(), Locked(), false, " "},
      {"repository only", "{\"repositories\": {\"acme/lib\": " + kRepo + "}}", Dep(), Locked(), false,
       std::string(kGit) + " "},
  };
  for (const auto& c : cases) {
    Put(c.text);
    auto findings = composer_.Drift(Context(), root_, c.dep, CExp(), c.locked);
    ASSERT_TRUE(findings) << c.name << ": " << findings.error().Text();
    if (c.clean) {
      EXPECT_TRUE(findings->empty()) << c.name;
      continue;
    }
    // A non-clean case gives one finding. Want is the locked commit.
    ASSERT_EQ(findings->size(), 1u) << c.name;
    EXPECT_EQ(findings->front().File, "composer.json");
    EXPECT_EQ(findings->front().Entry, "acme/lib");
    EXPECT_EQ(findings->front().Want, c.locked.Commit);
    EXPECT_EQ(findings->front().Got, c.got) << c.name;
  }
  // A vendored lock against a VCS wiring: Want names the expected path repository instead of a
  // commit.
  auto vendored = Vendored(Locked(), "copy", "deps/lib");
  Put(wired);
  auto f = composer_.Drift(Context(), root_, Dep(), CExp(), vendored);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ(f->front().Want, "path deps/lib");
  EXPECT_EQ(f->front().Got, std::string(kGit) + " dev-main#" + kCommit);
}

TEST_F(ComposerTest, RefreshRequiresComposer) {
  // Refresh needs the composer executable; the expected error names it and an install command.
  ExpectMissingTool(composer_, root_, CExp(), "composer: composer not found \u2014 install: sudo apt-get install composer");
}

// Real Composer on wired files: the file validates, and Composer locks the
// package at the locked commit of a local repository, on the branch that
// the lock entry resolved although the manifest's ref is a commit.
TEST(RealComposer, LocksTheLockedCommitOnTheResolvedBranch) {
  // The dependency repository gets two commits on branch "release". The lock points at the first
  // commit with Ref "release", and the manifest's ref is that commit. branchName therefore takes
  // "release" from the lock, and the constraint becomes "dev-release#<first>".
  auto composer = ToolPath("composer");
  if (!composer) FAIL() << "composer is not installed (scripts/setup installs composer)";
  TempDir dir;
  testkit::IsolatedGit git(dir / "home");
  std::string dep = dir / "dep";
  testkit::WriteFile(dep + "/composer.json", "{\"name\": \"acme/lib\", \"type\": \"library\"}\n");
  testkit::Git(dep, {"init", "-q", "-b", "release"});
  testkit::Git(dep, {"add", "-A"});
  testkit::Git(dep, {"commit", "-q", "-m", "first"});
  std::string first = testkit::Git(dep, {"rev-parse", "HEAD"});
  testkit::WriteFile(dep + "/README", "two\n");
  testkit::Git(dep, {"add", "-A"});
  testkit::Git(dep, {"commit", "-q", "-m", "second"});
  std::string url = "file://" + dep;

  std::string app = dir / "app";
  // "packagist.org": false stops Composer from reaching Packagist, so only the wired local
  // repository can satisfy the package.
  const std::string original =
      "{\n    \"name\": \"acme/app\",\n    \"description\": \"app\",\n    \"license\": \"MIT\",\n"
      "    \"repositories\": {\n        \"packagist.org\": false\n    },\n    \"require\": {}\n}\n";
  testkit::WriteFile(app + "/composer.json", original);
  auto locked = Locked(first, url);
  locked.Ref = "release";
  Adapter a;
  ASSERT_TRUE(a.Wire(Context(), app, Dep(url, "", first), CExp(), locked));

  // Separate home and cache directories inside the temporary directory keep the run apart from the
  // user's Composer setup; no-interaction stops prompts.
  std::vector<std::pair<std::string, std::string>> env = {
      {"COMPOSER_HOME", dir / "composer-home"}, {"COMPOSER_CACHE_DIR", dir / "composer-cache"},
      {"COMPOSER_NO_INTERACTION", "1"}, {"COMPOSER_DISABLE_XDEBUG_WARN", "1"}};
  auto v = RunTool(*composer, {"validate", "--no-check-publish", "--no-check-lock"}, app, env);
  EXPECT_FALSE(v.error) << v.error.Text() << "\n" << v.output.out << v.output.err;
  // update with --no-install only resolves and writes composer.lock, which must hold the first
  // commit and the version "dev-release".
  auto u = RunTool(*composer, {"update", "--no-install", "--no-audit", "--no-plugins"}, app, env);
  ASSERT_FALSE(u.error) << u.error.Text() << "\n" << u.output.out << u.output.err;
  std::string lock = testkit::ReadFile(app + "/composer.lock");
  EXPECT_NE(lock.find("\"reference\": \"" + first + "\""), std::string::npos) << lock;
  EXPECT_NE(lock.find("\"version\": \"dev-release\""), std::string::npos) << lock;
  EXPECT_TRUE(a.Refresh(Context(), app, Dep(), CExp(), locked));

  // Both objects existed before wiring and keep other members, so unwiring restores the original
  // bytes.
  ASSERT_TRUE(a.Unwire(Context(), app, Dep(url), CExp()));
  EXPECT_EQ(testkit::ReadFile(app + "/composer.json"), original);
}

}  // namespace
}  // namespace modpact::adapters::composer
