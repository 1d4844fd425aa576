/*
 * Tests of the pypi adapter, in three layers: the edit functions of edit.h on texts given whole,
 * the adapter's Detect, Wire, Unwire, Drift and Refresh over a temporary root through the PypiTest
 * fixture, and checks that Python's tomllib and packaging, and Poetry itself, read what Wire
 * wrote. Most cases compare the whole edited text, so a change of blank lines, quoting or
 * indentation shows up as a failure. The last tests fail rather than skip when python3 with
 * packaging, or poetry, is not installed.
 */
#include "adapters/pypi/pypi.h"

#include <gtest/gtest.h>

#include "adapters/pypi/edit.h"
#include "internal/adapter/testing.h"
#include "internal/testing/testing.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::pypi {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;

// An export of the pypi ecosystem named "lib" by default; its empty path is read by
// hasSubdirectory as no subdirectory, so uv writes no subdirectory key for it.
manifest::Export PExp(std::string name = "lib", std::string path = "") { return Exp("pypi", name, path); }

// The requirement Wire writes for the default dependency, name, " @ git+", URL, "@", commit, which
// the cases below expect directURL to leave unchanged for kGit.
const std::string kReq = std::string("lib @ git+") + kGit + "@" + kCommit;

// Gives each test a temporary root in root_ and helpers whose defaults are the usual export,
// dependency and locked state, so a case names only what differs.
class PypiTest : public RootTest {
 protected:
  Adapter pypi_;

  // Put and Get write and read pyproject.toml in the fixture's root; a lock file for the variant
  // is written separately with RootTest::Put.
  void Put(const std::string& text) const { RootTest::Put("pyproject.toml", text); }
  std::string Get() const { return RootTest::Get("pyproject.toml"); }
  // Takes the export first, while the adapter's Wire takes the dependency before the export.
  support::Result<adapter::Change> Wire(const manifest::Export& e = PExp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) const {
    return pypi_.Wire(Context(), root_, d, e, l);
  }
  support::Result<adapter::Change> Unwire(const manifest::Export& e = PExp()) const {
    return pypi_.Unwire(Context(), root_, Dep(), e);
  }
  // An error of Drift fails the test here and yields no findings, so a caller that checks the size
  // still sees the failure through the EXPECT above.
  std::vector<adapter::Finding> Drift(const manifest::Dependency& d = Dep(),
                                      const manifest::LockedDependency& l = Locked(),
                                      const manifest::Export& e = PExp()) const {
    auto f = pypi_.Drift(Context(), root_, d, e, l);
    EXPECT_TRUE(f) << f.error().Text();
    return f ? *f : std::vector<adapter::Finding>{};
  }
};

// A [project] table without dependencies, ending in a line feed; tests append arrays or tables to
// it and expect it back whole after Unwire.
const std::string kProject = "[project]\nname = \"app\"\nversion = \"0.1.0\"\n";

