/*
 * Tests the Hackage adapter against files written into a temporary repository root, using
 * dependency, export and lock defaults from the shared adapter test helpers. The fixture's Wire
 * and Unwire wrap the adapter calls so that each case only varies what it needs. Most cases wire,
 * check the exact bytes written, wire again to confirm nothing changes, then unwire and compare
 * with the starting text. The RealYAML tests run Python's yaml module over the wired stack.yaml,
 * so the quoting rules are checked by a real reader rather than by string comparison alone.
 */
#include "adapters/hackage/hackage.h"

#include <gtest/gtest.h>

#include "adapters/hackage/edit.h"
#include "internal/adapter/testing.h"
#include "internal/testing/testing.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::hackage {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;
using testkit::TempDir;

// The expected stack.yaml form of the default export "lib", ending in a line feed as it sits in
// the file; stackBlock itself returns the body without the markers or the final line feed.
const std::string kStackBlock = std::string("# modpact:begin lib\n- git: ") + kGit + "\n  commit: " + kCommit +
                                "\n# modpact:end lib\n";
// The cabal form indents its fields by four spaces and puts the locked commit under "tag".
const std::string kCabalBlock = std::string("-- modpact:begin lib\nsource-repository-package\n    type: git\n    location: ") +
                                kGit + "\n    tag: " + kCommit + "\n-- modpact:end lib\n";

// An export of the "hackage" ecosystem; an empty path adds no subdirs or subdir line.
manifest::Export HExp(std::string name = "lib", std::string path = "") {
  return Exp("hackage", std::move(name), std::move(path));
}

class HackageTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Members are initialised in declaration order, so dir_ must stay declared above root_ for its
  // path to exist here.
  std::string root_ = dir_.path();
  Adapter hackage_;

  void Put(const std::string& file, const std::string& text) { testkit::WriteFile(root_ + "/" + file, text); }
  std::string Get(const std::string& file) { return testkit::ReadFile(root_ + "/" + file); }
  // Defaults wire the export "lib" for the default dependency and lock; cases override only what
  // they test.
  support::Result<adapter::Change> Wire(const manifest::Export& e = HExp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) {
    return hackage_.Wire(Context(), root_, d, e, l);
  }
  support::Result<adapter::Change> Unwire(const manifest::Export& e = HExp()) {
    // Unwire always passes Dep(), so the ownership check sees the default Git URL.
    return hackage_.Unwire(Context(), root_, Dep(), e);
  }
};

// A marked block of the name that names another dependency's source is
// that dependency's: never replaced or removed.
TEST_F(HackageTest, AnotherDependencysBlockIsNotOurs) {
  // A URL different from kGit, so the existing "lib" block names another source.
  const std::string other = "https://github.com/other/lib.git";
  const struct {
    std::string file, text;
  } cases[] = {
      {"stack.yaml", "extra-deps:\n# modpact:begin lib\n- git: " + other + "\n  commit: " + kCommit + "\n# modpact:end lib\n"},
      {"cabal.project", "-- modpact:begin lib\nsource-repository-package\n    type: git\n    location: " + other +
                            "\n    tag: " + kCommit + "\n-- modpact:end lib\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh directory per case, since a stack.yaml left over from the first case would take
    // precedence over cabal.project in the second.
    TempDir dir;
    ExpectNotOurs(hackage_, dir.path(), c.file, c.text, Dep(), HExp(), Locked(),
                  c.file + " already declares the dependency lib; remove it so that modpact can write its own");
  }
}

TEST_F(HackageTest, DetectPrefersStack) {
  EXPECT_EQ(hackage_.Ecosystem(), "hackage");
  auto none = hackage_.Detect(root_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
  Put("cabal.project", "packages: .\n");
  // With only cabal.project present the variant is "cabal"; adding stack.yaml switches it to
  // "stack" even though cabal.project is still there.
  EXPECT_EQ(hackage_.Detect(root_)->Variant, "cabal");
  Put("stack.yaml", "resolver: lts-22.0\n");
  EXPECT_EQ(hackage_.Detect(root_)->Variant, "stack");
  // A file path given as the root makes Detect fail rather than report nothing found.
  EXPECT_FALSE(hackage_.Detect(root_ + "/stack.yaml"));

  // Without either file the edits do nothing and report nothing.
  TempDir empty;
  auto w = hackage_.Wire(Context(), empty.path(), Dep(), HExp(), Locked());
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->Changed);
  EXPECT_EQ(w->File, "");
  auto d = hackage_.Drift(Context(), empty.path(), Dep(), HExp(), Locked());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->empty());
}

