/*
 * Tests the Nix adapter against real "flake.nix" texts in a temporary root. They cover detection,
 * the exact flake references built from dependency settings, byte-exact wire/unwire round trips,
 * where the block lands, the refusals that leave the file untouched, and drift reports. A last
 * test has nix-instantiate parse and evaluate each wired file. RootTest supplies root_ and the
 * Put/Get file helpers that NixTest narrows to "flake.nix".
 */
#include "adapters/nix/nix.h"

#include <gtest/gtest.h>

#include "adapters/nix/edit.h"
#include "internal/adapter/testing.h"
#include "internal/testing/testing.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::nix {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;

// An export of the "nix" ecosystem, named "lib" with no subdirectory unless given.
manifest::Export NExp(std::string name = "lib", std::string path = "") { return Exp("nix", name, path); }

// The reference Wire writes for the default dependency: no ref and no dir, only the locked
// revision.
const std::string kRef = std::string("git+") + kGit + "?rev=" + kCommit;
// The block Wire inserts for kRef, indented two blanks with its marker lines.
const std::string kBlock = "  # modpact:begin lib\n  inputs.lib.url = \"" + kRef + "\";\n  # modpact:end lib\n";

// Braces sit inside a string and a comment here, so the search for the top-level set's closing
// brace must skip both.
const std::string kFlake =
    "{\n  description = \"An app { with braces } in a string\";\n\n  inputs.nixpkgs.url = \"github:NixOS/nixpkgs/nixos-24.05\";\n"
    "  # a comment with a } brace\n  outputs = { self, nixpkgs, ... }: {\n    packages = { };\n  };\n}\n";

class NixTest : public RootTest {
 protected:
  Adapter nix_;
  void Put(const std::string& text) const { RootTest::Put("flake.nix", text); }
  std::string Get() const { return RootTest::Get("flake.nix"); }
  // Wires with the default export, dependency and lock unless the test overrides them.
  support::Result<adapter::Change> Wire(const manifest::Export& e = NExp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) const {
    return nix_.Wire(Context(), root_, d, e, l);
  }
};