// A root without pyproject.toml is not found at all; the cases then show the order of Detect's
// checks: uv's lock or any "[tool.uv" text, then Poetry's lock or header, then pdm.lock, else
// pep621.
TEST_F(PypiTest, DetectNamesTheProjectManager) {
  EXPECT_EQ(pypi_.Ecosystem(), "pypi");
  auto none = pypi_.Detect(root_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
  struct Case {
    std::vector<std::string> files;
    std::string text, variant;
  } cases[] = {
      {{}, kProject, "pep621"},
      {{"uv.lock", "poetry.lock"}, kProject, "uv"},
      {{}, kProject + "# see [tool.uv] below\n", "uv"},
      {{"poetry.lock", "pdm.lock"}, kProject, "poetry"},
      {{}, "[tool.poetry.dependencies] \t\npython = \"^3.11\"\n", "poetry"},
      {{}, "  [tool.poetry.dependencies]\n", "pep621"},
      {{}, "[tool.poetry.dependencies] # deps\n", "pep621"},
      {{"pdm.lock"}, kProject, "pdm"},
  };
  // A fresh directory per case keeps the lock files of one case out of the next, since lock files
  // decide the variant.
  for (const auto& c : cases) {
    testkit::TempDir dir;
    for (const auto& f : c.files) testkit::WriteFile(dir / f, "");
    testkit::WriteFile(dir / "pyproject.toml", c.text);
    auto d = pypi_.Detect(dir.path());
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_TRUE(d->Found);
    EXPECT_EQ(d->Variant, c.variant) << c.text;
  }
}

// The comment line mentioning [project] is no header, and the two blank lines before the indented
// [tool.x] header fall outside the project body; "[[tool.y]]" also ends the tool.x body.
TEST(PypiEdits, Section) {
  const std::string text =
      "# the [project] table\nname = 1\n[project]\nname = \"a\"\n\n\n  [tool.x]\nk = 1\n[[tool.y]]\n";
  auto s = detail::section(text, "project");
  ASSERT_TRUE(s);
  EXPECT_EQ(text.substr(s->begin, s->end - s->begin), "\nname = \"a\"\n");
  auto x = detail::section(text, "tool.x");
  ASSERT_TRUE(x);
  EXPECT_EQ(text.substr(x->begin, x->end - x->begin), "\nk = 1\n");
  // "[project]" inside a value is not at the start of its line, and
  // [project.optional-dependencies] is another table, not a match on the prefix.
  EXPECT_FALSE(detail::section("x = \"[project]\"\n", "project"));
  EXPECT_FALSE(detail::section("[project.optional-dependencies]\n", "project"));
}

// requirementName stops at the first character that cannot be in a name, here ">", " ", "[" or
// "~"; normalizeProjectName lowercases and maps each "_" and "." alone to "-", so "__" gives "--".
TEST(PypiEdits, NamesAndItems) {
  EXPECT_EQ(detail::requirementName("My_Pkg>=1.0"), "My_Pkg");
  EXPECT_EQ(detail::requirementName("lib @ git+x"), "lib");
  EXPECT_EQ(detail::requirementName("a[extra]"), "a");
  EXPECT_EQ(detail::requirementName("a~=1"), "a");
  EXPECT_EQ(detail::requirementName("bare"), "bare");
  EXPECT_EQ(detail::normalizeProjectName("My_Pkg.Core__x"), "my-pkg-core--x");
  // The double-quoted item keeps its escaped quote, the single-quoted one takes its backslash
  // literally, and the unclosed "d yields no item; start 1 is the opening quote and end 7 is just
  // past the closing one.
  auto items = detail::quotedItems(R"( "a\"b", 'c\', "d)");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].value, "a\"b");
  EXPECT_EQ(items[1].value, "c\\");
  EXPECT_EQ(items[0].start, 1u);
  EXPECT_EQ(items[0].end, 7u);
}

// Each case shows one shape of array: absent (a marked block after the table body, before the
// blank line), one-line (rewritten one item per line, single quotes turned double, trailing
// comment kept), or multi-line (the first item's indentation and the comma style of the last item
// kept).
TEST(PypiEdits, EnsureProjectDependency) {
  const std::string item = "\"" + kReq + "\"";
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"no array: the created block at the end of the table",
       "[project]\nname = \"app\"\n\n[tool.x]\nk = 1\n",
       "[project]\nname = \"app\"\n\n# modpact:begin dependencies lib\ndependencies = [" + item +
           "]\n# modpact:end dependencies lib\n\n[tool.x]\nk = 1\n"},
      {"a one-line array is rewritten one item per line",
       "[project]\ndependencies = ['requests>=2', \"rich\"]  # runtime\n",
       "[project]\ndependencies = [\n  \"requests>=2\",\n  \"rich\",\n  " + item + ",\n]  # runtime\n"},
      {"an empty one-line array", "[project]\ndependencies = []\n", "[project]\ndependencies = [\n  " + item + ",\n]\n"},
      {"a matching item is replaced whole", "[project]\ndependencies = [\"Lib>=1.0\", \"b\"]\n",
       "[project]\ndependencies = [" + item + ", \"b\"]\n"},
      {"a multi-line array takes the first item's indentation",
       "[project]\ndependencies = [\n    \"a\",\n    \"b\",\n]\n",
       "[project]\ndependencies = [\n    \"a\",\n    \"b\",\n    " + item + ",\n]\n"},
      {"no comma after the last item", "[project]\ndependencies = [\n  \"a\"\n]\n",
       "[project]\ndependencies = [\n  \"a\",\n  " + item + "\n]\n"},
      {"\"]\" on the last item's line", "[project]\ndependencies = [\n  \"a\"]\n",
       "[project]\ndependencies = [\n  \"a\",\n  " + item + "]\n"},
      {"\"]\" after the last item's comma", "[project]\ndependencies = [\n  \"a\",]\n",
       "[project]\ndependencies = [\n  \"a\",\n  " + item + ",]\n"},
      {"a string holding \"]\"", "[project]\ndependencies = [\n  \"a; extra == ']'\",\n]\n",
       "[project]\ndependencies = [\n  \"a; extra == ']'\",\n  " + item + ",\n]\n"},
      {"dependencies of another table are not the project's",
       "[tool.x]\ndependencies = [\"q\"]\n[project]\nname = \"app\"\n",
       "[tool.x]\ndependencies = [\"q\"]\n[project]\nname = \"app\"\n\n# modpact:begin dependencies lib\ndependencies = [" +
           item + "]\n# modpact:end dependencies lib\n"},
      {"a comment that mentions the table",
       "# settings of [project] follow\nx = 1\n[project]\nname = \"app\"\n",
       "# settings of [project] follow\nx = 1\n[project]\nname = \"app\"\n\n# modpact:begin dependencies lib\n"
       "dependencies = [" + item + "]\n# modpact:end dependencies lib\n"},
  };
  // Every case above edits, so Changed must be true for each of them.
  for (const auto& c : cases) {
    auto e = detail::ensureProjectDependency(c.before, kReq, "lib");
    ASSERT_TRUE(e) << c.name << ": " << e.error().Text();
    EXPECT_TRUE(e->Changed) << c.name;
    EXPECT_EQ(e->Text, c.after) << c.name;
  }
  // An array already holding exactly the requirement is left as it is, which makes a repeated Wire
  // write nothing.
  const std::string wired = "[project]\ndependencies = [" + item + "]\n";
  auto same = detail::ensureProjectDependency(wired, kReq, "lib");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->Changed);
  // Without a [project] table there is nowhere to put the array, and the result is this plain
  // error, not an edit.
  auto missing = detail::ensureProjectDependency("[tool.poetry]\n", kReq, "lib");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "pyproject.toml: [project] table is required");
}