TEST_F(HackageTest, StackEdits) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"no extra-deps", "resolver: lts-22.0\npackages:\n- .\n",
       "resolver: lts-22.0\npackages:\n- .\nextra-deps: # modpact:created lib\n" + kStackBlock},
      {"no extra-deps, no final line feed", "resolver: lts-22.0",
       "resolver: lts-22.0\nextra-deps: # modpact:created lib\n" + kStackBlock},
      {"before the next key, after blank and comment lines",
       "extra-deps:\n- acme-1.0\n\n# flags below\nflags: {}\n",
       "extra-deps:\n- acme-1.0\n\n# flags below\n" + kStackBlock + "flags: {}\n"},
      {"last item without line feed", "resolver: x\nextra-deps: # mine\n- acme-1.0",
       "resolver: x\nextra-deps: # mine\n- acme-1.0\n" + kStackBlock},
      {"indented items", "extra-deps:\n  - acme-1.0\nflags: {}\n",
       "extra-deps:\n  - acme-1.0\n" + std::string("  # modpact:begin lib\n  - git: ") + kGit + "\n    commit: " +
           kCommit + "\n  # modpact:end lib\nflags: {}\n"},
  };
  for (const auto& c : cases) {
    Put("stack.yaml", c.before);
    auto ch = Wire();
    ASSERT_TRUE(ch) << c.name << ": " << ch.error().Text();
    EXPECT_TRUE(ch->Changed) << c.name;
    EXPECT_EQ(ch->File, "stack.yaml");
    EXPECT_EQ(ch->Entry, "lib");
    EXPECT_EQ(Get("stack.yaml"), c.after) << c.name;
    // Wiring the same values a second time finds an identical block and reports no change.
    EXPECT_FALSE(Wire()->Changed) << c.name;
    ASSERT_TRUE(Unwire()->Changed) << c.name;
    std::string restored = c.before;
    // Wire added a final line feed to a file that lacked one, and Unwire keeps it: for example
    // "resolver: lts-22.0" comes back as "resolver: lts-22.0\n".
    if (!restored.empty() && restored.back() != '\n') restored += '\n';
    EXPECT_EQ(Get("stack.yaml"), restored) << c.name;
  }
}

TEST_F(HackageTest, StackRewireAndCreatedKeyShared) {
  Put("stack.yaml", "resolver: x\n");
  ASSERT_TRUE(Wire());
  // The second export goes after the first block, under the key that "lib" created.
  ASSERT_TRUE(Wire(HExp("other")));
  const std::string other = std::string("# modpact:begin other\n- git: ") + kGit + "\n  commit: " + kCommit +
                            "\n# modpact:end other\n";
  EXPECT_EQ(Get("stack.yaml"), "resolver: x\nextra-deps: # modpact:created lib\n" + kStackBlock + other);

  // A new commit replaces the block in place.
  ASSERT_TRUE(Wire(HExp(), Dep(), Locked(kNewCommit))->Changed);
  // The replaced block keeps its place before the end marker and now carries kNewCommit.
  EXPECT_NE(Get("stack.yaml").find(std::string("  commit: ") + kNewCommit + "\n# modpact:end lib\n"), std::string::npos);

  // Unwiring the export that created the key keeps a plain key for the
  // other block.
  ASSERT_TRUE(Unwire()->Changed);
  // The "created lib" marker is dropped, but the key stays because the "other" item still follows
  // it.
  EXPECT_EQ(Get("stack.yaml"), "resolver: x\nextra-deps:\n" + other);
  ASSERT_TRUE(Unwire(HExp("other"))->Changed);
  EXPECT_EQ(Get("stack.yaml"), "resolver: x\nextra-deps:\n");
  // Once "other" is gone there is no block left, so a second Unwire reports no change.
  EXPECT_FALSE(Unwire(HExp("other"))->Changed);

  // An indented begin line is found and replaced with its indentation.
  Put("stack.yaml", "extra-deps:\n  # modpact:begin lib\n  - git: " + std::string(kGit) + "\n    commit: y\n  # modpact:end lib\n");
  ASSERT_TRUE(Wire()->Changed);
  EXPECT_EQ(Get("stack.yaml"), "extra-deps:\n" + std::string("  # modpact:begin lib\n  - git: ") + kGit +
                                   "\n    commit: " + kCommit + "\n  # modpact:end lib\n");
}