TEST_F(NixTest, DetectAndRefresh) {
  EXPECT_EQ(nix_.Ecosystem(), "nix");
  auto none = nix_.Detect(root_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
  Put(kFlake);
  auto found = nix_.Detect(root_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Variant, "flake");
  // Refresh must fail with this text when no nix is on the path.
  ExpectMissingTool(nix_, root_, NExp(), "nix: nix not found \u2014 install: https://nixos.org/download/");
  // The real tool is run only where it is installed, with HOME pointed at the temporary root.
  if (auto nix = ToolPath("nix")) {
    testkit::EnvGuard home("HOME", root_);
    EXPECT_TRUE(nix_.Refresh(Context(), root_, Dep(), NExp(), Locked()));
  }
}

TEST(NixEdits, FlakeReferences) {
  struct Case {
    manifest::Dependency dep;
    manifest::Export exp;
    std::string want;
  } cases[] = {
      {Dep(kGit, "", "refs/heads/main"), NExp("lib", "nix"),
       std::string("git+") + kGit + "?dir=nix&ref=main&rev=" + kCommit},
      {Dep(kGit, "floating", "main"), NExp(), std::string("git+") + kGit + "?ref=main"},
      {Dep(kGit), NExp(), kRef},
      {Dep(kGit, "", "refs/tags/v1.0"), NExp(), std::string("git+") + kGit + "?ref=refs%2Ftags%2Fv1.0&rev=" + kCommit},
      {Dep("git@github.com:acme/lib.git"), NExp(), std::string("git+ssh://git@github.com/acme/lib.git?rev=") + kCommit},
      {Dep("git+https://h/lib?shallow=1&rev=old"), NExp("lib", "a b"),
       std::string("git+https://h/lib?dir=a+b&rev=") + kCommit + "&shallow=1"},
      {Dep("https://h/a%20b"), NExp(), std::string("git+https://h/a%20b?rev=") + kCommit},
  };
  for (const auto& c : cases) {
    auto ref = detail::flakeURL(c.dep, c.exp, Locked());
    ASSERT_TRUE(ref) << c.want << ": " << ref.error().Text();
    EXPECT_EQ(*ref, c.want);
  }
  // Addresses that cannot become a Git flake reference are refused as not wirable, each with its
  // reason.
  for (const auto& [git, reason] : {std::pair<std::string, std::string>{"git@host-only", "invalid SSH Git URL"},
                                    {"/srv/git/lib", "invalid Git URL"},
                                    {"https://h/%zz", "invalid Git URL"}}) {
    auto ref = detail::flakeURL(Dep(git), NExp(), Locked());
    ASSERT_FALSE(ref) << git;
    EXPECT_EQ(adapter::NotWirableReason(ref.error()), reason);
  }
  // A plain identifier stays bare; a dot forces quoting, and "${" is escaped so Nix keeps it as
  // text.
  EXPECT_EQ(detail::attrName("my-lib_2'"), "my-lib_2'");
  EXPECT_EQ(detail::attrName("my.lib"), "\"my.lib\"");
  EXPECT_EQ(detail::attrName("${builtins.abort 1}"), "\"\\${builtins.abort 1}\"");
  EXPECT_EQ(detail::nixQuote("a\\${b}"), "\"a\\\\\\${b}\"");
}

// Wiring then unwiring must give back each file byte for byte: CRLF lines, indented strings, a
// user's own inputs set, and a longer input name or another export's block that must not be
// mistaken for "lib".
TEST_F(NixTest, WireThenUnwireGivesBackTheFile) {
  const std::pair<const char*, std::string> files[] = {
      {"a flake with inputs and outputs", kFlake},
      {"a brace in a leading comment", "# {\n{\n  outputs = _: { };\n}\n"},
      {"indented strings and block comments",
       "{\n  description = ''a } and ''${x} and '''} '';\n  /* } */\n  outputs = _: { };\n}\n"},
      {"CRLF lines", "{\r\n  outputs = _: { };\r\n}\r\n"},
      {"an input set of the user", "{\n  inputs = {\n    nixpkgs.url = \"github:NixOS/nixpkgs\";\n  };\n}\n"},
      {"an input of a longer name", "{\n  inputs.libx.url = \"github:a/libx\";\n}\n"},
      {"a block of another export", "{\n  # modpact:begin libx\n  inputs.libx.url = \"x\";\n  # modpact:end libx\n}\n"},
  };
  for (const auto& [name, before] : files) {
    testkit::TempDir dir;
    ExpectRoundTrip(nix_, dir.path(), "flake.nix", before, Dep(), NExp(), Locked(), name);
  }
}

TEST_F(NixTest, BlockPlacement) {
  Put(kFlake);
  auto ch = Wire();
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->File, "flake.nix");
  EXPECT_EQ(ch->Entry, "lib");
  std::string want = kFlake;
  // The block goes just before the final "}\n", that is, on the lines before the set's closing
  // brace.
  want.insert(want.size() - 2, kBlock);
  EXPECT_EQ(Get(), want);
  // Wiring again at a new commit replaces the block in place rather than adding a second one.
  ASSERT_TRUE(Wire(NExp(), Dep(), Locked(kNewCommit)));
  std::string moved = kFlake;
  moved.insert(moved.size() - 2, "  # modpact:begin lib\n  inputs.lib.url = \"git+" + std::string(kGit) + "?rev=" +
                                     kNewCommit + "\";\n  # modpact:end lib\n");
  EXPECT_EQ(Get(), moved);
  auto removed = nix_.Unwire(Context(), root_, Dep(), NExp());
  ASSERT_TRUE(removed && removed->Changed);
  EXPECT_EQ(Get(), kFlake);
  // A second Unwire finds no block and reports no change.
  auto again = nix_.Unwire(Context(), root_, Dep(), NExp());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Changed);
}

// Each file is refused and stays unchanged. The first two cases are plain failures, not "not
// wirable". The rest include inputs of the export's name declared in any of Nix's forms, and a
// name with a soft hyphen that Nix strings cannot carry.
TEST_F(NixTest, WireRefusals) {
  struct Case {
    std::string file;
    manifest::Export exp;
    std::string reason;
    bool notWirable = true;
  } cases[] = {
      {"# no set here\n", NExp(), "flake.nix: top-level attribute set is required", false},
      {"{\n  a = \"}\";\n", NExp(), "flake.nix: unterminated top-level attribute set", false},
      {"{ outputs = _: { }; }\n", NExp(), "flake.nix: the top-level attribute set must close on a line of its own"},
      {"{\n  inputs.lib.url = \"github:a/lib\";\n}\n", NExp(),
       "flake.nix already declares the input lib; remove it so that modpact can write its own"},
      {"{\n  inputs.lib.flake = false;\n}\n", NExp(),
       "flake.nix already declares the input lib; remove it so that modpact can write its own"},
      {"{\n  inputs = {\n    lib = { url = \"github:a/lib\"; };\n  };\n}\n", NExp(),
       "flake.nix already declares the input lib; remove it so that modpact can write its own"},
      {"{\n  inputs = { \"my.lib\".url = \"x\"; };\n}\n", NExp("my.lib"),
       "flake.nix already declares the input \"my.lib\"; remove it so that modpact can write its own"},
      {"{\n}\n", NExp("li\u00adb"), "export name \"li\\u00adb\" holds a character that Nix strings cannot write as it stands"},
  };
  for (const auto& c : cases) {
    Put(c.file);
    auto ch = Wire(c.exp);
    ASSERT_FALSE(ch) << c.reason;
    EXPECT_EQ(adapter::IsNotWirable(ch.error()), c.notWirable) << ch.error().Text();
    EXPECT_EQ(adapter::NotWirableReason(ch.error()), c.reason);
    EXPECT_EQ(Get(), c.file);
  }
  // An input of another export's name or nested deeper is no clash.
  Put("{\n  outputs = { inputs, ... }: { lib = inputs.lib; };\n}\n");
  // An input named only in outputs is not a declaration, so Wire goes ahead.
  EXPECT_TRUE(Wire());
}