// Removal takes the item together with the comma that joined it, on a one-line array or on a line
// of its own, and only from the [project] table's array.
TEST(PypiEdits, RemoveDependencyTakesTheItemAndItsComma) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"first of a one-line array", "[project]\ndependencies = [\"lib @ git+x@1\", \"b\"]\n",
       "[project]\ndependencies = [\"b\"]\n"},
      {"last of a one-line array", "[project]\ndependencies = [\"a\", 'lib>=1']\n", "[project]\ndependencies = [\"a\"]\n"},
      {"the only item", "[project]\ndependencies = [\"lib\"]\n", "[project]\ndependencies = []\n"},
      {"a line of its own", "[project]\ndependencies = [\n  \"a\",\n  \"lib\",\n  \"b\",\n]\n",
       "[project]\ndependencies = [\n  \"a\",\n  \"b\",\n]\n"},
      {"the name exactly as written", "[project]\ndependencies = [\"Lib\", \"libx\", \"lib[cli]\"]\n",
       "[project]\ndependencies = [\"Lib\", \"libx\"]\n"},
      {"an array of another table", "[tool.x]\ndependencies = [\"lib\"]\n[project]\nname = \"a\"\n",
       "[tool.x]\ndependencies = [\"lib\"]\n[project]\nname = \"a\"\n"},
  };
  for (const auto& c : cases) {
    auto e = detail::removeDependency(c.before, "lib");
    EXPECT_EQ(e.Text, c.after) << c.name;
    // Changed follows whether the text differs, so the case of another table's array reports no
    // change.
    EXPECT_EQ(e.Changed, c.before != c.after) << c.name;
  }
}

// The new entry goes after the table's last line, before the blank line that precedes
// [build-system], and "my.lib" is quoted since a bare dotted key would name a nested table in
// TOML.
TEST(PypiEdits, TableEntries) {
  const std::string poetry = "[tool.poetry.dependencies]\npython = \"^3.11\"\n\n[build-system]\nrequires = []\n";
  auto added = detail::upsertTableEntry(poetry, "tool.poetry.dependencies", "my.lib", "{ git = \"u\", rev = \"r\" }");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Text,
            "[tool.poetry.dependencies]\npython = \"^3.11\"\n\"my.lib\" = { git = \"u\", rev = \"r\" }\n\n[build-system]\n"
            "requires = []\n");
  auto same = detail::upsertTableEntry(added->Text, "tool.poetry.dependencies", "my.lib", "{ git = \"u\", rev = \"r\" }");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->Changed);
  // A key written in another form is the same key, and replaced.
  auto replaced = detail::upsertTableEntry("[tool.poetry.dependencies]\n'it\\'s' = \"1\"", "tool.poetry.dependencies",
                                           "it's", "\"2\"");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->Text, "[tool.poetry.dependencies]\n\"it's\" = \"2\"");
  // Removing the entry gives back the text as it was before the upsert, blank line included.
  auto removed = detail::removeTableEntry(added->Text, "tool.poetry.dependencies", "my.lib");
  EXPECT_EQ(removed.Text, poetry);
  auto noTable = detail::upsertTableEntry("[project]\n", "tool.poetry.dependencies", "lib", "\"1\"");
  ASSERT_FALSE(noTable);
  EXPECT_EQ(noTable.error().Text(), "pyproject.toml: [tool.poetry.dependencies] table is required");

  // [tool.uv.sources] is created, and goes again with its last source.
  const std::string project = "[project]\nname = \"a\"";
  auto uv = detail::upsertUVSource(project, "lib", "{ path = \"deps/lib\" }");
  EXPECT_EQ(uv.Text, project + "\n\n[tool.uv.sources]\n\"lib\" = { path = \"deps/lib\" }\n");
  auto two = detail::upsertUVSource(uv.Text, "b", "{ path = \"b\" }");
  // Removing one of two sources keeps the table; removing the last removes the table and its blank
  // line but keeps the line feed added for it.
  EXPECT_EQ(detail::removeUVSource(two.Text, "lib").Text, project + "\n\n[tool.uv.sources]\n\"b\" = { path = \"b\" }\n");
  EXPECT_EQ(detail::removeUVSource(uv.Text, "lib").Text, project + "\n");
}

// One round-trip case: the lock files of its variant, the starting text, and an export and locked
// state that default to the usual ones.
struct RoundTrip {
  const char* name;
  std::vector<std::string> files;
  std::string before;
  manifest::Export exp = PExp();
  manifest::LockedDependency locked = Locked();
};

