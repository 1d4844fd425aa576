/*
 * Tests of the Clojure adapter, each run against deps.edn in a fresh temporary directory. The
 * fixture writes and reads that file and calls Wire and Unwire with a default export and locked
 * dependency, so most cases need only set the file text. Cases check the exact bytes of each block
 * form, that a second Wire changes nothing and Unwire restores the original, that refused or
 * malformed input leaves the file as it was, how Drift judges a wired block, and that a real
 * Clojure reads the wired file as data.
 */
#include "adapters/clojure/clojure.h"

#include <gtest/gtest.h>

#include "adapters/clojure/edit.h"
#include "internal/adapter/testing.h"
#include "internal/testing/testing.h"

namespace modpact::adapters::clojure {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;
using testkit::TempDir;

// The line expected for the default export: with no path it carries no :deps/root key.
const std::string kEntry = std::string("acme/lib {:git/url \"") + kGit + "\" :git/sha \"" + kCommit + "\"}";

// The defaults give the export whose wired line is kEntry.
manifest::Export CljExp(std::string name = "acme/lib", std::string path = "") {
  return Exp("clojure", std::move(name), std::move(path));
}

// dir_ is declared before root_, so the directory exists when root_ takes its path.
class ClojureTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string root_ = dir_.path();
  Adapter clj_;

  void Put(const std::string& text) { testkit::WriteFile(root_ + "/deps.edn", text); }
  std::string Get() { return testkit::ReadFile(root_ + "/deps.edn"); }
  // With Locked() the entry holds kCommit, so a plain Wire() writes exactly kEntry.
  support::Result<adapter::Change> Wire(const manifest::Export& e = CljExp(), const manifest::LockedDependency& l = Locked()) {
    return clj_.Wire(Context(), root_, Dep(), e, l);
  }
  support::Result<adapter::Change> Unwire(const manifest::Export& e = CljExp()) {
    return clj_.Unwire(Context(), root_, Dep(), e);
  }
};

TEST_F(ClojureTest, Detect) {
  EXPECT_EQ(clj_.Ecosystem(), "clojure");
  // No deps.edn means nothing is found, and any deps.edn, even "{}", is the tools-deps variant.
  EXPECT_FALSE(clj_.Detect(root_)->Found);
  Put("{}\n");
  EXPECT_EQ(clj_.Detect(root_)->Variant, "tools-deps");
}

// A :deps map whose closing brace stands on its own line takes a begin marker. A brace that shares
// a line takes begin-inline, and the closing braces move to a new line. With no :deps map at all,
// a begin-container block holds a new :deps map.
TEST_F(ClojureTest, BlockForms) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"map closing on its own indented line", "{:deps {org.clojure/clojure {:mvn/version \"1.11.1\"}\n  }\n :paths [\"src\"]}\n",
       "{:deps {org.clojure/clojure {:mvn/version \"1.11.1\"}\n    ;; modpact:begin acme/lib\n    " + kEntry +
           "\n    ;; modpact:end acme/lib\n  }\n :paths [\"src\"]}\n"},
      {"map closing on its last entry's line", "{:deps {org.clojure/clojure {:mvn/version \"1.11.1\"}}}\n",
       "{:deps {org.clojure/clojure {:mvn/version \"1.11.1\"}\n   ;; modpact:begin-inline acme/lib\n   " + kEntry +
           "\n   ;; modpact:end acme/lib\n}}\n"},
      {"brace first on its line", "{:deps {a/b {:mvn/version \"1\"}\n}}\n",
       "{:deps {a/b {:mvn/version \"1\"}\n\n  ;; modpact:begin-inline acme/lib\n  " + kEntry + "\n  ;; modpact:end acme/lib\n}}\n"},
      {"no :deps map", "{:paths [\"src\"]}\n",
       "{:paths [\"src\"]\n ;; modpact:begin-container acme/lib\n :deps {" + kEntry +
           "}\n ;; modpact:end-container acme/lib\n}\n"},
      {"braces in strings and comments", "{:deps {a/b {:mvn/version \"}\\\"}\"} ; }\n}}\n",
       "{:deps {a/b {:mvn/version \"}\\\"}\"} ; }\n\n  ;; modpact:begin-inline acme/lib\n  " + kEntry +
           "\n  ;; modpact:end acme/lib\n}}\n"},
  };
  // One directory serves every case; Put overwrites the file each time.
  for (const auto& c : cases) {
    Put(c.before);
    auto ch = Wire();
    ASSERT_TRUE(ch) << c.name << ": " << ch.error().Text();
    EXPECT_TRUE(ch->Changed);
    EXPECT_EQ(ch->File, "deps.edn");
    EXPECT_EQ(ch->Entry, "acme/lib");
    EXPECT_EQ(Get(), c.after) << c.name;
    // Wiring the same commit again must report no change.
    EXPECT_FALSE(Wire()->Changed) << c.name;
    auto drift = clj_.Drift(Context(), root_, Dep(), CljExp(), Locked());
    ASSERT_TRUE(drift);
    EXPECT_TRUE(drift->empty()) << c.name;

    // A new commit replaces the entry in place, then unwiring gives back
    // the original bytes.
    ASSERT_TRUE(Wire(CljExp(), Locked(kNewCommit))->Changed) << c.name;
    // The new commit must replace the old one in the block, not add a second entry.
    std::string moved = Get();
    EXPECT_NE(moved.find(kNewCommit), std::string::npos) << c.name;
    EXPECT_EQ(moved.find(kCommit), std::string::npos) << c.name;
    ASSERT_TRUE(Unwire()->Changed) << c.name;
    EXPECT_EQ(Get(), c.before) << c.name;
    EXPECT_FALSE(Unwire()->Changed) << c.name;
  }
}

