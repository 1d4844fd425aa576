/*
 * Tests for the Go modules adapter in two layers. The first layer checks the detail helpers
 * against tables: they turn a git URL into a source module path, vet module and import paths, pick
 * placeholder versions, and find, set and drop go.mod lines. The GoTest fixture is the second
 * layer. It runs the adapter's Detect, Wire, Drift, Unwire and Refresh against a go.mod in a
 * temporary folder, with the real go tool shut off from the network. Module versions come either
 * from the ResolveVersion hook or from a file-based proxy that Serve fills for each commit.
 */
#include "adapters/golang/golang.h"

#include <gtest/gtest.h>

#include "adapters/golang/gomod.h"
#include "internal/adapter/testing.h"
#include "internal/support/text/text.h"
#include "internal/testing/testing.h"

namespace modpact::adapters::golang {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;
using testkit::TempDir;

// A minimal go.mod. Round-trip and unwire tests expect these exact bytes back after the adapter
// removes its lines.
constexpr const char* kGoMod = "module example.com/app\n\ngo 1.19\n";
// The version that the hooks answer with. Expected go.mod texts embed it verbatim.
const std::string kPseudo = "v0.0.0-20240101000000-0123456789ab";

// With no name given, the export is named like the module that the default Dep() source derives.
// Wire therefore takes the plain-require form and writes no replace.
manifest::Export GExp(std::string name = "github.com/acme/lib", std::string path = "") {
  return Exp("golang", std::move(name), std::move(path));
}

// The cases cover scp-style and https URLs with a trailing ".git" dropped, and ssh with its port
// kept in the host. The path argument is trimmed of surrounding slashes, and "." adds nothing.
// Local paths and file URLs give an error.
TEST(SourceModule, FromGitURLs) {
  struct Case {
    std::string git, path, module, error;
  } cases[] = {
      {"git@github.com:team/lib.git", "sub/", "github.com/team/lib/sub", ""},
      {"https://github.com/acme/lib.git", "", "github.com/acme/lib", ""},
      {"ssh://git@git.example.com:2222/acme/lib", "/a/b/", "git.example.com:2222/acme/lib/a/b", ""},
      {"https://github.com/acme/lib", ".", "github.com/acme/lib", ""},
      {"git@github.com", "", "", "unsupported git URL \"git@github.com\""},
      {"/srv/git/lib.git", "", "", "cannot derive Go module source from \"/srv/git/lib.git\""},
      {"file:///srv/git/lib.git", "", "", "cannot derive Go module source from \"file:///srv/git/lib.git\""},
  };
  // An empty error column means the conversion must succeed and produce the module column exactly.
  for (const auto& c : cases) {
    auto m = detail::sourceModule(c.git, c.path);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, so that *m is never read from a failed result.
      ASSERT_TRUE(m) << c.git << ": " << m.error().Text();
      EXPECT_EQ(*m, c.module) << c.git;
    } else {
      ASSERT_FALSE(m) << c.git;
      EXPECT_EQ(m.error().Text(), c.error);
    }
  }
}

