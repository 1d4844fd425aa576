// What a command leaves when it does not end on its own terms: killed at each
// of its file-changing system calls (strace injects SIGKILL there), run at
// the same time as another command on one repository, or stopped with
// SIGINT or SIGTERM while it waits on a remote that never answers.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/proc/proc.h"
#include "internal/testing/git.h"
#include "tests/testing.h"
#include "tests/harness.h"
#include "tests/silent_server.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::ReadFile;
using testkit::WriteFile;

using Tree = std::map<std::string, std::string>;

bool eventually(const std::function<bool()>& cond, std::chrono::seconds within = 60s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return cond();
}

class ProcessSafety : public ::testing::Test {
 public:
  Sandbox sb_;
  testkit::IsolatedGit git_{sb_.Home()};
  testkit::GitRepo acme_{sb_.Dir() + "/src/acme", sb_.Dir() + "/remotes/acme.git"};
  testkit::GitRepo beta_{sb_.Dir() + "/src/beta", sb_.Dir() + "/remotes/beta.git"};
  const std::string app_ = sb_.Dir() + "/app";
  const std::string tmp_ = sb_.Dir() + "/tmp";

  void SetUp() override {
    acme_.CommitFiles({{"pactmodule.yml", kAcme.c_str()}}, "acme");
    beta_.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: beta\n"}}, "beta");
    MakeCargoConsumer(app_);
    fs::create_directories(tmp_);
  }

  Result run(const std::vector<std::string>& words) {
    return sb_.Run(words, {.env = {"TMPDIR=" + tmp_}, .dir = "app"});
  }

  // The environment that Sandbox::Run gives, for commands started without
  // waiting for them.
  std::vector<std::string> env() const {
    std::vector<std::string> env = support::proc::Environ();
    for (const auto& [key, value] : testkit::GitIsolation(sb_.Home())) {
      env = support::proc::WithEnv(std::move(env), key, value);
    }
    env = support::proc::WithEnv(std::move(env), "SSL_CERT_FILE", "");
    return support::proc::WithEnv(std::move(env), "TMPDIR", tmp_);
  }

  // Starts the command without waiting for it; bin, when given, goes first
  // on its search path.
  support::proc::Process start(const support::Context& ctx, std::vector<std::string> words,
                               const std::string& bin = "") {
    support::proc::Command cmd;
    cmd.program = MODPACT_BINARY;
    cmd.args = std::move(words);
    cmd.dir = app_;
    cmd.env = env();
    if (!bin.empty()) cmd.env = support::proc::WithEnv(*cmd.env, "PATH", bin + ":" + std::getenv("PATH"));
    auto p = support::proc::Start(ctx, cmd);
    EXPECT_TRUE(p.has_value()) << p.error().Text();
    return std::move(*p);
  }

  Tree state() const { return testkit::TreeState(app_, {".git"}); }

  void restore(const std::string& from) {
    fs::remove_all(app_);
    testkit::RunTool("", "cp", {"-a", from, app_});
  }
};

// A path that a killed command may leave and the next writing command
// removes: the state folder's work, and temporary files of atomic writes.
bool leftover(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return path.starts_with(".modpact/") || path == ".modpact" ||
         (name.starts_with(".modpact-") && name.ends_with(".tmp"));
}

Tree withoutLeftovers(const Tree& tree) {
  Tree kept;
  for (const auto& [p, v] : tree) {
    if (!leftover(p) || p.starts_with(".modpact/cache")) kept.emplace(p, v);
  }
  return kept;
}

// A cache repaired at the locked commit may have been read by another
// strategy than the first fetch (a remote archive takes no bare commit);
// the note of the strategy is all that differs.
Tree withoutFetchMethod(Tree tree) {
  for (auto& [p, v] : tree) {
    if (!p.ends_with("/meta.yml")) continue;
    if (size_t at = v.find("method: "); at != std::string::npos) v.resize(at);
  }
  return tree;
}

