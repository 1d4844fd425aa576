// modpact doctor: git and the package-manager tools the repository needs,
// found on the real search path or on one of fake tools, with the vendor and
// trust states of its dependencies, as text and as JSON.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/support/proc/proc.h"
#include "internal/testing/testing.h"
#include "internal/support/text/text.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testkit::WriteFile;

// Starts each new search just after the inserted text, so a replacement that contains `from` is
// never matched again. Here it swaps the per-run fake-tool directory for "$BIN".
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// A manifest of which one dependency requires signed commits.
const char* kSignedManifest = R"(schema: 1
module:
  id: app
dependencies:
  - id: lib
    git: https://example.com/lib.git
    require: {commits: signed, signers: keys/allowed}
)";

// Needs a real git on the search path. The row pads the name to 10 columns and the version to 24,
// and the one-line summary goes to standard error.
TEST(Doctor, RealGitAlone) {
  Sandbox sb;
  const std::string git = support::proc::LookPath("git").value();
  const std::string version(support::text::TrimSpace(testkit::RunTool("", git, {"--version"})));
  Result r = sb.Run({"doctor"});
  EXPECT_EQ(r.out, fmt::format("git        {:<24} found {}\n", version, git));
  EXPECT_EQ(r.err, "1 prerequisite(s): ready\n");
  EXPECT_EQ(r.code, 0);
}