// Which paths are taken, and at which placeholder versions: a source
// module path must be one that can be downloaded, an export's path one
// that go.mod can require. The go tool agrees with every answer.
TEST(ModulePath, RulesAndMajorVersions) {
  // Under this host the major version ends the last element after a dot.
  const std::string dotMajor(detail::kDotMajorHost);
  // moduleError is what checkModulePath reports and importError is what checkImportPath reports;
  // empty means accepted. For example, "example.com/lib/v1" is a bad module path but a good import
  // path. An empty placeholder marks paths that go.mod cannot require at all, so the placeholder
  // checks are skipped for them.
  struct Case {
    std::string path, moduleError, importError, placeholder;
  } cases[] = {
      {"example.com/lib", "", "", "v0.0.0"},
      {"example.test/team/acme/v2", "", "", "v2.0.0"},
      {"example.com/lib/v10", "", "", "v10.0.0"},
      {dotMajor + "yaml.v3", "", "", "v3.0.0"},
      {dotMajor + "check.v1", "", "", "v1.0.0"},
      {dotMajor + "yaml.v0", "", "", "v0.0.0"},
      {"127.0.0.1:9431/gonet", "invalid char ':'", "invalid char ':'", ""},
      {"example.com/lib/v1", "invalid version", "", "v0.0.0"},
      {"example.com/lib/v02", "invalid version", "", "v0.0.0"},
      {dotMajor + "yaml", "invalid version", "", "v0.0.0"},
      {"lib", "missing dot in first path element", "", "v0.0.0"},
      {"Example.com/lib", "invalid char 'E' in first path element", "", "v0.0.0"},
      {"example.com/.lib", "leading dot in path element", "", "v0.0.0"},
      {"example.com/c++", "invalid char '+'", "", "v0.0.0"},
      {"example.com//lib", "double slash", "double slash", ""},
      {"example.com/lib/", "trailing slash", "trailing slash", ""},
      {"example.com/lib./x", "trailing dot in path element", "trailing dot in path element", ""},
      {"example.com/a b", "invalid char ' '", "invalid char ' '", ""},
      {"example.com/caf\u00e9", "invalid char '\u00e9'", "invalid char '\u00e9'", ""},
      {"example.com/aux.go", "\"aux\" disallowed as path element component on Windows",
       "\"aux\" disallowed as path element component on Windows", ""},
  };
  // A missing go tool fails the test instead of skipping it. The table is checked against the
  // tool's own verdicts.
  auto go = ToolPath("go");
  if (!go) FAIL() << "go is not installed (scripts/setup installs golang-go)";
  TempDir dir;
  testkit::WriteFile(dir / "go.mod", kGoMod);
  // GOPROXY off keeps go list from downloading. GOTOOLCHAIN local stops any toolchain switch. HOME
  // and GOPATH point into the temporary folder so no user state is read.
  const std::vector<std::pair<std::string, std::string>> env{
      {"GOFLAGS", ""}, {"GOTOOLCHAIN", "local"}, {"GOPROXY", "off"}, {"HOME", dir.path()}, {"GOPATH", dir / "gopath"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The adapter's error text is "malformed module path", the quoted path, then the reason. The
    // expected string is assembled the same way.
    auto module = detail::checkModulePath(c.path);
    EXPECT_EQ(module ? "" : module.error().Text(),
              c.moduleError.empty() ? "" : "malformed module path " + support::text::Quote(c.path) + ": " + c.moduleError);
    auto import = detail::checkImportPath(c.path);
    EXPECT_EQ(import ? "" : import.error().Text(),
              c.importError.empty() ? "" : "malformed import path " + support::text::Quote(c.path) + ": " + c.importError);
    // The placeholder must satisfy versionFitsPath for its own path: "example.com/lib/v10" gets
    // v10.0.0, and the dotted-major host path "yaml.v0" gets v0.0.0.
    if (!c.placeholder.empty()) {
      EXPECT_EQ(detail::placeholderVersion(c.path), c.placeholder);
      EXPECT_TRUE(detail::versionFitsPath(c.placeholder, c.path));
    }
    // go.mod takes the path as a requirement at the placeholder version...
    auto edit = RunTool(*go, {"mod", "edit", "-print", "-require=" + c.path + "@" + detail::placeholderVersion(c.path)},
                        dir.path(), env);
    // go mod edit -print prints the edited file instead of writing it. It must succeed exactly
    // when checkImportPath accepts the path.
    EXPECT_EQ(!edit.error, c.importError.empty()) << edit.output.err;
    // ...and the go tool downloads only a module path.
    auto list = RunTool(*go, {"list", "-m", c.path + "@v0.0.0"}, dir.path(), env);
    // With the proxy off, go list fails for every case. Only the presence of "malformed module
    // path" in its stderr is compared with moduleError.
    EXPECT_EQ(list.output.err.find("malformed module path") == std::string::npos, c.moduleError.empty())
        << list.output.err;
  }
  // A "/v2" path needs a v2 major, so v0.0.0 does not fit it. An unsuffixed path takes only v0 or
  // v1, so v2.1.0 does not fit and v1.4.0 does.
  EXPECT_FALSE(detail::versionFitsPath("v0.0.0", "example.test/team/acme/v2"));
  EXPECT_FALSE(detail::versionFitsPath("v2.1.0", "example.com/lib"));
  EXPECT_TRUE(detail::versionFitsPath("v1.4.0", "example.com/lib"));
}

// The lines of one module set and dropped again give back every layout.
TEST(GoModLines, SetAndDropUndoEachOther) {
  // text is the file before; wired is the file after setting the require line and then the replace
  // line for m/v2.
  struct Case {
    const char* name;
    std::string text, wired;
  } cases[] = {
      {"no require", "module x\n\ngo 1.19\n",
       "module x\n\ngo 1.19\n\nrequire m/v2 v2.0.0\n\nreplace m/v2 => ./deps/m\n"},
      {"one-entry block", "module x\n\nrequire (\n\tz.com/a v1.0.0\n)\n",
       "module x\n\nrequire (\n\tz.com/a v1.0.0\n\tm/v2 v2.0.0\n)\n\nreplace m/v2 => ./deps/m\n"},
      {"block with a comment", "module x\n\nrequire (\n\tz.com/a v1.0.0 // indirect\n\ta.com/b v1.0.0\n)\n// end\n",
       "module x\n\nrequire (\n\tz.com/a v1.0.0 // indirect\n\ta.com/b v1.0.0\n\tm/v2 v2.0.0\n)\n// end\n\nreplace "
       "m/v2 => ./deps/m\n"},
      {"replace block", "module x\n\nreplace (\n\to.com/a => ./a\n)\n",
       "module x\n\nreplace (\n\to.com/a => ./a\n\tm/v2 => ./deps/m\n)\n\nrequire m/v2 v2.0.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Require first, then replace. A verb with no block in the file gets a single-line directive
    // appended after a blank line. A verb with a block gets a tab-indented entry added just before
    // its closing parenthesis.
    std::string wired = detail::setLine(detail::setLine(c.text, "require", "m/v2", "v2.0.0"), "replace", "m/v2",
                                        "=> ./deps/m");
    EXPECT_EQ(wired, c.wired);
    // Set again in place, with the indentation and comment kept.
    EXPECT_EQ(detail::setLine(wired, "require", "m/v2", "v2.0.0"), wired);
    // Dropping in the reverse order must restore the original exactly, including the blank line
    // that came before each appended directive.
    EXPECT_EQ(detail::dropLine(detail::dropLine(wired, "replace", "m/v2"), "require", "m/v2"), c.text);
  }
  // setLine on an existing single-line directive swaps only the version and keeps the trailing
  // comment.
  EXPECT_EQ(detail::setLine("require m v1 // pinned\n", "require", "m", "v2"), "require m v2 // pinned\n");
  // Dropping the last entry of a block removes the whole block together with the blank line that
  // followed it.
  EXPECT_EQ(detail::dropLine("module x\n\nrequire (\n\tm v1\n)\n\ngo 1.19\n", "require", "m"), "module x\n\ngo 1.19\n");
  // replaceTarget yields the text after "=>" up to any comment, or the empty string when there is
  // no "=>".
  EXPECT_EQ(detail::replaceTarget("\tm v1.0.0 => ../m // local"), "../m");
  EXPECT_EQ(detail::replaceTarget("replace m"), "");
}

// findLine returns the raw line, leading tab and trailing comment included. It searches only the
// given verb, both in single lines and inside blocks.
TEST(FindLine, SingleLinesAndBlocks) {
  const std::string text =
      "module x\n\nrequire example.com/one v1.0.0\nrequire (\n\texample.com/two v0.2.0 // indirect\n\texample.com/"
      "one/sub v1.1.0\n)\nreplace (\n\texample.com/two => ./two\n)\nreplace example.com/three v1.0.0 => ../three\n";
  // "example.com/one/sub" in the require block does not match "example.com/one"; the single-line
  // directive is the one returned.
  EXPECT_EQ(detail::findLine(text, "require", "example.com/one"), "require example.com/one v1.0.0");
  EXPECT_EQ(detail::findLine(text, "require", "example.com/two"), "\texample.com/two v0.2.0 // indirect");
  EXPECT_EQ(detail::findLine(text, "replace", "example.com/two"), "\texample.com/two => ./two");
  EXPECT_EQ(detail::findLine(text, "replace", "example.com/three"), "replace example.com/three v1.0.0 => ../three");
  // example.com/three appears only under replace, so no require line is found for it.
  EXPECT_EQ(detail::findLine(text, "require", "example.com/three"), "");
  EXPECT_EQ(detail::findLine(text, "replace", "example.com/one"), "");
  // lineVersion picks the version token from a require entry and, in a replace line, the version
  // of the target after "=>".
  EXPECT_EQ(detail::lineVersion("\texample.com/two v0.2.0 // indirect"), "v0.2.0");
  EXPECT_EQ(detail::lineVersion("replace a => b v1.2.3"), "v1.2.3");
}

// Every test that edits go.mod runs the real go tool; it reaches no network
// (the proxy is off or a local folder) and keeps its caches in the test's
// own folder.
class GoTest : public ::testing::Test {
 protected:
  // FAIL in SetUp ends the test before its body runs. The env pairs hold the guards that set each
  // variable for the fixture's life. GOPROXY points at the folder that Serve fills. GOSUMDB and
  // GOENV off avoid checksum lookups and user settings. -modcacherw leaves the module cache
  // writable so the temporary folder can be removed.
  void SetUp() override {
    if (!ToolPath("go")) FAIL() << "go is not installed (scripts/setup installs golang-go)";
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"HOME", dir_ / "home"}, {"GOPATH", dir_ / "gopath"}, {"GOMODCACHE", dir_ / "modcache"},
             {"GOCACHE", dir_ / "gocache"}, {"GOENV", "off"}, {"GOSUMDB", "off"}, {"GOFLAGS", "-modcacherw"},
             {"GOTOOLCHAIN", "local"}, {"GOPROXY", "file://" + dir_ / "proxy"}, {"GONOPROXY", ""},
             {"GOPRIVATE", ""}, {"GO111MODULE", "on"}}) {
      // A deque never moves its elements on emplace_back, so each guard stays at one address while
      // later ones are added.
      env_.emplace_back(k, v);
    }
    // The module lives in root_, a subfolder. dir_ itself holds no go.mod, which the Detect test
    // relies on.
    testkit::WriteFile(root_ + "/go.mod", kGoMod);
  }

  // A module version that the local proxy serves for a commit.
  void Serve(const std::string& module, const std::string& commit, const std::string& version) {
    // Files follow the module proxy layout. The go tool asks for <commit>.info and reads the
    // version from its JSON. The .mod file gives it that version's go.mod.
    std::string at = dir_ / ("proxy/" + module + "/@v/");
    testkit::WriteFile(at + commit + ".info", "{\"Version\":\"" + version + "\",\"Time\":\"2024-01-01T00:00:00Z\"}");
    testkit::WriteFile(at + version + ".mod", "module " + module + "\n");
  }

  std::string Get() { return testkit::ReadFile(root_ + "/go.mod"); }

  // Members are built in declaration order, so dir_ exists before root_ is computed from it. They
  // are destroyed in reverse, so go_ and the env guards go before the folder.
  TempDir dir_;
  std::string root_ = dir_ / "app";
  std::deque<testkit::EnvGuard> env_;
  Adapter go_;
};

