/*
 * Tests the Gem adapter against Gemfiles in a temporary folder. The cases cover detection, the
 * exact text Wire writes for each case and entry form, and idempotence. They also cover Unwire
 * giving back the original bytes, the refusal of gem lines that go on over several lines or that
 * are foreign, read errors, drift findings and the bundler requirement. RealBundler runs the
 * installed bundle and ruby on wired Gemfiles. It shows that Bundler locks the locked commit, and
 * that interpolation in a name stays text.
 */
#include "adapters/gem/gem.h"

#include <gtest/gtest.h>

#include "adapters/gem/edit.h"
#include "internal/adapter/testing.h"
#include "internal/testing/testing.h"

namespace modpact::adapters::gem {
namespace {

using namespace adapter::adaptertest::edit;
using support::Context;
using testkit::TempDir;

// The exact line Wire writes for GemExp(), Dep() and Locked(): a pinned form with "ref:" and the
// locked commit, and no glob.
const std::string kEntry = std::string("gem \"lib\", git: \"") + kGit + "\", ref: \"" + kCommit + "\"";

// By default the export has no path, so its entry carries no glob.
manifest::Export GemExp(std::string name = "lib", std::string path = "") { return Exp("gem", std::move(name), std::move(path)); }

// Each test gets a fresh folder. Put and Get write and read its Gemfile, and Wire and Unwire
// default to the "lib" export with the shared dependency and lock.
class GemTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string root_ = dir_.path();
  Adapter gem_;

  void Put(const std::string& text) { testkit::WriteFile(root_ + "/Gemfile", text); }
  std::string Get() { return testkit::ReadFile(root_ + "/Gemfile"); }
  support::Result<adapter::Change> Wire(const manifest::Export& e = GemExp(), const manifest::Dependency& d = Dep(),
                                        const manifest::LockedDependency& l = Locked()) {
    return gem_.Wire(Context(), root_, d, e, l);
  }
  support::Result<adapter::Change> Unwire(const manifest::Export& e = GemExp()) {
    return gem_.Unwire(Context(), root_, Dep(), e);
  }
};

TEST_F(GemTest, Detect) {
  EXPECT_EQ(gem_.Ecosystem(), "gem");
  auto none = gem_.Detect(root_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
  EXPECT_EQ(none->Variant, "");
  Put("source \"https://rubygems.org\"\n");
  auto found = gem_.Detect(root_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Variant, "bundler");
  // A file path given as the root is an error, not a folder without a Gemfile.
  EXPECT_FALSE(gem_.Detect(root_ + "/Gemfile"));
}

TEST_F(GemTest, WireEdits) {
  // Each case starts from before and must end exactly at after. The group cases show the indent
  // dropped and the group's "end" kept.
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"appended", "source \"https://rubygems.org\"\n\ngem \"rails\"\n",
       "source \"https://rubygems.org\"\n\ngem \"rails\"\n" + kEntry + "\n"},
      {"empty file gets a leading empty line", "", "\n" + kEntry + "\n"},
      {"no final line feed", "gem \"rails\"", "gem \"rails\"\n" + kEntry + "\n"},
      {"indented line in a group replaced unindented",
       "group :test do\n  gem \"lib\", git: \"" + std::string(kGit) + "\" # mine\nend\n", "group :test do\n" + kEntry + "\nend\n"},
      {"single quotes", "gem 'lib', git: '" + std::string(kGit) + "'\ngem 'rails'\n", kEntry + "\ngem 'rails'\n"},
      {"listed twice", "group :a do\n  gem \"lib\", git: \"" + std::string(kGit) + "\"\nend\ngroup :b do\n\tgem 'lib', git: '" + kGit + "'\nend\n",
       "group :a do\n" + kEntry + "\nend\ngroup :b do\n" + kEntry + "\nend\n"},
      {"longer name with the same start is no gem line", "gem \"lib-extra\"\ngem \"libx\"\n",
       "gem \"lib-extra\"\ngem \"libx\"\n" + kEntry + "\n"},
      {"last line without line feed replaced", "gem \"lib\", git: '" + std::string(kGit) + "'", kEntry + "\n"},
  };
  // The cases share one folder; Put overwrites the Gemfile each time.
  for (const auto& c : cases) {
    Put(c.before);
    auto ch = Wire();
    ASSERT_TRUE(ch) << c.name << ": " << ch.error().Text();
    EXPECT_TRUE(ch->Changed) << c.name;
    EXPECT_EQ(ch->File, "Gemfile");
    EXPECT_EQ(ch->Entry, "lib");
    EXPECT_EQ(ch->Warning, "");
    EXPECT_EQ(Get(), c.after) << c.name;
  }
}

