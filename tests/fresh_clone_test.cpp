// A fresh clone of a consumer: the manifest, the lock and the roster block
// of AGENTS.md are committed, the caches under .modpact are not. Every
// authoring and lifecycle command works there, says once that the roster
// was not refreshed, and exits as its own change did; fetch, then sync,
// bring the roster up to date.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testing/git.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

std::string warning(const std::string& ids) {
  return "warning: roster not refreshed: the caches of " + ids +
         " are missing; run modpact fetch, then modpact sync\n";
}

// How often the text occurs in s.
size_t occurrences(const std::string& s, const std::string& text) {
  size_t n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
  return n;
}

TEST(FreshClone, CommandsSucceedAndLeaveTheRosterToFetchAndSync) {
  Sandbox sb;
  testkit::IsolatedGit git(sb.Home());
  auto dependency = [&](const std::string& id) {
    auto repo = std::make_unique<testkit::GitRepo>(sb.Dir() + "/src/" + id, sb.Dir() + "/remotes/" + id + ".git");
    repo->CommitFiles({{"pactmodule.yml", ("schema: 1\nmodule:\n  id: " + id + "\n").c_str()}}, "first");
    return repo;
  };
  const auto mover = dependency("mover");
  const auto upd = dependency("upd");
  const auto extra = dependency("extra");

  // The consumer as its author commits it.
  testkit::GitRepo app(sb.Dir() + "/src/app", sb.Dir() + "/remotes/app.git");
  WriteFile(app.Work() + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\ndependencies:\n  - {id: mover, git: \"" +
                                                mover->URL() + "\", ref: main}\n  - {id: upd, git: \"" + upd->URL() +
                                                "\", ref: main}\n");
  ASSERT_EQ(sb.Run({"update"}, {.dir = "src/app"}).code, 0);
  Result synced = sb.Run({"sync"}, {.dir = "src/app"});
  ASSERT_EQ(synced.code, 0) << synced.err;
  app.CommitFiles({{".gitignore", ".modpact/\n"}}, "consumer");
  upd->CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: upd\n  description: moved on\n"}}, "second");

  testkit::Git("", {"clone", "-q", app.Bare(), sb.Dir() + "/clone"});
  const std::string clone = sb.Dir() + "/clone";
  const std::string committed = ReadFile(clone + "/AGENTS.md");
  ASSERT_NE(committed.find("<!-- modpact:begin -->"), std::string::npos) << committed;

  struct Case {
    std::vector<std::string> words;
    std::string missing;  // the ids the warning names
    std::string report;   // a line the command's own success prints
  };
  const Case cases[] = {
      {{"agent", "add", "dan", "--role", "owner"}, "mover, upd", ""},
      {{"export", "add", "npm", "@acme/app"}, "mover, upd", ""},
      {{"policy", "set", "change=owner"}, "mover, upd", ""},
      {{"add", extra->URL()}, "mover, upd", "added extra at "},
      // upd's cache comes back with its new commit; mover's is still missing.
      {{"update", "upd"}, "mover", "updated 1 dependency(s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words[1]);
    Result r = sb.Run(c.words, {.dir = "clone"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "roster not refreshed"), 1u) << r.err;
    EXPECT_NE(r.err.find(warning(c.missing)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(clone + "/AGENTS.md"), committed);
  }
  const std::string manifest = ReadFile(clone + "/pactmodule.yml");
  EXPECT_NE(manifest.find("dan"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("@acme/app"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("extra"), std::string::npos) << manifest;

  Result stale = sb.Run({"status", "--offline"}, {.dir = "clone"});
  EXPECT_NE((stale.out + stale.err).find("roster stale"), std::string::npos) << stale.out << stale.err;

  Result fetched = sb.Run({"fetch"}, {.dir = "clone"});
  ASSERT_EQ(fetched.code, 0) << fetched.err;
  Result sync = sb.Run({"sync"}, {.dir = "clone"});
  ASSERT_EQ(sync.code, 0) << sync.err;
  EXPECT_EQ(sync.err, "updated 1 managed block(s)\n");
  const std::string roster = ReadFile(clone + "/AGENTS.md");
  for (const char* id : {"extra", "mover", "upd"}) {
    EXPECT_NE(roster.find(std::string("### Dependency: `") + id + "`"), std::string::npos) << roster;
  }
  EXPECT_NE(roster.find("`dan` (owner)"), std::string::npos) << roster;
  Result current = sb.Run({"status", "--offline"}, {.dir = "clone"});
  EXPECT_NE((current.out + current.err).find("roster current"), std::string::npos) << current.out << current.err;
  EXPECT_EQ(sb.Run({"sync", "--check"}, {.dir = "clone"}).code, 0);
}

}  // namespace
}  // namespace modpact::e2e
