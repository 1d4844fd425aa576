// modpact wire as a user runs it: the package files wired again from the
// lock and the cached manifests, a failed wiring rolled back, and the
// refusals that leave the consumer as it was.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::WriteFile;

// Runs the wire command end to end against a consumer prepared by LockedConsumer, checking the
// exit code, the exact stdout and stderr text, and the files left behind. Each test first adds the
// acme dependency with addDependency, then resets or breaks part of the consumer before calling
// run. Results are judged against snapshots taken before the run, so a refused or failed wire must
// leave those files byte for byte as they were.
class WireCommand : public LockedConsumer {};

TEST_F(WireCommand, WiresTheLockedCommitAgain) {
  // The commit returned here is later expected as the rev value in the rewired Cargo.toml.
  const std::string commit = addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
  const std::string wired = read("Cargo.toml");
  ASSERT_NE(wired, kCargo);
  const std::string manifest = read("pactmodule.yml"), lock = read("pactmodule.lock");

  // The wiring is lost, as when a merge drops it.
  WriteFile(app_ + "/Cargo.toml", kCargo);
  // With --no-refresh, wire must rebuild the same wiring, and the manifest and lock are compared
  // afterwards so that only Cargo.toml may change.
  Result r = run({"wire", "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "cargo: wired acme\n");
  EXPECT_EQ(r.err, "wired 1 ecosystem entry\n");
  EXPECT_EQ(read("Cargo.toml"), wired);
  EXPECT_NE(wired.find("rev = \"" + commit + "\""), std::string::npos) << wired;
  EXPECT_EQ(read("pactmodule.yml"), manifest);
  EXPECT_EQ(read("pactmodule.lock"), lock);

  // Again, with the id and the refresh: nothing to change.
  r = run({"wire", "acme"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wiring is current\n");
  EXPECT_EQ(read("Cargo.toml"), wired);
}

TEST_F(WireCommand, ARequestedEcosystemThatCannotBeWiredIsRolledBack) {
  addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
  WriteFile(app_ + "/Cargo.toml", kCargo);
  // The snapshot is taken after Cargo.toml is reset, so equality at the end shows the rollback
  // restored that reset state.
  const auto before = files();
  // npm is requested but is not wirable here, which yields exit 1 rather than the usage code 2.
  Result r = run({"wire", "--ecosystem", "npm", "--no-refresh"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "wire: acme failed and was rolled back: ecosystem npm was requested but is not wirable in this repository\n");
  EXPECT_EQ(files(), before);
}

TEST_F(WireCommand, Refusals) {
  addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
  const std::string manifest = read("pactmodule.yml");
  // Each entry gives a name, an optional setup step, the arguments, the exit code and the stderr
  // text. Argument, matching and own-manifest errors expect exit 2, while a dependency missing
  // from the lock or a missing cache expects exit 1.
  expectRefusals({
      {"--ecosystem without its value", nullptr, {"wire", "--ecosystem"}, 2, "wire: --ecosystem needs a value\n"},
      {"an option with its value in one word", nullptr, {"wire", "--ecosystem=npm"}, 2,
       "wire: unknown option --ecosystem=npm\n"},
      {"a second id", nullptr, {"wire", "acme", "beta"}, 2, "wire: expected at most one dependency id\n"},
      {"an id of no dependency", nullptr, {"wire", "beta"}, 2, "wire: no dependencies matched\n"},
      {"no dependencies", [&] { WriteFile(app_ + "/pactmodule.yml", kConsumer); }, {"wire"}, 2,
       "wire: no dependencies matched\n"},
      {"an invalid own manifest", [&] { WriteFile(app_ + "/pactmodule.yml", "schema: 2\nmodule:\n  id: app\n"); },
       {"wire"}, 2, "wire: own manifest: schema 2 is newer than this tool supports (1); upgrade modpact\n"},
      {"a dependency the lock lacks",
       [&] { WriteFile(app_ + "/pactmodule.yml", manifest + "  - {id: beta, git: \"" + url("beta") + "\"}\n"); },
       {"wire", "beta"}, 1, "wire: dependency beta is not locked\n"},
      {"no cache", [&] { fs::remove_all(app_ + "/.modpact"); }, {"wire"}, 1,
       "wire: dependency acme cache: open .modpact/cache/acme/pactmodule.yml: no such file or directory\n"},
  });
}

}  // namespace
}  // namespace modpact::e2e