// The adapter reports variant "go" when root holds go.mod, and not found for a folder without one.
TEST_F(GoTest, Detect) {
  EXPECT_EQ(go_.Ecosystem(), "golang");
  auto found = go_.Detect(root_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Variant, "go");
  EXPECT_FALSE(go_.Detect(dir_.path())->Found);
}

// The hook records each question it is asked, so the test can check which root, module and commit
// Wire resolves.
TEST_F(GoTest, WireFormsThroughTheHook) {
  std::vector<std::string> asked;
  go_.ResolveVersion = [&](const Context&, const std::string& root, const std::string& module,
                           const std::string& commit) -> support::Result<std::string> {
    asked.push_back(root + " " + module + " " + commit);
    return kPseudo;
  };
  // Named like its source: a plain require, and any replace left by an
  // earlier vendor form goes.
  testkit::WriteFile(root_ + "/go.mod", std::string(kGoMod) + "\nreplace github.com/acme/lib => ./deps/lib\n");
  // The stale vendor-form replace for the same module is removed. A plain require at the hook's
  // version is written.
  auto ch = go_.Wire(Context(), root_, Dep(), GExp(), Locked());
  ASSERT_TRUE(ch) << ch.error().Text();
  EXPECT_TRUE(ch->Changed);
  EXPECT_EQ(ch->File, "go.mod");
  EXPECT_EQ(ch->Entry, "github.com/acme/lib");
  EXPECT_EQ(Get(), std::string(kGoMod) + "\nrequire github.com/acme/lib " + kPseudo + "\n");
  // The first Wire asks exactly once, with the source module path and the locked commit.
  EXPECT_EQ(asked, std::vector<std::string>{root_ + " github.com/acme/lib " + kCommit});
  // A second Wire with the same inputs leaves go.mod as it is and reports no change.
  auto again = go_.Wire(Context(), root_, Dep(), GExp(), Locked());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Changed);

  // Named otherwise: require at v0.0.0 and a replace to the source module,
  // also for a floating dependency.
  testkit::WriteFile(root_ + "/go.mod", kGoMod);
  // The export name differs from the source module "github.com/acme/lib/sub". The require
  // therefore uses the v0.0.0 placeholder, and the replace carries the resolved version. A
  // floating dependency on branch "main" is resolved by its locked commit all the same.
  ASSERT_TRUE(go_.Wire(Context(), root_, Dep(kGit, "floating", "main"), GExp("example.com/lib", "sub"), Locked()));
  EXPECT_EQ(Get(), std::string(kGoMod) + "\nrequire example.com/lib v0.0.0\n\nreplace example.com/lib => github.com/acme/lib/sub " +
                       kPseudo + "\n");
  // Drift compares what is on disk with what Wire would write. Right after wiring there must be no
  // findings.
  auto clean = go_.Drift(Context(), root_, Dep(), GExp("example.com/lib", "sub"), Locked());
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->empty());

  // Unwire removes both the require and the replace, giving back kGoMod exactly. A second Unwire
  // has nothing left to change.
  auto u = go_.Unwire(Context(), root_, Dep(), GExp("example.com/lib", "sub"));
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->Changed);
  EXPECT_EQ(Get(), std::string(kGoMod));
  EXPECT_FALSE(go_.Unwire(Context(), root_, Dep(), GExp("example.com/lib", "sub"))->Changed);
}

