/*
 * Tests the MSBuild adapter against a temporary consumer tree. The fixture writes a root
 * App.csproj and two vendored projects under deps/lib. Its helpers call Wire, Unwire and Drift
 * with a "nuget" export named "Acme." plus the id, and a "copy" lock whose vendor path defaults to
 * "deps/" plus the id. Expected owned files are built with blockOf and removeOf and compared byte
 * for byte, so any change to the block layout, indentation or order must be made in these helpers
 * too. Refresh is checked once against a stub tool on PATH and once against the real tool when it
 * is installed.
 */
#include "adapters/msbuild/msbuild.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/adapter/testing.h"
#include "internal/support/proc/proc.h"
#include "internal/testing/testing.h"

namespace modpact::adapters::msbuild {
namespace {

using adapter::adaptertest::Dep;
using adapter::adaptertest::Exp;
using adapter::adaptertest::Locked;
using support::Context;

// The exact element that Wire inserts into the consumer project and that Drift reports as wanted.
// The tests compare it byte for byte, attribute order included.
constexpr const char* kImport = R"(<Import Project="deps/modpact.targets" Label="modpact" />)";
const std::string kProject = "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n"
                             "    <TargetFramework>net8.0</TargetFramework>\n  </PropertyGroup>\n</Project>\n";

// The expected item group of one dependency between its begin and end marker comments, indented by
// two spaces: one Compile Remove of the given value, then one ProjectReference for each entry of
// refs, in the order given. For example, blockOf("lib", removeOf("deps/lib"),
// {"deps/lib/src/Lib/Lib.csproj"}) gives six lines.
std::string blockOf(const std::string& id, const std::string& remove, const std::vector<std::string>& refs) {
  std::string out = "  <!-- modpact:begin " + id + " -->\n  <ItemGroup>\n    <Compile Remove=\"" + remove + "\" />\n";
  for (const auto& r : refs) out += "    <ProjectReference Include=\"" + r + "\" />\n";
  return out + "  </ItemGroup>\n  <!-- modpact:end " + id + " -->\n";
}

std::string removeOf(const std::string& tree) { return tree + "/**/*.cs;" + tree + "/**/*.fs"; }

class MSBuildTest : public ::testing::Test {
 protected:
  testkit::TempDir dir_;
  // Initialised from dir_, which works only because dir_ is declared, and so constructed, first.
  std::string root_ = dir_.path();
  Adapter msbuild_;

  // Each vendored project sits alone in its own folder, so the export paths "src/Lib" and
  // "tests/LibTests" each resolve to exactly one project. "src" itself holds no project file
  // directly, which one error case relies on.
  void SetUp() override {
    Put("App.csproj", kProject);
    Put("deps/lib/src/Lib/Lib.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\" />\n");
    Put("deps/lib/tests/LibTests/LibTests.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\" />\n");
  }
  void Put(const std::string& rel, const std::string& text) { testkit::WriteFile(dir_ / rel, text); }
  std::string Get(const std::string& rel) { return testkit::ReadFile(dir_ / rel); }
  // An empty vendor means the default vendor path "deps/" plus the id.
  support::Result<adapter::Change> Wire(const std::string& id, const std::string& exportPath,
                                        const std::string& vendor = "") {
    return msbuild_.Wire(Context(), root_, Dep(id), Exp("nuget", "Acme." + id, exportPath),
                         Locked("copy", vendor.empty() ? "deps/" + id : vendor));
  }
  support::Result<adapter::Change> Unwire(const std::string& id) {
    return msbuild_.Unwire(Context(), root_, Dep(id), Exp("nuget", "Acme." + id));
  }
  // A failing Drift fails the current test but still returns an empty list, so the caller's later
  // checks run on defined data.
  std::vector<adapter::Finding> Drift(const std::string& id, const std::string& exportPath) {
    auto f = msbuild_.Drift(Context(), root_, Dep(id), Exp("nuget", "Acme." + id, exportPath),
                            Locked("copy", "deps/" + id));
    EXPECT_TRUE(f) << f.error().Text();
    return f ? *f : std::vector<adapter::Finding>{};
  }
};

// Detect picks one consumer project from the root's files, by plain byte order of the names.
// "a.fsproj" comes before "b.csproj". ".csproj" comes before ".fsproj" of the same stem, since 'c'
// < 'f'. "Zed.csproj" comes before "app.fsproj", since 'Z' (0x5A) < 'a' (0x61). A directory with a
// project extension is skipped.
TEST_F(MSBuildTest, ConsumerProject) {
  EXPECT_EQ(msbuild_.Ecosystem(), "nuget");
  struct Case {
    const char* name;
    std::vector<std::string> files, folders;
    bool found;
    std::string variant;
  } cases[] = {
      {"none", {"README.md"}, {}, false, ""},
      {"byte order across kinds", {"b.csproj", "a.fsproj"}, {}, true, "msbuild-fsharp"},
      {"csproj before fsproj of one stem", {"App.fsproj", "App.csproj"}, {}, true, "msbuild-csharp"},
      {"upper case first", {"app.fsproj", "Zed.csproj"}, {}, true, "msbuild-csharp"},
      {"a folder is never one", {"z.fsproj"}, {"a.csproj"}, true, "msbuild-fsharp"},
  };
  // Each case gets a fresh directory, so no files carry over from one case to the next.
  for (const auto& c : cases) {
    testkit::TempDir dir;
    for (const auto& f : c.files) testkit::WriteFile(dir / f, "<Project/>");
    // Writing a file inside the name is what turns that name into a folder.
    for (const auto& f : c.folders) testkit::WriteFile(dir / (f + "/x"), "");
    auto d = msbuild_.Detect(dir.path());
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->Found, c.found) << c.name;
    EXPECT_EQ(d->Variant, c.variant) << c.name;
  }
  // A root that is a file is an error, not a "not found" result, and its text carries the path.
  auto bad = msbuild_.Detect(dir_ / "App.csproj");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "open " + dir_ / "App.csproj" + ": not a directory");
  EXPECT_FALSE(msbuild_.Wire(Context(), dir_ / "missing", Dep("lib"), Exp("nuget", "L"), Locked("copy", "deps/lib")));

