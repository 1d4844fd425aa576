// The Go modules adapter through a dependency's life cycle, with the real go
// tool: a vendored acme, whose module path has a major-version suffix, is
// what "go run" of the consumer prints after each step; remove gives go.mod
// back byte for byte, its one-entry require block included. Over file:// and
// a git daemon's address with a port, Go can name no module source: every
// command says so, and status counts it as no drift.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/proc/proc.h"
#include "tests/lifecycle.h"

namespace modpact::e2e {
namespace {

using testkit::ReadFile;

const std::string kGoMod =
    "module example.com/app\n\ngo 1.19\n\nrequire (\n\texample.com/helper v0.0.0\n)\n\nreplace example.com/helper => "
    "./helper\n";

Ecosystem golang() {
  return {
      [](const std::string& marker) {
        return testkit::Tree{
            {"pactmodule.yml",
             "schema: 1\nmodule:\n  id: acme\n  exports:\n    - {ecosystem: golang, name: example.test/team/acme/v2}\n"},
            {"go.mod", "module example.test/team/acme/v2\n\ngo 1.19\n"},
            {"acme.go", "package acme\n\nconst Marker = \"" + marker + "\"\n"}};
      },
      {{"go.mod", kGoMod},
       {"helper/go.mod", "module example.com/helper\n\ngo 1.19\n"},
       {"helper/helper.go", "package helper\n\nconst Name = \"helper\"\n"},
       {"main.go",
        "package main\n\nimport (\n\tacme \"example.test/team/acme/v2\"\n\t\"example.com/helper\"\n)\n\n"
        "func main() { println(acme.Marker + \" \" + helper.Name) }\n"}},
      {"go.mod"},
      // println writes to standard error; the check prints the marker alone.
      "go run . 2>&1 | sed 's/ helper$//'",
  };
}

class GoLifecycle : public Lifecycle {
 protected:
  void SetUp() override {
    if (!support::proc::LookPath("go")) FAIL() << "go is not installed (scripts/setup installs golang-go)";
    // Offline, with the caches in the sandbox, and go.mod read-only to the
    // build, so that it fails where go.mod does not say all.
    env_ = {"GOFLAGS=",         "GOPROXY=off",       "GOSUMDB=off", "GOTOOLCHAIN=local",
            "GOENV=off",        "GO111MODULE=on",    "GOPATH=" + sb_.Dir() + "/gopath",
            "GOCACHE=" + sb_.Dir() + "/gocache"};
  }
};

TEST_F(GoLifecycle, VendoredAcmeIsWhatTheConsumerBuilds) {
  const Ecosystem e = golang();
  start(e);
  const std::vector<Step> steps = {
      {"add, vendored by copy", {"add", acme_.URL(), "--vendor", "copy"}, "", "first"},
      {"update", {"update", "--no-review"}, "second", "second"},
      {"set --ref to the tag", {"set", "acme", "--ref", "v1.0.0"}, "", "first"},
      {"remove", {"remove", "acme"}, "", kOriginal},
      {"add, vendored as a submodule", {"add", acme_.URL(), "--vendor", "submodule"}, "", "second"},
      {"remove --keep-wiring", {"remove", "acme", "--keep-wiring"}, "", kUnchanged},
      {"add again", {"add", acme_.URL(), "--vendor", "submodule"}, "", "second"},
      {"remove again", {"remove", "acme"}, "", kOriginal},
  };
  runSteps(e, steps);
}

TEST_F(GoLifecycle, NoModuleSourceIsNotWirableInEveryCommand) {
  const Ecosystem e = golang();
  start(e);
  testkit::GitDaemon daemon(sb_.Dir() + "/remotes");
  ASSERT_TRUE(daemon.Ready());
  const std::string file = "golang: not wired: cannot derive Go module source from \"" + acme_.URL() + "\"";
  const std::string port = std::to_string(daemon.Port());
  const std::string git = "golang: not wired: cannot derive Go module source from \"" + daemon.URL("acme.git") +
                          "\": malformed module path \"127.0.0.1:" + port + "/acme\": invalid char ':'";
  const std::vector<Step> steps = {
      {"add over file://", {"add", acme_.URL()}, "", kOriginal, file, "golang not wirable"},
      {"remove", {"remove", "acme"}, "", kOriginal},
      {"add over git:// with a port", {"add", daemon.URL("acme.git")}, "", kOriginal, git, "golang not wirable"},
  };
  runSteps(e, steps);
  Result wire = modpact({"wire"});
  EXPECT_EQ(wire.code, 0) << wire.err;
  EXPECT_EQ(wire.out, git + "\n");
  EXPECT_EQ(wire.err, "wiring is current\n");
  Result st = modpact({"status", "--offline", "-v"});
  EXPECT_NE(st.out.find("  - golang: not wirable: " + git.substr(git.find("cannot"))), std::string::npos) << st.out;
  EXPECT_EQ(ReadFile(app_ + "/go.mod"), kGoMod);
}

}  // namespace
}  // namespace modpact::e2e