// No hook is set and the proxy is empty, yet wiring succeeds. The vendored form points the replace
// at a folder, and the lock's Path "go" is appended to it, so no version is resolved.
TEST_F(GoTest, VendorForm) {
  auto vendored = Vendored(Locked(), "submodule", "deps/lib");
  vendored.Path = "go";
  ASSERT_TRUE(go_.Wire(Context(), root_, Dep(), GExp(), vendored));
  EXPECT_EQ(Get(), std::string(kGoMod) + "\nrequire github.com/acme/lib v0.0.0\n\nreplace github.com/acme/lib => ./deps/lib/go\n");
  auto drift = go_.Drift(Context(), root_, Dep(), GExp(), vendored);
  ASSERT_TRUE(drift);
  EXPECT_TRUE(drift->empty());
  // The lock now vendors under vendor/lib with no Path. The single finding wants "./vendor/lib"
  // and shows the whole existing replace line as Got.
  auto other = Vendored(Locked(), "copy", "vendor/lib");
  drift = go_.Drift(Context(), root_, Dep(), GExp(), other);
  ASSERT_TRUE(drift);
  ASSERT_EQ(drift->size(), 1u);
  EXPECT_EQ(drift->front().Want, "./vendor/lib");
  EXPECT_EQ(drift->front().Got, "replace github.com/acme/lib => ./deps/lib/go");
}