  // Without a consumer project nothing happens and nothing fails.
  testkit::TempDir empty;
  // A root with no consumer project is not an error. Each operation then succeeds without writing
  // anything.
  auto ch = msbuild_.Wire(Context(), empty.path(), Dep("lib"), Exp("nuget", "L"), Locked("copy", "deps/lib"));
  ASSERT_TRUE(ch);
  EXPECT_FALSE(ch->Changed);
  EXPECT_TRUE(msbuild_.Unwire(Context(), empty.path(), Dep("lib"), Exp("nuget", "L")));
  EXPECT_TRUE(
      msbuild_.Drift(Context(), empty.path(), Dep("lib"), Exp("nuget", "L"), Locked("copy", "deps/lib"))->empty());
  EXPECT_TRUE(msbuild_.Refresh(Context(), empty.path(), Dep("lib"), Exp("nuget", "L"), Locked("copy", "deps/lib")));
  // Not even the deps folder is created.
  EXPECT_FALSE(testkit::Exists(empty / "deps"));
}

// The Change names the owned file relative to the root, and uses the dependency id as its entry.
TEST_F(MSBuildTest, WireWritesTheTargetsAndTheImport) {
  auto ch = Wire("lib", "src/Lib");
  ASSERT_TRUE(ch) << ch.error().Text();
  EXPECT_EQ(ch->File, "deps/modpact.targets");
  EXPECT_EQ(ch->Entry, "lib");
  EXPECT_TRUE(ch->Changed);
  EXPECT_EQ(ch->Warning, "");
  // The whole vendored tree leaves the consumer's compilation, its tests
  // folder included.
  EXPECT_EQ(Get("deps/modpact.targets"),
            "<Project>\n" + blockOf("lib", removeOf("deps/lib"), {"deps/lib/src/Lib/Lib.csproj"}) + "</Project>\n");
  // The import is added on its own line, indented by two spaces, just before the closing tag. The
  // rest of the project is left unchanged.
  EXPECT_EQ(Get("App.csproj"), "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n"
                               "    <TargetFramework>net8.0</TargetFramework>\n  </PropertyGroup>\n  " +
                                   std::string(kImport) + "\n</Project>\n");
  EXPECT_EQ(adapter::adaptertest::XMLProblems(dir_ / "deps/modpact.targets"), "");
  EXPECT_EQ(adapter::adaptertest::XMLProblems(dir_ / "App.csproj"), "");
  EXPECT_TRUE(Drift("lib", "src/Lib").empty());
  // A second identical Wire reports no change, so wiring is idempotent.
  auto again = Wire("lib", "src/Lib");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Changed);

  // A project path named directly is taken without looking; ids in order.
  ASSERT_TRUE(Wire("alpha", "Alpha/Alpha.fsproj"));
  // A path ending in .fsproj is used even though no such file exists. Blocks are ordered by id, so
  // "alpha" comes before "lib".
  EXPECT_EQ(Get("deps/modpact.targets"),
            "<Project>\n" + blockOf("alpha", removeOf("deps/alpha"), {"deps/alpha/Alpha/Alpha.fsproj"}) +
                blockOf("lib", removeOf("deps/lib"), {"deps/lib/src/Lib/Lib.csproj"}) + "</Project>\n");
}