// Each case is a file shape that must come back byte for byte after Wire then Unwire: CRLF lines,
// a byte order mark, tabs, and a marked block of another export, whose marker names libx and so is
// not this export's.
TEST_F(PypiTest, WireThenUnwireGivesBackTheFile) {
  const RoundTrip cases[] = {
      {"pep621 without dependencies", {}, kProject + "\n[build-system]\nrequires = [\"hatchling\"]\n"},
      {"pep621 with a multi-line array", {}, kProject + "dependencies = [\n    \"requests>=2.31\",\n]\n"},
      {"no comma after the last item", {}, kProject + "dependencies = [\n  \"requests\"\n]\n"},
      {"\"]\" on the last item's line", {}, kProject + "dependencies = [\n  \"requests\",\n  \"rich\"]\n"},
      {"pdm", {"pdm.lock"}, kProject + "dependencies = [\n  \"rich\",\n]\n"},
      {"uv with a source table", {"uv.lock"},
       kProject + "dependencies = [\n  \"rich\",\n]\n\n[tool.uv.sources]\nrich = { git = \"https://x/rich\" }\n"},
      {"uv without a source table", {"uv.lock"}, kProject + "dependencies = [\n  \"rich\",\n]\n"},
      {"uv at a subdirectory", {"uv.lock"}, kProject, PExp("lib", "python/lib")},
      {"uv vendored", {"uv.lock"}, kProject, PExp(), Vendored(Locked(), "copy", "deps/lib")},
      {"poetry", {},
       "[tool.poetry]\nname = \"app\"\n\n[tool.poetry.dependencies]\npython = \"^3.11\"\n\n[build-system]\nrequires = "
       "[\"poetry-core\"]\n"},
      {"poetry with a dotted name", {}, "[tool.poetry.dependencies]\npython = \"^3.11\"\n", PExp("my.lib")},
      {"CRLF lines", {}, "[project]\r\nname = \"app\"\r\ndependencies = [\r\n  \"a\",\r\n]\r\n"},
      {"a byte order mark and tabs", {}, "\xEF\xBB\xBF[project]\n\tname = \"app\"\n\tdependencies = [\n\t\t\"a\",\n\t]\n"},
      {"a marker of another export", {},
       kProject + "\n# modpact:begin dependencies libx\ndependencies = [\n  \"libx\",\n]\n# modpact:end dependencies libx\n"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    for (const auto& f : c.files) testkit::WriteFile(dir / f, "");
    ExpectRoundTrip(pypi_, dir.path(), "pyproject.toml", c.before, Dep(), c.exp, c.locked, c.name);
  }
}

TEST_F(PypiTest, WrittenEntriesByVariant) {
  struct Case {
    std::vector<std::string> files;
    std::string before;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    manifest::Export exp;
    std::string want;
  } cases[] = {
      {{}, kProject, Dep("git@github.com:acme/lib.git"), Locked(), PExp(),
       std::string("\"lib @ git+ssh://git@github.com/acme/lib.git@") + kCommit + "\""},
      {{}, kProject, Dep("git+https://github.com/acme/lib.git"), Locked(), PExp(),
       std::string("\"lib @ git+https://github.com/acme/lib.git@") + kCommit + "\""},
      {{"pdm.lock"}, kProject, Dep(kGit, "floating", "main"), Locked(), PExp(), std::string("\"lib @ git+") + kGit + "@main\""},
      {{"uv.lock"}, kProject, Dep(), Locked(), PExp("lib", "py"),
       std::string("\"lib\" = { git = \"") + kGit + "\", rev = \"" + kCommit + "\", subdirectory = \"py\" }"},
      {{"uv.lock"}, kProject, Dep(kGit, "floating", "main"), Locked(), PExp(),
       std::string("\"lib\" = { git = \"") + kGit + "\", branch = \"main\" }"},
      {{"uv.lock"}, kProject, Dep(), Vendored(Locked(), "copy", "deps/lib"), PExp(), "\"lib\" = { path = \"deps/lib\" }"},
      {{}, "[tool.poetry.dependencies]\n", Dep(kGit, "floating", "main"), Locked(), PExp(),
       std::string("lib = { git = \"") + kGit + "\", rev = \"main\" }"},
      {{}, "[tool.poetry.dependencies]\n", Dep(), Locked(), PExp("my.lib"),
       std::string("\"my.lib\" = { git = \"") + kGit + "\", rev = \"" + kCommit + "\" }"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    for (const auto& f : c.files) testkit::WriteFile(dir / f, "");
    testkit::WriteFile(dir / "pyproject.toml", c.before);
    auto ch = pypi_.Wire(Context(), dir.path(), c.dep, c.exp, c.locked);
    ASSERT_TRUE(ch) << c.want << ": " << ch.error().Text();
    EXPECT_EQ(ch->File, "pyproject.toml");
    EXPECT_EQ(ch->Entry, c.exp.Name);
    std::string text = testkit::ReadFile(dir / "pyproject.toml");
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    // Drift on the freshly wired file must find nothing, so what Wire writes for each variant is
    // also what Drift accepts as current.
    auto drift = pypi_.Drift(Context(), dir.path(), c.dep, c.exp, c.locked);
    ASSERT_TRUE(drift);
    EXPECT_TRUE(drift->empty()) << text << (drift->empty() ? "" : drift->front().Got);
  }
}

// The second export's item joins the array of the block created for "a", which is rewritten one
// item per line and keeps a's markers.
TEST_F(PypiTest, SecondExportLandsInTheCreatedBlock) {
  Put(kProject);
  ASSERT_TRUE(Wire(PExp("a")));
  ASSERT_TRUE(Wire(PExp("b")));
  const std::string reqA = std::string("a @ git+") + kGit + "@" + kCommit;
  const std::string reqB = std::string("b @ git+") + kGit + "@" + kCommit;
  const std::string both = kProject + "\n# modpact:begin dependencies a\ndependencies = [\n  \"" + reqA + "\",\n  \"" +
                           reqB + "\",\n]\n# modpact:end dependencies a\n";
  EXPECT_EQ(Get(), both);
  // Unwiring "a" takes only its item while the block still holds b's.
  auto ch = Unwire(PExp("a"));
  ASSERT_TRUE(ch && ch->Changed);
  EXPECT_EQ(Get(), kProject + "\n# modpact:begin dependencies a\ndependencies = [\n  \"" + reqB +
                       "\",\n]\n# modpact:end dependencies a\n");
  ASSERT_TRUE(Unwire(PExp("b")));
  ASSERT_TRUE(Unwire(PExp("a")));
  EXPECT_EQ(Get(), kProject);
  // Once both are unwired the file is kProject again, and a further Unwire of "a" changes nothing.
  auto again = Unwire(PExp("a"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Changed);
}

// An item of the same name and URL at another commit counts as written by modpact, so it is
// replaced in its place after "rich", and the array stays on one line.
TEST_F(PypiTest, ANewCommitReplacesTheItemInPlace) {
  Put(kProject + "dependencies = [\"rich\", \"lib @ git+" + kGit + "@" + kNewCommit + "\"]\n");
  ASSERT_TRUE(Wire());
  EXPECT_EQ(Get(), kProject + "dependencies = [\"rich\", \"" + kReq + "\"]\n");
  ASSERT_TRUE(Wire(PExp(), Dep(), Locked(kNewCommit)));
  EXPECT_EQ(Get(), kProject + "dependencies = [\"rich\", \"lib @ git+" + kGit + "@" + kNewCommit + "\"]\n");
  // The replaced item stays on its line, and Unwire still finds it.
  ASSERT_TRUE(Unwire());
  EXPECT_EQ(Get(), kProject + "dependencies = [\"rich\"]\n");
}

// Each refusal leaves pyproject.toml untouched; vendoring is refused before the subdirectory, and
// invalid UTF-8 is reported rather than the project name check for those bytes.
TEST_F(PypiTest, WireRefusals) {
  struct Case {
    std::vector<std::string> files;
    manifest::Export exp;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    std::string reason;
  } cases[] = {
      {{}, PExp(), Dep(), Vendored(Locked(), "copy", "deps/lib"),
       "pep621 does not support modpact vendored path wiring; use uv"},
      {{"poetry.lock"}, PExp(), Dep(), Vendored(Locked(), "copy", "deps/lib"),
       "poetry does not support modpact vendored path wiring; use uv"},
      {{"pdm.lock"}, PExp("lib", "sub"), Dep(), Locked(), "pdm cannot express subdirectory sub"},
      {{}, PExp("li\xff"), Dep(), Locked(), "export name \"li\\xff\" is not valid UTF-8"},
      {{"uv.lock"}, PExp(), Dep("https://h/\xff"), Locked(),
       "Git URL \"https://h/\\xff\" is not valid UTF-8"},
      {{}, PExp(), Dep(kGit, "floating", "ma\xffin"), Locked(),
       "revision \"ma\\xffin\" is not valid UTF-8"},
      // Names that are not Python project names, in every variant.
      {{}, PExp("a b"), Dep(), Locked(), "export name \"a b\" is not a Python project name"},
      {{"uv.lock"}, PExp("evil; python_version < \"4\""), Dep(), Locked(),
       "export name \"evil; python_version < \\\"4\\\"\" is not a Python project name"},
      {{"poetry.lock"}, PExp("lib["), Dep(), Locked(), "export name \"lib[\" is not a Python project name"},
      {{"pdm.lock"}, PExp("-lib"), Dep(), Locked(), "export name \"-lib\" is not a Python project name"},
      {{}, PExp("lib."), Dep(), Locked(), "export name \"lib.\" is not a Python project name"},
      {{"uv.lock"}, PExp(""), Dep(), Locked(), "export name \"\" is not a Python project name"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    for (const auto& f : c.files) testkit::WriteFile(dir / f, "");
    testkit::WriteFile(dir / "pyproject.toml", kProject);
    ExpectNotWirable(pypi_, dir.path(), c.dep, c.exp, c.locked, c.reason);
    EXPECT_EQ(testkit::ReadFile(dir / "pyproject.toml"), kProject);
  }
  // A Poetry project without its table, and a project without [project].
  RootTest::Put("poetry.lock", "");
  Put("[tool.poetry]\nname = \"x\"\n");
  auto poetry = Wire();
  ASSERT_FALSE(poetry);
  EXPECT_FALSE(adapter::IsNotWirable(poetry.error()));
  EXPECT_EQ(poetry.error().Text(), "pyproject.toml: [tool.poetry.dependencies] table is required");
  testkit::TempDir plain;
  testkit::WriteFile(plain / "pyproject.toml", "[build-system]\n");
  auto noProject = pypi_.Wire(Context(), plain.path(), Dep(), PExp(), Locked());
  ASSERT_FALSE(noProject);
  EXPECT_EQ(noProject.error().Text(), "pyproject.toml: [project] table is required");

  // Without pyproject.toml, Wire finds no project and changes nothing, while Unwire and Drift fail
  // since they read the file.
  testkit::TempDir empty;
  auto nothing = pypi_.Wire(Context(), empty.path(), Dep(), PExp(), Locked());
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->Changed);
  EXPECT_FALSE(pypi_.Unwire(Context(), empty.path(), Dep(), PExp()));
  EXPECT_FALSE(pypi_.Drift(Context(), empty.path(), Dep(), PExp(), Locked()));
}

// With no entry at all, Drift reports one finding whose Got is empty, since no line matched.
TEST_F(PypiTest, Drift) {
  Put(kProject);
  auto missing = Drift();
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].File, "pyproject.toml");
  EXPECT_EQ(missing[0].Entry, "lib");
  EXPECT_EQ(missing[0].Want, kCommit);
  EXPECT_EQ(missing[0].Got, "");

  ASSERT_TRUE(Wire());
  EXPECT_TRUE(Drift().empty());
  // The same repository written in scp form is the same URL to sameGit, so no drift.
  EXPECT_TRUE(Drift(Dep(), Locked(kCommit, "git@github.com:acme/lib.git")).empty());
  // A new locked commit is drift, and Got is the matching line, trimmed.
  auto moved = Drift(Dep(), Locked(kNewCommit));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].Want, kNewCommit);
  EXPECT_EQ(moved[0].Got, "dependencies = [\"" + kReq + "\"]");
  // A floating dependency is never drift on the commit alone.
  EXPECT_TRUE(Drift(Dep(kGit, "floating", "main"), Locked(kNewCommit)).empty());
  // A local repository's URL, written with its host, is the same.
  Put(kProject);
  ASSERT_TRUE(Wire(PExp(), Dep("file:///srv/git/lib.git"), Locked(kCommit, "file:///srv/git/lib.git")));
  EXPECT_TRUE(Drift(Dep("file:///srv/git/lib.git"), Locked(kCommit, "file:///srv/git/lib.git")).empty());

  // An entry of another repository is an error from checkText, not a finding, so Drift never
  // proposes to overwrite it.
  Put("[tool.poetry.dependencies]\nlib = { git = \"https://github.com/acme/other.git\", rev = \"" + std::string(kCommit) +
      "\" }\n");
  auto elsewhere = pypi_.Drift(Context(), root_, Dep(), PExp(), Locked());
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().Text(), "pyproject.toml already requires lib; remove it so that modpact can write its own");

  // A vendored dependency is current only when the exact text "lib" = { path = ... } with its
  // vendored path appears; another path is "missing or changed".
  Put(kProject + "dependencies = [\"lib\"]\n\n[tool.uv.sources]\n\"lib\" = { path = \"deps/lib\" }\n");
  EXPECT_TRUE(Drift(Dep(), Vendored(Locked(), "copy", "deps/lib")).empty());
  auto vendored = Drift(Dep(), Vendored(Locked(), "copy", "vendor/lib"));
  ASSERT_EQ(vendored.size(), 1u);
  EXPECT_EQ(vendored[0].Want, "path = \"vendor/lib\"");
  EXPECT_EQ(vendored[0].Got, "missing or changed");
}