struct KillCase {
  std::string name;
  std::function<void(ProcessSafety&)> prepare;  // brings app to the state the command starts from
  std::function<std::vector<std::string>(ProcessSafety&)> words;
  std::string skip;  // why the case does not run yet; empty: it runs
  // Why a rerun does not yet reach the uninterrupted state at every point;
  // empty: it must.
  std::string rerunPending = "";
};

class KillPoints : public ProcessSafety, public ::testing::WithParamInterface<std::string> {};

// The system calls that change files, each of which the command is killed
// at, invocation by invocation, until a run goes by without being killed.
constexpr const char* kCalls[] = {"write", "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir",
                                  "ftruncate"};

// Runs the command with the signal (a name or a number) sent to it by
// strace at the nth invocation of the system call; gives its outcome and
// its exit status as the shell reports it ("137\n" for SIGKILL).
std::pair<Result, std::string> runInjected(ProcessSafety& t, const std::vector<std::string>& words,
                                           const std::string& call, const std::string& signal, int n) {
  const std::string status = t.sb_.Dir() + "/status";
  std::vector<std::string> script = {"-c",
                                     "strace -o /dev/null -e trace=" + call + " -e inject=" + call + ":signal=" +
                                         signal + ":when=" + std::to_string(n) + " \"$@\"; echo $? > " + status,
                                     "sh", MODPACT_BINARY};
  script.insert(script.end(), words.begin(), words.end());
  // The leak checker of the sanitizer build cannot run under a tracer. Nor
  // does the traced run register the globals of the sanitizer build (some
  // 300,000, most of them the undefined-behaviour checks' own records):
  // their start-up costs a thousand system calls, each a stop of the
  // tracer, and made the tables several times slower. The reference run and
  // the reruns of the same command keep every check.
  Result r = t.sb_.Run(script, {.env = {"TMPDIR=" + t.tmp_, "ASAN_OPTIONS=detect_leaks=0:report_globals=0"},
                                .dir = "app",
                                .program = "/bin/sh"});
  return {std::move(r), ReadFile(status)};
}

// The two ends of a table's command: the consumer as the command finds it
// (kept in base, which every trial starts from) and as an uninterrupted run
// leaves it, each as state gives it.
struct Ends {
  Tree before, after;
};
Ends runUninterrupted(ProcessSafety& t, const std::vector<std::string>& words, const std::string& base,
                      const std::function<Tree()>& state) {
  fs::remove_all(base);
  testkit::RunTool("", "cp", {"-a", t.app_, base});
  Ends ends{state(), {}};
  Result ref = t.run(words);
  EXPECT_EQ(ref.code, 0) << ref.err;
  ends.after = state();
  EXPECT_NE(ends.before, ends.after);
  return ends;
}

void runKillTable(ProcessSafety& t, const KillCase& c) {
  c.prepare(t);
  const std::vector<std::string> words = c.words(t);
  const std::string base = t.sb_.Dir() + "/base";
  const auto [before, after] = runUninterrupted(t, words, base, [&] { return t.state(); });
  if (::testing::Test::HasFailure()) return;

  int points = 0;
  for (const char* call : kCalls) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(c.name + ": killed at " + call + " #" + std::to_string(n));
      t.restore(base);
      const auto [killed, code] = runInjected(t, words, call, "SIGKILL", n);
      if (code != "137\n") {
        EXPECT_EQ(code, "0\n") << killed.err;
        break;
      }
      ++points;
      // Every file holds its old bytes or its new ones.
      const Tree now = t.state();
      std::set<std::string> paths;
      for (const Tree* tree : {&before, &after, &now}) {
        for (const auto& [p, v] : *tree) paths.insert(p);
      }
      for (const std::string& p : paths) {
        if (leftover(p)) continue;
        auto value = [&](const Tree& tree) -> std::optional<std::string> {
          auto it = tree.find(p);
          if (it == tree.end()) return std::nullopt;
          return it->second;
        };
        EXPECT_TRUE(value(now) == value(before) || value(now) == value(after)) << p << " is torn";
      }
      // Running the command again finishes it. A kill after the last change
      // (while the report was written) leaves nothing to finish, and then a
      // rerun may answer as for a finished command (remove: an unknown id).
      const bool finished = withoutLeftovers(now) == withoutLeftovers(after);
      Result again = t.run(words);
      if (!c.rerunPending.empty()) continue;
      if (!finished) {
        EXPECT_EQ(again.code, 0) << again.err;
      }
      EXPECT_EQ(withoutFetchMethod(t.state()), withoutFetchMethod(after));
    }
  }
  EXPECT_GT(points, 3);
}