TEST_F(GoTest, WireErrors) {
  // A source without a derivable module path is reported as not wirable, which IsNotWirable tells
  // apart from other errors.
  auto local = go_.Wire(Context(), root_, Dep("/srv/git/lib.git"), GExp(), Locked());
  ASSERT_FALSE(local);
  EXPECT_TRUE(adapter::IsNotWirable(local.error()));
  EXPECT_EQ(local.error().Text(), "cannot derive Go module source from \"/srv/git/lib.git\"");
  // The locked commit must be a full 40-character ID; a short one is a plain error.
  auto shortCommit = go_.Wire(Context(), root_, Dep(), GExp(), Locked("0123456"));
  ASSERT_FALSE(shortCommit);
  EXPECT_EQ(shortCommit.error().Text(), "golang: locked commit must be a 40-character object ID");
  // A module name that begins with '-' is refused as not wirable.
  auto option = go_.Wire(Context(), root_, Dep(), GExp("-modfile=x"), Locked());
  ASSERT_FALSE(option);
  EXPECT_TRUE(adapter::IsNotWirable(option.error()));
  // A host with a port is no module path; the same source vendored is.
  ExpectNotWirable(go_, root_, Dep("git://127.0.0.1:9431/gonet"), GExp(), Locked(kCommit, "git://127.0.0.1:9431/gonet"),
                   "cannot derive Go module source from \"git://127.0.0.1:9431/gonet\": malformed module path "
                   "\"127.0.0.1:9431/gonet\": invalid char ':'");
  // The vendored form never needs a module path for the source, so the same URL wires. That wiring
  // writes go.mod, so the file is reset after it.
  EXPECT_TRUE(go_.Wire(Context(), root_, Dep("git://127.0.0.1:9431/gonet"), GExp(), Vendored(Locked(), "copy", "deps/lib")));
  testkit::WriteFile(root_ + "/go.mod", kGoMod);

  // The proxy knows nothing of the commit.
  auto unknown = go_.Wire(Context(), root_, Dep(), GExp(), Locked());
  // With nothing served, the error carries the go list command and its exit status, and go.mod is
  // left untouched.
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Text().starts_with(std::string("golang: resolve github.com/acme/lib at ") + kCommit +
                                                 " with Go: go list -m -json github.com/acme/lib@" + kCommit +
                                                 ": exit status 1: "))
      << unknown.error().Text();
  EXPECT_EQ(Get(), kGoMod);

  // The hook's answer is not checked before use. go mod edit rejects it, and the file must stay
  // unchanged.
  go_.ResolveVersion = [](const Context&, const std::string&, const std::string&, const std::string&) {
    return support::Result<std::string>("not a version");
  };
  auto bad = go_.Wire(Context(), root_, Dep(), GExp(), Locked());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("go mod edit -require=github.com/acme/lib@not a version")) << bad.error().Text();
  EXPECT_EQ(Get(), kGoMod);
}