// Entries that modpact did not write for this dependency (the consumer's
// own, or another dependency's) are never replaced and never removed: the
// export is not wirable, and Drift says so too.
TEST_F(PypiTest, EntriesThatModpactDidNotWrite) {
  // The error shared by every case except the uv source one.
  const std::string requires_ = "pyproject.toml already requires lib; remove it so that modpact can write its own";
  struct Case {
    const char* name;
    std::string lockFile, text, reason;
  } cases[] = {
      {"a requirement of the consumer's", "", kProject + "dependencies = [\n  \"rich\",\n  \"Lib>=2\",\n]\n", requires_},
      {"another source's direct reference", "pdm.lock",
       kProject + "dependencies = [\"lib @ git+https://x.test/other.git@" + kCommit + "\"]\n", requires_},
      {"a requirement from the package index, with uv", "uv.lock", kProject + "dependencies = [\"lib==1.0\"]\n", requires_},
      {"another source of uv", "uv.lock",
       kProject + "dependencies = [\"lib\"]\n\n[tool.uv.sources]\n\"lib\" = { git = \"https://x.test/other.git\" }\n",
       "pyproject.toml already declares the uv source lib; remove it so that modpact can write its own"},
      {"a Poetry version", "", "[tool.poetry.dependencies]\npython = \"^3.11\"\nlib = \"^1.0\"\n", requires_},
  };
  // Each case fails both ways: Wire refuses and Drift says so, and the consumer's text must stay
  // as given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    if (!c.lockFile.empty()) testkit::WriteFile(dir / c.lockFile, "");
    ExpectNotOurs(pypi_, dir.path(), "pyproject.toml", c.text, Dep(), PExp(), Locked(), c.reason);
  }
}