// The minimum git version is 2.25.0 in general and 2.34.0 once a dependency requires signed
// commits. Versions from 2.25 up to 2.27 are accepted with a note.
TEST(Doctor, GitVersions) {
  struct Case {
    std::string name, version, manifest, lock;
    std::string mark;  // empty: too old
    // The minimum that the JSON report must name for this case.
    std::string minimum;
  };
  const Case cases[] = {
      {"below the minimum", "2.24.0", "", "", "", "2.25.0"},
      {"ready, older than preferred", "2.26.0", "", "", "found (2.27+ preferred)", "2.25.0"},
      {"preferred", "2.27.0", "", "", "found", "2.25.0"},
      {"signed commits need 2.34", "2.33.0", kSignedManifest, "", "", "2.34.0"},
      {"signed commits with 2.34", "2.34.0", kSignedManifest, "", "found", "2.34.0"},
      // The lock does not load: no trust lines, but the manifest still asks.
      {"signed commits, broken lock", "2.33.0", kSignedManifest, "schema: [\n", "", "2.34.0"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh sandbox, so the manifest and lock written for the signed cases cannot
    // reach the cases that follow.
    Sandbox sb;
    testkit::FakeBin bin(sb.Dir() + "/bin", testkit::FakeBin::Search::Alone);
    bin.Script("git", fmt::format("echo 'git version {}'", c.version));
    if (!c.manifest.empty()) WriteFile(sb.Dir() + "/repo/pactmodule.yml", c.manifest);
    if (!c.lock.empty()) WriteFile(sb.Dir() + "/repo/pactmodule.lock", c.lock);
    // Writes a file so that repo exists in every case, including those that write neither manifest
    // nor lock, because each run below starts there.
    testkit::WriteFile(sb.Dir() + "/repo/.keep", "");

    // For 2.24.0 the row reads "git", the padding, "git version 2.24.0" padded to 24, then "too
    // old" and the fake git's path. The expected path lies under bin.Dir(), so the fake is the git
    // that is found.
    std::string want = fmt::format("git        {:<24} {} {}/git\n", "git version " + c.version,
                                   c.mark.empty() ? "too old" : c.mark, bin.Dir());
    if (c.mark.empty()) want += "  install: sudo apt-get install git\n";
    // A trust line is expected only when a manifest exists and no lock was written. A lock that
    // fails to load suppresses trust lines, yet still raises the minimum.
    if (!c.manifest.empty() && c.lock.empty()) {
      want += "trust lib                       commits required, not verified · cards not required · keys unpinned · "
              "external unstated\n";
    }
    Result r = sb.Run({"doctor"}, {.dir = "repo"});
    EXPECT_EQ(r.out, want) << c.name;
    EXPECT_EQ(r.err, c.mark.empty() ? "1 prerequisite(s): 1 missing or incompatible\n" : "1 prerequisite(s): ready\n")
        << c.name;
    EXPECT_EQ(r.code, c.mark.empty() ? 1 : 0) << c.name;

    // The JSON form is checked only for its minimum field and exit code. The rest of the JSON
    // layout is covered by the DoctorReport golden file.
    r = sb.Run({"doctor", "--json"}, {.dir = "repo"});
    EXPECT_NE(r.out.find(fmt::format(R"("minimum": "{}")", c.minimum)), std::string::npos) << c.name << r.out;
    EXPECT_EQ(r.code, c.mark.empty() ? 1 : 0) << c.name;
  }
}

// A tool that is found but whose version command fails (a version
// manager's shim with no version chosen) would fail the work it is needed
// for: it is not ready, and its row says why in one line.
TEST(Doctor, AToolWhoseVersionProbeFailsIsNotReady) {
  Sandbox sb;
  testkit::FakeBin bin(sb.Dir() + "/bin", testkit::FakeBin::Search::Alone);
  bin.Script("git", "echo 'git version 2.40.1'");
  const std::string shim = "error: rustup could not choose a version of cargo to run";
  // The fake cargo writes its complaint to standard error and exits 1. The expected row shows that
  // text followed by the exit status.
  bin.Script("cargo", "echo '" + shim + "' >&2; exit 1");
  // Cargo.toml makes cargo a prerequisite next to git, hence the count of 2 on standard error.
  WriteFile(sb.Dir() + "/repo/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
  struct Case {
    std::vector<std::string> words;
    std::string holds;  // a part of standard output
  };
  const Case cases[] = {
      {{"doctor"},
       fmt::format("\ncargo      {} not working: version probe failed: exit status 1 {}/cargo\n  install: ", shim,
                   bin.Dir())},
      {{"doctor", "--json"}, "{\n  \"ready\": false,\n"},
  };
  for (const Case& c : cases) {
    Result r = sb.Run(c.words, {.dir = "repo"});
    EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "2 prerequisite(s): 1 missing or incompatible\n");
    EXPECT_EQ(r.code, 1);
  }
}

// Stray options and positional words are usage errors with exit code 2. An unreadable package file
// is an operational failure with exit code 1, and it leaves standard output empty.
TEST(Doctor, Refusals) {
  Sandbox sb;
  Result r = sb.Run({"doctor", "--json", "-v"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "doctor: unknown option -v\n");
  EXPECT_EQ(r.code, 2);
  r = sb.Run({"doctor", "status"});
  EXPECT_EQ(r.err, "doctor: unknown option status\n");
  EXPECT_EQ(r.code, 2);

  // A package file that its adapter cannot read stops the report before
  // anything is printed.
  WriteFile(sb.Dir() + "/package.json", R"({"packageManager": 3})");
  r = sb.Run({"doctor", "--json"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "doctor: package.json: \"packageManager\" is not a text\n");
  EXPECT_EQ(r.code, 1);
}

// A repository whose package files make npm detect Yarn Berry and cargo
// detect Cargo, with a wire list naming pypi that nothing detects; its
// dependencies are vendored (unlocked, missing, behind a link) and have
// trust settings in the manifest, the lock and a cached manifest.
class DoctorReport : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = sb_.Dir() + "/repo";
    WriteFile(root + "/package.json", R"({"name": "app", "packageManager": "yarn@4.1.0"})");
    WriteFile(root + "/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
    WriteFile(root + "/pactmodule.yml", R"(schema: 1
module:
  id: app
dependencies:
  - id: lib
    git: https://example.com/lib.git
    wire: [pypi, nosuch]
    require: {commits: signed, signers: keys/allowed, cards: signed}
  - id: pending
    git: https://example.com/pending.git
    require: {commits: signed, signers: keys/allowed}
  - id: vend
    git: https://example.com/vend.git
    vendor: {mode: copy}
  - id: gone
    git: https://example.com/gone.git
    vendor: {mode: copy, path: vendor/gone}
  - id: linked
    git: https://example.com/linked.git
    vendor: {mode: copy, path: deps/linked}
)");
    // Repeated characters give every locked entry a 40-character commit, a sha256 digest of 64 hex
    // characters and a 40-character tree id. They are shared through fmt's positional {0}, {1} and
    // {2}.
    const std::string commit(40, 'a');
    const std::string digest = "sha256:" + std::string(64, 'b');
    const std::string tree = "tree:" + std::string(40, 'c');
    // vend has no lock entry, so it is reported as unlocked. gone is locked at vendor/gone, which
    // is never created, so it is reported missing. linked is locked under deps, which becomes a
    // symlink below.
    WriteFile(root + "/pactmodule.lock", fmt::format(R"(schema: 1
dependencies:
    lib:
        git: https://example.com/lib.git
        ref: main
        path: .
        commit: {0}
        manifest: {1}
        cards-keys:
            owner:
                kid: k1
                thumbprint: NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs
                first-seen: {0}
        verified: signed
    pending:
        git: https://example.com/pending.git
        ref: main
        path: .
        commit: {0}
        manifest: {1}
    gone:
        git: https://example.com/gone.git
        ref: main
        path: .
        commit: {0}
        manifest: {1}
        vendor:
            mode: copy
            path: vendor/gone
            tree: {2}
    linked:
        git: https://example.com/linked.git
        ref: main
        path: .
        commit: {0}
        manifest: {1}
        vendor:
            mode: copy
            path: deps/linked
            tree: {2}
)",
                                                     commit, digest, tree));
    // The dependency's own agents: the later one's settings win.
    WriteFile(root + "/.modpact/cache/lib/pactmodule.yml", R"(schema: 1
module:
  id: lib
agents:
  - name: owner
    role: owner
    trust: {signatures: true, accepts-external: true}
  - name: bot
    role: bot
    trust: {jwks: ["https://lib.example/jwks.json"], accepts-external: false}
  - name: plain
    role: helper
)");
    WriteFile(sb_.Dir() + "/elsewhere/.keep", "");
    // Turns deps into a link to a real directory, so the vendor path deps/linked passes through a
    // symlink component.
    std::filesystem::create_symlink(sb_.Dir() + "/elsewhere", root + "/deps");

    // No yarn script is made, so the package.json's Yarn request leaves one prerequisite missing.
    // The pip version carries two wide characters to test padding.
    bin_.Script("git", R"(echo "git version 2.40.1")");
    bin_.Script("cargo", R"(echo "cargo 1.75.0")");
    bin_.Script("pip", R"(echo "pip 24.0 日本")");
  }

  // sb_ is declared before bin_, so it is constructed first and bin_'s initializer can call
  // sb_.Dir().
  Sandbox sb_;
  testkit::FakeBin bin_{sb_.Dir() + "/bin", testkit::FakeBin::Search::Alone};
};

TEST_F(DoctorReport, Text) {
  Result r = sb_.Run({"doctor"}, {.dir = "repo"});
  const std::string bin = bin_.Dir();
  auto found = [&](std::string command, std::string version) {
    // Tool rows pad the command to 10 columns and the version to 24, and end with the path under
    // the fake directory.
    return fmt::format("{:<10} {:<24} found {}/{}\n", command, version, bin, command);
  };
  EXPECT_EQ(r.out, found("git", "git version 2.40.1") + found("cargo", "cargo 1.75.0") +
                       // Padded by code points: each wide character counts one.
                       "pip        pip 24.0 日本" + std::string(13, ' ') + " found " + bin + "/pip\n" +
                       "npm: yarn not found — install: https://yarnpkg.com/getting-started/install\n"
                       "vendor vend                     unlocked  hint: run modpact update\n"
                       "vendor gone                     missing  hint: run git submodule update --init, or modpact wire\n"
                       "vendor linked                   error: vendor path \"deps/linked\" contains symlink component "
                       "\"deps\"  hint: run modpact status -v\n"
                       "trust lib                       commits signed · cards signed · keys pinned · external declined\n"
                       "trust pending                   commits required, not verified · cards not required · keys "
                       "unpinned · external unstated\n"
                       "trust vend                      commits unverified · cards not required · keys unpinned · "
                       "external unstated\n"
                       "trust gone                      commits unverified · cards not required · keys unpinned · "
                       "external unstated\n"
                       "trust linked                    commits unverified · cards not required · keys unpinned · "
                       "external unstated\n");
  // There are four prerequisites: git, cargo, pip and yarn. Only yarn is missing, which alone
  // makes the exit code 1.
  EXPECT_EQ(r.err, "4 prerequisite(s): 1 missing or incompatible\n");
  EXPECT_EQ(r.code, 1);
}

TEST_F(DoctorReport, JSON) {
  // A repeated --json is accepted.
  Result r = sb_.Run({"doctor", "--json", "--json"}, {.dir = "repo"});
  const std::string golden = testkit::ReadFile(std::string(MODPACT_FIXTURES) + "/doctor/report.json");
  // The fake-tool directory differs on every run, so it is replaced before the comparison with the
  // golden file.
  EXPECT_EQ(replaceAll(r.out, bin_.Dir(), "$BIN"), golden);
  EXPECT_EQ(r.err, "4 prerequisite(s): 1 missing or incompatible\n");
  EXPECT_EQ(r.code, 1);

  // With the missing tool in place the verdict is ready, whatever the
  // vendor and trust states say.
  bin_.Script("yarn", "echo 4.1.0");
  r = sb_.Run({"doctor"}, {.dir = "repo"});
  EXPECT_EQ(r.err, "4 prerequisite(s): ready\n");
  EXPECT_EQ(r.code, 0);
}

// The fake cargo prints its version and then sleeps 60 seconds. With --timeout 2s the run still
// returns, and the row uses the version printed before the hang, so cargo counts as found and
// ready.
TEST(Doctor, HangingToolEndsAtTheDeadline) {
  Sandbox sb;
  testkit::FakeBin bin(sb.Dir() + "/bin", testkit::FakeBin::Search::Alone);
  // Links the real git into the fake directory so that git is found there. The expected version is
  // read from the same binary.
  bin.Link("git", bin.RealGit());
  bin.Script("cargo", "echo 'cargo 1.75.0'; exec /bin/sleep 60");
  WriteFile(sb.Dir() + "/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
  const std::string version(support::text::TrimSpace(testkit::RunTool("", bin.RealGit(), {"--version"})));
  Result r = sb.Run({"--timeout", "2s", "doctor"});
  EXPECT_EQ(r.out, fmt::format("git        {:<24} found {}/git\ncargo      cargo 1.75.0             found {}/cargo\n",
                               version, bin.Dir(), bin.Dir()));
  EXPECT_EQ(r.err, "2 prerequisite(s): ready\n");
  EXPECT_EQ(r.code, 0);
}

}  // namespace
}  // namespace modpact::e2e
