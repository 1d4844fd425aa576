/*
 * Unit tests of the shared adapter helpers. Tables pin version comparison, tool choice per
 * ecosystem and variant, install hints, error texts and chains, JSON forms, vendor paths, source
 * matching and the outside-text checks. The ToolProbe fixture writes shell scripts into a
 * directory of its own, which the tests use as the search path, so InspectTool, RequireTool and
 * CommandOutput run real child processes with known output, exit codes and delays. Deadlines of a
 * few hundred milliseconds are set against scripts that sleep thirty seconds, and each such test
 * checks that the call returned well within ten.
 */
#include "internal/adapter/adapter.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "internal/adapter/detail.h"
#include "internal/support/json/json.h"
#include "internal/testing/testing.h"

namespace modpact::adapter {
namespace {

using support::Context;
using testkit::EnvGuard;
using testkit::TempDir;

// The table pins several rules: comparison is numeric, not textual ("1.10" beats "1.9"); missing
// trailing components count as zero ("2.25" equals "2.25.0"); and text that yields no number
// compares equal to zero ("" and "x.y").
TEST(Versions, CompareVersions) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1.10", "1.9", 1},   {"1.9", "1.10", -1},   {"2.25", "2.25.0", 0}, {"2.25.0", "2.25", 0},
      {"2-beta", "2", 0},   {"1.2rc1", "1.0", 0},  {"1.2rc1", "1.1", -1}, {"3", "2.99.99", 1},
      {"", "0", 0},         {"x.y", "0.0", 0},     {"2.43.0", "2.27.0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

// numericVersion needs a dotted number, so "tool version 7" yields nothing. VersionAtLeast is then
// false even against minimum "0", and also for two empty texts.
TEST(Versions, NumericVersionAndVersionAtLeast) {
  EXPECT_EQ(detail::numericVersion("go version go1.22.3 linux/amd64"), "1.22.3");
  EXPECT_EQ(detail::numericVersion("cargo 1.75.0 (1d8b05cdd 2023-11-20)"), "1.75.0");
  EXPECT_EQ(detail::numericVersion("tool version 7"), "");
  EXPECT_EQ(detail::numericVersion(""), "");

  EXPECT_TRUE(VersionAtLeast("git version 2.43.0", "2.27.0"));
  EXPECT_TRUE(VersionAtLeast("2.27", "2.27.0"));
  EXPECT_FALSE(VersionAtLeast("git version 2.26.9", "2.27.0"));
  EXPECT_FALSE(VersionAtLeast("no dotted version 7", "0"));
  EXPECT_FALSE(VersionAtLeast("", ""));

  EXPECT_EQ(detail::firstLine("a\nb\n"), "a");
  EXPECT_EQ(detail::firstLine("whole"), "whole");
}

// Each row fixes the command and version arguments for an ecosystem and variant. The variant picks
// between managers of one ecosystem, two commands take arguments other than "--version", and an
// unknown ecosystem runs its own key as the command.
TEST(Tools, ToolForTable) {
  struct Case {
    const char *eco, *variant, *command;
    std::vector<std::string> args;
  } cases[] = {
      {"maven", "gradle-kts", "gradle", {"--version"}},
      {"maven", "gradle-groovy", "gradle", {"--version"}},
      {"maven", "", "mvn", {"--version"}},
      {"maven", "maven", "mvn", {"--version"}},
      {"hackage", "", "cabal", {"--version"}},
      {"hackage", "stack", "stack", {"--version"}},
      {"npm", "yarn-berry", "yarn", {"--version"}},
      {"npm", "", "npm", {"--version"}},
      {"npm", "pnpm", "pnpm", {"--version"}},
      {"pypi", "", "pip", {"--version"}},
      {"pypi", "pep621", "pip", {"--version"}},
      {"pypi", "uv", "uv", {"--version"}},
      {"pub", "pub", "dart", {"--version"}},
      {"gem", "bundler", "bundle", {"--version"}},
      {"hex", "mix", "mix", {"--version"}},
      {"nuget", "msbuild-csharp", "dotnet", {"--version"}},
      {"golang", "go", "go", {"version"}},
      {"clojure", "tools-deps", "clj", {"-Sdescribe"}},
      {"cargo", "cargo", "cargo", {"--version"}},
      {"meson", "meson", "meson", {"--version"}},
      {"unserved", "x", "unserved", {"--version"}},
  };
  // Every requirement leaves Minimum empty and takes its hint from installHint of the command, so
  // the hint follows the variant.
  for (const auto& c : cases) {
    ToolRequirement r = ToolFor(c.eco, c.variant);
    EXPECT_EQ(r.Ecosystem, c.eco);
    EXPECT_EQ(r.Command, c.command) << c.eco << "/" << c.variant;
    EXPECT_EQ(r.VersionArg, c.args) << c.eco << "/" << c.variant;
    EXPECT_EQ(r.Minimum, "");
    EXPECT_EQ(r.Install, detail::installHint(c.command));
  }

  ToolRequirement git = GitTool();
  EXPECT_EQ(git.Command, "git");
  EXPECT_EQ(git.Minimum, "2.25.0");
  EXPECT_EQ(git.Install, "sudo apt-get install git");
}

TEST(Tools, InstallHints) {
  EXPECT_EQ(detail::installHint("npm"), "sudo apt-get install nodejs npm");
  EXPECT_EQ(detail::installHint("bundle"), "sudo apt-get install ruby-bundler");
  EXPECT_EQ(detail::installHint("meson"), "sudo apt-get install meson ninja-build");
  EXPECT_EQ(detail::installHint("uv"), "https://docs.astral.sh/uv/getting-started/installation/");
  EXPECT_EQ(detail::installHint("frobnicate"), "https://frobnicate.org");
  for (const char* tool : {"yarn", "pnpm", "bun", "uv", "pip", "poetry", "pdm", "swift", "dart", "stack", "zig",
                           "nix", "dotnet"}) {
    EXPECT_TRUE(detail::installHint(tool).starts_with("https://")) << tool;
    EXPECT_NE(detail::installHint(tool), fmt::format("https://{}.org", tool)) << tool;
  }
}

// The payload's text is the error's text, and As<T>() reaches the payload through Wrap, which
// prefixes its context with ": ". NotWirableReason returns the bare reason from the payload, while
// a plain error gives back its own text.
TEST(Errors, TextsAndChains) {
  ToolRequirement cargo = ToolFor("cargo", "cargo");
  support::Error missing = NewMissingToolError(cargo);
  EXPECT_EQ(missing.Text(), "cargo: cargo not found \u2014 install: sudo apt-get install cargo");

  ToolRequirement old{"golang", "go", {"version"}, "1.21", "sudo apt-get install golang-go"};
  support::Error tooOld = NewToolVersionError(old, "1.19.2");
  EXPECT_EQ(tooOld.Text(),
            "golang: go 1.19.2 is too old (need >= 1.21) \u2014 install: sudo apt-get install golang-go");
  ASSERT_NE(tooOld.As<ToolVersionError>(), nullptr);
  EXPECT_EQ(tooOld.As<ToolVersionError>()->Version, "1.19.2");

  support::Error wrappedTool = support::Error::Wrap("refresh", missing);
  EXPECT_TRUE(IsToolUnavailable(wrappedTool));
  EXPECT_TRUE(IsToolUnavailable(support::Error::Wrap("refresh", tooOld)));
  EXPECT_FALSE(IsNotWirable(wrappedTool));
  ASSERT_NE(wrappedTool.As<MissingToolError>(), nullptr);
  EXPECT_EQ(wrappedTool.As<MissingToolError>()->Requirement.Command, "cargo");

  support::Error nw = support::Error::Wrap("cargo", NotWirable("no local folder"));
  EXPECT_TRUE(IsNotWirable(nw));
  EXPECT_FALSE(IsToolUnavailable(nw));
  EXPECT_EQ(NotWirableReason(nw), "no local folder");
  EXPECT_EQ(nw.Text(), "cargo: no local folder");

  support::Error plain("read failed");
  EXPECT_FALSE(IsNotWirable(plain));
  EXPECT_FALSE(IsToolUnavailable(plain));
  EXPECT_EQ(NotWirableReason(plain), "read failed");
}

// The marshalled text fixes key order: the requirement keys first, then found, path, version and
// ready. The second case, a status from ToolFor with nothing found, leaves out minimum, path and
// version.
TEST(Tools, StatusJSON) {
  ToolStatus s;
  static_cast<ToolRequirement&>(s) = ToolRequirement{"git", "git", {"--version"}, "2.25.0", "sudo apt-get install git"};
  s.Found = true;
  s.Path = "/usr/bin/git";
  s.Version = "git version 2.43.0";
  s.Ready = true;
  EXPECT_EQ(support::json::Marshal(ToJSON(s)),
            R"({"ecosystem":"git","command":"git","versionArgs":["--version"],"minimum":"2.25.0",)"
            R"("install":"sudo apt-get install git","found":true,"path":"/usr/bin/git",)"
            R"("version":"git version 2.43.0","ready":true})");

  ToolStatus missing;
  static_cast<ToolRequirement&>(missing) = ToolFor("cargo", "");
  EXPECT_EQ(support::json::Marshal(ToJSON(missing)),
            R"({"ecosystem":"cargo","command":"cargo","versionArgs":["--version"],)"
            R"("install":"sudo apt-get install cargo","found":false,"ready":false})");
}

// Submodule mode keeps the lock path and copy mode drops it. "." and empty parts vanish, trailing
// and doubled slashes and ".." are cleaned, and a lock entry without a vendor record gives an
// empty path.
TEST(Paths, VendorSourcePath) {
  auto locked = [](std::string mode, std::string vpath, std::string lpath) {
    manifest::LockedDependency l;
    l.Path = std::move(lpath);
    l.Vendor = manifest::LockedVendor{};
    l.Vendor->Mode = std::move(mode);
    l.Vendor->Path = std::move(vpath);
    return l;
  };
  auto exp = [](std::string p) {
    manifest::Export e;
    e.Path = std::move(p);
    return e;
  };
  EXPECT_EQ(VendorSourcePath(exp("sub"), locked("submodule", "deps/lib", "pkg")), "deps/lib/pkg/sub");
  EXPECT_EQ(VendorSourcePath(exp("sub"), locked("copy", "deps/lib", "pkg")), "deps/lib/sub");
  EXPECT_EQ(VendorSourcePath(exp("."), locked("submodule", "deps/lib", ".")), "deps/lib");
  EXPECT_EQ(VendorSourcePath(exp(""), locked("submodule", "deps/lib/", "")), "deps/lib");
  EXPECT_EQ(VendorSourcePath(exp("a/../b"), locked("copy", "./deps//lib", "")), "deps/lib/b");
  EXPECT_EQ(VendorSourcePath(exp("sub"), manifest::LockedDependency{}), "");
}

// Whether an entry names the dependency's source, in the spellings the
// package managers' files give it.
TEST(Paths, NamesSource) {
  // The source URL is in scp-like form. The true cases spell the same repository in https form,
  // with a fragment, in single quotes, and with an upper-case scheme and a trailing slash; two
  // more give the folder itself and a folder under deps/lib. The false cases give a bare version,
  // a longer repository name, a folder that only shares a prefix with deps/lib, one reached
  // through "..", and a URL whose path ends in deps/lib.
  const EntrySource source{"git@github.com:acme/lib.git", "deps/lib/pkg", "lib"};
  const struct {
    std::string entry;
    bool names;
  } cases[] = {
      {"lib = { git = \"https://github.com/acme/lib\", rev = \"abc\" }", true},
      {".url = \"git+ssh://git@github.com/acme/lib.git#abc\",", true},
      {"gem \"lib\", git: 'git@github.com:acme/lib.git', ref: 'abc'", true},
      {"  lib:\n    git:\n      url: HTTPS://github.com/acme/lib/\n", true},
      {"{:lib, path: \"deps/lib/pkg\"}", true},
      {"lib = { path = \"./deps/lib/other\" }", true},
      {"\"lib\": \"1.0\"", false},
      {"lib = { git = \"https://github.com/acme/lib-extra\" }", false},
      {"lib = { path = \"deps/library\" }", false},
      {"{:lib, path: \"../deps/lib\"}", false},
      {"url = \"https://github.com/acme/lib/deps/lib\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NamesSource(c.entry, source), c.names) << c.entry;
  // A URL that holds a blank or a "#" is found as the manifest spells it.
  EXPECT_TRUE(NamesSource("- git: \"https://h/a b#c.git\"", {"https://h/a b#c.git", "", "x"}));
  // One character more after the URL means it no longer stands alone, and no word matches either.
  EXPECT_FALSE(NamesSource("- git: \"https://h/a b#c.gitx\"", {"https://h/a b#c.git", "", "x"}));

  // An empty entry passes. An entry naming only a version is not this dependency's and fails with
  // the AlreadyDeclared text.
  EXPECT_TRUE(CheckOwned("Cargo.toml", "lib", "", source));
  auto other = CheckOwned("Cargo.toml", "lib", "lib = \"1\"", source);
  ASSERT_FALSE(other);
  EXPECT_TRUE(IsNotWirable(other.error()));
  EXPECT_EQ(other.error().Text(), "Cargo.toml already declares the dependency lib; remove it so that modpact can write its own");
}

// Empty and non-ASCII names pass. Line breaks, tab, NUL, DEL, U+0085, the Unicode line and
// paragraph separators and an escape sequence are each refused as NotWirable.
TEST(Checks, OutsideText) {
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {"serde", true},          {"@scope/pkg", true},     {"caf\u00e9-lib", true}, {"", true},
      {"a\nb", false},          {"a\rb", false},          {"a\tb", false},          {std::string("a\0b", 3), false},
      {"a\x7f", false},         {"a\u0085b", false},      {"a\u2028b", false},      {"a\u2029b", false},
      {"\x1b[31mred", false},
  };
  for (const auto& c : cases) {
    auto st = CheckText("export name", c.value);
    EXPECT_EQ(st.has_value(), c.ok) << c.value;
    if (!st) {
      EXPECT_TRUE(IsNotWirable(st.error()));
    }
  }
  // Quote writes the line feed as \n, so a value that would start a new "[patch]" section appears
  // on one line in the reason.
  auto st = CheckText("export name", "evil\n[patch]");
  ASSERT_FALSE(st);
  EXPECT_EQ(NotWirableReason(st.error()), R"(export name "evil\n[patch]" contains a control character or line break)");

  manifest::Export e;
  e.Name = "ok";
  e.Path = "sub\ndir";
  auto ex = CheckExport(e);
  ASSERT_FALSE(ex);
  EXPECT_EQ(NotWirableReason(ex.error()), R"(export path "sub\ndir" contains a control character or line break)");

  EXPECT_TRUE(CheckArgument("export name", "left-pad"));
  auto arg = CheckArgument("export name", "--upload-pack=x");
  ASSERT_FALSE(arg);
  EXPECT_TRUE(IsNotWirable(arg.error()));
  EXPECT_EQ(NotWirableReason(arg.error()), R"(export name "--upload-pack=x" begins with "-" and would be read as an option)");
}

// Every bidirectional control and zero-width character is found, wherever
// it stands; letters around them, and characters beside those ranges, are not.
TEST(Checks, BidiAndZeroWidthCharacters) {
  const char32_t hidden[] = {0x061C, 0x180E, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C,
                             0x202D, 0x202E, 0x2060, 0x2061, 0x2062, 0x2063, 0x2064, 0x2066, 0x2067, 0x2068,
                             0x2069, 0xFEFF};
  // Encodes only two- and three-byte UTF-8, which covers every code point used here, since all are
  // below 0x10000.
  auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
  };
  for (char32_t c : hidden) {
    // Each character must be found alone, inside a name and at its end.
    for (const std::string& s : {utf8(c), "acme/" + utf8(c) + "lib", "lib" + utf8(c)}) {
      EXPECT_TRUE(HasBidiOrZeroWidth(s)) << std::hex << static_cast<uint32_t>(c);
    }
  }
  // Neighbours just outside each range stay unflagged, as do empty and accented text and a
  // three-byte sequence cut off after two bytes.
  for (const std::string& s : {std::string("acme/lib"), std::string(""), std::string("caf\u00e9"), utf8(0x200A),
                               utf8(0x2010), utf8(0x2029), utf8(0x2065), utf8(0x206A), utf8(0xFEFE),
                               std::string("\xe2\x80")}) {
    EXPECT_FALSE(HasBidiOrZeroWidth(s)) << s;
  }
  EXPECT_TRUE(CheckNoBidiOrZeroWidth("export name", "acme/lib"));
  // The reason quotes the right-to-left override as an escape, so the message itself cannot be
  // reordered on screen.
  auto st = CheckNoBidiOrZeroWidth("export name", "acme/\u202egil");
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsNotWirable(st.error()));
  EXPECT_EQ(NotWirableReason(st.error()),
            R"(export name "acme/\u202egil" contains a bidirectional or zero-width control character)");
}

// Tests that put small scripts in place of real tools on a search path of
// their own.
class ToolProbe : public ::testing::Test {
 protected:
  TempDir dir_;
  // Scripts go into bin_, where the tests expect commands to be found, since found paths are
  // compared to bin_ + "/" + command. A command that is not scripted, such as cargo in
  // MissingTool, must not be found.
  testkit::FakeBin fake_{dir_ / "bin", testkit::FakeBin::Search::Alone};
  std::string bin_ = fake_.Dir();

