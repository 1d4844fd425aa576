/*
 * Tests the Cargo adapter against Cargo.toml files in a temporary root: a fixture writes the file,
 * calls Wire, Unwire, Drift or Refresh, and compares the resulting bytes, the Change fields or the
 * findings. Dep, Exp and Locked build the three manifest records with defaults, so each case
 * states only what differs. Table-driven cases cover the edit rules, refused shapes, entries the
 * adapter does not own and byte-for-byte round trips. RealCargo runs the installed cargo against a
 * local two-commit Git repository to show that wired lines resolve to the locked commit.
 */
#include "adapters/cargo/cargo.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "adapters/cargo/edit.h"
#include "internal/adapter/testing.h"
#include "internal/support/proc/proc.h"
#include "internal/testing/testing.h"

namespace modpact::adapters::cargo {
namespace {

using support::Context;
using testkit::TempDir;

// Two distinct full-length commit ids; switching Locked between them is how the tests show a line
// being rewritten or reported as drift.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kNewCommit = "fedcba9876543210fedcba9876543210fedcba98";
// The Git source that Dep and Locked default to; Drift compares URLs after gitx::NormalizeURL, and
// the "URL in another spelling" case, with a changed scheme case, a "git+" prefix and no ".git"
// suffix, is expected to be clean.
constexpr const char* kGit = "https://github.com/acme/lib.git";
// The pinned entry of the export "lib" at kCommit.
const std::string kEntry = std::string("lib = { git = \"") + kGit + "\", rev = \"" + kCommit + "\" }";

// Empty Track and Ref give the pinned "rev" form; EntryForms passes Track "floating" with Ref
// "release/2.x" to get branch = "release/2.x" instead, and Drift then does not look for the locked
// commit.
manifest::Dependency Dep(std::string git = kGit, std::string track = "", std::string ref = "") {
  manifest::Dependency d;
  d.ID = "lib";
  d.Git = std::move(git);
  d.Track = std::move(track);
  d.Ref = std::move(ref);
  return d;
}

// The export's Path is written only in the vendored form, after the vendor folder and the locked
// path; in the Git form it is dropped, as the last EntryForms case shows.
manifest::Export Exp(std::string name = "lib", std::string path = "") {
  manifest::Export e;
  e.Ecosystem = "cargo";
  e.Name = std::move(name);
  e.Path = std::move(path);
  return e;
}

// Vendor stays empty, so by default Wire writes the Git form; tests set Vendor to switch to a path
// entry.
manifest::LockedDependency Locked(std::string commit = kCommit, std::string git = kGit) {
  manifest::LockedDependency l;
  l.Git = std::move(git);
  l.Commit = std::move(commit);
  return l;
}

class CargoTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string root_ = dir_.path();
  Adapter cargo_;