TEST_F(GemTest, EntryForms) {
  struct Case {
    const char* name;
    manifest::Export exp;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    std::string line;
  } cases[] = {
      {"pinned", GemExp(), Dep(), Locked(), kEntry},
      {"floating", GemExp(), Dep(kGit, "floating", "release/2.x"), Locked(),
       std::string("gem \"lib\", git: \"") + kGit + "\", branch: \"release/2.x\""},
      {"path with a trailing slash", GemExp("lib", "lib/"), Dep(), Locked(), kEntry + ", glob: \"lib/*.gemspec\""},
      {"path dot", GemExp("lib", "."), Dep(), Locked(), kEntry + ", glob: \"./*.gemspec\""},
      {"vendored is wired by its URL", GemExp(), Dep(), Vendored(Locked(), "copy", "deps/lib"), kEntry},
      {"interpolation stays text", GemExp("lib"), Dep("https://h/#{x}/#$y/#@z.git"), Locked(),
       std::string("gem \"lib\", git: \"https://h/\\#{x}/\\#$y/\\#@z.git\", ref: \"") + kCommit + "\""},
  };
  for (const auto& c : cases) {
    Put("gem \"rails\"\n");
    ASSERT_TRUE(Wire(c.exp, c.dep, c.locked)) << c.name;
    EXPECT_EQ(Get(), "gem \"rails\"\n" + c.line + "\n") << c.name;
  }
}

TEST_F(GemTest, WireIsIdempotentAndUnwireRestores) {
  const std::string text = "source \"https://rubygems.org\"\n\ngem \"rails\", \"~> 7.0\"\n";
  Put(text);
  // The first Wire appends the line. The second finds the same line, reports no change and leaves
  // the bytes as they were.
  ASSERT_TRUE(Wire()->Changed);
  std::string once = Get();
  auto again = Wire();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Changed);
  EXPECT_EQ(Get(), once);

  // A new locked commit rewrites the line in place rather than adding a second one.
  ASSERT_TRUE(Wire(GemExp(), Dep(), Locked(kNewCommit))->Changed);
  EXPECT_EQ(Get(), text + "gem \"lib\", git: \"" + kGit + "\", ref: \"" + kNewCommit + "\"\n");

  auto u = Unwire();
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->Changed);
  EXPECT_EQ(u->File, "Gemfile");
  // Unwire cuts the appended line together with its line feed, giving back the exact original
  // text.
  EXPECT_EQ(Get(), text);
  auto nothing = Unwire();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->Changed);

  // A name that holds interpolation is found again in its escaped form.
  ASSERT_TRUE(Wire(GemExp("a#{b}")));
  EXPECT_FALSE(Wire(GemExp("a#{b}"))->Changed);
  ASSERT_TRUE(Unwire(GemExp("a#{b}"))->Changed);
  EXPECT_EQ(Get(), text);
}

TEST_F(GemTest, UnwireRemovesEveryLine) {
  Put("group :a do\n  gem \"lib\", git: \"" + std::string(kGit) + "\"\nend\ngem 'lib', git: '" + kGit + "'\ngem \"rails\"\n");
  ASSERT_TRUE(Unwire()->Changed);
  // Both the indented double-quoted line in the group and the single-quoted line are removed; the
  // group's "do" and "end" stay.
  EXPECT_EQ(Get(), "group :a do\nend\ngem \"rails\"\n");
}

// A gem line that goes on over the next lines would leave its rest behind
// and break the Gemfile; it is refused and the file stays as it was.
TEST_F(GemTest, MultiLineGemLinesAreRefused) {
  // There are four ways to go on over the next line: a trailing comma, a backslash, an open
  // bracket, and a comma before a comment.
  for (std::string text : {"gem \"lib\",\n  git: \"x\"\n", "gem \"lib\", git: \"x\", \\\n  ref: \"y\"\n",
                           "gem 'lib', require: [\n  'a'\n]\n", "gem \"lib\", \"1\", # note\n  require: false\n"}) {
    Put(text);
    auto w = Wire();
    ASSERT_FALSE(w) << text;
    EXPECT_EQ(w.error().Text(),
              "Gemfile: the gem line for lib goes on over several lines; modpact edits one-line gem lines only");
    // Unwire fails as well, and neither call changes the file.
    auto u = Unwire();
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(Get(), text);
  }
  // A comma or bracket inside a string or a comment is no continuation.
  Put("gem \"lib\", git: \"" + std::string(kGit) + "\", ref: \"1,\" # [note,\n");
  // The ref string ends in "1," and the comment holds "[note,"; neither one counts, so the line is
  // replaced.
  ASSERT_TRUE(Wire());
  EXPECT_EQ(Get(), kEntry + "\n");
}