// A second extra-deps key would make the file invalid YAML.
TEST_F(HackageTest, StackFlowListIsRefused) {
  // A space before the colon still counts as the extra-deps key, and each flow list is refused
  // with the file left untouched.
  for (std::string text : {"extra-deps: []\n", "resolver: x\nextra-deps: [acme-1.0]\n", "extra-deps : []\n"}) {
    Put("stack.yaml", text);
    auto w = Wire();
    ASSERT_FALSE(w) << text;
    EXPECT_EQ(w.error().Text(),
              "stack.yaml: extra-deps is not a block list; write its items on lines of their own after \"extra-deps:\" "
              "so that modpact can add its entry");
    EXPECT_EQ(Get("stack.yaml"), text);
  }
}

TEST_F(HackageTest, CabalEdits) {
  // Three starting texts are tried: one ending in a line feed, one without a final line feed, and
  // an empty one.
  for (std::string before : {"packages: .\n", "packages: .", ""}) {
    Put("cabal.project", before);
    auto ch = Wire();
    ASSERT_TRUE(ch) << ch.error().Text();
    EXPECT_EQ(ch->File, "cabal.project");
    // An empty line before the block, made of the file's last line feed when
    // it has one; Unwire gives back the exact bytes.
    EXPECT_EQ(Get("cabal.project"), before.empty() ? kCabalBlock : before + "\n" + kCabalBlock) << before;
    EXPECT_FALSE(Wire()->Changed);
    ASSERT_TRUE(Unwire()->Changed);
    // Unlike stack.yaml, cabal.project returns without a final line feed when it started without
    // one.
    EXPECT_EQ(Get("cabal.project"), before) << before;
  }
  Put("cabal.project", "packages: .\n");
  // A floating dependency writes "branch: release" in place of a tag, and the export path becomes
  // a subdir line.
  ASSERT_TRUE(Wire(HExp("lib", "sub/pkg"), Dep(kGit, "floating", "release")));
  EXPECT_EQ(Get("cabal.project"), std::string("packages: .\n\n-- modpact:begin lib\nsource-repository-package\n    type: git\n"
                                              "    location: ") +
                                      kGit + "\n    branch: release\n    subdir: sub/pkg\n-- modpact:end lib\n");
}

TEST_F(HackageTest, BlockForms) {
  manifest::Dependency floating = Dep(kGit, "floating", "main");
  // A floating dependency puts its ref under "commit", and a vendored lock still yields the Git
  // URL rather than the local copy path.
  EXPECT_EQ(detail::stackBlock(floating, HExp("lib", "sub"), Vendored(Locked(), "copy", "deps/lib")),
            std::string("- git: ") + kGit + "\n  commit: main\n  subdirs:\n  - sub");
  // A path of "." writes no subdirs.
  EXPECT_EQ(detail::stackBlock(Dep(), HExp("lib", "."), Locked()), std::string("- git: ") + kGit + "\n  commit: " + kCommit);
  EXPECT_EQ(detail::cabalBlock(Dep(), HExp("lib", "."), Locked()),
            std::string("source-repository-package\n    type: git\n    location: ") + kGit + "\n    tag: " + kCommit);
}

TEST_F(HackageTest, Drift) {
  struct Case {
    const char* name;
    std::string file, text;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    bool clean;
  } cases[] = {
      {"stack clean", "stack.yaml", "extra-deps:\n" + kStackBlock, Dep(), Locked(), true},
      {"cabal clean", "cabal.project", kCabalBlock, Dep(), Locked(), true},
      {"URL in another spelling", "stack.yaml",
       std::string("extra-deps:\n# modpact:begin lib\n- git: HTTPS://github.com/acme/lib # old\n  commit: ") + kCommit +
           "\n# modpact:end lib\n",
       Dep(), Locked(), true},
      {"other commit", "cabal.project", kCabalBlock, Dep(), Locked(kNewCommit), false},
      {"floating", "stack.yaml", "extra-deps:\n" + kStackBlock, Dep(kGit, "floating", "main"), Locked(kNewCommit), true},
      {"other repository", "stack.yaml", "extra-deps:\n" + kStackBlock, Dep(), Locked(kCommit, "https://h/fork"), false},
      {"missing", "cabal.project", "packages: .\n", Dep(), Locked(), false},
  };
  for (const auto& c : cases) {
    // Both files are removed so that only the case's own file is detected; otherwise stack.yaml
    // would win.
    std::remove((root_ + "/stack.yaml").c_str());
    std::remove((root_ + "/cabal.project").c_str());
    Put(c.file, c.text);
    auto findings = hackage_.Drift(Context(), root_, c.dep, HExp(), c.locked);
    ASSERT_TRUE(findings) << c.name;
    if (c.clean) {
      EXPECT_TRUE(findings->empty()) << c.name;
      continue;
    }
    ASSERT_EQ(findings->size(), 1u) << c.name;
    const auto& f = findings->front();
    EXPECT_EQ(f.File, c.file);
    EXPECT_EQ(f.Entry, "lib");
    EXPECT_EQ(f.Want, c.locked.Commit);
    // Got must equal the trimmed found block, which is empty only for the "missing" case.
    std::string block = detail::foundBlock(detail::formatOf(c.file == "stack.yaml" ? "stack" : "cabal"), c.text, "lib");
    EXPECT_EQ(f.Got, std::string(support::text::TrimSpace(block))) << c.name;
    EXPECT_EQ(f.Got.empty(), std::string(c.name) == "missing") << c.name;
  }
}