  void Put(const std::string& text) { testkit::WriteFile(root_ + "/Cargo.toml", text); }
  std::string Get() { return testkit::ReadFile(root_ + "/Cargo.toml"); }
  // Takes the export first so most calls vary only it, then hands the records to the adapter in
  // its own order of dependency, export and lock.
  support::Result<adapter::Change> Wire(const manifest::Export& e = Exp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) {
    return cargo_.Wire(Context(), root_, d, e, l);
  }
  support::Result<adapter::Change> Unwire(const manifest::Export& e = Exp()) {
    return cargo_.Unwire(Context(), root_, Dep(), e);
  }
  // An error becomes a failed expectation and an empty list, so callers can check the findings'
  // size directly; ReadErrorsPassThrough calls the adapter itself when it needs the error.
  std::vector<adapter::Finding> Drift(const manifest::Dependency& d, const manifest::LockedDependency& l,
                                      const manifest::Export& e = Exp()) {
    auto f = cargo_.Drift(Context(), root_, d, e, l);
    EXPECT_TRUE(f) << f.error().Text();
    return f ? *f : std::vector<adapter::Finding>{};
  }
};

// Detection needs only the file to exist: "[package]" alone gives Found and Variant "cargo", while
// no file gives Found false and an empty Variant without error.
TEST_F(CargoTest, Detect) {
  EXPECT_EQ(cargo_.Ecosystem(), "cargo");
  auto none = cargo_.Detect(root_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
  EXPECT_EQ(none->Variant, "");

  Put("[package]\n");
  auto found = cargo_.Detect(root_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Variant, "cargo");

  // A root that cannot be examined is an error, not "not found".
  auto bad = cargo_.Detect(root_ + "/Cargo.toml");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("not a directory"), std::string::npos) << bad.error().Text();
}

TEST_F(CargoTest, WireEdits) {
  // Without a top-level [dependencies] table the adapter appends a new header and the entry
  // between begin and end marker lines that carry the export name;
  // CreatedTableSharedWithALaterExport shows Unwire removing such a marked block.
  const std::string created = "# modpact:begin lib\n[dependencies]\n" + kEntry + "\n# modpact:end lib\n";
  // The cases fix the edit rules: a line feed is added when the file lacks a final one, an
  // existing entry is replaced in place along with its trailing comment, and commented-out lines,
  // longer names with the same start, entries in other tables and a [dependencies.serde] sub-table
  // count as neither this entry nor this table.
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"no dependencies table", "[package]\nname = \"app\"\n", "[package]\nname = \"app\"\n" + created},
      {"empty file", "", "\n" + created},
      {"no final line feed", "[package]\nname = \"app\"", "[package]\nname = \"app\"\n" + created},
      {"appended at the end of the table",
       "[dependencies]\nserde = \"1\"\n\n[dev-dependencies]\nlib = \"0.1\"\n",
       "[dependencies]\nserde = \"1\"\n\n" + kEntry + "\n[dev-dependencies]\nlib = \"0.1\"\n"},
      {"empty body before the next header", "[dependencies]\n[features]\n",
       "[dependencies]\n" + kEntry + "\n[features]\n"},
      {"empty table at the end, as cargo new writes it", "[package]\nname = \"app\"\n\n[dependencies]\n",
       "[package]\nname = \"app\"\n\n[dependencies]\n" + kEntry + "\n"},
      {"blank body", "[dependencies]\n\n[features]\n", "[dependencies]\n" + kEntry + "\n\n[features]\n"},
      {"header is the last line", "[package]\n[dependencies]", "[package]\n[dependencies]\n" + kEntry + "\n"},
      {"last line without line feed", "[dependencies]\nserde = \"1\"", "[dependencies]\nserde = \"1\"\n" + kEntry + "\n"},
      {"replaced in place", "[dependencies]\nlib = { git = \"" + std::string(kGit) + "\", rev = \"old\" } # mine\nserde = \"1\"\n",
       "[dependencies]\n" + kEntry + "\nserde = \"1\"\n"},
      {"indented header with a comment", "  [dependencies]  # mine\nserde = \"1\"\n",
       "  [dependencies]  # mine\nserde = \"1\"\n" + kEntry + "\n"},
      {"blanks inside the brackets", "[ dependencies ]\nserde = \"1\"\n",
       "[ dependencies ]\nserde = \"1\"\n" + kEntry + "\n"},
      {"commented-out line is no entry", "[dependencies]\n# lib = { git = \"old\" }\n",
       "[dependencies]\n# lib = { git = \"old\" }\n" + kEntry + "\n"},
      {"longer name with the same start is no entry", "[dependencies]\nlib-extra = \"1\"\n",
       "[dependencies]\nlib-extra = \"1\"\n" + kEntry + "\n"},
      {"entry of another table untouched", "[dependencies]\n\n[target.'cfg(unix)'.dependencies]\nlib = \"0.1\"\n",
       "[dependencies]\n" + kEntry + "\n\n[target.'cfg(unix)'.dependencies]\nlib = \"0.1\"\n"},
      {"sub-table of another crate", "[package]\n\n[dependencies.serde]\nversion = \"1\"\n",
       "[package]\n\n[dependencies.serde]\nversion = \"1\"\n" + created},
  };
  for (const auto& c : cases) {
    Put(c.before);
    // Every case must report a change to Cargo.toml with the export name as Entry and no warning.
    auto ch = Wire();
    ASSERT_TRUE(ch) << c.name << ": " << ch.error().Text();
    EXPECT_TRUE(ch->Changed) << c.name;
    EXPECT_EQ(ch->File, "Cargo.toml");
    EXPECT_EQ(ch->Entry, "lib");
    EXPECT_EQ(ch->Warning, "");
    EXPECT_EQ(Get(), c.after) << c.name;
  }
}

// The second identical call finds the same line and reports no change with the bytes untouched; a
// new commit rewrites that line where it stands, between serde and [features], rather than moving
// it.
TEST_F(CargoTest, WireIsIdempotentAndReplacesOnANewCommit) {
  Put("[dependencies]\nserde = \"1\"\n[features]\n");
  ASSERT_TRUE(Wire()->Changed);
  std::string once = Get();
  auto again = Wire();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Changed);
  EXPECT_EQ(Get(), once);

  ASSERT_TRUE(Wire(Exp(), Dep(), Locked(kNewCommit))->Changed);
  EXPECT_EQ(Get(), std::string("[dependencies]\nserde = \"1\"\nlib = { git = \"") + kGit + "\", rev = \"" + kNewCommit +
                       "\" }\n[features]\n");
}

