/*
 * Tests the Hex adapter by writing mix.exs into a temporary directory, running Wire, Unwire and
 * Drift, and comparing the exact bytes or findings. HexTest writes and reads the file with Put and
 * Get and defaults to export "lib", Dep() and Locked() from the shared edit test kit. The cases
 * cover where the separator marker and block land, exact restoration on Unwire, takeover of user
 * tuples, refusal of foreign tuples and unsafe names, tuple formats, error texts, Drift and the
 * Refresh tool check. A last test evaluates wired files with real elixir and mix.
 */
#include "adapters/hex/hex.h"

#include <gtest/gtest.h>

#include "adapters/hex/edit.h"
#include "internal/adapter/testing.h"
#include "internal/testing/testing.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::hex {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;
using testkit::TempDir;

// What tupleFor gives for Dep(), Locked() and export "lib" with no path: indented four blanks,
// pinned with ref to kCommit, no sparse key and no comma.
const std::string kTuple = std::string("    {:lib, git: \"") + kGit + "\", ref: \"" + kCommit + "\"}";

// An empty path adds no sparse key to the tuple.
manifest::Export HexExp(std::string name = "lib", std::string path = "") {
  return Exp("hex", std::move(name), std::move(path));
}

// A mix.exs as "mix new" writes it, with the given deps list.
std::string MixExs(const std::string& deps) {
  // The deps text is spliced in verbatim after "defp deps do", so each caller supplies its own
  // indentation; depsList finds this list through its defp deps pattern.
  return "defmodule App.MixProject do\n  use Mix.Project\n\n  def project do\n    [app: :app, version: \"0.1.0\", "
         "deps: deps()]\n  end\n\n  defp deps do\n" +
         deps + "\n  end\nend\n";
}

std::string Block(const std::string& name, const std::string& tuple) {
  // Mirrors the text upsert inserts for a block: a leading line feed, the begin marker, the tuple
  // with its comma, and the end marker with no line feed, which the list's own trailing text
  // supplies.
  return "\n    # modpact:begin " + name + "\n" + tuple + ",\n    # modpact:end " + name;
}

class HexTest : public ::testing::Test {
 protected:
  // Declared before root_, because root_ is initialised from dir_ and members are initialised in
  // declaration order.
  TempDir dir_;
  std::string root_ = dir_.path();
  Adapter hex_;

  void Put(const std::string& text) { testkit::WriteFile(root_ + "/mix.exs", text); }
  std::string Get() { return testkit::ReadFile(root_ + "/mix.exs"); }
  support::Result<adapter::Change> Wire(const manifest::Export& e = HexExp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) {
    // The defaults give the pinned, non-vendored wiring that kTuple spells out.
    return hex_.Wire(Context(), root_, d, e, l);
  }
  support::Result<adapter::Change> Unwire(const manifest::Export& e = HexExp()) {
    // Unwire takes no lock, so only the dependency and the export are passed.
    return hex_.Unwire(Context(), root_, Dep(), e);
  }
};

TEST_F(HexTest, Detect) {
  EXPECT_EQ(hex_.Ecosystem(), "hex");
  // An empty directory has no mix.exs, so nothing is found.
  EXPECT_FALSE(hex_.Detect(root_)->Found);
  Put(MixExs("    []"));
  EXPECT_EQ(hex_.Detect(root_)->Variant, "mix");
}