// Two exports of one dependency share a single block: one Remove, and one reference per export.
TEST_F(MSBuildTest, EveryExportOfADependencyInItsBlock) {
  ASSERT_TRUE(Wire("lib", "src/Lib"));
  ASSERT_TRUE(Wire("lib", "tests/LibTests"));
  EXPECT_EQ(Get("deps/modpact.targets"),
            "<Project>\n" +
                blockOf("lib", removeOf("deps/lib"),
                        {"deps/lib/src/Lib/Lib.csproj", "deps/lib/tests/LibTests/LibTests.csproj"}) +
                "</Project>\n");
  EXPECT_TRUE(Drift("lib", "src/Lib").empty());
  EXPECT_TRUE(Drift("lib", "tests/LibTests").empty());
  // A new vendor path leaves the references of the old one behind.
  Put("vendor/lib/Lib.csproj", "<Project/>");
  // An empty export path means the vendor root itself. Rewiring rebuilds the whole block from the
  // new tree, so the deps/lib references are dropped.
  ASSERT_TRUE(Wire("lib", "", "vendor/lib"));
  EXPECT_EQ(Get("deps/modpact.targets"),
            "<Project>\n" + blockOf("lib", removeOf("vendor/lib"), {"vendor/lib/Lib.csproj"}) + "</Project>\n");
}

TEST_F(MSBuildTest, ImportPlacement) {
  const std::string line = std::string("  ") + kImport;
  struct Case {
    const char* name;
    std::string before, after;
    // This default member initialiser reads the earlier member, so a case that gives only two
    // values expects Unwire to restore the original text.
    std::string unwired = before;  // what Unwire leaves
  } cases[] = {
      {"CRLF", "<Project>\r\n  <X />\r\n</Project>\r\n", "<Project>\r\n  <X />\r\n" + line + "\r\n</Project>\r\n"},
      {"indented closing tag keeps its line", "<Project>\n  <X />\n  </Project>\n",
       "<Project>\n  <X />\n" + line + "\n  </Project>\n"},
      {"closing tag in a later comment", "<Project>\n</Project>\n<!-- old: </Project> -->\n",
       "<Project>\n" + line + "\n</Project>\n<!-- old: </Project> -->\n"},
      // A line break of its own stays, the closing tag on the next line.
      {"closing tag after other text", "<Project><X /></Project>", "<Project><X />\n" + line + "\n</Project>",
       "<Project><X />\n</Project>"},
      {"import already there, indented otherwise", "<Project>\n\t" + std::string(kImport) + "\t\n</Project>\n",
       "<Project>\n\t" + std::string(kImport) + "\t\n</Project>\n", "<Project>\n</Project>\n"},
  };
  // Each case starts from a fresh project and no owned file, then is wired and unwired in turn.
  for (const auto& c : cases) {
    Put("App.csproj", c.before);
    (void)std::remove((dir_ / "deps/modpact.targets").c_str());
    ASSERT_TRUE(Wire("lib", "src/Lib")) << c.name;
    EXPECT_EQ(Get("App.csproj"), c.after) << c.name;
    EXPECT_EQ(adapter::adaptertest::XMLProblems(dir_ / "App.csproj"), "") << c.name;
    ASSERT_TRUE(Unwire("lib")) << c.name;
    EXPECT_EQ(Get("App.csproj"), c.unwired) << c.name;
  }
  // A self-closing Project and a closing tag found only inside a comment both count as having no
  // closing tag. Wire then fails before it writes either file.
  for (const std::string text : {"<Project />\n", "<Project>\n<!-- </Project> -->\n"}) {
    Put("App.csproj", text);
    auto ch = Wire("lib", "src/Lib");
    ASSERT_FALSE(ch) << text;
    EXPECT_EQ(ch.error().Text(), "consumer MSBuild project has no closing </Project>");
    EXPECT_EQ(Get("App.csproj"), text);
    EXPECT_FALSE(testkit::Exists(dir_ / "deps/modpact.targets"));
  }
}