TEST_F(HackageTest, ReadErrorsPassThrough) {
  // A folder of the name is detected but cannot be read.
  testkit::WriteFile(root_ + "/cabal.project/x", "");
  auto w = Wire();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "read " + root_ + "/cabal.project: is a directory");
}

// The tools themselves are probed only; cabal and stack are too heavy to
// install for the tests, so probe stubs stand in for them on the search path.
TEST_F(HackageTest, RefreshProbesTheVariantsTool) {
  Put("cabal.project", "packages: .\n");
  // With only cabal.project the cabal tool is probed; once stack.yaml exists the stack tool is
  // probed instead.
  ExpectMissingTool(hackage_, root_, HExp(), "hackage: cabal not found \u2014 install: sudo apt-get install cabal-install");
  Put("stack.yaml", "resolver: x\n");
  ExpectMissingTool(hackage_, root_, HExp(),
                    "hackage: stack not found \u2014 install: https://docs.haskellstack.org/en/stable/install_and_upgrade/");
  // A stub script that prints a version is placed first on PATH, so Refresh finds stack and
  // succeeds.
  testkit::WriteFile(dir_ / "bin/stack", "#!/bin/sh\necho 'Version 2.7.5'\n", true);
  testkit::EnvGuard path("PATH", dir_ / "bin");
  EXPECT_TRUE(hackage_.Refresh(Context(), root_, Dep(), HExp(), Locked()));
}

// A real YAML reader takes the wired stack.yaml: the list holds the Git
// item with the locked commit next to the items that were there.
TEST(RealYAML, WiredStackFileReadsAsTheList) {
  auto python = PythonWith("yaml");
  // A missing Python yaml module fails the test rather than skipping it.
  if (!python) FAIL() << "python3 with its yaml module is not installed (scripts/setup installs python3-yaml)";
  TempDir dir;
  Adapter a;
  for (std::string before : {"resolver: lts-22.0\npackages:\n- .\n", "extra-deps:\n  - acme-1.0\nflags: {}\n",
                             "extra-deps:\n- acme-1.0\n# end\n"}) {
    testkit::WriteFile(dir / "stack.yaml", before);
    // The export path "sub" makes the item carry a subdirs list.
    ASSERT_TRUE(a.Wire(Context(), dir.path(), Dep(), HExp("lib", "sub"), Locked()));
    auto r = RunTool(*python,
                     {"-c", "import yaml,json; d=yaml.safe_load(open('stack.yaml')); print(json.dumps(d['extra-deps']))"},
                     dir.path());
    ASSERT_FALSE(r.error) << r.error.Text() << "\n" << r.output.err;
    std::string item = std::string("{\"git\": \"") + kGit + "\", \"commit\": \"" + kCommit + "\", \"subdirs\": [\"sub\"]}";
    // Existing items keep their place, so "acme-1.0" comes before the wired item.
    std::string want = before.find("acme") != std::string::npos ? "[\"acme-1.0\", " + item + "]\n" : "[" + item + "]\n";
    EXPECT_EQ(r.output.out, want) << before;
  }
}

}  // namespace
}  // namespace modpact::adapters::hackage

