// The npm adapter through a dependency's life cycle, with the real package
// managers: npm from Debian, and the pnpm, Yarn and Bun of tests/tools.
// After each step the package manager installs the consumer from its lock
// file alone, and the dependency's code names the commit it came from, so
// the lock must resolve the commit that modpact wired; status agrees, and
// remove gives package.json back byte for byte.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/proc/proc.h"
#include "internal/testing/git.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

// An empty object amid other members: Wire fills it as npm does, and
// remove gives the "{}" back (Yarn drops it when it writes its first lock).
const std::string kPackageJSON =
    "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"private\": true,\n  \"dependencies\": {},\n"
    "  \"license\": \"MIT\"\n}\n";

// One package manager: where tests/tools has it (empty for the system's
// npm), the files that select it, the command that writes its first lock
// file, the install from the lock alone, and how node runs with what it
// installed.
struct Manager {
  std::string name;
  std::string tool;  // relative to tests/tools/node_modules
  std::vector<std::pair<std::string, std::string>> files;
  std::string lock;
  std::string install;
  std::string node;
  bool daemon = false;  // Yarn takes Git over git:// but not file://
};

std::vector<Manager> managers() {
  return {
      {"npm", "", {}, "npm install --package-lock-only --no-audit --no-fund",
       "rm -rf node_modules && npm ci --offline --ignore-scripts --no-audit --no-fund", "node"},
      {"pnpm", "@pnpm/exe.linux-x64/pnpm", {{"pnpm-lock.yaml", "lockfileVersion: '9.0'\n"}},
       "pnpm install --lockfile-only", "rm -rf node_modules && pnpm install --frozen-lockfile --offline --ignore-scripts",
       "node"},
      {"yarn", "@yarnpkg/cli-dist/bin/yarn.js",
       {{".yarnrc.yml", "approvedGitRepositories: [\"**\"]\nenableGlobalCache: false\n"}},
       "yarn install --mode=update-lockfile", "yarn install --immutable", "yarn node", true},
      // Bun writes no lock for a project without dependencies.
      {"bun", "@oven/bun-linux-x64/bin/bun",
       {{"bun.lock", "{\n  \"lockfileVersion\": 1,\n  \"workspaces\": {\n    \"\": {\n      \"name\": \"app\",\n    },\n  },\n"
                     "  \"packages\": {},\n}\n"}},
       "true",
       "rm -rf node_modules && bun install --frozen-lockfile --ignore-scripts", "node"},
  };
}

class NpmLifecycle : public ::testing::TestWithParam<std::string> {
 protected:
  Sandbox sb_;
  testkit::IsolatedGit git_{sb_.Home()};
  testkit::GitRepo life_{sb_.Dir() + "/src/life", sb_.Dir() + "/remotes/life.git"};
  const std::string app_ = sb_.Dir() + "/app";
  testkit::FakeBin bin_{sb_.Dir() + "/bin"};
  // The package managers' caches and stores, in the sandbox.
  std::vector<std::string> env_ = {
      "npm_config_cache=" + sb_.Dir() + "/cache/npm", "npm_config_update_notifier=false",
      "npm_config_store_dir=" + sb_.Dir() + "/cache/pnpm", "XDG_DATA_HOME=" + sb_.Dir() + "/cache/data",
      "XDG_CACHE_HOME=" + sb_.Dir() + "/cache/xdg", "BUN_INSTALL_CACHE_DIR=" + sb_.Dir() + "/cache/bun",
      "YARN_GLOBAL_FOLDER=" + sb_.Dir() + "/cache/yarn", "YARN_ENABLE_TELEMETRY=0"};

  static Manager named(const std::string& name) {
    for (const Manager& m : managers()) {
      if (m.name == name) return m;
    }
    return {};
  }