// These errors are ordinary failures, not NotWirable ones. Drift reports the same text as Wire.
// "two" holds one .csproj and one .fsproj, and "src" holds neither directly.
TEST_F(MSBuildTest, VendoredProjectErrors) {
  Put("deps/two/A.csproj", "");
  Put("deps/two/B.fsproj", "");
  Put("deps/file/README", "");
  struct Case {
    std::string id, path, error;
  } cases[] = {
      {"lib", "nowhere",
       "nuget export Acme.lib: vendored project path: stat " + dir_ / "deps/lib/nowhere" + ": no such file or directory"},
      {"two", "", "nuget export Acme.two: deps/two must contain exactly one .csproj or .fsproj"},
      {"lib", "src", "nuget export Acme.lib: deps/lib/src must contain exactly one .csproj or .fsproj"},
      {"file", "README", "nuget export Acme.file: deps/file/README is not an MSBuild project"},
  };
  for (const auto& c : cases) {
    auto ch = Wire(c.id, c.path);
    ASSERT_FALSE(ch) << c.path;
    EXPECT_FALSE(adapter::IsNotWirable(ch.error()));
    EXPECT_EQ(ch.error().Text(), c.error);
    auto drift = msbuild_.Drift(Context(), root_, Dep(c.id), Exp("nuget", "Acme." + c.id, c.path),
                                Locked("copy", "deps/" + c.id));
    ASSERT_FALSE(drift);
    EXPECT_EQ(drift.error().Text(), c.error);
  }
  // A failed resolution leaves both the owned file and the consumer project untouched.
  EXPECT_FALSE(testkit::Exists(dir_ / "deps/modpact.targets"));
  EXPECT_EQ(Get("App.csproj"), kProject);

  // This dependency, built with false, is refused as NotWirable before any path is looked at.
  auto unvendored = msbuild_.Wire(Context(), root_, Dep("lib", false), Exp("nuget", "L"), Locked("copy", "deps/lib"));
  ASSERT_FALSE(unvendored);
  EXPECT_TRUE(adapter::IsNotWirable(unvendored.error()));
  EXPECT_EQ(unvendored.error().Text(), "MSBuild project integration requires an explicitly vendored dependency");
  // With an empty lock, Drift gives a single finding against the owned file instead of comparing
  // blocks.
  auto drift = msbuild_.Drift(Context(), root_, Dep("lib"), Exp("nuget", "L"), Locked("", ""));
  ASSERT_TRUE(drift);
  ASSERT_EQ(drift->size(), 1u);
  EXPECT_EQ((*drift)[0].File, "deps/modpact.targets");
  EXPECT_EQ((*drift)[0].Want, "vendored MSBuild integration");
  EXPECT_EQ((*drift)[0].Got, "not vendored");
}