const KillCase kKillCases[] = {
    {"add", [](ProcessSafety&) {},
     [](ProcessSafety& t) { return std::vector<std::string>{"add", t.acme_.URL(), "--no-refresh"}; }, ""},
    {"update",
     [](ProcessSafety& t) {
       ASSERT_EQ(t.run({"add", t.acme_.URL(), "--no-refresh"}).code, 0);
       t.acme_.CommitFiles({{"README.md", "new\n"}}, "second");
     },
     [](ProcessSafety&) { return std::vector<std::string>{"update", "--no-review", "--no-refresh"}; }, ""},
    {"remove", [](ProcessSafety& t) { ASSERT_EQ(t.run({"add", t.acme_.URL(), "--no-refresh"}).code, 0); },
     [](ProcessSafety&) { return std::vector<std::string>{"remove", "acme"}; }, ""},
    {"wire",
     [](ProcessSafety& t) {
       // A dependency whose wiring was taken out of Cargo.toml by hand.
       const std::string cargo = ReadFile(t.app_ + "/Cargo.toml");
       ASSERT_EQ(t.run({"add", t.acme_.URL(), "--no-refresh"}).code, 0);
       WriteFile(t.app_ + "/Cargo.toml", cargo);
     },
     [](ProcessSafety&) { return std::vector<std::string>{"wire", "--no-refresh"}; }, ""},
};