// Each case lists the text before Wire and the exact text after it; with a comma already after the
// last element no separator marker is added, and a comment after the element ends up behind the
// marker.
TEST_F(HexTest, WireAddsTheBlockAndUnwireRestores) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"last tuple without comma", MixExs("    [\n      {:jason, \"~> 1.4\"}\n    ]"),
       MixExs("    [\n      {:jason, \"~> 1.4\"}, # modpact:separator lib" + Block("lib", kTuple) + "\n    ]")},
      {"last tuple with comma", MixExs("    [\n      {:jason, \"~> 1.4\"},\n    ]"),
       MixExs("    [\n      {:jason, \"~> 1.4\"}," + Block("lib", kTuple) + "\n    ]")},
      {"comment after the last tuple: the comma goes before it",
       MixExs("    [\n      {:jason, \"~> 1.4\"}  # JSON, for now\n    ]"),
       MixExs("    [\n      {:jason, \"~> 1.4\"}, # modpact:separator lib  # JSON, for now" + Block("lib", kTuple) +
              "\n    ]")},
      {"comment lines after the last tuple", MixExs("    [\n      {:jason, \"~> 1.4\"}\n      # {:x, \"1\"}\n    ]"),
       MixExs("    [\n      {:jason, \"~> 1.4\"}, # modpact:separator lib\n      # {:x, \"1\"}" + Block("lib", kTuple) +
              "\n    ]")},
      {"only comments, as mix new writes them",
       MixExs("    [\n      # {:dep_from_hexpm, \"~> 0.3.0\"},\n      # {:dep, git: \"https://x/dep.git\", tag: \"0.1\"}\n    ]"),
       MixExs("    [\n      # {:dep_from_hexpm, \"~> 0.3.0\"},\n      # {:dep, git: \"https://x/dep.git\", tag: \"0.1\"}, "
              "# modpact:separator lib" +
              Block("lib", kTuple) + "\n    ]")},
      {"deps keyword", "defmodule A do\n  def project, do: [deps: [\n    {:a, \"1\"}\n  ]]\nend\n",
       "defmodule A do\n  def project, do: [deps: [\n    {:a, \"1\"}, # modpact:separator lib" + Block("lib", kTuple) +
           "\n  ]]\nend\n"},
  };
  // Every case runs the same sequence: wire, a no-op rewire, a rewire to another commit, then two
  // unwires, the first of which must restore the starting bytes.
  for (const auto& c : cases) {
    Put(c.before);
    auto ch = Wire();
    ASSERT_TRUE(ch) << c.name << ": " << ch.error().Text();
    EXPECT_TRUE(ch->Changed);
    EXPECT_EQ(ch->File, "mix.exs");
    EXPECT_EQ(ch->Entry, "lib");
    EXPECT_EQ(Get(), c.after) << c.name;
    // The block already holds the same tuple, so upsert returns the text unchanged.
    EXPECT_FALSE(Wire()->Changed) << c.name;
    // A new commit only replaces the tuple line inside the block, so the separator and markers
    // stay and Unwire can still restore the original.
    ASSERT_TRUE(Wire(HexExp(), Dep(), Locked(kNewCommit))->Changed) << c.name;
    EXPECT_NE(Get().find(kNewCommit), std::string::npos) << c.name;
    // Removes the separator marker and then the block, which gives back the text as it was before
    // the first Wire, even after the commit rewrite.
    ASSERT_TRUE(Unwire()->Changed) << c.name;
    EXPECT_EQ(Get(), c.before) << c.name;
    // With no block and no tuple line of the name left, remove reports no change.
    EXPECT_FALSE(Unwire()->Changed) << c.name;
  }
}

// A list closed on the line of its last element gets its closing bracket
// on a line of its own, so the end marker's comment cannot swallow it;
// Unwire puts the list back on one line.
TEST_F(HexTest, ListClosedOnItsLastLine) {
  // The body {:jason, "~> 1.4"} has no comma, so the separator marker goes right after it, and
  // because the trailing text has no line feed the block is followed by one.
  Put(MixExs("    [{:jason, \"~> 1.4\"}]"));
  ASSERT_TRUE(Wire());
  // The closing bracket lands at column 0, because upsert adds only a line feed before it and no
  // indentation.
  EXPECT_EQ(Get(), MixExs("    [{:jason, \"~> 1.4\"}, # modpact:separator lib" + Block("lib", kTuple) + "\n]"));
  ASSERT_TRUE(Unwire());
  EXPECT_EQ(Get(), MixExs("    [{:jason, \"~> 1.4\"}]"));
  // An empty list has no body, so no separator marker is written, only the block and the line feed
  // before the bracket.
  Put(MixExs("    []"));
  ASSERT_TRUE(Wire());
  EXPECT_EQ(Get(), MixExs("    [" + Block("lib", kTuple) + "\n]"));
  ASSERT_TRUE(Unwire());
  // Unwire drops the line feed it added along with the block, so the empty list is back on one
  // line.
  EXPECT_EQ(Get(), MixExs("    []"));
}