// A project whose build backend computes its dependencies takes no static
// array: the variants that write there refuse, Poetry's table is another
// matter.
TEST_F(PypiTest, DynamicDependencies) {
  // With "dependencies" listed in dynamic, the variants that write into [project] refuse and leave
  // the file as it was.
  const std::string dynamic = kProject + "dynamic = [\"version\", 'dependencies']\n";
  for (const std::string lockFile : {"", "pdm.lock", "uv.lock"}) {
    testkit::TempDir dir;
    if (!lockFile.empty()) testkit::WriteFile(dir / lockFile, "");
    testkit::WriteFile(dir / "pyproject.toml", dynamic);
    // The variant is the lock file name before its dot, so "pdm.lock" gives "pdm", and no lock
    // file gives "pep621".
    const std::string variant = lockFile.empty() ? "pep621" : lockFile.substr(0, lockFile.find('.'));
    const std::string reason =
        variant + " cannot add to the [project] dependencies, which pyproject.toml declares dynamic";
    ExpectNotWirable(pypi_, dir.path(), Dep(), PExp(), Locked(), reason);
    EXPECT_EQ(testkit::ReadFile(dir / "pyproject.toml"), dynamic);
  }
  // A dynamic array without "dependencies" does not stop Wire, and Poetry writes to its own table
  // whatever dynamic says.
  Put(kProject + "dynamic = [\"version\"]\n");
  EXPECT_TRUE(Wire());
  RootTest::Put("poetry.lock", "");
  Put(dynamic + "\n[tool.poetry.dependencies]\npython = \"^3.11\"\n");
  EXPECT_TRUE(Wire());
}