TEST_F(CargoTest, EntryForms) {
  // A vendored lock with vendor folder "deps/lib" and locked Path "pkg"; with export path "sub"
  // the entry reads "deps/lib/pkg/sub", joined in that order.
  manifest::LockedDependency vendored = Locked();
  vendored.Path = "pkg";
  vendored.Vendor = manifest::LockedVendor{};
  vendored.Vendor->Mode = "submodule";
  vendored.Vendor->Path = "deps/lib";
  struct Case {
    const char* name;
    manifest::Export exp;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    std::string line;
  } cases[] = {
      {"pinned", Exp(), Dep(), Locked(), kEntry},
      {"floating", Exp(), Dep(kGit, "floating", "release/2.x"), Locked(),
       std::string("lib = { git = \"") + kGit + "\", branch = \"release/2.x\" }"},
      {"vendored submodule with module and export paths", Exp("lib", "sub"), Dep(), vendored,
       "lib = { path = \"deps/lib/pkg/sub\" }"},
      {"name that is no bare key", Exp("acme.lib"), Dep(), Locked(),
       std::string("\"acme.lib\" = { git = \"") + kGit + "\", rev = \"" + kCommit + "\" }"},
      {"export path is not written in the Git form", Exp("lib", "crates/lib"), Dep(), Locked(), kEntry},
  };
  // Each case starts from the same one-entry table, so the expected file is that table followed by
  // the case's line.
  for (const auto& c : cases) {
    Put("[dependencies]\nserde = \"1\"\n");
    ASSERT_TRUE(Wire(c.exp, c.dep, c.locked)) << c.name;
    EXPECT_EQ(Get(), "[dependencies]\nserde = \"1\"\n" + c.line + "\n") << c.name;
  }
}

// An existing entry under either a single- or double-quoted key is matched and replaced, and in
// both cases the new line uses the double-quoted key, leaving one entry.
TEST_F(CargoTest, QuotedKeysAreFoundInBothQuotings) {
  const std::string line = std::string("\"acme.lib\" = { git = \"") + kGit + "\", rev = \"" + kCommit + "\" }";
  for (const char* key : {"'acme.lib'", "\"acme.lib\""}) {
    const std::string existing = std::string(key) + " = { git = \"" + kGit + "\", rev = \"old\" }";
    Put("[dependencies]\n" + existing + "\nserde = \"1\"\n");
    ASSERT_TRUE(Wire(Exp("acme.lib")));
    EXPECT_EQ(Get(), "[dependencies]\n" + line + "\nserde = \"1\"\n") << existing;
  }
  // The markers carry the name as it is, not its key form.
  Put("[package]\n");
  ASSERT_TRUE(Wire(Exp("acme.lib")));
  EXPECT_EQ(Get(), "[package]\n# modpact:begin acme.lib\n[dependencies]\n" + line + "\n# modpact:end acme.lib\n");
  // Unwiring the created block removes the markers, header and entry together, leaving the
  // original "[package]\n".
  ASSERT_TRUE(Unwire(Exp("acme.lib"))->Changed);
  EXPECT_EQ(Get(), "[package]\n");
}

TEST_F(CargoTest, CreatedTableSharedWithALaterExport) {
  const std::string other = std::string("other = { git = \"") + kGit + "\", rev = \"" + kCommit + "\" }";
  Put("[package]\nname = \"app\"\n");
  ASSERT_TRUE(Wire());
  // The second export joins the table the first one created but is written after the end marker,
  // outside the first export's block.
  ASSERT_TRUE(Wire(Exp("other")));
  const std::string both =
      "[package]\nname = \"app\"\n# modpact:begin lib\n[dependencies]\n" + kEntry + "\n# modpact:end lib\n" + other + "\n";
  EXPECT_EQ(Get(), both);

  // Unwiring the later export removes only its own line and keeps the block intact.
  ASSERT_TRUE(Unwire(Exp("other"))->Changed);
  EXPECT_EQ(Get(), "[package]\nname = \"app\"\n# modpact:begin lib\n[dependencies]\n" + kEntry + "\n# modpact:end lib\n");

  // Taking out the export that created the table keeps the header while
  // another export's entry still needs it.
  ASSERT_TRUE(Wire(Exp("other")));
  ASSERT_TRUE(Unwire(Exp("lib"))->Changed);
  // The first export's markers and entry go, but the header stays, now unmarked, because the other
  // export's entry still sits under it.
  EXPECT_EQ(Get(), "[package]\nname = \"app\"\n[dependencies]\n" + other + "\n");
  ASSERT_TRUE(Unwire(Exp("other"))->Changed);
  // With the header no longer inside a block, removing the last entry leaves the bare header
  // behind.
  EXPECT_EQ(Get(), "[package]\nname = \"app\"\n[dependencies]\n");

  // Unwiring an entry that is absent is no error; it only reports no change.
  auto nothing = Unwire(Exp("other"));
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->Changed);
}