// Paths that another repository chose reach Include and Remove values, which
// MSBuild evaluates: such a path is refused, a plain odd one escaped.
TEST_F(MSBuildTest, PathsFromTheDependency) {
  // Property ($), item (@) and metadata (%) references, the ";" separator and the wildcards * and
  // ? are each refused as NotWirable.
  for (const char* path : {"src/$(Secret)", "@(Compile)", "%(Identity)", "a;b", "src/*", "src/Lib?"}) {
    auto ch = Wire("lib", path);
    ASSERT_FALSE(ch) << path;
    EXPECT_TRUE(adapter::IsNotWirable(ch.error())) << path;
  }
  EXPECT_EQ(Wire("lib", "src/$(X)").error().Text(),
            "export path \"src/$(X)\" contains \"$\", which MSBuild does not read literally");
  // The file name found inside a folder export is checked as well, after the folder is resolved.
  Put("deps/lib/odd/Lib$(X).csproj", "");
  EXPECT_EQ(Wire("lib", "odd").error().Text(),
            "vendored project file name \"Lib$(X).csproj\" contains \"$\", which MSBuild does not read literally");
  EXPECT_FALSE(testkit::Exists(dir_ / "deps/modpact.targets"));
  // The id goes into the marker comments, where XML allows no "--".
  Put("deps/evil--x/src/Lib/Lib.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\" />\n");
  // The id goes into the begin and end comments, so a double hyphen is refused even when the path
  // itself is fine.
  adapter::adaptertest::edit::ExpectNotWirable(msbuild_, root_, Dep("evil--x"), Exp("nuget", "Acme.lib", "src/Lib"),
                                           Locked("copy", "deps/evil--x"),
                                           "dependency id \"evil--x\" contains \"--\", which an XML comment cannot hold");
  EXPECT_FALSE(testkit::Exists(dir_ / "deps/modpact.targets"));

  // Characters that only XML treats specially are accepted.
  Put("vendor/a&b's <x>/Lib.csproj", "");
  ASSERT_TRUE(Wire("lib", "", "vendor/a&b's <x>"));
  // &, ', < and > are written as the entities &amp;, &#39;, &lt; and &gt;.
  const std::string tree = "vendor/a&amp;b&#39;s &lt;x&gt;";
  EXPECT_EQ(Get("deps/modpact.targets"),
            "<Project>\n" + blockOf("lib", removeOf(tree), {tree + "/Lib.csproj"}) + "</Project>\n");
  EXPECT_EQ(adapter::adaptertest::XMLProblems(dir_ / "deps/modpact.targets"), "");
  // Drift given the raw vendor path finds nothing, so it escapes the path the same way Wire does
  // before comparing.
  EXPECT_TRUE(msbuild_.Drift(Context(), root_, Dep("lib"), Exp("nuget", "Acme.lib"), Locked("copy", "vendor/a&b's <x>"))
                  ->empty());
}

// In each case Wire rewrites the owned file. lib's block comes first and well-formed blocks of
// other ids are kept. A begin/end pair with different names is dropped. Anything else present
// triggers the warning.
TEST_F(MSBuildTest, ForeignContentAndUnwire) {
  const std::string warning =
      "deps/modpact.targets contained foreign content; modpact regenerated the owned file and discarded it";
  const std::string other = blockOf("other", removeOf("deps/other"), {"deps/other/O.csproj"});
  struct Case {
    const char* name;
    std::string owned, kept;
  } cases[] = {
      {"no envelope", other, other},
      {"a duplicated block", "<Project>\n" + other + other + "</Project>\n", other},
      {"a misnamed block", "<Project>\n  <!-- modpact:begin other -->\n  <!-- modpact:end else -->\n</Project>\n", ""},
      {"the user's own item", "<Project>\n" + other + "  <ItemGroup />\n</Project>\n", other},
  };
  for (const auto& c : cases) {
    Put("deps/modpact.targets", c.owned);
    auto ch = Wire("lib", "src/Lib");
    ASSERT_TRUE(ch) << c.name;
    // A duplicate of a valid block is collapsed into one copy, with no warning.
    bool duplicated = std::string_view(c.name) == "a duplicated block";
    EXPECT_EQ(ch->Warning, duplicated ? "" : warning) << c.name;
    EXPECT_EQ(Get("deps/modpact.targets"),
              "<Project>\n" + blockOf("lib", removeOf("deps/lib"), {"deps/lib/src/Lib/Lib.csproj"}) + c.kept +
                  "</Project>\n")
        << c.name;
  }
  // With junk after a valid block and no import, Drift gives three findings: lib's block missing
  // (Got empty), the owned file's foreign content, and the missing import in App.csproj.
  Put("deps/modpact.targets", "<Project>\n" + other + "junk\n</Project>\n");
  Put("App.csproj", kProject);
  auto drift = Drift("lib", "src/Lib");
  ASSERT_EQ(drift.size(), 3u);
  EXPECT_EQ(drift[0].Got, "");
  EXPECT_EQ(drift[1].Entry, "owned file");
  EXPECT_EQ(drift[2].File, "App.csproj");
  EXPECT_EQ(drift[2].Entry, "modpact import");
  EXPECT_EQ(drift[2].Want, kImport);
  EXPECT_EQ(drift[2].Got, "");

  // Starting from an empty owned file, the file stays while any block remains. The last Unwire
  // deletes it and also takes the import out, which restores App.csproj exactly.
  Put("deps/modpact.targets", "");
  Put("App.csproj", kProject);
  ASSERT_TRUE(Wire("lib", "src/Lib"));
  ASSERT_TRUE(Wire("zed", "Zed.csproj"));
  ASSERT_TRUE(Unwire("zed"));
  EXPECT_TRUE(testkit::Exists(dir_ / "deps/modpact.targets"));
  auto last = Unwire("lib");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->Changed);
  EXPECT_FALSE(testkit::Exists(dir_ / "deps/modpact.targets"));
  EXPECT_EQ(Get("App.csproj"), kProject);
}

