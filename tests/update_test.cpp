// modpact update as a user runs it: the review of a new commit is on by
// default only when standard output is a terminal (a pseudo-terminal made
// by script(1)), and the review switches override that default.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testing/git.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

const std::string kAcme = "schema: 1\nmodule:\n  id: acme\n  description: Parsing helpers\n";

TEST(Update, ReviewFollowsTheTerminalUnlessSwitched) {
  Sandbox sb;
  testkit::IsolatedGit git(sb.Home());
  const std::string app = sb.Dir() + "/app";
  testkit::GitRepo acme(sb.Dir() + "/src/acme", sb.Dir() + "/remotes/acme.git");
  acme.CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "first");
  testkit::Git("", {"init", "-q", app});
  WriteFile(app + "/pactmodule.yml",
            "schema: 1\nmodule:\n  id: app\ndependencies:\n  - {id: acme, git: \"" + acme.URL() + "\", ref: main}\n");
  Result first = sb.Run({"update"}, {.dir = "app"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string locked = ReadFile(app + "/pactmodule.lock");
  acme.CommitFiles({{"pactmodule.yml", (kAcme + "  docs: README.md\n").c_str()}}, "second");

  struct Case {
    std::string name;
    std::string words;
    bool terminal;
    bool review;
  };
  const Case cases[] = {
      {"a pipe", "update", false, false},
      {"a pipe, asked", "update --no-review --review", false, true},
      {"a terminal", "update", true, true},
      {"a terminal, silenced", "update --review --no-review", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the first commit, with no cache: the whole fetched manifest
    // is new to the review.
    WriteFile(app + "/pactmodule.lock", locked);
    std::filesystem::remove_all(app + "/.modpact");
    Result r;
    if (c.terminal) {
      r = sb.Run({"-qec", std::string(MODPACT_BINARY) + " " + c.words, "/dev/null"},
                 {.dir = "app", .program = "/usr/bin/script"});
    } else {
      std::vector<std::string> words;
      for (size_t start = 0; start != std::string::npos;) {
        const size_t blank = c.words.find(' ', start);
        words.push_back(c.words.substr(start, blank == std::string::npos ? blank : blank - start));
        start = blank == std::string::npos ? blank : blank + 1;
      }
      r = sb.Run(words, {.dir = "app"});
    }
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("acme: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("--- acme manifest (locked)") != std::string::npos, c.review) << r.out;
    if (c.review) {
      EXPECT_NE(r.out.find("+  docs: README.md"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace modpact::e2e