TEST_P(KillPoints, EveryFileOldOrNewAndARerunFinishes) {
  for (const KillCase& c : kKillCases) {
    if (c.name != GetParam()) continue;
    if (!c.skip.empty()) GTEST_SKIP() << c.skip;
    runKillTable(*this, c);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, KillPoints, ::testing::Values("add", "update", "remove", "wire"),
                         [](const auto& info) { return info.param; });

// The consumer's files and its Git index, for the trials whose commands
// stage what they vendor.
Tree withIndex(const ProcessSafety& t) {
  Tree tree = t.state();
  tree["(index)"] = testkit::Git(t.app_, {"ls-files", "-s"});
  return tree;
}

struct SignalCase {
  std::string name;
  std::function<void(ProcessSafety&)> prepare;
  std::function<std::vector<std::string>(ProcessSafety&)> words;
};

// SIGINT, SIGTERM and SIGHUP cancel a vendoring command at its fsync,
// rename and unlink calls (at the 1st, 2nd, 4th, 8th... of each, until a
// run goes by without the signal). A run that says "rolled back" left the
// tree, index included, exactly as before; any other leaves it as before,
// as after, or such that running the command again reaches the end that an
// uninterrupted run reaches.
void runSignalTable(ProcessSafety& t, const SignalCase& c) {
  c.prepare(t);
  const std::vector<std::string> words = c.words(t);
  const std::string base = t.sb_.Dir() + "/base";
  const auto [before, after] = runUninterrupted(t, words, base, [&] { return withIndex(t); });
  if (::testing::Test::HasFailure()) return;

  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  int trial = 0, undone = 0;
  for (const char* call : {"fsync", "rename", "unlink", "unlinkat"}) {
    // The removals of whole folders, by the hundred, are sampled sparser.
    const int step = std::string_view(call) == "unlinkat" ? 4 : 2;
    for (int n = 1;; n *= step) {
      const int sig = kSignals[trial++ % 3];
      SCOPED_TRACE(c.name + ": signal " + std::to_string(sig) + " at " + call + " #" + std::to_string(n));
      t.restore(base);
      const auto [r, code] = runInjected(t, words, call, std::to_string(sig), n);
      if (code == "0\n") break;
      EXPECT_EQ(code, std::to_string(128 + sig) + "\n") << r.err;
      const Tree now = withIndex(t);
      for (const auto& [p, v] : now) {
        EXPECT_FALSE(p.starts_with("deps/.modpact-vendor-") || p.starts_with(".modpact/vendor-")) << p;
      }
      if (r.err.find("rolled back") != std::string::npos) {
        EXPECT_EQ(now, before) << r.err;
      }
      if (now == before) ++undone;
      if (withoutLeftovers(now) == withoutLeftovers(before) || withoutLeftovers(now) == withoutLeftovers(after)) {
        continue;
      }
      Result again = t.run(words);
      EXPECT_EQ(again.code, 0) << r.err << again.err;
      EXPECT_EQ(withoutFetchMethod(withIndex(t)), withoutFetchMethod(after)) << r.err << again.err;
    }
  }
  // Signals landed inside the transaction too, which undid its change.
  EXPECT_GT(undone, 0);
}

const SignalCase kSignalCases[] = {
    {"addSubmodule", [](ProcessSafety&) {},
     [](ProcessSafety& t) { return std::vector<std::string>{"add", t.acme_.URL(), "--vendor", "submodule", "--no-refresh"}; }},
    {"addCopy", [](ProcessSafety&) {},
     [](ProcessSafety& t) { return std::vector<std::string>{"add", t.acme_.URL(), "--vendor", "copy", "--no-refresh"}; }},
    {"setSubmoduleToCopy",
     [](ProcessSafety& t) {
       ASSERT_EQ(t.run({"add", t.acme_.URL(), "--vendor", "submodule", "--no-refresh"}).code, 0);
     },
     [](ProcessSafety&) { return std::vector<std::string>{"set", "acme", "--vendor", "copy", "--no-refresh"}; }},
    {"removeCopy",
     [](ProcessSafety& t) { ASSERT_EQ(t.run({"add", t.acme_.URL(), "--vendor", "copy", "--no-refresh"}).code, 0); },
     [](ProcessSafety&) { return std::vector<std::string>{"remove", "acme"}; }},
};

class SignalPoints : public ProcessSafety, public ::testing::WithParamInterface<std::string> {};

TEST_P(SignalPoints, RolledBackMeansAsBefore) {
  for (const SignalCase& c : kSignalCases) {
    if (c.name == GetParam()) runSignalTable(*this, c);
  }
}

INSTANTIATE_TEST_SUITE_P(Vendoring, SignalPoints,
                         ::testing::Values("addSubmodule", "addCopy", "setSubmoduleToCopy", "removeCopy"),
                         [](const auto& info) { return info.param; });

// A command on a disk that fills up while it runs: the consumer lies on a
// small tmpfs of a mount namespace of the trial's own, with a given number
// of blocks left free, from none up to as many as the command needs. A run
// that says "rolled back" left the tree exactly as before, a run that
// succeeds left it as after, and any other leaves it as before, or such
// that running the command again (on a disk with room) reaches the end.
struct FullDiskCase {
  std::string name;
  std::function<void(ProcessSafety&)> prepare;
  std::vector<std::string> words;
};

// Mounts the tmpfs over the consumer's folder (so every path stays as it
// was), copies the base into it, fills it up to the given number of free
// blocks, runs the command and copies the consumer out again.
constexpr const char* kFullDiskTrial = R"(app=$1 base=$2 out=$3 free=$4; shift 4
mount -t tmpfs -o size=2m tmpfs "$app" || exit 99
cp -a "$base/." "$app/" && cd "$app" || exit 98
avail=$(stat -f -c %a .) size=$(stat -f -c %S .)
head -c $(( (avail - free) * size )) /dev/zero > .filler
"$@" 2> "$out/err"; echo $? > "$out/code"
rm -f .filler && rm -rf "$out/app" && cp -a "$app" "$out/app"
)";