// The go tool resolves the locked commit through a module proxy in a local
// folder: a tagged commit becomes its tag, and the require line holding the
// tag is not drift although it does not hold the commit.
TEST_F(GoTest, TaggedCommitResolvesToItsTagAndDoesNotDrift) {
  // The proxy answers the locked commit with the tag v1.2.0, and that tag is what ends up in
  // go.mod.
  Serve("github.com/acme/lib", kCommit, "v1.2.0");
  auto ch = go_.Wire(Context(), root_, Dep(), GExp(), Locked());
  ASSERT_TRUE(ch) << ch.error().Text();
  EXPECT_EQ(Get(), std::string(kGoMod) + "\nrequire github.com/acme/lib v1.2.0\n");
  // Drift resolves the commit again and compares versions, so a tag on the line counts as current.
  auto drift = go_.Drift(Context(), root_, Dep(), GExp(), Locked());
  ASSERT_TRUE(drift) << drift.error().Text();
  EXPECT_TRUE(drift->empty());

  // Another locked commit resolves to another version: drift, wanting it.
  Serve("github.com/acme/lib", kNewCommit, "v1.3.0");
  // The new commit resolves to v1.3.0. The finding wants that version and shows the existing
  // require line.
  drift = go_.Drift(Context(), root_, Dep(), GExp(), Locked(kNewCommit));
  ASSERT_TRUE(drift);
  ASSERT_EQ(drift->size(), 1u);
  EXPECT_EQ(drift->front().Want, "v1.3.0");
  EXPECT_EQ(drift->front().Got, "require github.com/acme/lib v1.2.0");

  // Moving to the new commit resolves it although go.sum holds nothing for
  // the module already required; the query writes neither go.mod nor go.sum.
  ASSERT_TRUE(go_.Wire(Context(), root_, Dep(), GExp(), Locked(kNewCommit)));
  // Only the require line changes, and no go.sum is created.
  EXPECT_EQ(Get(), std::string(kGoMod) + "\nrequire github.com/acme/lib v1.3.0\n");
  EXPECT_FALSE(testkit::Exists(root_ + "/go.sum"));

  // The wired file is one the go tool reads.
  auto json = RunTool("go", {"mod", "edit", "-json"}, root_);
  // go mod edit -json must parse the wired file and report the new version.
  ASSERT_FALSE(json.error) << json.output.err;
  EXPECT_NE(json.output.out.find("\"Version\": \"v1.3.0\""), std::string::npos) << json.output.out;
}

TEST_F(GoTest, Drift) {
  // The hook always answers v1.2.0. Tag cases are judged against it, while a pseudo-version line
  // counts as clean.
  go_.ResolveVersion = [](const Context&, const std::string&, const std::string&, const std::string&) {
    return support::Result<std::string>("v1.2.0");
  };
  const std::string dotMajor(detail::kDotMajorHost);
  // Other rules in the table: the source module in a replace matches regardless of letter case. A
  // replace with no require gives a finding with empty Got. A major-suffixed path required at
  // v0.0.0 wants its major.
  struct Case {
    const char* name;
    std::string text;
    manifest::LockedDependency locked;
    manifest::Export exp;
    std::string want, got;  // empty want: clean
  } cases[] = {
      {"pseudo-version in a block", "module x\nrequire (\n\tgithub.com/acme/lib " + kPseudo + "\n)\n", Locked(), GExp(),
       "", ""},
      {"tag that the commit resolves to", "module x\nrequire github.com/acme/lib v1.2.0\n", Locked(), GExp(), "", ""},
      {"other tag", "module x\nrequire github.com/acme/lib v1.1.0 // indirect\n", Locked(), GExp(), "v1.2.0",
       "require github.com/acme/lib v1.1.0 // indirect"},
      {"replace with the source in upper case",
       "module x\nrequire example.com/lib v0.0.0\nreplace example.com/lib => GitHub.com/Acme/Lib " + kPseudo + "\n",
       Locked(), GExp("example.com/lib"), "", ""},
      {"replace with another version", "module x\nrequire example.com/lib v0.0.0\nreplace example.com/lib => github.com/acme/lib v0.1.0\n",
       Locked(), GExp("example.com/lib"), "v1.2.0", "replace example.com/lib => github.com/acme/lib v0.1.0"},
      {"replace without its require", "module x\nreplace example.com/lib => github.com/acme/lib " + kPseudo + "\n",
       Locked(), GExp("example.com/lib"), "v0.0.0", ""},
      {"major suffix required at v0", "module x\nrequire example.com/lib/v2 v0.0.0\nreplace example.com/lib/v2 => ./deps/lib\n",
       Vendored(Locked(), "copy", "deps/lib"), GExp("example.com/lib/v2"), "v2.0.0", "require example.com/lib/v2 v0.0.0"},
      {"major suffix required at its major",
       "module x\nrequire " + dotMajor + "lib.v3 v3.0.0\nreplace " + dotMajor + "lib.v3 => ./deps/lib\n",
       Vendored(Locked(), "copy", "deps/lib"), GExp(dotMajor + "lib.v3"), "", ""},
      {"missing", "module x\n", Locked(), GExp(), "0123456789ab", ""},
  };
  for (const auto& c : cases) {
    testkit::WriteFile(root_ + "/go.mod", c.text);
    auto findings = go_.Drift(Context(), root_, Dep(), c.exp, c.locked);
    ASSERT_TRUE(findings) << c.name << ": " << findings.error().Text();
    if (c.want.empty()) {
      EXPECT_TRUE(findings->empty()) << c.name;
      continue;
    }
    // Any drift comes as exactly one finding, filed under go.mod and the export's name.
    ASSERT_EQ(findings->size(), 1u) << c.name;
    EXPECT_EQ(findings->front().File, "go.mod");
    EXPECT_EQ(findings->front().Entry, c.exp.Name);
    EXPECT_EQ(findings->front().Want, c.want) << c.name;
    EXPECT_EQ(findings->front().Got, c.got) << c.name;
  }
}