// phoenix is a prefix of phoenix_html, so each marker and block must be matched by its whole name.
TEST_F(HexTest, TwoBlocksAndPrefixNames) {
  const std::string before = MixExs("    [\n      {:jason, \"~> 1.4\"}\n    ]");
  const std::string html = std::string("    {:phoenix_html, git: \"") + kGit + "\", ref: \"" + kCommit + "\"}";
  const std::string phoenix = std::string("    {:phoenix, git: \"") + kGit + "\", ref: \"" + kCommit + "\"}";
  Put(before);
  ASSERT_TRUE(Wire(HexExp("phoenix_html")));
  ASSERT_TRUE(Wire(HexExp("phoenix")));
  // On the second Wire the last code before the end marker is the phoenix_html tuple's comma, so
  // the phoenix marker is appended after that end comment and only records which block follows.
  EXPECT_EQ(Get(), MixExs("    [\n      {:jason, \"~> 1.4\"}, # modpact:separator phoenix_html" + Block("phoenix_html", html) +
                          ", # modpact:separator phoenix" + Block("phoenix", phoenix) + "\n    ]"));
  // Unwiring the first leaves the second's marker after the element.
  ASSERT_TRUE(Unwire(HexExp("phoenix_html")));
  EXPECT_EQ(Get(), MixExs("    [\n      {:jason, \"~> 1.4\"}, # modpact:separator phoenix" + Block("phoenix", phoenix) +
                          "\n    ]"));
  // The phoenix separator is only matched when followed by a line end, another marker or a
  // comment, so it never takes part of ", # modpact:separator phoenix_html".
  ASSERT_TRUE(Unwire(HexExp("phoenix")));
  EXPECT_EQ(Get(), before);
}

TEST_F(HexTest, UserTuplesAreTakenOver) {
  // A tuple the user wrote for lib, pinned by tag, lies before another element and holds no
  // markers.
  Put(MixExs("    [\n      {:lib, git: \"" + std::string(kGit) + "\", tag: \"1\"},\n      {:jason, \"~> 1.4\"}\n    ]"));
  // The user's line is replaced in place by kTuple plus ",\n", keeping its position and adding no
  // markers.
  ASSERT_TRUE(Wire()->Changed);
  const std::string taken = MixExs("    [\n" + kTuple + ",\n      {:jason, \"~> 1.4\"}\n    ]");
  EXPECT_EQ(Get(), taken);
  // The first matching line, trimmed and without its comma, equals the trimmed tuple, so nothing
  // changes.
  EXPECT_FALSE(Wire()->Changed);
  // Either form of a plain atom is found.
  Put(MixExs("    [\n  {:\"lib\", github: \"acme/lib\", git: \"" + std::string(kGit) + "\"}\n    ]"));
  // The quoted :"lib" form is found too, and the replacement adds a comma although the user's line
  // had none.
  ASSERT_TRUE(Wire());
  EXPECT_EQ(Get(), MixExs("    [\n" + kTuple + ",\n    ]"));
  ASSERT_TRUE(Unwire()->Changed);
  // Without a block, Unwire removes the whole tuple line with its line feed, which leaves an empty
  // list over two lines.
  EXPECT_EQ(Get(), MixExs("    [\n    ]"));
}