void runFullDiskTable(ProcessSafety& t, const FullDiskCase& c) {
  c.prepare(t);
  const std::string base = t.sb_.Dir() + "/base";
  const std::string out = t.sb_.Dir() + "/out";
  fs::create_directories(out);
  const auto [before, after] = runUninterrupted(t, c.words, base, [&] { return t.state(); });
  if (::testing::Test::HasFailure()) return;

  int failures = 0;
  for (int free = 0; free < 64; ++free) {
    SCOPED_TRACE(c.name + " with " + std::to_string(free) + " blocks free");
    std::vector<std::string> script = {"-rm", "/bin/sh", "-c", kFullDiskTrial, "sh", t.app_, base, out,
                                       std::to_string(free), MODPACT_BINARY};
    script.insert(script.end(), c.words.begin(), c.words.end());
    Result trial = t.sb_.Run(script, {.env = {"TMPDIR=" + t.tmp_}, .program = "/usr/bin/unshare"});
    if (trial.code == 99 || trial.err.find("unshare failed") != std::string::npos) {
      GTEST_SKIP() << "no tmpfs can be mounted here: " << trial.err;
    }
    ASSERT_EQ(trial.code, 0) << trial.err;
    const std::string err = ReadFile(out + "/err");
    const std::string code = ReadFile(out + "/code");
    t.restore(out + "/app");
    const Tree now = t.state();
    if (code == "0\n") {
      EXPECT_EQ(withoutLeftovers(now), withoutLeftovers(after)) << err;
      EXPECT_GT(failures, 0);
      return;
    }
    ++failures;
    if (err.find("rolled back") != std::string::npos) {
      EXPECT_EQ(now, before) << err;
    }
    if (withoutLeftovers(now) == withoutLeftovers(before)) continue;
    Result again = t.run(c.words);
    EXPECT_EQ(again.code, 0) << err << again.err;
    EXPECT_EQ(withoutFetchMethod(t.state()), withoutFetchMethod(after)) << err << again.err;
  }
  ADD_FAILURE() << "the command never got the room it needs";
}

class FullDisk : public ProcessSafety, public ::testing::WithParamInterface<std::string> {};