// Wiring and then unwiring gives back the file byte for byte, whatever its
// line endings, byte order mark or tables.
TEST_F(CargoTest, WireThenUnwireRestoresTheOriginalBytes) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"no dependencies table", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n"},
      {"dependencies table", "[package]\nname = \"app\"\n\n[dependencies]\nserde = \"1\"\n\n[features]\nx = []\n"},
      {"CRLF without dependencies", "[package]\r\nname = \"app\"\r\n"},
      {"CRLF with dependencies", "[package]\r\nname = \"app\"\r\n\r\n[dependencies]\r\nserde = \"1\"\r\n"},
      {"BOM with dependencies", bom + "[dependencies]\nserde = \"1\"\n"},
      {"BOM without dependencies", bom + "[package]\nname = \"app\"\n"},
      {"BOM and CRLF", bom + "[package]\r\nname = \"app\"\r\n[dependencies]\r\nserde = \"1\"\r\n"},
      {"name in dev-dependencies", "[dependencies]\nserde = \"1\"\n[dev-dependencies]\nlib = \"0.1\"\n"},
      {"name in a target table", "[target.'cfg(unix)'.dependencies]\nlib = { path = \"x\" }\n"},
      {"sub-table of another crate", "[package]\n[dependencies.serde]\nversion = \"1\"\n"},
  };
  for (const auto& c : cases) {
    Put(c.text);
    auto w = Wire();
    ASSERT_TRUE(w) << c.name << ": " << w.error().Text();
    EXPECT_TRUE(w->Changed) << c.name;
    std::string wired = Get();
    EXPECT_NE(wired.find(kEntry), std::string::npos) << c.name;
    // For CRLF input the new entry must itself end in CRLF, and every line feed in the result must
    // follow a carriage return, so no bare LF appears anywhere.
    bool crlf = c.text.find("\r\n") != std::string::npos;
    if (crlf) {
      EXPECT_NE(wired.find("\r\n" + kEntry + "\r\n"), std::string::npos) << c.name;
      for (size_t i = 0; i < wired.size(); i++) {
        if (wired[i] == '\n') {
          EXPECT_TRUE(i > 0 && wired[i - 1] == '\r') << c.name << " at " << i;
        }
      }
    }
    // The byte order mark stays once at the very start, and even a file that had no table ends
    // with just one [dependencies] header.
    if (c.text.starts_with(bom)) {
      EXPECT_TRUE(wired.starts_with(bom)) << c.name;
      EXPECT_EQ(wired.find(bom, 1), std::string::npos) << c.name;
      EXPECT_EQ(wired.find("[dependencies]"), wired.rfind("[dependencies]")) << c.name;
    }
    // Drift must find each freshly wired file clean, whatever its line endings or mark, before
    // Unwire is tried.
    EXPECT_EQ(Drift(Dep(), Locked()).size(), 0u) << c.name;

    auto u = Unwire();
    ASSERT_TRUE(u) << c.name << ": " << u.error().Text();
    EXPECT_TRUE(u->Changed) << c.name;
    // Unwire must give back the exact original bytes.
    EXPECT_EQ(Get(), c.text) << c.name;
  }
}