// A tuple of the name that does not name this dependency's source (the
// consumer's own version, or another dependency's) is never replaced or
// removed; names that would make the marker comments read otherwise than
// mix reads them are refused.
TEST_F(HexTest, WhatModpactDidNotWriteIsNotOurs) {
  // The error text every foreign case below must produce.
  const std::string reason = "mix.exs already declares the dependency jason; remove it so that modpact can write its own";
  const std::string other = "{:jason, git: \"https://github.com/michalmuskala/jason.git\", ref: \"" + std::string(kCommit) + "\"}";
  const struct {
    const char* name;
    std::string text;
    manifest::LockedDependency locked;
  } cases[] = {
      {"the consumer's version", MixExs("    [\n      {:jason, \"~> 1.4\"}\n    ]"), Locked()},
      {"the consumer's version, vendored", MixExs("    [\n      {:jason, \"~> 1.4\", only: :test}\n    ]"),
       Vendored(Locked(), "copy", "deps/lib")},
      {"another dependency's block", MixExs("    [" + Block("jason", "    " + other) + "\n    ]"), Locked()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses export "jason", whose existing tuple names a different source than the
    // dependency under test.
    ExpectNotOurs(hex_, root_, "mix.exs", c.text, Dep(), HexExp("jason"), c.locked, reason);
  }
  Put(MixExs("    []"));
  // U+202E in the name is refused before mix.exs is edited.
  ExpectNotWirable(hex_, root_, Dep(), HexExp("li\u202eb"), Locked(),
                   "export name \"li\\u202eb\" contains a bidirectional or zero-width control character");
  // The refusal left the file byte for byte as it was.
  EXPECT_EQ(Get(), MixExs("    []"));
}

TEST_F(HexTest, TupleForms) {
  // "my-lib" is not a plain name, so its atom is quoted; a floating dependency gets branch, and
  // the path apps/x becomes sparse.
  EXPECT_EQ(detail::tupleFor(Dep(kGit, "floating", "main"), HexExp("my-lib", "apps/x"), Locked()),
            std::string("    {:\"my-lib\", git: \"") + kGit + "\", branch: \"main\", sparse: \"apps/x\"}");
  // A path of "." adds no sparse key.
  EXPECT_EQ(detail::tupleFor(Dep(), HexExp("lib", "."), Locked()), kTuple);
  // A vendored tuple holds only the path, which here joins the vendor folder deps/lib with the
  // export path x.
  EXPECT_EQ(detail::tupleFor(Dep(), HexExp("lib", "x"), Vendored(Locked(), "copy", "deps/lib")),
            "    {:lib, path: \"deps/lib/x\"}");
  // Interpolation in the name is escaped as \#{ so that Elixir keeps it as text.
  EXPECT_EQ(detail::tupleFor(Dep(), HexExp("a#{b}"), Locked()),
            std::string("    {:\"a\\#{b}\", git: \"") + kGit + "\", ref: \"" + kCommit + "\"}");
}

TEST_F(HexTest, Errors) {
  // A module with no deps function and no deps: keyword has no list to add the block to.
  Put("defmodule A do\nend\n");
  auto w = Wire();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "mix.exs: deps list is required");
  // A block of the name that holds no tuple line of the name cannot be updated, so Wire fails
  // instead of adding a second block.
  Put(MixExs("    [\n    # modpact:begin lib\n    nothing\n    # modpact:end lib\n    ]"));
  w = Wire();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "mix.exs: malformed modpact dependency block for lib");
}

TEST_F(HexTest, Drift) {
  // The wired tuple line keeps its trailing comma, so Got in the findings below is the trimmed
  // tuple with a comma.
  const std::string wired = MixExs("    [" + Block("lib", kTuple) + "\n    ]");
  auto vendored = Vendored(Locked(), "copy", "deps/lib");
  struct Case {
    const char* name;
    std::string text;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    std::string want, got;  // empty want: clean
  } cases[] = {
      {"clean", wired, Dep(), Locked(), "", ""},
      {"other commit", wired, Dep(), Locked(kNewCommit), kNewCommit, std::string(support::text::TrimSpace(kTuple)) + ","},
      {"floating", wired, Dep(kGit, "floating", "main"), Locked(kNewCommit), "", ""},
      {"vendored wants its path", wired, Dep(), vendored, "path: \"deps/lib\"", std::string(support::text::TrimSpace(kTuple)) + ","},
      {"vendored clean", MixExs("    [\n    {:lib, path: \"deps/lib\"}\n    ]"), Dep(), vendored, "", ""},
      {"missing", MixExs("    []"), Dep(), Locked(), kCommit, ""},
  };
  for (const auto& c : cases) {
    Put(c.text);
    // Every case drifts export "lib" from the default HexExp().
    auto f = hex_.Drift(Context(), root_, c.dep, HexExp(), c.locked);
    ASSERT_TRUE(f) << c.name;
    // Floating and vendored-clean cases must give no findings at all.
    if (c.want.empty()) {
      EXPECT_TRUE(f->empty()) << c.name;
      continue;
    }
    // Each drifting case yields exactly one finding.
    ASSERT_EQ(f->size(), 1u) << c.name;
    EXPECT_EQ(f->front().File, "mix.exs");
    EXPECT_EQ(f->front().Want, c.want) << c.name;
    EXPECT_EQ(f->front().Got, c.got) << c.name;
  }
}