  Result modpact(const std::vector<std::string>& words) const { return sb_.Run(words, {.env = env_, .dir = "app"}); }
  Result shell(const std::string& command) const {
    return sb_.Run({"-c", command}, {.env = env_, .dir = "app", .program = "/bin/sh"});
  }

  // A commit of life whose code is its marker.
  std::string commitLife(const std::string& marker) {
    return life_.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: life\n  exports:\n    - {ecosystem: npm, name: life}\n"},
                              {"package.json", "{\"name\": \"life\", \"version\": \"1.0.0\", \"main\": \"index.js\"}\n"},
                              {"index.js", "module.exports = '" + marker + "';\n"}},
                             marker);
  }

  // What the consumer installs from its lock file: life's marker.
  void installs(const Manager& m, const std::string& marker) const {
    Result install = shell(m.install);
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    Result node = shell(m.node + " -p 'require(\"life\")'");
    EXPECT_EQ(node.code, 0) << node.err;
    EXPECT_EQ(node.out, marker + "\n") << ReadFile(app_ + "/package.json");
  }
};

TEST_P(NpmLifecycle, TheLockFileFollowsEveryStep) {
  const Manager m = named(GetParam());
  if (!m.tool.empty()) {
    const std::string tool = std::string(MODPACT_FIXTURES) + "/../tools/node_modules/" + m.tool;
    if (!testkit::Exists(tool)) FAIL() << m.name << " is not installed (npm ci in tests/tools; scripts/test runs it)";
    bin_.Link(m.name, tool);
  } else if (!support::proc::LookPath("npm")) {
    FAIL() << "npm is not installed (scripts/setup installs nodejs npm)";
  }
  std::optional<testkit::GitDaemon> daemon;
  if (m.daemon) {
    daemon.emplace(sb_.Dir() + "/remotes");
    ASSERT_TRUE(daemon->Ready());
  }
  const std::string url = daemon ? daemon->URL("life.git") : life_.URL();
  commitLife("first");
  life_.Tag("v1");

  testkit::Git("", {"init", "-q", app_});
  WriteFile(app_ + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n");
  WriteFile(app_ + "/package.json", kPackageJSON);
  for (const auto& [name, text] : m.files) WriteFile(app_ + "/" + name, text);
  Result lock = shell(m.lock);
  ASSERT_EQ(lock.code, 0) << lock.out << lock.err;
  const std::string original = ReadFile(app_ + "/package.json");

  // A lock file without the dependency is not clean, whatever package.json
  // says.
  Result r = modpact({"add", url, "--no-refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  Result st = modpact({"status", "--offline", "-v"});
  EXPECT_EQ(st.code, 1) << st.out << st.err;
  EXPECT_NE(st.out.find("npm unwired"), std::string::npos) << st.out;
  ASSERT_EQ(modpact({"remove", "life"}).code, 0);
  EXPECT_EQ(ReadFile(app_ + "/package.json"), original);

  // Each step, then what the consumer installs from its lock file alone:
  // life at the commit of that marker, or, after remove, nothing of it in
  // package.json.
  struct Step {
    const char* name;
    std::function<void()> before;
    std::vector<std::string> words;
    std::string installs;
  };
  const Step steps[] = {
      {"add", nullptr, {"add", url}, "first"},
      {"update", [&] { commitLife("second"); }, {"update", "--no-review"}, "second"},
      {"set --ref to an older commit", nullptr, {"set", "life", "--ref", "v1"}, "first"},
      {"remove", nullptr, {"remove", "life"}, ""},
      {"add again", nullptr, {"add", url}, "second"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.before) step.before();
    r = modpact(step.words);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    if (step.installs.empty()) {
      EXPECT_EQ(ReadFile(app_ + "/package.json"), original);
    } else {
      installs(m, step.installs);
    }
    st = modpact({"status", "--offline"});
    EXPECT_EQ(st.code, 0) << st.out << st.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, NpmLifecycle, ::testing::Values("npm", "pnpm", "yarn", "bun"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace modpact::e2e