// Adds StubBin's stub tools on PATH to the fixture, so Refresh runs stubs instead of the real
// tools.
class PypiRefresh : public PypiTest, protected StubBin {};

// Before any stub exists, the pep621 variant's tool is missing; once stubbed, pep621 Refresh only
// probes pip and runs nothing else, one line in its call log.
TEST_F(PypiRefresh, RunsTheVariantsTool) {
  Put(kProject);
  ExpectMissingTool(pypi_, root_, PExp(), "pypi: pip not found \u2014 install: https://pip.pypa.io/en/stable/installation/");
  for (const char* tool : {"pip", "uv", "pdm", "poetry"}) Stub(tool);
  testkit::EnvGuard path("PATH", bin_.path());
  ASSERT_TRUE(pypi_.Refresh(Context(), root_, Dep(), PExp(), Locked()));
  EXPECT_NE(Calls("pip").find(" [--version]\n"), std::string::npos);
  EXPECT_EQ(Calls("pip").find("\n"), Calls("pip").size() - 1) << "pep621 runs the probe alone";

  struct Case {
    std::string lockFile, tool, call;
  } cases[] = {
      {"uv.lock", "uv", " [lock] [--upgrade-package] [lib]"},
      {"pdm.lock", "pdm", " [update] [lib]"},
      {"poetry.lock", "poetry", " [update] [lib]"},
  };
  // Each variant's call runs in the project directory with the arguments Refresh chose for it.
  for (const auto& c : cases) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "pyproject.toml", kProject);
    testkit::WriteFile(dir / c.lockFile, "");
    ASSERT_TRUE(pypi_.Refresh(Context(), dir.path(), Dep(), PExp(), Locked())) << c.tool;
    EXPECT_NE(Calls(c.tool).find(dir.path() + c.call + "\n"), std::string::npos) << Calls(c.tool);
  }
  // A uv lock makes the variant uv; an export name that reads as an option is refused as
  // NotWirable before uv runs.
  RootTest::Put("uv.lock", "");
  auto refused = pypi_.Refresh(Context(), root_, Dep(), PExp("--frozen"), Locked());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(adapter::IsNotWirable(refused.error()));

  // A failing tool's error carries the command, its exit status and its standard error.
  Stub("uv", "echo 'error: no such package' >&2\nexit 2");
  auto failed = pypi_.Refresh(Context(), root_, Dep(), PExp(), Locked());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "uv lock --upgrade-package lib: exit status 2: error: no such package");
}

// Python's own TOML reader and PEP 508 parser read what the adapter wrote
// where the tools look for it.
TEST_F(PypiTest, PythonReadsTheEditedFiles) {
  // For Poetry the script prints the table entry as JSON; otherwise exactly one requirement must
  // name the export in canonical form, then the uv source or the URL is printed.
  auto python = PythonWith("tomllib, packaging.requirements");
  if (!python) FAIL() << "python3 with tomllib and packaging is not installed (python3-packaging)";
  const char* script = R"py(
import sys, tomllib, json
from packaging.requirements import Requirement
from packaging.utils import canonicalize_name
variant, name = sys.argv[1], sys.argv[2]
doc = tomllib.load(open("pyproject.toml", "rb"))
if variant == "poetry":
    print(json.dumps(doc["tool"]["poetry"]["dependencies"][name], sort_keys=True))
else:
    found = [Requirement(r) for r in doc["project"]["dependencies"] if canonicalize_name(Requirement(r).name) == canonicalize_name(name)]
    assert len(found) == 1, found
    if variant == "uv":
        print(json.dumps(doc["tool"]["uv"]["sources"][name], sort_keys=True))
    else:
        print(found[0].url)
)py";
  struct Case {
    std::string variant, lockFile, before;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    manifest::Export exp;
    std::string want;
  } cases[] = {
      {"pep621", "", kProject + "dependencies = [\n  \"rich\"\n]\n", Dep("git@github.com:acme/lib.git"), Locked(), PExp(),
       std::string("git+ssh://git@github.com/acme/lib.git@") + kCommit},
      {"pep621", "", kProject + "dependencies = ['rich', \"my_lib @ git+" + kGit + "@v1\"]\n", Dep(), Locked(), PExp("my-lib"),
       std::string("git+") + kGit + "@" + kCommit},
      {"pdm", "pdm.lock", kProject + "dependencies = [\n  \"rich\",\n  \"x\"]\n", Dep("git+https://h/lib.git"), Locked(),
       PExp(), std::string("git+https://h/lib.git@") + kCommit},
      // A local repository's URL names its host, which packaging requires.
      {"pep621", "", kProject, Dep("file:///srv/git/lib.git"), Locked(kCommit, "file:///srv/git/lib.git"), PExp(),
       std::string("git+file://localhost/srv/git/lib.git@") + kCommit},
      {"uv", "uv.lock", kProject + "\n[tool.uv]\ndev-dependencies = []\n", Dep(), Locked(), PExp("lib", "py"),
       std::string("{\"git\": \"") + kGit + "\", \"rev\": \"" + kCommit + "\", \"subdirectory\": \"py\"}"},
      {"uv", "uv.lock", kProject, Dep(), Vendored(Locked(), "copy", "deps/lib"), PExp(), "{\"path\": \"deps/lib\"}"},
      {"poetry", "", "[tool.poetry]\nname = \"app\"\n[tool.poetry.dependencies]\npython = \"^3.11\"\n", Dep(), Locked(),
       PExp("my.lib"), std::string("{\"git\": \"") + kGit + "\", \"rev\": \"" + kCommit + "\"}"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    if (!c.lockFile.empty()) testkit::WriteFile(dir / c.lockFile, "");
    testkit::WriteFile(dir / "pyproject.toml", c.before);
    auto ch = pypi_.Wire(Context(), dir.path(), c.dep, c.exp, c.locked);
    ASSERT_TRUE(ch) << ch.error().Text();
    auto r = RunTool(*python, {"-c", script, c.variant, c.exp.Name}, dir.path());
    EXPECT_FALSE(r.error) << c.want << ": " << r.output.err << "\n" << testkit::ReadFile(dir / "pyproject.toml");
    EXPECT_EQ(r.output.out, c.want + "\n");
    // After Unwire the file must still parse as TOML.
    ASSERT_TRUE(pypi_.Unwire(Context(), dir.path(), c.dep, c.exp));
    auto back = RunTool(*python, {"-c", "import tomllib; tomllib.load(open('pyproject.toml', 'rb'))"}, dir.path());
    EXPECT_FALSE(back.error) << back.output.err << "\n" << testkit::ReadFile(dir / "pyproject.toml");
  }
}