TEST_F(MSBuildTest, RefreshBuildsTheConsumerProject) {
  {
    // With PATH pointing at a folder that does not exist, the tool is missing, and the error is
    // classed as ToolUnavailable with an install hint.
    testkit::EnvGuard path("PATH", dir_ / "empty-bin");
    auto st = msbuild_.Refresh(Context(), root_, Dep("lib"), Exp("nuget", "L"), Locked("copy", "deps/lib"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(adapter::IsToolUnavailable(st.error()));
    EXPECT_TRUE(st.error().Text().starts_with("nuget: dotnet not found \u2014 install: https://")) << st.error().Text();
  }
  const std::string bin = dir_ / "bin";
  // The stub answers --version and exits 0 for anything else. Judging by the checks below, each
  // call's working directory and bracketed arguments are recorded in dotnet.args.
  adapter::adaptertest::StubTool(bin, "dotnet", "[ \"$1\" = --version ] && echo 8.0.100; exit 0");
  testkit::EnvGuard path("PATH", bin);
  auto st = msbuild_.Refresh(Context(), root_, Dep("lib"), Exp("nuget", "L"), Locked("copy", "deps/lib"));
  ASSERT_TRUE(st) << st.error().Text();
  std::string args = testkit::ReadFile(bin + "/dotnet.args");
  EXPECT_NE(args.find(" [--version]\n"), std::string::npos) << args;
  // Refresh checks the version first, then builds the consumer project from the root.
  EXPECT_NE(args.find(root_ + " [build] [App.csproj] [--nologo]\n"), std::string::npos) << args;
}

// Real dotnet, when it is installed: the consumer builds against the
// vendored library although the copy holds a tests folder of its own.
TEST(RealDotnet, BuildsWithTheVendoredLibrary) {
  // This runs only where the tool is on PATH.
  if (!support::proc::LookPath("dotnet")) GTEST_SKIP() << "dotnet is not installed (Debian has no package of it)";
  testkit::TempDir dir;
  // HOME and the tool's first-run and telemetry settings are set for the duration of the test, so
  // the run keeps its own state inside the temporary directory.
  testkit::EnvGuard home("HOME", dir / "home");
  testkit::EnvGuard telemetry("DOTNET_CLI_TELEMETRY_OPTOUT", "1");
  testkit::EnvGuard firstRun("DOTNET_SKIP_FIRST_TIME_EXPERIENCE", "1");
  const std::string app = dir / "app";
  testkit::WriteFile(app + "/App.csproj",
                      "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n    <OutputType>Exe</OutputType>\n"
                      "    <TargetFramework>net8.0</TargetFramework>\n  </PropertyGroup>\n</Project>\n");
  testkit::WriteFile(app + "/Program.cs", "System.Console.WriteLine(Lib.Greeter.Hello());\n");
  testkit::WriteFile(app + "/deps/lib/src/Lib/Lib.csproj",
                      "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n"
                      "    <TargetFramework>net8.0</TargetFramework>\n  </PropertyGroup>\n</Project>\n");
  testkit::WriteFile(app + "/deps/lib/src/Lib/Greeter.cs",
                      "namespace Lib { public static class Greeter { public static string Hello() => \"hi\"; } }\n");
  // Test sources that need a test framework the consumer does not have.
  testkit::WriteFile(app + "/deps/lib/tests/GreeterTests.cs", "using Xunit; public class T { [Fact] public void A() {} }\n");
  Adapter msbuild;
  ASSERT_TRUE(msbuild.Wire(Context(), app, Dep("lib"), Exp("nuget", "Lib", "src/Lib"), Locked("copy", "deps/lib")));
  // Restoring and building can be slow, hence the long timeout.
  auto st = msbuild.Refresh(Context().WithTimeout(std::chrono::seconds(600)), app, Dep("lib"), Exp("nuget", "Lib"),
                            Locked("copy", "deps/lib"));
  EXPECT_TRUE(st) << st.error().Text();
}

}  // namespace
}  // namespace modpact::adapters::msbuild