TEST_F(NixTest, Drift) {
  Put(kFlake);
  // Without a block, drift is reported with the locked commit as Want and an empty Got.
  auto missing = nix_.Drift(Context(), root_, Dep(), NExp(), Locked());
  ASSERT_TRUE(missing);
  ASSERT_EQ(missing->size(), 1u);
  EXPECT_EQ((*missing)[0].File, "flake.nix");
  EXPECT_EQ((*missing)[0].Entry, "lib");
  EXPECT_EQ((*missing)[0].Want, kCommit);
  EXPECT_EQ((*missing)[0].Got, "");
  ASSERT_TRUE(Wire(NExp("lib", "nix"), Dep(kGit, "", "main")));
  // The lock's URL is in scp-like form with other letter case; the test expects NormalizeURL to
  // take it as the same repository.
  auto clean = nix_.Drift(Context(), root_, Dep(), NExp(), Locked(kCommit, "git@github.com:ACME/lib"));
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->empty());
  // A new locked commit no longer appears as "rev=" in the block, so drift is reported with the
  // trimmed block as Got.
  auto moved = nix_.Drift(Context(), root_, Dep(), NExp(), Locked(kNewCommit));
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->size(), 1u);
  EXPECT_EQ((*moved)[0].Want, kNewCommit);
  EXPECT_EQ((*moved)[0].Got, "# modpact:begin lib\n  inputs.lib.url = \"git+" + std::string(kGit) + "?dir=nix&ref=main&rev=" +
                                 kCommit + "\";\n  # modpact:end lib");
  // A floating dependency ignores the revision, so only the repository has to match.
  auto floating = nix_.Drift(Context(), root_, Dep(kGit, "floating", "main"), NExp(), Locked(kNewCommit));
  ASSERT_TRUE(floating);
  EXPECT_TRUE(floating->empty());
}

// Nix itself parses every edited file and gives back the exact reference;
// a name that would be an interpolation stays text.
TEST_F(NixTest, NixReadsTheInput) {
  auto instantiate = ToolPath("nix-instantiate");
  // The test fails rather than skips when nix-instantiate is absent.
  if (!instantiate) FAIL() << "nix-instantiate is not installed (nix-bin)";
  testkit::EnvGuard home("HOME", root_);
  struct Case {
    std::string before;
    manifest::Export exp;
    manifest::Dependency dep;
    std::string attr;
  } cases[] = {
      {kFlake, NExp(), Dep(kGit, "", "refs/tags/v1.0"), "lib"},
      {"{\n  outputs = _: { };\n}\n", NExp("my.lib", "sub dir"), Dep("git@github.com:acme/lib.git"), "\"my.lib\""},
      {"{\n  outputs = _: { };\n}\n", NExp("${builtins.abort \"ran\"}"), Dep("https://h/${x}"),
       "\"\\${builtins.abort \\\"ran\\\"}\""},
  };
  for (const auto& c : cases) {
    Put(c.before);
    ASSERT_TRUE(Wire(c.exp, c.dep)) << c.attr;
    // --parse only checks the syntax of the edited file.
    auto parse = RunTool(*instantiate, {"--parse", "flake.nix"}, root_);
    EXPECT_FALSE(parse.error) << parse.output.err << "\n" << Get();
    auto ref = detail::flakeURL(c.dep, c.exp, Locked());
    ASSERT_TRUE(ref);
    // Evaluating the input's url must give the same text flakeURL built, printed as a quoted Nix
    // string; --readonly-mode keeps the evaluation from writing a store.
    auto eval = RunTool(*instantiate, {"--eval", "--strict", "--readonly-mode", "-E",
                                       "(import ./flake.nix).inputs." + c.attr + ".url"},
                        root_);
    EXPECT_FALSE(eval.error) << eval.output.err << "\n" << Get();
    EXPECT_EQ(eval.output.out, support::text::Quote(*ref) + "\n") << Get();
  }
  // An input declared twice is what Nix refuses, and why Wire does too.
  Put("{\n  inputs.lib.url = \"a\";\n  inputs.lib.url = \"b\";\n}\n");
  // Nix refuses a file that sets the same attribute twice, which is why Wire refuses an input
  // already declared.
  EXPECT_TRUE(RunTool(*instantiate, {"--parse", "flake.nix"}, root_).error);
}

}  // namespace
}  // namespace modpact::adapters::nix