TEST_F(HexTest, RefreshRequiresMix) {
  // The expected text comes from the shared RequireTool check for ecosystem hex and tool mix.
  ExpectMissingTool(hex_, root_, HexExp(), "hex: mix not found \u2014 install: sudo apt-get install elixir");
}

// Real Elixir loads each wired mix.exs and gives the project's deps list:
// the wired tuple stands after the user's, with its values as written, and
// interpolation in a foreign name stays text.
TEST(RealElixir, WiredProjectsLoad) {
  auto elixir = ToolPath("elixir");
  // Missing tools fail the test instead of skipping it.
  if (!elixir || !ToolPath("mix")) FAIL() << "elixir and mix are not installed (scripts/setup installs elixir)";
  TempDir dir;
  Adapter a;
  // A name holding Elixir interpolation that would write a file if it were evaluated rather than
  // kept as text.
  const std::string name = "x#{File.write!(\"pwned\", \"\")}";
  // Starts Mix, loads mix.exs and prints each entry of the project's deps list in inspect form,
  // one per line.
  const std::string script =
      "Mix.start(); [{mod, _} | _] = Code.require_file(\"mix.exs\"); "
      "for d <- mod.project()[:deps], do: IO.puts(inspect(d))";
  int n = 0;
  // A comment after the last tuple, a comment line after it, a list on one line, and an empty
  // list.
  for (std::string deps : {"    [\n      {:jason, \"~> 1.4\"}  # JSON, for now\n    ]",
                           "    [\n      {:jason, \"~> 1.4\"}\n      # more later\n    ]", "    [{:jason, \"~> 1.4\"}]",
                           "    []"}) {
    std::string app = dir / fmt::format("app{}", n++);
    testkit::WriteFile(app + "/mix.exs", MixExs(deps));
    // The export path sub turns into a sparse key.
    ASSERT_TRUE(a.Wire(Context(), app, Dep(), HexExp("lib", "sub"), Locked()));
    // The floating branch "#{1}" must also stay text inside the tuple.
    ASSERT_TRUE(a.Wire(Context(), app, Dep(kGit, "floating", "#{1}"), HexExp(name), Locked()));
    // HOME and MIX_HOME point into the temporary directory, so the run reads and writes no
    // user-level Mix state.
    auto r = RunTool(*elixir, {"-e", script}, app, {{"HOME", dir / "home"}, {"MIX_HOME", dir / "mix-home"}});
    ASSERT_FALSE(r.error) << deps << "\n" << r.error.Text() << "\n" << r.output.err << r.output.out;
    // An empty list yields only the two wired tuples.
    std::string want = deps == "    []" ? "" : "{:jason, \"~> 1.4\"}\n";
    want += std::string("{:lib, [git: \"") + kGit + "\", ref: \"" + kCommit + "\", sparse: \"sub\"]}\n";
    // inspect shows the quoted atom and the branch with \#{ escaped, so the interpolations were
    // never run.
    want += std::string("{:\"x\\#{File.write!(\\\"pwned\\\", \\\"\\\")}\", [git: \"") + kGit + "\", branch: \"\\#{1}\"]}\n";
    EXPECT_EQ(r.output.out, want) << deps;
    // No file created means the name's File.write! call never ran.
    EXPECT_FALSE(testkit::Exists(app + "/pwned"));
  }
}

}  // namespace
}  // namespace modpact::adapters::hex