// Files whose shape a one-line edit cannot handle are refused whole: an error
// naming the problem and not one byte changed.
TEST_F(CargoTest, RefusedShapesLeaveTheFileUntouched) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
    // Marks the cases where Unwire must refuse as well; for the others only Wire is checked here.
    bool unwireToo;
  } cases[] = {
      {"inline table before the first table", "dependencies = { serde = \"1\" }\n[package]\nname = \"app\"\n",
       "Cargo.toml: dependencies are defined outside a [dependencies] table", false},
      {"dotted keys before the first table", "dependencies.serde = \"1\"\n[package]\n",
       "Cargo.toml: dependencies are defined outside a [dependencies] table", false},
      {"own sub-table", "[dependencies]\nserde = \"1\"\n\n[dependencies.lib]\nversion = \"1\"\n",
       "Cargo.toml: lib is defined in a [dependencies.lib] table", false},
      {"own sub-table without the table", "[package]\n[ dependencies . 'lib' ]\ngit = \"x\"\n",
       "Cargo.toml: lib is defined in a [dependencies.lib] table", false},
      {"dotted keys in the table", "[dependencies]\nlib.workspace = true\n",
       "Cargo.toml: lib is defined with dotted keys in [dependencies]", false},
      {"entry over several lines", "[dependencies]\nlib = { git = \"x\", features = [\n  \"a\",\n] }\n",
       "Cargo.toml: the entry for lib runs over several lines", true},
      {"multi-line string", "[dependencies]\nlib = \"\"\"\n1\"\"\"\n", "Cargo.toml: the entry for lib runs over several lines",
       true},
      {"mixed line endings", "[package]\r\nname = \"app\"\n[dependencies]\r\nlib = \"1\"\r\n",
       "Cargo.toml: lines end in both CRLF and LF", true},
  };
  // Only the start of the error is compared; the file must keep every byte.
  for (const auto& c : cases) {
    Put(c.text);
    auto w = Wire();
    ASSERT_FALSE(w) << c.name;
    EXPECT_TRUE(w.error().Text().starts_with(c.error)) << c.name << ": " << w.error().Text();
    EXPECT_EQ(Get(), c.text) << c.name;
    if (c.unwireToo) {
      auto u = Unwire();
      ASSERT_FALSE(u) << c.name;
      EXPECT_TRUE(u.error().Text().starts_with(c.error)) << c.name << ": " << u.error().Text();
      EXPECT_EQ(Get(), c.text) << c.name;
    }
  }
  // A one-line entry whose value merely holds brackets and a "#" in a string
  // is an ordinary entry.
  Put("[dependencies]\nlib = { git = \"" + std::string(kGit) + "#[\", features = [\"a\"] } # [note\n");
  // The "#" and "[" inside the quoted URL do not make the line count as commented or multi-line,
  // so it is replaced like any other entry.
  ASSERT_TRUE(Wire());
  EXPECT_EQ(Get(), "[dependencies]\n" + kEntry + "\n");
}

// Edits that the line rules would make but cargo would refuse or read
// otherwise are not wirable, say why and leave the file alone; drift does
// not call such an entry clean.
TEST_F(CargoTest, EditsThatCargoWouldNotReadAreNotWirable) {
  const std::string package = "[package]\nname = \"app\"\n";
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // the start of the NotWirableError's text
  } cases[] = {
      {"a virtual workspace", "[workspace]\nmembers = [\"a\"]\n",
       "Cargo.toml: a virtual workspace ([workspace] without [package]) takes no [dependencies]"},
      {"a virtual workspace with a table", "[workspace]\nmembers = [\"a\"]\n\n[dependencies]\nserde = \"1\"\n",
       "Cargo.toml: a virtual workspace"},
      {"a header inside a multi-line string",
       "[package]\nname = \"app\"\ndescription = \"\"\"\n[dependencies]\n\"\"\"\n",
       "Cargo.toml: the entry for lib would not be read from the top-level [dependencies] table"},
      {"a header inside a literal multi-line string",
       "[package]\nname = \"app\"\ndescription = \'\'\'\n[dependencies]\nx\n\'\'\'\n",
       "Cargo.toml: the entry for lib would not be read from the top-level [dependencies] table"},
      {"the key twice in the table", "[dependencies]\nlib = \"a\"\n  lib=\"b\"\n",
       "Cargo.toml: the file would not read as TOML with the entry for lib (line 3: "},
      {"a lone carriage return", package + "[dependencies]\nx = \"a\rb\"\n",
       "Cargo.toml: the file would not read as TOML"},
  };
  // Unlike the refused shapes, these errors are classified by adapter::IsNotWirable; they cover
  // files that cargo's own TOML reading rejects or reads differently, such as a header inside a
  // multi-line string or the same key twice.
  for (const auto& c : cases) {
    Put(c.text);
    auto w = Wire();
    ASSERT_FALSE(w) << c.name;
    EXPECT_TRUE(adapter::IsNotWirable(w.error())) << c.name << ": " << w.error().Text();
    EXPECT_TRUE(w.error().Text().starts_with(c.reason)) << c.name << ": " << w.error().Text();
    EXPECT_EQ(Get(), c.text) << c.name;
  }

  // Lines that the line rules take for the entry, but cargo does not.
  for (const std::string& text : {
           "[workspace]\nmembers = []\n[dependencies]\n" + kEntry + "\n",
           package + "description = \'\'\'\n[dependencies]\n" + kEntry + "\n\'\'\'\n",
       }) {
    // The line sits where the line rules look, but cargo would not read it as the entry, so Drift
    // reports one finding with the line as Got and the locked commit as Want instead of calling it
    // clean.
    Put(text);
    auto found = Drift(Dep(), Locked());
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_EQ(found[0].Got, kEntry);
    EXPECT_EQ(found[0].Want, kCommit);
  }

  // A name that is not UTF-8 is refused before the file is read.
  Put(package);
  auto raw = Wire(Exp("lib\xff"));
  ASSERT_FALSE(raw);
  // The invalid byte appears escaped in the message, and the file stays as written.
  EXPECT_EQ(raw.error().Text(), "export name \"lib\\xff\" is not valid UTF-8");
  EXPECT_EQ(Get(), package);
}