TEST_F(ClojureTest, EntryAndErrors) {
  // A path of "sub" adds :deps/root, while "." is the same as no path.
  EXPECT_EQ(detail::entryFor(Dep(), CljExp("acme/lib", "sub"), Locked()),
            std::string("acme/lib {:git/url \"") + kGit + "\" :git/sha \"" + kCommit + "\" :deps/root \"sub\"}");
  EXPECT_EQ(detail::entryFor(Dep(), CljExp("acme/lib", "."), Locked()), kEntry);

  Put("{}\n");
  // "lib" has no namespace, so it is refused before the file is read.
  auto bad = Wire(CljExp("lib"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(adapter::IsNotWirable(bad.error()));
  EXPECT_EQ(bad.error().Text(), "Clojure dependency names must be qualified lib symbols");
  // In "{:paths \"}" the brace after the quote lies inside a string that never ends, so the map
  // counts as unbalanced.
  for (auto [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"; nothing\n", "deps.edn: top-level map is required"},
           {"{:paths [\"src\"]\n", "deps.edn: top-level map is not balanced"},
           {"{:paths \"}\n", "deps.edn: top-level map is not balanced"}}) {
    Put(text);
    auto w = Wire();
    ASSERT_FALSE(w) << text;
    EXPECT_EQ(w.error().Text(), error);
    // A failed Wire must leave the file byte for byte as it was.
    EXPECT_EQ(Get(), text);
  }
}

// The first Wire creates the :deps map in a container block, and the second goes inline into that
// map. Unwiring both restores the original text.
TEST_F(ClojureTest, SecondLibGoesIntoTheContainer) {
  Put("{:paths [\"src\"]}\n");
  ASSERT_TRUE(Wire());
  ASSERT_TRUE(Wire(CljExp("acme/other")));
  std::string both = Get();
  EXPECT_NE(both.find("acme/lib {:git/url"), std::string::npos);
  EXPECT_NE(both.find(";; modpact:begin-inline acme/other\n   acme/other {"), std::string::npos) << both;
  ASSERT_TRUE(Unwire(CljExp("acme/other"))->Changed);
  ASSERT_TRUE(Unwire()->Changed);
  EXPECT_EQ(Get(), "{:paths [\"src\"]}\n");
}

// A lib that the :deps map declares outside modpact's markers (the
// consumer's own, whatever it names), or a block of another dependency's,
// is never replaced or removed, and no second key for it is ever written,
// which the Clojure reader would refuse.
TEST_F(ClojureTest, LibsModpactDidNotWriteAreNotOurs) {
  const std::string reason =
      "deps.edn already declares the dependency org.clojure/clojure; remove it so that modpact can write its own";
  const std::string other = "org.clojure/clojure {:git/url \"https://github.com/clojure/clojure.git\" :git/sha \"" +
                            std::string(kCommit) + "\"}";
  // The lib appears outside markers with a Maven coordinate, outside markers with a Git coordinate
  // under a comment, and in a marked block whose Git URL is not this dependency's.
  for (const std::string& text : {
           std::string("{:deps {org.clojure/clojure {:mvn/version \"1.11.1\"}}}\n"),
           std::string("{:paths [\"src\"]\n :deps {\n  ;; pinned\n  org.clojure/clojure {:git/url \"") + kGit +
               "\" :git/sha \"" + kCommit + "\"}\n }}\n",
           "{:deps {\n  ;; modpact:begin org.clojure/clojure\n  " + other + "\n  ;; modpact:end org.clojure/clojure\n}}\n",
       }) {
    SCOPED_TRACE(text);
    ExpectNotOurs(clj_, root_, "deps.edn", text, Dep(), CljExp("org.clojure/clojure"), Locked(), reason);
  }
  // A lib named only in a comment, an exclusion or an alias's own deps is
  // no key of the :deps map.
  Put("{:deps {acme/other {:mvn/version \"1\" :exclusions [org.clojure/clojure]}\n ;; org.clojure/clojure {:mvn/version \"1\"}\n}}\n");
  // Wiring succeeds here, because neither the comment nor the :exclusions vector counts as a
  // declaration.
  ASSERT_TRUE(Wire(CljExp("org.clojure/clojure")));
  // Even after wiring, the lib inside modpact's markers is not seen as declared by the consumer.
  EXPECT_FALSE(detail::declaresLib(Get(), "org.clojure/clojure"));
  ASSERT_TRUE(Unwire(CljExp("org.clojure/clojure"))->Changed);
}

TEST_F(ClojureTest, Drift) {
  const std::string wired = "{:deps {\n  ;; modpact:begin acme/lib\n  " + kEntry + "\n  ;; modpact:end acme/lib\n}}\n";
  struct Case {
    const char* name;
    std::string text;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    bool clean;
  } cases[] = {
      {"clean", wired, Dep(), Locked(), true},
      {"URL in another spelling", wired, Dep(), Locked(kCommit, "HTTPS://GitHub.com/acme/lib/"), true},
      {"other commit", wired, Dep(), Locked(kNewCommit), false},
      {"floating is judged like a locked one", wired, Dep(kGit, "floating", "main"), Locked(kNewCommit), false},
      {"other repository", wired, Dep(), Locked(kCommit, "https://github.com/acme/fork"), false},
  };
  for (const auto& c : cases) {
    Put(c.text);
    auto f = clj_.Drift(Context(), root_, c.dep, CljExp(), c.locked);
    ASSERT_TRUE(f) << c.name;
    if (c.clean) {
      EXPECT_TRUE(f->empty()) << c.name;
      continue;
    }
    ASSERT_EQ(f->size(), 1u) << c.name;
    // Want is the locked commit, and Got is the wired block trimmed of its leading indent and
    // final line feed.
    EXPECT_EQ(f->front().File, "deps.edn");
    EXPECT_EQ(f->front().Want, c.locked.Commit);
    EXPECT_EQ(f->front().Got, std::string(c.name) == "user's own entry is not wired"
                                  ? ""
                                  : ";; modpact:begin acme/lib\n  " + kEntry + "\n  ;; modpact:end acme/lib")
        << c.name;
  }
}

TEST_F(ClojureTest, RefreshRequiresClj) {
  // Refresh only checks for the tool, so the expected text is the missing-tool message.
  ExpectMissingTool(clj_, root_, CljExp(), "clojure: clj not found \u2014 install: sudo apt-get install clojure");
}

// Real Clojure reads each wired deps.edn as data: the lib's coordinate is
// in the :deps map next to what was there.
TEST(RealClojure, WiredFilesReadAsData) {
  auto clojure = ToolPath("clojure");
  // A missing clojure fails the test instead of skipping it.
  if (!clojure) FAIL() << "clojure is not installed (scripts/setup installs clojure)";
  TempDir dir;
  Adapter a;
  // The program prints the sorted :deps keys, the sha under acme/lib, and :paths.
  const std::string read =
      "(require 'clojure.edn) (let [d (clojure.edn/read-string (slurp \"deps.edn\"))] "
      "(prn (sort (map str (keys (:deps d))))) (prn (get-in d [:deps 'acme/lib :git/sha])) (prn (:paths d)))";
  for (std::string before : {"{:deps {org.clojure/clojure {:mvn/version \"1.11.1\"}\n  }\n :paths [\"src\"]}\n",
                             "{:deps {org.clojure/clojure {:mvn/version \"1.11.1\"}} :paths [\"src\"]}\n",
                             "{:paths [\"src\"] ; no deps yet\n}\n"}) {
    testkit::WriteFile(dir / "deps.edn", before);
    ASSERT_TRUE(a.Wire(Context(), dir.path(), Dep(), CljExp("acme/lib", "sub"), Locked()));
    // The tool runs in the temp directory, with HOME set to a directory inside it.
    auto r = RunTool(*clojure, {"-e", read}, dir.path(), {{"HOME", dir / "home"}});
    ASSERT_FALSE(r.error) << r.error.Text() << "\n" << r.output.err;
    // The expected keys include org.clojure/clojure only when the original file declared it.
    std::string libs = before.find("org.clojure") != std::string::npos ? "(\"acme/lib\" \"org.clojure/clojure\")"
                                                                       : "(\"acme/lib\")";
    // An unchanged :paths shows that the edit kept the entries around the new one.
    EXPECT_EQ(r.output.out, libs + "\n\"" + kCommit + "\"\n[\"src\"]\n") << before;
  }
}

}  // namespace
}  // namespace modpact::adapters::clojure