TEST_P(FullDisk, RolledBackMeansAsBefore) {
  const FullDiskCase cases[] = {
      {"add", [](ProcessSafety&) {}, {"add", acme_.URL(), "--no-refresh"}},
      {"update",
       [](ProcessSafety& t) {
         ASSERT_EQ(t.run({"add", t.acme_.URL(), "--no-refresh"}).code, 0);
         t.acme_.CommitFiles({{"README.md", "new\n"}}, "second");
       },
       {"update", "--no-review", "--no-refresh"}},
      {"remove", [](ProcessSafety& t) { ASSERT_EQ(t.run({"add", t.acme_.URL(), "--no-refresh"}).code, 0); },
       {"remove", "acme"}},
  };
  for (const FullDiskCase& c : cases) {
    if (c.name == GetParam()) runFullDiskTable(*this, c);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, FullDisk, ::testing::Values("add", "update", "remove"),
                         [](const auto& info) { return info.param; });

// A package manager that kills modpact during its refresh, as a cancelled
// job would: run again, the command refreshes what its change needs,
// although it finds the package file wired already, so the package
// manager's lock file ends as an uninterrupted run leaves it. Until then
// status does not call a dependency that the manifest names clean, since
// the lock file does not resolve it at its locked commit.
TEST_F(ProcessSafety, ARerunRefreshesWhatAKilledRefreshLeft) {
  testkit::GitRepo js(sb_.Dir() + "/src/js", sb_.Dir() + "/remotes/js.git");
  js.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: js\n  exports:\n    - {ecosystem: npm, name: js}\n"}},
                 "js");
  WriteFile(app_ + "/package.json", "{\n  \"name\": \"app\",\n  \"dependencies\": {}\n}\n");
  WriteFile(app_ + "/package-lock.json", "{}\n");
  // The stand-in's refresh makes the lock file resolve what package.json
  // names; with the kill file there, it kills its parent instead.
  const std::string bin = sb_.Dir() + "/bin", kill = sb_.Dir() + "/kill-once";
  WriteFile(bin + "/npm",
            "#!/bin/sh\n[ \"$1\" = --version ] && { echo 10.0.0; exit 0; }\n"
            "[ -e " + kill + " ] && { rm -f " + kill + "; kill -KILL $PPID; exit 1; }\n"
            "spec=$(sed -n 's/.*\"js\": \"\\(.*\\)\".*/\\1/p' package.json)\n"
            "printf '{\"packages\": {\"node_modules/js\": {\"resolved\": \"%s\"}}}\\n' \"$spec\" > package-lock.json\n");
  fs::permissions(bin + "/npm", fs::perms::owner_all);
  const std::vector<std::string> env = {"TMPDIR=" + tmp_, "PATH=" + bin + ":" + std::getenv("PATH")};
  auto run = [&](const std::vector<std::string>& words) { return sb_.Run(words, {.env = env, .dir = "app"}); };

  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::function<std::vector<std::string>()> words;
  };
  std::string second;
  const Case cases[] = {
      {"add", [] {}, [&] { return std::vector<std::string>{"add", js.URL()}; }},
      {"update",
       [&] {
         ASSERT_EQ(run({"add", js.URL()}).code, 0);
         js.CommitFiles({{"README.md", "new\n"}}, "second");
       },
       [] { return std::vector<std::string>{"update", "--no-review"}; }},
      {"set",
       [&] {
         ASSERT_EQ(run({"add", js.URL()}).code, 0);
         second = js.CommitFiles({{"README.md", "newer\n"}}, "third");
       },
       [&] { return std::vector<std::string>{"set", "js", "--ref", second}; }},
  };
  const std::string base = sb_.Dir() + "/refresh-base", status = sb_.Dir() + "/status";
  testkit::RunTool("", "cp", {"-a", app_, base});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore(base);
    c.prepare();
    const std::string start = sb_.Dir() + "/refresh-start";
    fs::remove_all(start);
    testkit::RunTool("", "cp", {"-a", app_, start});
    const std::vector<std::string> words = c.words();
    Result ref = run(words);
    ASSERT_EQ(ref.code, 0) << ref.err;
    const Tree after = state();

    restore(start);
    WriteFile(kill, "");
    std::vector<std::string> script = {"-c", "\"$@\"; echo $? > " + status, "sh", MODPACT_BINARY};
    script.insert(script.end(), words.begin(), words.end());
    sb_.Run(script, {.env = env, .dir = "app", .program = "/bin/sh"});
    ASSERT_EQ(ReadFile(status), "137\n");
    ASSERT_NE(ReadFile(app_ + "/package-lock.json"), after.at("package-lock.json"));
    // The add that was cut short had not written its manifest entry yet.
    if (c.name != "add") {
      Result drifted = run({"status", "--offline"});
      EXPECT_EQ(drifted.code, 1) << drifted.err;
      EXPECT_EQ(drifted.err.find(": clean"), std::string::npos) << drifted.err;
    }

    Result again = run(words);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(withoutLeftovers(state()), withoutLeftovers(after));
    EXPECT_NE(ReadFile(app_ + "/package-lock.json").find("\"node_modules/js\""), std::string::npos);
    Result clean = run({"status", "--offline"});
    EXPECT_EQ(clean.code, 0) << clean.err;
  }
}

