// modpact remove as a user runs it: a dependency unwired, unlocked and its
// cache deleted while the others stay as they were, with or without its
// cache, and the refusals that leave the consumer as it was.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::Exists;
using testkit::WriteFile;

const std::string kBeta = "schema: 1\nmodule:\n  id: beta\n  exports:\n    - {ecosystem: cargo, name: beta}\n";

class RemoveCommand : public LockedConsumer {
 protected:
  // Consumer files with beta alone added.
  std::map<std::string, std::string> withBetaAlone_;

  void SetUp() override {
    LockedConsumer::SetUp();
    addDependency("beta", {{"pactmodule.yml", kBeta.c_str()}});
    withBetaAlone_ = files();
    addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
    ASSERT_NE(read("Cargo.toml").find("acme = "), std::string::npos);
  }
};

TEST_F(RemoveCommand, TakesOneDependencyOutAndKeepsTheOthers) {
  // The cache as a fresh clone has it, or present: without it the manifest
  // for unwiring is fetched at the locked commit.
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "with its cache" : "without its cache");
    if (!cached) {
      ASSERT_EQ(run({"add", url("acme")}).code, 0);
      fs::remove_all(app_ + "/.modpact/cache/acme");
    }
    Result r = run({"remove", "acme"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "removed acme (cache deleted; it can be recreated by add)\n");
    EXPECT_EQ(files(), withBetaAlone_);
  }
}

TEST_F(RemoveCommand, KeepWiringLeavesThePackageFiles) {
  const std::string cargo = read("Cargo.toml");
  // Neither the cache nor git is needed to keep the wiring.
  fs::remove_all(app_ + "/.modpact/cache/acme");
  fs::remove_all(dep("acme").Bare());
  Result r = run({"remove", "--keep-wiring", "acme"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "removed acme (cache deleted; it can be recreated by add)\n");
  EXPECT_EQ(read("Cargo.toml"), cargo);
  auto left = files();
  left.erase("Cargo.toml");
  auto want = withBetaAlone_;
  want.erase("Cargo.toml");
  EXPECT_EQ(left, want);
}

TEST_F(RemoveCommand, Refusals) {
  const std::string manifest = read("pactmodule.yml"), lock = read("pactmodule.lock");
  expectRefusals({
      {"no id", nullptr, {"remove"}, 2, "remove: dependency id is required\n"},
      {"an unknown option", nullptr, {"remove", "acme", "--keep"}, 2, "remove: unknown option --keep\n"},
      {"an id of no dependency", nullptr, {"remove", "nope"}, 2, "remove: unknown dependency nope\n"},
      // With its cache still there, it is a removal cut short, which the
      // command finishes.
      {"an id the lock has and the manifest lacks",
       [&] {
         WriteFile(app_ + "/pactmodule.yml", manifest.substr(0, manifest.find("  - id: acme")));
         fs::remove_all(app_ + "/.modpact/cache/acme");
       },
       {"remove", "acme"}, 2, "remove: unknown dependency acme\n"},
      {"an id the manifest has and the lock lacks",
       [&] {
         // acme's entry runs to the next line that names a dependency.
         const auto from = lock.find("    acme:\n");
         auto to = from;
         do to = lock.find("\n    ", to + 1);
         while (to != std::string::npos && lock[to + 5] == ' ');
         WriteFile(app_ + "/pactmodule.lock", lock.substr(0, from) + (to == std::string::npos ? "" : lock.substr(to + 1)));
       },
       {"remove", "acme"}, 1,
       "remove: dependency acme is not locked\n"},
      {"an invalid own manifest", [&] { WriteFile(app_ + "/pactmodule.yml", "schema: 2\nmodule:\n  id: app\n"); },
       {"remove", "acme"}, 2, "remove: schema 2 is newer than this tool supports (1); upgrade modpact\n"},
  });
  EXPECT_TRUE(Exists(app_ + "/.modpact/cache/acme/pactmodule.yml"));
}

}  // namespace
}  // namespace modpact::e2e