// Names holding a line feed, a carriage return or a line separator are refused as not wirable
// before any edit, and Unwire with the same name reports no change instead of an error.
TEST_F(CargoTest, NamesWithLineBreaksAreNotWirable) {
  const std::string text = "[package]\nname = \"app\"\n";
  for (const char* name : {"lib\n[patch.crates-io]", "lib\r", "lib\u2028x"}) {
    Put(text);
    auto w = Wire(Exp(name));
    ASSERT_FALSE(w) << name;
    EXPECT_TRUE(adapter::IsNotWirable(w.error())) << w.error().Text();
    EXPECT_EQ(Get(), text);
    auto u = Unwire(Exp(name));
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->Changed);
  }
  // A line break in the export path is refused too, even though the Git form never writes that
  // path, because the whole export is checked first.
  auto path = Wire(Exp("lib", "sub\ndir"));
  ASSERT_FALSE(path);
  EXPECT_TRUE(adapter::IsNotWirable(path.error()));
  EXPECT_EQ(Get(), text);
}

// A missing Cargo.toml gives the same open error text from Wire, Unwire and Drift, passed through
// unchanged.
TEST_F(CargoTest, ReadErrorsPassThrough) {
  std::string want = "open " + root_ + "/Cargo.toml: no such file or directory";
  auto w = Wire();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), want);
  auto u = Unwire();
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().Text(), want);
  auto d = cargo_.Drift(Context(), root_, Dep(), Exp(), Locked());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), want);
}