// Two commands started together: both edits land in the manifest and the
// lock (the second waits for the first), or the second fails with the lock
// message and changes nothing.
TEST_F(ProcessSafety, CommandsAtOnceKeepBothEdits) {
  struct Case {
    std::string name;
    bool addFirst;  // acme added before, so the second command removes it
  };
  for (const Case& c : {Case{"two adds", false}, Case{"add and remove", true}}) {
    SCOPED_TRACE(c.name);
    for (int trial = 0; trial < 3; ++trial) {
      fs::remove_all(app_);
      MakeCargoConsumer(app_);
      if (c.addFirst) {
        ASSERT_EQ(run({"add", acme_.URL(), "--no-refresh"}).code, 0);
      }
      std::vector<std::string> second = c.addFirst ? std::vector<std::string>{"remove", "acme"}
                                                   : std::vector<std::string>{"add", acme_.URL(), "--no-refresh"};
      auto ctx = support::Context::Background().WithTimeout(120s);
      auto one = start(ctx, {"add", beta_.URL(), "--no-refresh"});
      auto two = start(ctx, second);
      auto r1 = one.Wait();
      auto r2 = two.Wait();
      for (const auto* r : {&r1, &r2}) {
        EXPECT_TRUE(r->output.exitCode == 0 ||
                    (r->output.exitCode == 1 && r->output.err.find("waiting for the repository lock held by pid") !=
                                                    std::string::npos))
            << r->output.err;
      }
      const std::string manifest = ReadFile(app_ + "/pactmodule.yml");
      const std::string lock = ReadFile(app_ + "/pactmodule.lock");
      EXPECT_EQ(manifest.find("beta") != std::string::npos, r1.output.exitCode == 0) << manifest;
      EXPECT_EQ(lock.find("beta:") != std::string::npos, r1.output.exitCode == 0) << lock;
      const bool acmeWanted = c.addFirst ? r2.output.exitCode != 0 : r2.output.exitCode == 0;
      EXPECT_EQ(manifest.find("acme") != std::string::npos, acmeWanted) << manifest;
      EXPECT_EQ(lock.find("acme:") != std::string::npos, acmeWanted) << lock;
    }
  }
}

// An add of a dependency that is present finishes only an add that was
// cut short after its lock write, and then at the commit that add locked,
// though the remote has moved on since. Without the record of such an add
// (a fresh clone, whose state folder is not committed), the dependency is
// present and nothing changes.
TEST_F(ProcessSafety, AddFinishesOnlyAnAddCutShort) {
  const std::vector<std::string> words = {"add", acme_.URL(), "--no-refresh"};
  ASSERT_EQ(run(words).code, 0);
  std::string commit = acme_.Git({"rev-parse", "HEAD"});
  commit.resize(commit.find_last_not_of('\n') + 1);
  acme_.CommitFiles({{"README.md", "later\n"}}, "later");
  const std::string base = sb_.Dir() + "/added";
  testkit::RunTool("", "cp", {"-a", app_, base});
  const std::string record = app_ + "/.modpact/pending-add-acme";
  struct Case {
    std::string name;
    std::string record;  // the record's text; empty: none
    std::string err;
  };
  for (const Case& c : {
           Case{"fresh clone", "", "dependency acme already present\n"},
           Case{"record of another commit", std::string(40, 'a') + "\n", "dependency acme already present\n"},
           Case{"cut short", commit + "\n", "added acme at " + commit + "\n"},
       }) {
    SCOPED_TRACE(c.name);
    restore(base);
    fs::remove_all(app_ + "/.modpact/cache/acme");
    if (!c.record.empty()) WriteFile(record, c.record);
    const Tree before = state();
    Result r = run(words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.err.starts_with("added")) {
      EXPECT_FALSE(fs::exists(record));
      EXPECT_EQ(withoutFetchMethod(state()), withoutFetchMethod(testkit::TreeState(base, {".git"})));
      EXPECT_EQ(ReadFile(app_ + "/.modpact/cache/acme/meta.yml").substr(0, 48), "commit: " + commit);
    } else {
      EXPECT_EQ(state(), before);
    }
  }
}

// A command that finds the repository locked past its deadline names the
// holder and changes nothing.
TEST_F(ProcessSafety, LockTimeOutNamesTheHolder) {
  SilentServer silent;
  auto ctx = support::Context::Background().WithTimeout(120s);
  auto holder = start(ctx, {"add", silent.URL(), "--no-refresh"});
  const std::string port = silent.Address();
  ASSERT_TRUE(eventually([&] { return ProcessesMentioning(port).size() > 1; })) << "git never started";
  const Tree before = state();
  Result r = run({"--timeout", "2s", "add", beta_.URL(), "--no-refresh"});
  EXPECT_EQ(r.code, 1);
  const std::string held = "the repository lock held by pid " + std::to_string(holder.Pid()) + " (modpact add)";
  EXPECT_EQ(r.err, "waiting for " + held + "\nadd: timed out waiting for " + held + "; nothing changed\n");
  EXPECT_EQ(state(), before);
  // A command that only reads does not wait.
  EXPECT_EQ(run({"--timeout", "5s", "validate"}).code, 0);
  ::kill(holder.Pid(), SIGTERM);
  EXPECT_EQ(holder.Wait().output.exitCode, 128 + SIGTERM);
}