// A gem line of the name that does not name this dependency's Git source
// (the consumer's pinned version, or another dependency's) is never
// replaced or removed: gem is not wirable for the dependency while it
// stands.
TEST_F(GemTest, GemLinesModpactDidNotWriteAreNotOurs) {
  // Each text holds a rails line that names another source or no source at all; ExpectNotOurs is
  // given this reason for all of them.
  const std::string reason = "Gemfile already declares the dependency rails; remove it so that modpact can write its own";
  for (const std::string& text : {
           std::string("source \"https://rubygems.org\"\ngem \"rails\", \"7.1.0\"\n"),
           std::string("gem 'rails', git: 'https://github.com/rails/rails.git', ref: '") + kCommit + "'\n",
           std::string("group :test do\n  gem \"rails\", git: \"") + kGit + "\"\nend\ngem \"rails\", path: \"../rails\"\n",
       }) {
    SCOPED_TRACE(text);
    ExpectNotOurs(gem_, root_, "Gemfile", text, Dep(), GemExp("rails"), Locked(), reason);
  }
}

TEST_F(GemTest, ReadErrorsPassThrough) {
  // Wire, Unwire and Drift all return the same read error for the missing Gemfile.
  std::string want = "open " + root_ + "/Gemfile: no such file or directory";
  auto w = Wire();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), want);
  auto u = Unwire();
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().Text(), want);
  auto d = gem_.Drift(Context(), root_, Dep(), GemExp(), Locked());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), want);
}

TEST_F(GemTest, Drift) {
  struct Case {
    const char* name;
    std::string text;
    manifest::Dependency dep;
    manifest::LockedDependency locked;
    bool clean;
    // got is the trimmed first gem line, empty when there is none; want is always the lock's
    // commit.
    std::string got;
  } cases[] = {
      {"clean", kEntry + "\n", Dep(), Locked(), true, ""},
      {"single quotes and another URL spelling",
       std::string("  gem 'lib', git: 'git+HTTPS://github.com/acme/lib/', ref: '") + kCommit + "'\n", Dep(), Locked(),
       true, ""},
      {"other commit", "  " + kEntry + "  \n", Dep(), Locked(kNewCommit), false, kEntry},
      {"floating ignores the commit", kEntry + "\n", Dep(kGit, "floating", "main"), Locked(kNewCommit), true, ""},
      {"other repository", kEntry + "\n", Dep(), Locked(kCommit, "https://github.com/acme/fork"), false, kEntry},
      {"missing", "gem \"rails\"\n", Dep(), Locked(), false, ""},
  };
  for (const auto& c : cases) {
    Put(c.text);
    auto findings = gem_.Drift(Context(), root_, c.dep, GemExp(), c.locked);
    ASSERT_TRUE(findings) << c.name;
    if (c.clean) {
      EXPECT_TRUE(findings->empty()) << c.name;
      continue;
    }
    ASSERT_EQ(findings->size(), 1u) << c.name;
    const auto& f = findings->front();
    EXPECT_EQ(f.File, "Gemfile");
    EXPECT_EQ(f.Entry, "lib");
    EXPECT_EQ(f.Want, c.locked.Commit) << c.name;
    EXPECT_EQ(f.Got, c.got) << c.name;
  }
}

TEST_F(GemTest, RefreshRequiresBundle) {
  // With no bundle on PATH, Refresh fails, and its message names the install command.
  ExpectMissingTool(gem_, root_, GemExp(), "gem: bundle not found \u2014 install: sudo apt-get install ruby-bundler");
  // Writes an executable script that prints a version, then sets PATH to its folder alone.
  testkit::WriteFile(dir_ / "bin/bundle", "#!/bin/sh\necho 'Bundler version 2.3.15'\n", true);
  testkit::EnvGuard path("PATH", dir_ / "bin");
  EXPECT_TRUE(gem_.Refresh(Context(), root_, Dep(), GemExp(), Locked()));
}

