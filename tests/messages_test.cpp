// The failure that ends a lifecycle command is written as one line, as
// scripts and the assistant server read standard error line by line: git's
// standard error of several lines and the problems of several cards are
// joined into it.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testing/git.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testing::WriteFile;

std::string cardOf(const std::string& name) {
  return R"({"name":")" + name +
         R"(","description":"d","version":"1","supportedInterfaces":[{"url":"https://a2a.example/a","protocolBinding":"JSONRPC","protocolVersion":"1.0"}],"capabilities":{},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]})";
}

TEST(Messages, EveryFailureOfTheLifecycleCommandsIsOneLine) {
  Sandbox sb;
  testing::IsolatedGit git(sb.Home());
  const std::string remotes = sb.Dir() + "/remotes";
  testing::GitRepo lib(sb.Dir() + "/src/lib", remotes + "/lib.git");
  lib.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: lib\n"}}, "first");
  // Two agents whose cards are unsigned, for a consumer that requires signed
  // cards: two problems in one failure.
  testing::GitRepo carded(sb.Dir() + "/src/carded", remotes + "/carded.git");
  carded.CommitFiles({{"pactmodule.yml",
                       "schema: 1\nmodule:\n  id: carded\nagents:\n  - {name: a, role: owner, card: cards/a.json}\n"
                       "  - {name: b, role: owner, card: cards/b.json}\n"},
                      {"cards/a.json", cardOf("a").c_str()},
                      {"cards/b.json", cardOf("b").c_str()}},
                     "first");

  const std::string app = sb.Dir() + "/app";
  testing::Git("", {"init", "-q", app});
  WriteFile(app + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\ndependencies:\n  - {id: carded, git: \"" +
                                         carded.URL() + "\", require: {cards: signed}}\n");
  Result added = sb.Run({"add", lib.URL()}, {.dir = "app"});
  ASSERT_EQ(added.code, 0) << added.err;

  const std::string gone = "file://" + remotes + "/gone.git";
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string prefix;
    std::string exact;  // the whole message, when it is the system's own
    std::function<void()> before;
    bool joined = true;  // it embeds standard error of several lines
  };
  const Case cases[] = {
      {"add, no such repository", {"add", gone}, "add: ", "", nullptr},
      {"add, nothing listening", {"add", "http://127.0.0.1:1/x.git"}, "add: ", "", nullptr, false},
      {"add, two unsigned cards",
       {"add", carded.URL()},
       "add: ",
       "add: a: card is unsigned; b: card is unsigned; no files changed\n",
       nullptr},
      {"set to a repository that is not there", {"set", "lib", "--git", gone}, "set: ", "", nullptr},
      // From here lib's remote is gone.
      {"update", {"update", "lib"}, "update lib: ", "",
       [&] { std::filesystem::rename(remotes + "/lib.git", remotes + "/lib.moved"); }},
      {"fetch", {"fetch", "lib"}, "fetch lib: ", "", [&] { std::filesystem::remove_all(app + "/.modpact/cache/lib"); }},
      {"remove", {"remove", "lib"}, "remove: ", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    Result r = sb.Run(c.words, {.env = kNoProxy, .dir = "app"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.prefix)) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    if (!c.exact.empty()) {
      EXPECT_EQ(r.err, c.exact);
    }
    if (c.joined) {
      EXPECT_NE(r.err.find("; "), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace modpact::e2e