  void Script(const std::string& name, const std::string& body) { fake_.Script(name, body); }
  static ToolRequirement Req(std::string command, std::string minimum = "") {
    return ToolRequirement{"eco", std::move(command), {"--version"}, std::move(minimum), "hint"};
  }
};

// Nothing named cargo is scripted, so the status stays empty, its JSON leaves path and version
// out, and RequireTool fails with the missing-tool text.
TEST_F(ToolProbe, MissingTool) {
  ToolStatus s = InspectTool(Context(), Req("cargo"));
  EXPECT_FALSE(s.Found);
  EXPECT_FALSE(s.Ready);
  EXPECT_EQ(s.Path, "");
  EXPECT_EQ(s.Version, "");
  support::json::Value v = ToJSON(s);
  EXPECT_FALSE(v.contains("path"));
  EXPECT_FALSE(v.contains("version"));

  auto st = RequireTool(Context(), "cargo", "cargo");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "cargo: cargo not found \u2014 install: sudo apt-get install cargo");
  EXPECT_TRUE(IsToolUnavailable(st.error()));
}

TEST_F(ToolProbe, VersionProbes) {
  // The scripts cover a two-line version output, silence, silent and loud failures, output with no
  // dotted number, and an echo of the arguments.
  Script("good", "echo \"good 1.2.3 (build)\"; echo second line");
  Script("silent", "exit 0");
  Script("failsilent", "exit 3");
  Script("failloud", "echo 'broken 0.9.1' >&2; exit 1");
  Script("odd", "echo 'build unknown-flavour'");
  Script("args", "echo \"args: $*\"");
  struct Case {
    std::string command, minimum, version;
    bool ready;
  } cases[] = {
      {"good", "", "good 1.2.3 (build)", true},
      {"good", "1.2", "good 1.2.3 (build)", true},
      {"good", "2.0", "good 1.2.3 (build)", false},  // too old
      {"silent", "", "", true},
      {"silent", "1.0", "", false},
      {"failsilent", "", "unknown", true},
      {"failloud", "", "broken 0.9.1", true},  // standard error counts too
      {"odd", "", "build unknown-flavour", true},
      {"odd", "1.0", "build unknown-flavour", false},  // unparsable
      {"args", "", "args: --version", true},
  };
  // Version is the first line printed, standard error included, and a failed run with no output
  // reports "unknown". In these cases every tool without a minimum is ready; with a minimum, an
  // empty, unparsable or lower version is not.
  for (const auto& c : cases) {
    ToolStatus s = InspectTool(Context(), Req(c.command, c.minimum));
    EXPECT_TRUE(s.Found) << c.command;
    EXPECT_EQ(s.Path, bin_ + "/" + c.command);
    EXPECT_EQ(s.Version, c.version) << c.command;
    EXPECT_EQ(s.Ready, c.ready) << c.command << " min " << c.minimum;
  }

  Script("cargo", "echo 'cargo 1.75.0'");
  EXPECT_TRUE(RequireTool(Context(), "cargo", "cargo"));
}

TEST_F(ToolProbe, RequireToolProbesEachToolOnce) {
  const std::string count = dir_ / "probes";
  // The probe script appends a line to a file, so the line count is the number of probes: five
  // RequireTool calls make only one.
  Script("cargo", "echo probe >> '" + count + "'; echo 'cargo 1.75.0'");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(RequireTool(Context(), "cargo", "cargo"));
  EXPECT_EQ(testkit::ReadFile(dir_ / "probes"), "probe\n");

  // Another program in its place is probed again.
  Script("cargo", "echo probe >> '" + count + "'; echo 'cargo 1.80.0 (new)'");
  // The cache notices the replaced script and probes once more, then reuses that result.
  EXPECT_TRUE(RequireTool(Context(), "cargo", "cargo"));
  EXPECT_TRUE(RequireTool(Context(), "cargo", "cargo"));
  EXPECT_EQ(testkit::ReadFile(dir_ / "probes"), "probe\nprobe\n");
}

TEST_F(ToolProbe, HangingToolEndsAtTheDeadline) {
  Script("hang", "/bin/sleep 30");
  auto start = std::chrono::steady_clock::now();
  // The probe is cut off at 300 ms: the tool counts as found, its version as "unknown", and it is
  // not ready against minimum 1.0.
  ToolStatus s = InspectTool(Context().WithTimeout(std::chrono::milliseconds(300)), Req("hang", "1.0"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(s.Found);
  EXPECT_EQ(s.Version, "unknown");
  EXPECT_FALSE(s.Ready);
}

TEST_F(ToolProbe, ToolPlantedRelativeToTheWorkingFolderIsRefused) {
  // A search path entry "." would pick up a tool planted in the repository.
  testkit::WriteFile(dir_ / "repo/cargo", "#!/bin/sh\necho 'cargo 99.0.0'\n", true);
  // The guard sits in an optional so that the working folder can be restored before the
  // assertions, while PATH stays "." until the test ends.
  std::optional<testkit::CwdGuard> in(std::in_place, dir_ / "repo");
  EnvGuard path("PATH", ".");
  // With only "." on the search path and the planted tool in the working folder, all three calls
  // must refuse it; CommandOutput fails to start rather than running it.
  ToolStatus s = InspectTool(Context(), Req("cargo"));
  auto req = RequireTool(Context(), "cargo", "cargo");
  auto out = CommandOutput(Context(), dir_ / "repo", "cargo", {"build"});
  in.reset();

  EXPECT_FALSE(s.Found);
  ASSERT_FALSE(req);
  EXPECT_TRUE(IsToolUnavailable(req.error()));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().Is(support::ErrorKind::StartFailed));
}

TEST_F(ToolProbe, CommandOutput) {
  Script("ok", "echo \"out $1 $2\"; echo noise >&2");
  // The script prints the variable, then the working folder, then whatever standard input holds;
  // with no standard input, cat adds nothing.
  Script("env", "echo \"$GIT_TERMINAL_PROMPT\"; pwd; /bin/cat");
  Script("failout", "echo '  only stdout  '; exit 2");
  Script("failerr", "echo stdout; echo '  the reason ' >&2; exit 1");
  Script("slow", "/bin/sleep 30");
  Script("failmany", "printf 'first\\n\\n  second  \\n' >&2; exit 1");
  std::string work = dir_ / "work";
  testkit::WriteFile(work + "/.keep", "");

  auto ok = CommandOutput(Context(), work, "ok", {"a", "b"});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, "out a b\n");

  // The child never waits for input, never prompts for Git credentials, and
  // runs in the folder it is given.
  auto env = CommandOutput(Context().WithTimeout(std::chrono::seconds(20)), work, "env", {});
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(*env, "0\n" + work + "\n");

  // The arguments follow the command in the message, joined by blanks. With standard error empty,
  // the trimmed standard output is the detail.
  auto failout = CommandOutput(Context(), work, "failout", {"install", "--frozen"});
  ASSERT_FALSE(failout);
  EXPECT_EQ(failout.error().Text(), "failout install --frozen: exit status 2: only stdout");
  EXPECT_TRUE(failout.error().Is(support::ErrorKind::ExitStatus));

  auto failerr = CommandOutput(Context(), work, "failerr", {"x"});
  ASSERT_FALSE(failerr);
  EXPECT_EQ(failerr.error().Text(), "failerr x: exit status 1: the reason");

  // A standard error of colour resets alone counts as blank: the last lines
  // of standard output take its place, without escapes or control characters.
  Script("colours", "printf '\\033[0m\\033[0m'; i=0; while [ $i -lt 30 ]; do echo \"[INFO] line $i\"; i=$((i+1)); done; "
                    "printf '\\033[1;31m[ERROR]\\033[m bad\\tpom\\r\\n\\033]0;title\\007'; exit 1");
  auto colours = CommandOutput(Context(), work, "colours", {"-B", "package"});
  ASSERT_FALSE(colours);
  std::string tail;
  for (int i = 11; i < 30; i++) tail += "[INFO] line " + std::to_string(i) + "; ";
  EXPECT_EQ(colours.error().Text(), "colours -B package: exit status 1: " + tail + "[ERROR] bad\tpom");
  Script("colourerr", "echo out; printf '\\033[33mwarn\\033[0m \\001x\\n' >&2; exit 3");
  // With no arguments, a blank is left before the colon; the escapes and the 0x01 byte are removed
  // from standard error.
  auto colourerr = CommandOutput(Context(), work, "colourerr", {});
  ASSERT_FALSE(colourerr);
  EXPECT_EQ(colourerr.error().Text(), "colourerr : exit status 3: warn x");
  // A message is one line, whatever the tool wrote.
  auto failmany = CommandOutput(Context(), work, "failmany", {"x"});
  ASSERT_FALSE(failmany);
  EXPECT_EQ(failmany.error().Text(), "failmany x: exit status 1: first; second");

  // A command that is not on the search path fails to start, and the detail after the last colon
  // is empty.
  auto missing = CommandOutput(Context(), work, "nosuchtool", {"run"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "nosuchtool run: exec: \"nosuchtool\": executable file not found in $PATH: ");
  EXPECT_TRUE(missing.error().Is(support::ErrorKind::StartFailed));

  auto start = std::chrono::steady_clock::now();
  // The 30 s sleep is cut at 300 ms, and the deadline error still begins with the command line.
  auto slow = CommandOutput(Context().WithTimeout(std::chrono::milliseconds(300)), work, "slow", {"lock"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Is(support::ErrorKind::DeadlineExceeded));
  EXPECT_TRUE(slow.error().Text().starts_with("slow lock: ")) << slow.error().Text();
}

}  // namespace
}  // namespace modpact::adapter
