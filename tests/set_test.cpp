// modpact set, pin and unpin as a user runs them, on a consumer with a real
// Cargo project whose dependency was added by modpact add: the streams of a
// change and of a dry run, card checks that the consumer requires failing
// before any change, and writes that fail after the first change leaving
// the consumer's whole tree as it was.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/testing/git.h"
#include "internal/testing/http.h"
#include "tests/testing.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

class Set : public ::testing::Test {
 protected:
  Sandbox sb_;
  testkit::IsolatedGit git_{sb_.Home()};
  const std::string app_ = sb_.Dir() + "/app";
  testkit::GitRepo acme_{sb_.Dir() + "/src/acme", sb_.Dir() + "/remotes/acme.git"};
  std::string first;

  void SetUp() override {
    MakeCargoConsumer(app_);
    first = acme_.CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "acme");
  }

  Result run(const std::vector<std::string>& words, RunOptions opts = {}) {
    opts.dir = "app";
    return sb_.Run(words, opts);
  }
  void install(const std::string& ref = "main") {
    Result r = run({"add", acme_.URL() + "#" + ref});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  std::map<std::string, std::string> state() {
    auto files = testkit::TreeState(app_, {".git"});
    files["(index)"] = testkit::Git(app_, {"ls-files", "-s"});
    return files;
  }
};

TEST_F(Set, ChangesGoToTheirStreams) {
  install();
  const std::string second = acme_.CommitFiles({{"README.md", "later\n"}}, "later");
  const auto before = state();
  Result r = run({"pin", "acme", second, "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "cargo: rewired acme\n");
  EXPECT_EQ(r.err, "set acme to " + acme_.URL() + " at " + second + "\n");
  EXPECT_NE(ReadFile(app_ + "/Cargo.toml").find("rev = \"" + second + "\""), std::string::npos);
  EXPECT_NE(ReadFile(app_ + "/pactmodule.yml").find("    ref: " + second + "\n"), std::string::npos);

  // The dry run of the way back names the short commit it would lock.
  r = run({"unpin", "acme", "--ref", "main"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const auto pinned = state();
  r = run({"set", "acme", "--ref", first, "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "acme: " + acme_.URL() + "@main -> " + acme_.URL() + "@" + first + " (" + first.substr(0, 12) +
                       ")\ncargo: would rewire acme\n");
  EXPECT_EQ(r.err, "set dry run: no files changed\n");
  EXPECT_EQ(state(), pinned);
  EXPECT_NE(before, pinned);
}

TEST_F(Set, RequiredCardChecksFailBeforeAnyChange) {
  testkit::HttpServer server;
  server.Server().Get("/card.json", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(cardJSON("bot"), "application/json");
  });
  server.Start();
  install();
  acme_.CommitFiles({{"pactmodule.yml", (kAcme + "agents:\n  - name: bot\n    role: maintainer\n    card: " +
                                         server.URL("/card.json") + "\n")
                                            .c_str()}},
                    "a card");
  const std::string manifest = ReadFile(app_ + "/pactmodule.yml");
  for (const std::string require : {"{cards: signed}", "{card-origin: true}"}) {
    SCOPED_TRACE(require);
    WriteFile(app_ + "/pactmodule.yml", manifest + "    require: " + require + "\n");
    const auto before = state();
    Result r = run({"set", "acme", "--ref", "main"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("set: bot: ") && r.err.ends_with("; no files changed\n")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(state(), before);
  }
}

// The manifest and the lock are written after the wiring changed the
// tree: a failing write of either puts everything back.
TEST_F(Set, FailedMetadataWritesAreRolledBack) {
  install();
  // Four agents whose card digests make the lock longer than 512 bytes.
  std::string carded = kAcme + "agents:\n";
  testkit::Tree files = {{"pactmodule.yml", ""}};
  for (const std::string name : {"one", "two", "three", "four"}) {
    carded += "  - {name: " + name + ", role: maintainer, card: cards/" + name + ".json}\n";
    files["cards/" + name + ".json"] = testkit::TreeFile(cardJSON(name));
  }
  files["pactmodule.yml"] = testkit::TreeFile(carded);
  acme_.CommitTree(files, "cards");
  // The cards are read from the remote's archive of the commit, which
  // writes no file.
  acme_.ServerConfig("uploadArchive.allowUnreachable", "true");
  const std::string manifest = ReadFile(app_ + "/pactmodule.yml");

  struct Case {
    std::string name;
    std::string manifest;
    int blocks;
  };
  const Case cases[] = {
      // Writes past 2 KiB fail: the manifest cannot be replaced.
      {"manifest", "#" + std::string(3000, '-') + "\n" + manifest, 4},
      // Writes past 512 bytes fail: the manifest is written, the lock with
      // its card digests is not.
      {"lock", manifest, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(app_ + "/pactmodule.yml", c.manifest);
    const auto before = state();
    Result r = run({"set", "acme", "--ref", "main"}, RunOptions{.fileSizeBlocks = c.blocks});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("set: metadata write failed and was rolled back: ")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(state(), before);
  }
}

}  // namespace
}  // namespace modpact::e2e