// SIGINT and SIGTERM end a command that waits on a silent remote as its
// deadline would: no git process of it stays, its temporary folders go, the
// repository is as it was, and the exit code is 128 plus the signal. A
// SIGKILL of the command's process group (a cancelled job, timeout -s KILL)
// leaves the command no time for anything, yet a second later no child of
// it runs on: neither git on the silent remote nor a package manager in the
// middle of its refresh, which would otherwise go on to rewrite its lock
// file after the command died.
TEST_F(ProcessSafety, SignalsEndTheCommandAndItsChildren) {
  // A package manager whose refresh waits until someone opens the gate.
  const std::string bin = sb_.Dir() + "/bin", gate = sb_.Dir() + "/gate";
  WriteFile(bin + "/npm", "#!/bin/sh\n[ \"$1\" = --version ] && { echo 10.0.0; exit 0; }\nread go < " + gate +
                              "\ncp package.json package-lock.json\n");
  fs::permissions(bin + "/npm", fs::perms::owner_all);
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  testkit::GitRepo js(sb_.Dir() + "/src/js", sb_.Dir() + "/remotes/js.git");
  js.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: js\n  exports:\n    - {ecosystem: npm, name: js}\n"}},
                 "js");
  WriteFile(app_ + "/package.json", "{\n  \"name\": \"app\",\n  \"dependencies\": {}\n}\n");
  WriteFile(app_ + "/package-lock.json", "{}\n");
  const std::string base = sb_.Dir() + "/signal-base";
  testkit::RunTool("", "cp", {"-a", app_, base});

  struct Case {
    std::string name;
    int sig;
    bool group;    // the signal goes to the command's whole process group
    bool refresh;  // the command waits on the package manager, not on git
  };
  for (const Case& c : {Case{"SIGINT", SIGINT, false, false}, Case{"SIGTERM", SIGTERM, false, false},
                        Case{"group SIGKILL, git waiting", SIGKILL, true, false},
                        Case{"group SIGKILL, refresh waiting", SIGKILL, true, true}}) {
    SCOPED_TRACE(c.name);
    restore(base);
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    SilentServer silent;
    const Tree before = state();
    // The child to wait for; the command's own words name the silent
    // remote as well.
    const std::string child = c.refresh ? bin + "/npm update" : silent.Address();
    const size_t others = c.refresh ? 0 : 1;
    auto ctx = support::Context::Background().WithTimeout(120s);
    std::vector<std::string> words = {"add", c.refresh ? js.URL() : silent.URL()};
    if (!c.refresh) words.push_back("--no-refresh");
    auto p = start(ctx, words, bin);
    ASSERT_TRUE(eventually([&] { return ProcessesMentioning(child).size() > others; })) << "the child never started";
    ::kill(c.group ? -p.Pid() : p.Pid(), c.sig);
    auto r = p.Wait();
    if (!c.group) {
      EXPECT_EQ(r.output.exitCode, 128 + c.sig) << r.output.err;
      EXPECT_TRUE(eventually([&] { return ProcessesMentioning(child).empty(); }, 10s));
      EXPECT_TRUE(fs::is_empty(tmp_));
      EXPECT_EQ(state(), before);
      continue;
    }
    EXPECT_EQ(r.error.Text(), "signal: killed");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ProcessesMentioning(child), std::vector<int>{});
    if (!c.refresh) continue;
    // A package manager that outlived the command would go on now; opening
    // the gate without a reader fails instead.
    const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_LT(fd, 0) << "the package manager still waits";
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "go\n", 3), 3);
      ::close(fd);
      eventually([&] { return ProcessesMentioning(child).empty(); }, 10s);
    }
    EXPECT_EQ(ReadFile(app_ + "/package-lock.json"), "{}\n");
  }
}

}  // namespace
}  // namespace modpact::e2e