// Wiring and unwiring with the go tool give back go.mod byte for byte,
// whatever its layout: the go tool alone sorts blocks and folds one-line
// blocks. The wired file requires a major-version path at its major.
TEST_F(GoTest, RoundTripKeepsTheLayout) {
  // The layouts are: no block, a one-entry require block, an unsorted block with a comment, and a
  // replace block placed before a require.
  const std::string layouts[] = {
      kGoMod,
      std::string(kGoMod) + "\nrequire (\n\texample.com/other v1.0.0\n)\n",
      std::string(kGoMod) + "\nrequire (\n\texample.com/z v1.0.0\n\texample.com/b v1.0.0 // indirect\n)\n",
      std::string(kGoMod) + "\nreplace (\n\texample.com/o => ./o\n)\n\nrequire example.com/other v1.0.0\n",
  };
  // A "/v2" export wired in vendored form must be required at v2.0.0, not at v0.0.0.
  const auto exp = GExp("example.test/team/acme/v2");
  const auto vendored = Vendored(Locked(), "copy", "deps/lib");
  for (const auto& before : layouts) {
    // The text returned after wiring is written back so that the go tool can check it.
    std::string wired = ExpectRoundTrip(go_, root_, "go.mod", before, Dep(), exp, vendored, before);
    testkit::WriteFile(root_ + "/go.mod", wired);
    auto json = RunTool("go", {"mod", "edit", "-json"}, root_);
    ASSERT_FALSE(json.error) << json.output.err;
    // The search string depends on the exact indentation of go mod edit -json output.
    EXPECT_NE(json.output.out.find("\"Path\": \"example.test/team/acme/v2\",\n\t\t\t\"Version\": \"v2.0.0\""),
              std::string::npos)
        << json.output.out;
  }
  // A file that the go tool itself laid out after the wiring is unwired by
  // the go tool.
  testkit::WriteFile(root_ + "/go.mod", kGoMod);
  // The go tool adds a second requirement to a file that holds our lines. Unwire then has to
  // remove only ours, leaving the other as a one-entry block.
  ASSERT_TRUE(go_.Wire(Context(), root_, Dep(), exp, vendored));
  ASSERT_FALSE(RunTool("go", {"mod", "edit", "-require=example.com/other@v1.0.0"}, root_).error);
  ASSERT_TRUE(go_.Unwire(Context(), root_, Dep(), exp));
  EXPECT_EQ(Get(), std::string(kGoMod) + "\nrequire (\n\texample.com/other v1.0.0\n)\n");
}

