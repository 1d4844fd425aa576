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
#include "tests/testing.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::WriteFile;

std::string cardOf(const std::string& name) {
  return R"({"name":")" + name +
         R"(","description":"d","version":"1","supportedInterfaces":[{"url":"https://a2a.example/a","protocolBinding":"JSONRPC","protocolVersion":"1.0"}],"capabilities":{},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]})";
}

TEST(Messages, EveryFailureOfTheLifecycleCommandsIsOneLine) {
  Sandbox sb;
  testkit::IsolatedGit git(sb.Home());
  const std::string remotes = sb.Dir() + "/remotes";
  testkit::GitRepo lib(sb.Dir() + "/src/lib", remotes + "/lib.git");
  lib.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: lib\n"}}, "first");
  // Two agents whose cards are unsigned, for a consumer that requires signed
  // cards: two problems in one failure.
  testkit::GitRepo carded(sb.Dir() + "/src/carded", remotes + "/carded.git");
  carded.CommitFiles({{"pactmodule.yml",
                       "schema: 1\nmodule:\n  id: carded\nagents:\n  - {name: a, role: owner, card: cards/a.json}\n"
                       "  - {name: b, role: owner, card: cards/b.json}\n"},
                      {"cards/a.json", cardOf("a").c_str()},
                      {"cards/b.json", cardOf("b").c_str()}},
                     "first");

  const std::string app = sb.Dir() + "/app";
  testkit::Git("", {"init", "-q", app});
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

// Messages that name the real cause and the way out, a manifest skeleton
// with empty lists that the edits take as such, and a dry run that says
// every change it would make.
class Causes : public LockedConsumer {};

TEST_F(Causes, EachMessageNamesWhatIsWrongAndWhatMendsIt) {
  addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}}, {"--vendor", "copy", "--no-refresh"});
  const std::string signers = fs::canonical(app_).string() + "/keys/allowed";
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> words;
    int code;
    std::string start, end;  // standard error begins and ends so
    bool unchanged = true;   // fetch swaps the caches in before it vendors
  };
  const std::string drifted = "vendored dependency acme is dirty or drifted (";
  const std::string mend = "); run modpact update acme --force to replace it\n";
  const Case cases[] = {
      {"who, an id the module does not declare", nullptr, {"who", "nosuch"}, 2, "who: unknown dependency nosuch\n", ""},
      {"show, the same", nullptr, {"show", "nosuch"}, 2, "show: unknown dependency nosuch\n", ""},
      {"who, a declared dependency without its cache", [&] { fs::remove_all(app_ + "/.modpact/cache/acme"); },
       {"who", "acme"}, 2, "who: ", "; run modpact fetch\n"},
      {"fetch over drifted vendored content",
       [&] { WriteFile(app_ + "/deps/acme/pactmodule.yml", "edited\n"); }, {"fetch"}, 1,
       "fetch acme vendor: " + drifted, mend, false},
      {"wire over it", [&] { WriteFile(app_ + "/deps/acme/pactmodule.yml", "edited\n"); }, {"wire", "--no-refresh"},
       1, "wire: acme vendor: " + drifted, mend},
      {"a missing allowed-signers file",
       [&] {
         WriteFile(app_ + "/pactmodule.yml", kConsumer + "dependencies:\n  - {id: beta, git: \"" + url("beta") +
                                                 "\", require: {commits: signed, signers: keys/allowed}}\n");
         dep("beta").CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: beta\n"}}, "beta");
       },
       {"add", url("beta"), "--no-wire"}, 1,
       "add: beta: commit signature: allowed signers file " + signers + ": lstat ",
       ": no such file or directory; no files changed\n"},
  };
  const auto start = files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare) c.prepare();
    const auto before = files();
    Result r = run(c.words);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.start)) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.end)) << r.err;
    if (c.unchanged) {
      EXPECT_EQ(files(), before);
    }
    restore(start);
  }
}

// Offline nothing tells a tag from a branch of the same name: the label
// says only what the lock records.
TEST_F(Causes, OfflineTheRefIsWhatTheLockRecords) {
  dep("acme").CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "acme");
  dep("acme").Tag("v1.0.0");
  dep("acme").Push();
  ASSERT_EQ(run({"add", url("acme") + "#v1.0.0", "--no-refresh"}).code, 0);
  struct Case {
    std::vector<std::string> words;
    std::string label;
  };
  for (const Case& c : {Case{{"status", "--json"}, "\"ref\": \"tag v1.0.0\""},
                        Case{{"status", "--offline", "--json"}, "\"ref\": \"ref v1.0.0\""}}) {
    Result r = run(c.words);
    EXPECT_NE(r.out.find(c.label), std::string::npos) << r.out;
  }
}

// A key written with nothing after it is an empty list, for the edits as
// for the records.
TEST_F(Causes, ABareListKeyIsAnEmptyList) {
  struct Case {
    std::string name, manifest;
    std::vector<std::string> words;
    std::string want;  // a line the manifest holds afterwards
  };
  const Case cases[] = {
      {"dependencies", kConsumer + "dependencies:  # none yet\n", {"add", url("acme"), "--no-refresh"},
       "  - id: acme\n"},
      {"agents", kConsumer + "agents:\n", {"agent", "add", "dan", "--role", "owner"}, "  - name: dan\n"},
  };
  dep("acme").CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "acme");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(app_ + "/pactmodule.yml", c.manifest);
    fs::remove(app_ + "/pactmodule.lock");
    Result r = run(c.words);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string after = read("pactmodule.yml");
    EXPECT_NE(after.find(c.want), std::string::npos) << after;
    EXPECT_EQ(run({"validate"}).code, 0);
  }
}

TEST_F(Causes, ADryRunSaysEveryChange) {
  const std::string commit = addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}}, {"--no-refresh"});
  const auto before = files();
  Result r = run({"set", "acme", "--vendor", "copy", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The ref line first, then what it does not show.
  EXPECT_TRUE(r.out.starts_with("acme: " + url("acme") + "@")) << r.out;
  EXPECT_NE(r.out.find(" (" + commit.substr(0, 12) + ")\nacme: would vendor as copy into deps/acme\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "set dry run: no files changed\n");
  EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace modpact::e2e