TEST_F(CargoTest, Drift) {
  manifest::LockedDependency vendored = Locked();
  vendored.Vendor = manifest::LockedVendor{};
  vendored.Vendor->Mode = "copy";
  vendored.Vendor->Path = "deps/lib";
  const std::string pinned = std::string("lib = { git = \"") + kGit + "\", rev = \"" + kCommit + "\" }";
  // Want and Got show what a finding carries: the locked commit against the found line for Git
  // entries, a "path = ..." text for vendored ones, and an empty Got when no top-level entry
  // exists. An indented line with trailing blanks still matches and Got holds it trimmed, a
  // floating dependency passes with any commit, and an entry only in [dev-dependencies] counts as
  // missing.
  struct Case {
    const char* name;
    std::string text;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    bool clean;
    std::string want, got;
  } cases[] = {
      {"clean", "[dependencies]\n" + pinned + "\n", Dep(), Locked(), true, "", ""},
      // The same line in a file that TOML refuses (right after the clean
      // case, so that the document read for it cannot stand in).
      {"table defined twice", "[dependencies]\n" + pinned + "\n[dependencies]\n", Dep(), Locked(), false, kCommit,
       pinned},
      {"URL in another spelling", std::string("[dependencies]\nlib = { git = 'git+HTTPS://github.com/acme/lib/', rev = '") +
                                      kCommit + "' }\n",
       Dep(), Locked(), true, "", ""},
      {"CRLF", "[dependencies]\r\n" + pinned + "\r\n", Dep(), Locked(), true, "", ""},
      {"other commit", "[dependencies]\n  " + pinned + "  \n", Dep(), Locked(kNewCommit), false, kNewCommit, pinned},
      {"floating ignores the commit", "[dependencies]\n" + pinned + "\n", Dep(kGit, "floating", "main"),
       Locked(kNewCommit), true, "", ""},
      {"other repository", "[dependencies]\n" + pinned + "\n", Dep(), Locked(kCommit, "https://github.com/acme/fork"),
       false, kCommit, pinned},
      {"missing entry", "[dependencies]\nserde = \"1\"\n", Dep(), Locked(), false, kCommit, ""},
      {"no table", "[package]\n", Dep(), Locked(), false, kCommit, ""},
      {"only in dev-dependencies", "[dev-dependencies]\n" + pinned + "\n", Dep(), Locked(), false, kCommit, ""},
      {"vendored clean", "[dependencies]\nlib = { path = \"deps/lib\" }\n", Dep(), vendored, true, "", ""},
      {"vendored but Git entry", "[dependencies]\n" + pinned + "\n", Dep(), vendored, false, "path = \"deps/lib\"",
       pinned},
  };
  for (const auto& c : cases) {
    Put(c.text);
    auto findings = Drift(c.dep, c.locked);
    if (c.clean) {
      EXPECT_TRUE(findings.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(findings.size(), 1u) << c.name;
    EXPECT_EQ(findings[0].File, "Cargo.toml");
    EXPECT_EQ(findings[0].Entry, "lib");
    EXPECT_EQ(findings[0].Want, c.want) << c.name;
    EXPECT_EQ(findings[0].Got, c.got) << c.name;
  }
}

// An entry of the export's name that modpact did not write for this
// dependency (the consumer's own version, or another dependency's Git
// source or folder) is never replaced or removed: cargo is not wirable for
// the dependency while it stands.
TEST_F(CargoTest, EntriesModpactDidNotWriteAreNotOurs) {
  using adapter::adaptertest::edit::ExpectNotOurs;
  // The text every case expects, naming the file and the export and telling the consumer to remove
  // the entry.
  const std::string reason = "Cargo.toml already declares the dependency serde; remove it so that modpact can write its own";
  manifest::LockedDependency vendored = Locked();
  vendored.Vendor = manifest::LockedVendor{"copy", "deps/lib", ""};
  const struct {
    const char* name;
    std::string text;
    manifest::LockedDependency locked;
  } cases[] = {
      {"the consumer's version", "[dependencies]\nserde = \"1.0\"\n", Locked()},
      {"the consumer's version, vendored", "[dependencies]\nserde = { version = \"1.0\", features = [\"derive\"] }\n",
       vendored},
      {"another dependency's source",
       "[dependencies]\nserde = { git = \"https://github.com/serde-rs/serde\", rev = \"" + std::string(kCommit) + "\" }\n",
       Locked()},
      {"another dependency's created table",
       "# modpact:begin serde\n[dependencies]\nserde = { path = \"deps/serde\" }\n# modpact:end serde\n", vendored},
      {"the consumer's own folder", "[dependencies]\nserde = { path = \"vendor/serde\" }\n", vendored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each shape, from a plain version string to another dependency's marked block, is expected to
    // give this same reason.
    ExpectNotOurs(cargo_, root_, "Cargo.toml", c.text, Dep(), Exp("serde"), c.locked, reason);
  }
}

// Refresh only looks for the cargo program: with none in the fake bin folder it fails with an
// install hint and a tool-unavailable error, and a script named cargo makes it pass.
TEST_F(CargoTest, RefreshRequiresCargo) {
  testkit::FakeBin bin(dir_ / "bin", testkit::FakeBin::Search::Alone);
  auto st = cargo_.Refresh(Context(), root_, Dep(), Exp(), Locked());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "cargo: cargo not found \u2014 install: sudo apt-get install cargo");
  EXPECT_TRUE(adapter::IsToolUnavailable(st.error()));

  bin.Script("cargo", "echo 'cargo 1.80.0'");
  EXPECT_TRUE(cargo_.Refresh(Context(), root_, Dep(), Exp(), Locked()));
}

// Runs real cargo on wired files: the line must be one that cargo reads and
// resolves to the locked commit of a local Git repository.
class RealCargo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = support::proc::LookPath("cargo");
    // A missing cargo fails the test rather than skipping it, so these checks cannot pass
    // unnoticed.
    if (!found) FAIL() << "cargo is not installed";
    cargo_ = *found;
    // The toolchain stays where it is installed; everything else cargo
    // reads or writes goes into the test's own folders.
    if (const char* r = std::getenv("RUSTUP_HOME")) {
      rustupHome_ = r;
    } else if (const char* h = std::getenv("HOME")) {
      rustupHome_ = std::string(h) + "/.rustup";
    }
    git_.emplace(dir_ / "home");

    // Two commits; the lock names the first, so the resolution shows that
    // cargo took the locked commit and not the newest one.
    std::string dep = dir_ / "dep";
    testkit::WriteFile(dep + "/Cargo.toml", "[package]\nname = \"dep\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    testkit::WriteFile(dep + "/src/lib.rs", "pub fn one() {}\n");
    testkit::Git(dep, {"init", "-q", "-b", "main"});
    testkit::Git(dep, {"add", "-A"});
    testkit::Git(dep, {"commit", "-q", "-m", "first"});
    // locked_ is the first commit and head_ the second, so a lock naming head_ can only come from
    // following the branch.
    locked_ = testkit::Git(dep, {"rev-parse", "HEAD"});
    testkit::WriteFile(dep + "/src/lib.rs", "pub fn two() {}\n");
    testkit::Git(dep, {"commit", "-q", "-am", "second"});
    head_ = testkit::Git(dep, {"rev-parse", "HEAD"});
    // This file URL to the local repository serves as both the dependency's and the lock's Git
    // source.
    url_ = "file://" + dep;
  }

  // cargo generate-lockfile in the app folder; gives Cargo.lock.
  std::string GenerateLockfile(const std::string& app) {
    support::proc::Command cmd;
    cmd.program = cargo_;
    cmd.args = {"generate-lockfile"};
    cmd.dir = app;
    auto env = support::proc::Environ();
    // A cargo home inside the test folder keeps fetched sources and caches apart from the user's
    // own, while RUSTUP_HOME still points at the installed toolchain.
    env = support::proc::WithEnv(env, "CARGO_HOME", dir_ / "cargo-home");
    if (!rustupHome_.empty()) env = support::proc::WithEnv(env, "RUSTUP_HOME", rustupHome_);
    // Overrides any inherited offline setting, since cargo must fetch the local Git repository to
    // write the lock.
    env = support::proc::WithEnv(env, "CARGO_NET_OFFLINE", "false");
    cmd.env = env;
    auto r = support::proc::RunCapture(Context().WithTimeout(std::chrono::seconds(120)), cmd);
    // Expects rather than asserts, so the lock file is still read and the caller's check shows
    // what was written.
    EXPECT_FALSE(r.error) << r.error.Text() << "\n" << r.output.err;
    return testkit::ReadFile(app + "/Cargo.lock");
  }

  TempDir dir_;
  std::optional<testkit::IsolatedGit> git_;
  std::string cargo_, rustupHome_, url_, locked_, head_;
  Adapter adapter_;
};

// Pinned entries must lock "?rev=" with the locked commit on both sides of "#", while the floating
// branch locks "?branch=main" with the newest commit, head_.
TEST_F(RealCargo, WiredLinesResolveToTheLockedCommit) {
  const std::string package = "[package]\nname = \"app\"\nversion = \"0.1.0\"\nedition = \"2021\"\n";
  struct Case {
    const char* name;
    std::string before;
    std::string track, ref;
    std::string source;  // the source line cargo must lock
  } cases[] = {
      {"created table", package, "", "", "source = \"git+" + url_ + "?rev=" + locked_ + "#" + locked_ + "\""},
      {"existing table with CRLF and BOM",
       "\xEF\xBB\xBF[package]\r\nname = \"app\"\r\nversion = \"0.1.0\"\r\nedition = \"2021\"\r\n\r\n[dependencies]\r\n",
       "", "", "source = \"git+" + url_ + "?rev=" + locked_ + "#" + locked_ + "\""},
      {"floating branch", package + "\n[dependencies]\n", "floating", "main",
       "source = \"git+" + url_ + "?branch=main#" + head_ + "\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case wires a separate app folder, so one case's lock file cannot affect the next.
    std::string app = dir_ / fmt::format("app{}", n++);
    testkit::WriteFile(app + "/Cargo.toml", c.before);
    testkit::WriteFile(app + "/src/lib.rs", "");
    auto ch = adapter_.Wire(Context(), app, Dep(url_, c.track, c.ref), Exp("dep"), Locked(locked_, url_));
    ASSERT_TRUE(ch) << c.name << ": " << ch.error().Text();
    ASSERT_TRUE(ch->Changed);

    std::string lock = GenerateLockfile(app);
    EXPECT_NE(lock.find(c.source), std::string::npos) << c.name << ":\n" << lock;
    auto drift = adapter_.Drift(Context(), app, Dep(url_, c.track, c.ref), Exp("dep"), Locked(locked_, url_));
    ASSERT_TRUE(drift);
    EXPECT_TRUE(drift->empty()) << c.name;
    // With cargo installed, Refresh succeeds for every case.
    EXPECT_TRUE(adapter_.Refresh(Context(), app, Dep(), Exp("dep"), Locked()));
  }
}

// The vendor folder "deps/dep" plus export path "crate" gives the path entry; the lock names the
// crate but has no "git+" source, showing cargo took the folder and not the repository.
TEST_F(RealCargo, VendoredFolderResolves) {
  std::string app = dir_ / "app";
  testkit::WriteFile(app + "/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  testkit::WriteFile(app + "/src/lib.rs", "");
  testkit::WriteFile(app + "/deps/dep/crate/Cargo.toml",
                      "[package]\nname = \"dep\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  testkit::WriteFile(app + "/deps/dep/crate/src/lib.rs", "");
  manifest::LockedDependency l = Locked(locked_, url_);
  l.Vendor = manifest::LockedVendor{};
  l.Vendor->Mode = "copy";
  l.Vendor->Path = "deps/dep";
  ASSERT_TRUE(adapter_.Wire(Context(), app, Dep(url_), Exp("dep", "crate"), l));
  std::string lock = GenerateLockfile(app);
  EXPECT_NE(lock.find("name = \"dep\""), std::string::npos) << lock;
  EXPECT_EQ(lock.find("git+"), std::string::npos) << lock;
}

}  // namespace
}  // namespace modpact::adapters::cargo