// Real Ruby and Bundler on wired Gemfiles: Bundler locks the gem at the
// locked commit of a local repository, and a name that holds Ruby
// interpolation is read back as the same text without running anything.
class RealBundler : public ::testing::Test {
 protected:
  // Builds a local Git repository with a gemspec and two commits. locked_ is the first commit, so
  // the lock must name a commit that is not HEAD.
  void SetUp() override {
    auto bundle = ToolPath("bundle");
    auto ruby = ToolPath("ruby");
    // Missing tools fail the test rather than skip it.
    if (!bundle || !ruby) FAIL() << "bundle and ruby are not installed (scripts/setup installs ruby-bundler)";
    bundle_ = *bundle;
    ruby_ = *ruby;
    git_.emplace(dir_ / "home");
    std::string dep = dir_ / "dep";
    testkit::WriteFile(dep + "/dep.gemspec",
                        "Gem::Specification.new do |s|\n  s.name = \"dep\"\n  s.version = \"0.1.0\"\n"
                        "  s.summary = \"dep\"\n  s.authors = [\"a\"]\n  s.files = []\nend\n");
    testkit::Git(dep, {"init", "-q", "-b", "main"});
    testkit::Git(dep, {"add", "-A"});
    testkit::Git(dep, {"commit", "-q", "-m", "first"});
    locked_ = testkit::Git(dep, {"rev-parse", "HEAD"});
    testkit::WriteFile(dep + "/README", "two\n");
    testkit::Git(dep, {"add", "-A"});
    testkit::Git(dep, {"commit", "-q", "-m", "second"});
    // A file URL lets Bundler fetch the local repository.
    url_ = "file://" + dep;
  }

  std::vector<std::pair<std::string, std::string>> Env() {
    // Puts Bundler's user home, app config and gem folder inside the temporary folder.
    return {{"BUNDLE_USER_HOME", dir_ / "bundle-home"}, {"BUNDLE_APP_CONFIG", dir_ / "bundle-config"},
            {"GEM_HOME", dir_ / "gems"}};
  }

  TempDir dir_;
  std::optional<testkit::IsolatedGit> git_;
  std::string bundle_, ruby_, url_, locked_;
  Adapter adapter_;
};

TEST_F(RealBundler, LockResolvesTheLockedCommit) {
  std::string app = dir_ / "app";
  const std::string original = "# frozen_string_literal: true\n\ngroup :development do\nend\n";
  testkit::WriteFile(app + "/Gemfile", original);
  auto ch = adapter_.Wire(Context(), app, Dep(url_), Exp("gem", "dep"), Locked(locked_, url_));
  ASSERT_TRUE(ch) << ch.error().Text();
  // "bundle lock" resolves the Gemfile and writes Gemfile.lock, which must hold "revision:" with
  // the first commit and "dep (0.1.0)".
  auto r = RunTool(bundle_, {"lock"}, app, Env());
  ASSERT_FALSE(r.error) << r.error.Text() << "\n" << r.output.out << r.output.err;
  std::string lock = testkit::ReadFile(app + "/Gemfile.lock");
  EXPECT_NE(lock.find("revision: " + locked_), std::string::npos) << lock;
  EXPECT_NE(lock.find("dep (0.1.0)"), std::string::npos) << lock;
  EXPECT_TRUE(adapter_.Refresh(Context(), app, Dep(), Exp("gem", "dep"), Locked()));

  ASSERT_TRUE(adapter_.Unwire(Context(), app, Dep(url_), Exp("gem", "dep")));
  // After Bundler has run, Unwire still gives back the original bytes.
  EXPECT_EQ(testkit::ReadFile(app + "/Gemfile"), original);
}

TEST_F(RealBundler, InterpolationInAForeignNameStaysText) {
  std::string app = dir_ / "app";
  testkit::WriteFile(app + "/Gemfile", "source \"https://rubygems.org\"\n");
  // If Ruby evaluated this name, its interpolations would write a file named "pwned"; the branch
  // "#{1+1}" is also an interpolation.
  const std::string name = "x#{File.write(\"pwned\", \"\")}#$0#@v";
  ASSERT_TRUE(adapter_.Wire(Context(), app, Dep(url_, "floating", "#{1+1}"), Exp("gem", name), Locked(locked_, url_)));
  // Ruby reads the Gemfile with a gem method that prints what it was given.
  auto r = RunTool(ruby_,
                   {"-e", "def source(*); end; def gem(n, **o); puts n; puts o[:branch]; end; "
                          "eval(File.read(\"Gemfile\"), binding, \"Gemfile\")"},
                   app);
  ASSERT_FALSE(r.error) << r.error.Text() << "\n" << r.output.err;
  // Ruby prints the name and the branch exactly as given, so both came through as literal text,
  // and no file was written.
  EXPECT_EQ(r.output.out, name + "\n#{1+1}\n");
  EXPECT_FALSE(testkit::Exists(app + "/pwned"));
}

}  // namespace
}  // namespace modpact::adapters::gem