// The adapter's test of a Python project name agrees with Python's
// packaging: a name it takes reads back as the name of the requirement it
// writes, a name it refuses never does.
TEST_F(PypiTest, PackagingAgreesOnProjectNames) {
  // Each name is wired in its own directory; the expected output is yes where Wire accepted and no
  // where it refused, so equal output means packaging agrees in both directions.
  auto python = PythonWith("packaging.requirements");
  if (!python) FAIL() << "python3 with packaging is not installed (python3-packaging)";
  // One Python run judges every line: pairs of arguments, a line and a name.
  const char* script = R"py(
import sys
from packaging.requirements import Requirement, InvalidRequirement
args = sys.argv[1:]
for line, name in zip(args[0::2], args[1::2]):
    try:
        print("yes" if Requirement(line).name == name else "no")
    except InvalidRequirement:
        print("no")
)py";
  const std::vector<std::string> names{"a", "7", "lib", "My_Lib.x-2", "a..b", "a b", "evil; python_version < \"4\"",
                                       "lib[x]", "-lib", "lib-", ".lib", "lib@x", "a=b", "l\u00efb"};
  std::vector<std::string> args{"-c", script};
  std::string want;
  for (const auto& name : names) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "pyproject.toml", kProject);
    auto ch = pypi_.Wire(Context(), dir.path(), Dep(), PExp(name), Locked());
    const std::string line = name + " @ git+" + kGit + "@" + kCommit;
    args.push_back(line);
    args.push_back(name);
    want += ch ? "yes\n" : "no\n";
    if (ch) {
      // What was written is exactly that line, and a second Wire writes nothing.
      EXPECT_NE(testkit::ReadFile(dir / "pyproject.toml").find(support::text::Quote(line)), std::string::npos) << name;
      auto again = pypi_.Wire(Context(), dir.path(), Dep(), PExp(name), Locked());
      ASSERT_TRUE(again) << name;
      EXPECT_FALSE(again->Changed) << name;
    } else {
      EXPECT_TRUE(adapter::IsNotWirable(ch.error())) << name;
    }
  }
  // A single Python run judges every line and name pair from args.
  auto r = RunTool(*python, args, root_);
  ASSERT_FALSE(r.error) << r.output.err;
  EXPECT_EQ(r.output.out, want);
}

// Poetry's own check must accept the project after a dotted name is written into its table; HOME
// and Poetry's cache and config directories point into a temporary directory, away from the
// user's.
TEST_F(PypiTest, PoetryChecksTheEditedProject) {
  auto poetry = ToolPath("poetry");
  if (!poetry && testkit::Exists("/usr/bin/poetry")) poetry = "/usr/bin/poetry";
  if (!poetry) FAIL() << "poetry is not installed (python3-poetry)";
  Put("[tool.poetry]\nname = \"app\"\nversion = \"0.1.0\"\ndescription = \"\"\nauthors = [\"A <a@example.com>\"]\n\n"
      "[tool.poetry.dependencies]\npython = \"^3.11\"\n\n[build-system]\nrequires = [\"poetry-core\"]\n"
      "build-backend = \"poetry.core.masonry.api\"\n");
  RootTest::Put("poetry.lock", "");
  ASSERT_TRUE(Wire(PExp("my.lib")));
  testkit::TempDir home;
  auto r = RunTool(*poetry, {"check"}, root_,
                   {{"HOME", home.path()}, {"POETRY_CACHE_DIR", home / "cache"}, {"XDG_CONFIG_HOME", home / "config"}});
  EXPECT_FALSE(r.error) << r.output.out << r.output.err << "\n" << Get();
}

}  // namespace
}  // namespace modpact::adapters::pypi