namespace modpact::adapters::hackage {
namespace {

// A text as Python's json.dumps writes an ASCII one.
std::string pyString(const std::string& s) {
  // Only the double quote and the backslash are escaped, which matches json.dumps for the plain
  // ASCII texts used here: a"b\c becomes "a\"b\\c".
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Values that YAML would read as a comment, an alias, a mapping, another
// type or a quoted text are written double-quoted, and PyYAML reads each
// back as exactly the value; Unwire then gives back the file.
TEST(RealYAML, StackValuesReadBackExactly) {
  auto python = PythonWith("yaml");
  if (!python) FAIL() << "python3 with its yaml module is not installed (scripts/setup installs python3-yaml)";
  struct Case {
    std::string path, git, ref;
  };
  // Paths, URLs and refs that a bare YAML scalar would misread; an empty ref means a pinned
  // dependency, and any other ref makes it floating.
  const std::vector<Case> cases{
      {"sub #x", kGit, ""},        {"*x", kGit, ""},           {"a: b", kGit, ""},
      {"'q'", kGit, ""},           {"true", kGit, ""},         {"123", kGit, ""},
      {"- x", kGit, ""},           {"a\"b\\c", kGit, ""},     {"sub/pkg", "git@github.com:acme/lib.git", ""},
      {"x:", "https://h/a b.git", "1e5"}, {"&a", "https://h/x#y.git", "on"}, {"@x", kGit, "feature/x"},
  };
  // One Python run reads every wired file, one line of output each.
  const char* script =
      "import yaml,json,sys\n"
      "for f in sys.argv[1:]:\n"
      "    i=yaml.safe_load(open(f))['extra-deps'][-1]; print(json.dumps([i['git'], i['commit'], i['subdirs']]))\n";
  const std::string before = "resolver: lts-22.0\nextra-deps:\n- acme-1.0\n";
  Adapter a;
  TempDir dir;
  std::vector<std::string> args{"-c", script};
  std::string want;
  for (size_t i = 0; i < cases.size(); i++) {
    const auto& c = cases[i];
    // Each case gets its own root, named by its index, so a single Python run can read all of
    // them.
    const std::string root = dir / std::to_string(i);
    testkit::WriteFile(root + "/stack.yaml", before);
    manifest::Dependency dep = Dep(c.git, c.ref.empty() ? "" : "floating", c.ref);
    manifest::LockedDependency locked = Locked(kCommit, c.git);
    ASSERT_TRUE(a.Wire(Context(), root, dep, HExp("lib", c.path), locked)) << c.path;
    // Drift must report each wired block as clean, so it reads the written values, quoted or bare,
    // back as the locked source.
    auto drift = a.Drift(Context(), root, dep, HExp("lib", c.path), locked);
    ASSERT_TRUE(drift);
    EXPECT_TRUE(drift->empty()) << c.path << ": " << (drift->empty() ? "" : drift->front().Got);
    args.push_back(root + "/stack.yaml");
    // A pinned case expects kCommit in "commit"; a floating one expects its ref there.
    want += "[" + pyString(c.git) + ", " + pyString(c.ref.empty() ? std::string(kCommit) : c.ref) + ", [" +
            pyString(c.path) + "]]\n";
  }
  auto r = RunTool(*python, args, dir.path());
  ASSERT_FALSE(r.error) << r.output.err;
  EXPECT_EQ(r.output.out, want);
  for (size_t i = 0; i < cases.size(); i++) {
    const std::string root = dir / std::to_string(i);
    // The dependency is built with the case's URL so that the block counts as its own and is
    // removed, leaving the original bytes.
    ASSERT_TRUE(a.Unwire(Context(), root, Dep(cases[i].git), HExp("lib", cases[i].path)));
    EXPECT_EQ(testkit::ReadFile(root + "/stack.yaml"), before) << cases[i].path;
  }
}

// cabal splits a value at blanks, so a value with one is not wirable and
// the file stays as it was.
TEST(HackageCabal, BlanksAreRefused) {
  struct Case {
    manifest::Dependency dep;
    std::string path, reason;
  };
  // The blank can sit in the export path, the Git URL (as a tab) or a floating ref; the message
  // shows the tab escaped as \t.
  const std::vector<Case> cases{
      {Dep(), "sub pkg", "cabal.project cannot hold the export path \"sub pkg\": cabal splits its values at blanks"},
      {Dep("https://h/a\tb.git"), "", "cabal.project cannot hold the Git URL \"https://h/a\\tb.git\": cabal splits its values at blanks"},
      {Dep(kGit, "floating", "my branch"), "", "cabal.project cannot hold the revision \"my branch\": cabal splits its values at blanks"},
  };
  Adapter a;
  for (const auto& c : cases) {
    TempDir dir;
    testkit::WriteFile(dir / "cabal.project", "packages: .\n");
    auto ch = a.Wire(Context(), dir.path(), c.dep, HExp("lib", c.path), Locked());
    ASSERT_FALSE(ch) << c.reason;
    // The failure is the NotWirable kind, and cabal.project keeps its original text.
    EXPECT_TRUE(adapter::IsNotWirable(ch.error()));
    EXPECT_EQ(ch.error().Text(), c.reason);
    EXPECT_EQ(testkit::ReadFile(dir / "cabal.project"), "packages: .\n");
  }
}

}  // namespace
}  // namespace modpact::adapters::hackage