// go.mod that an earlier wiring left requiring a major-version path at
// v0.0.0, which the go tool refuses to read: Drift names the version that
// the path asks for, and Wire mends the line.
TEST_F(GoTest, AnEarlierRequireAtTheWrongMajorIsMended) {
  // The broken file carries a v0.0.0 require for a /v2 path next to its replace.
  const auto exp = GExp("example.test/team/acme/v2");
  const auto vendored = Vendored(Locked(), "copy", "deps/lib");
  const std::string broken =
      std::string(kGoMod) + "\nrequire example.test/team/acme/v2 v0.0.0\n\nreplace example.test/team/acme/v2 => ./deps/lib\n";
  testkit::WriteFile(root_ + "/go.mod", broken);
  auto drift = go_.Drift(Context(), root_, Dep(), exp, vendored);
  ASSERT_TRUE(drift) << drift.error().Text();
  ASSERT_EQ(drift->size(), 1u);
  EXPECT_EQ(drift->front().Want, "v2.0.0");
  EXPECT_EQ(drift->front().Got, "require example.test/team/acme/v2 v0.0.0");
  auto wired = go_.Wire(Context(), root_, Dep(), exp, vendored);
  ASSERT_TRUE(wired) << wired.error().Text();
  EXPECT_TRUE(wired->Changed);
  std::string mended = broken;
  // Wire mends the version in place. The replace line and the layout stay as they were.
  mended.replace(mended.find("v0.0.0"), 6, "v2.0.0");
  EXPECT_EQ(Get(), mended);
  EXPECT_TRUE(go_.Drift(Context(), root_, Dep(), exp, vendored)->empty());
  // After mending, Unwire still recognises both lines as its own and restores kGoMod.
  ASSERT_TRUE(go_.Unwire(Context(), root_, Dep(), exp)->Changed);
  EXPECT_EQ(Get(), kGoMod);
}

// Entries that modpact did not write for this dependency (the consumer's
// own, or another dependency's) are never replaced and never removed: the
// export is not wirable, and Drift says so too.
TEST_F(GoTest, EntriesThatModpactDidNotWrite) {
  // The hook is set so that failures come only from ownership, never from version lookup.
  go_.ResolveVersion = [](const Context&, const std::string&, const std::string&, const std::string&) {
    return support::Result<std::string>(kPseudo);
  };
  // Each case is a go.mod whose entry for the export's path was not written by modpact for this
  // dependency. It holds either a require at a foreign version or a replace to another target. The
  // reason names the verb and tells the user to remove the line.
  struct Case {
    const char* name;
    std::string text;
    manifest::Export exp;
    manifest::LockedDependency locked;
    std::string reason;
  } cases[] = {
      {"the consumer's own require", std::string(kGoMod) + "\nrequire example.com/lib v1.4.0\n", GExp("example.com/lib"),
       Locked(), "go.mod already requires example.com/lib; remove it so that modpact can write its own"},
      {"the consumer's own require, vendored", std::string(kGoMod) + "\nrequire example.com/lib v1.4.0\n",
       GExp("example.com/lib"), Vendored(Locked(), "copy", "deps/lib"),
       "go.mod already requires example.com/lib; remove it so that modpact can write its own"},
      {"the consumer's own replace", std::string(kGoMod) + "\nrequire github.com/acme/lib v1.0.0\n\nreplace github.com/acme/lib => ../lib\n",
       GExp(), Locked(), "go.mod already replaces github.com/acme/lib; remove it so that modpact can write its own"},
      {"another dependency's replace",
       std::string(kGoMod) + "\nrequire example.com/lib v0.0.0\n\nreplace example.com/lib => github.com/other/lib " + kPseudo + "\n",
       GExp("example.com/lib"), Locked(), "go.mod already replaces example.com/lib; remove it so that modpact can write its own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ExpectNotOurs is given the file text, export, lock and expected reason for each case.
    ExpectNotOurs(go_, root_, "go.mod", c.text, Dep(), c.exp, c.locked, c.reason);
  }
  // A require of the source's own module path is the dependency itself.
  testkit::WriteFile(root_ + "/go.mod", std::string(kGoMod) + "\nrequire github.com/acme/lib v1.0.0\n");
  // Here the required path is the source module itself, so Wire treats the line as its own and
  // rewrites the version.
  ASSERT_TRUE(go_.Wire(Context(), root_, Dep(), GExp(), Locked()));
  EXPECT_EQ(Get(), std::string(kGoMod) + "\nrequire github.com/acme/lib " + kPseudo + "\n");
}

TEST_F(GoTest, RefreshRequiresGo) {
  // Refresh succeeds with the go tool present. ExpectMissingTool checks the install hint given
  // when go cannot be found.
  EXPECT_TRUE(go_.Refresh(Context(), root_, Dep(), GExp(), Locked()));
  ExpectMissingTool(go_, root_, GExp(), "golang: go not found \u2014 install: sudo apt-get install golang-go");
}

}  // namespace
}  // namespace modpact::adapters::golang
