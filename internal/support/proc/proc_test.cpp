/*
 * Tests for the process runner: RunCapture's capture, exit and signal reports, deadlines and start
 * failures; Start and Process, whose child runs while the test acts on it; the environment
 * helpers; and LookPath. Make and Sh build Commands. processGone and eventuallyGone poll /proc to
 * prove that a killed descendant really ended, and pidIn reads the process ids that shell scripts
 * write to files. The tests rely on Linux /proc and /bin/sh, and they bound timing with kPrompt.
 */
#include "internal/support/proc/proc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::support::proc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testkit::CwdGuard;
using testkit::EnvGuard;
using testkit::kPrompt;
using testkit::TempDir;

// Fields not passed here keep the Command defaults: standard input from /dev/null, separate
// streams, no limit on standard error and no echo.
Command Make(std::string program, std::vector<std::string> args = {}, std::string dir = "",
             std::optional<std::vector<std::string>> env = std::nullopt) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.dir = std::move(dir);
  c.env = std::move(env);
  return c;
}

// Tests go through /bin/sh -c to get pipes, background jobs and signals; the runner itself is
// handed only the argument vector.
Command Sh(const std::string& script) { return Make("/bin/sh", {"-c", script}); }

// A process counts as gone when its /proc stat file is missing or its state is Z. The state is two
// characters past the last ')', because the name in parentheses may itself hold ')' or spaces: in
// "123 (sleep) Z 1", close is 10 and line[12] is 'Z'.
bool processGone(pid_t pid) {
  // A killed grandchild may linger as a zombie of whoever adopted it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Polls every 10ms until kPrompt has passed, then checks once more, so a process that ends right
// at the limit still counts as gone.
bool eventuallyGone(pid_t pid) {
  for (auto until = Clock::now() + kPrompt; Clock::now() < until;) {
    if (processGone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return processGone(pid);
}

// The two stdout writes on either side of the stderr write are joined in out as "outmore", so the
// streams are kept apart.
TEST(RunCapture, SeparatesStreamsAndReportsSuccess) {
  auto r = RunCapture(Context(), Sh("printf out; printf err >&2; printf more"));
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.output.out, "outmore");
  EXPECT_EQ(r.output.err, "err");
  EXPECT_EQ(r.output.exitCode, 0);
}

// With combineOutput both streams share one destination, so the writes keep their order and err
// stays empty.
TEST(RunCapture, CombinedOutputKeepsTheOrderOfWrites) {
  Command c = Sh("printf a; printf b >&2; printf c");
  c.combineOutput = true;
  auto r = RunCapture(Context(), c);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output.out, "abc");
  EXPECT_EQ(r.output.err, "");
}

// Exit codes give ExitStatus with that code; signals give Signaled with exitCode -1 and the
// signal's description, or "signal N" for a signal without one. ulimit -c 0 keeps SEGV from
// writing a core file.
TEST(RunCapture, ExitStatusAndSignalsAreToldApart) {
  struct Case {
    std::string script;
    std::string text;
    ErrorKind kind;
    int exitCode;
  };
  for (const auto& c : {
           Case{"echo boom >&2; exit 1", "exit status 1", ErrorKind::ExitStatus, 1},
           Case{"exit 255", "exit status 255", ErrorKind::ExitStatus, 255},
           Case{"echo boom >&2; kill -KILL $$", "signal: killed", ErrorKind::Signaled, -1},
           Case{"kill -TERM $$", "signal: terminated", ErrorKind::Signaled, -1},
           Case{"kill -USR1 $$", "signal: user defined signal 1", ErrorKind::Signaled, -1},
           Case{"ulimit -c 0; kill -SEGV $$", "signal: segmentation fault", ErrorKind::Signaled, -1},
           Case{"kill -s 40 $$", "signal: signal 40", ErrorKind::Signaled, -1},
       }) {
    SCOPED_TRACE(c.script);
    auto r = RunCapture(Context(), Sh(c.script));
    EXPECT_EQ(r.error.Text(), c.text);
    EXPECT_EQ(r.error.Kind(), c.kind);
    EXPECT_EQ(r.output.exitCode, c.exitCode);
    // Only the echo cases write to stderr; they show that output is still captured when the run
    // fails.
    if (c.script.starts_with("echo boom")) {
      EXPECT_EQ(r.output.err, "boom\n");
    }
  }
}

// Each start failure is StartFailed with no output. A missing working folder is reported as
// "chdir", while a file used as the working folder, or a NUL inside an argument, is reported as
// "fork/exec" with the program's path. A NUL in the environment is refused before exec is tried.
TEST(RunCapture, StartFailuresNameTheProgram) {
  TempDir tmp;
  std::string plain = tmp.Write("plain", "#!/bin/sh\n");
  std::string script = tmp.Write("script", "#!/bin/sh\necho ran\n", true);
  struct Case {
    Command cmd;
    std::string text;
  };
  for (const auto& c : {
           Case{Make("nosuch-program-x1"), R"(exec: "nosuch-program-x1": executable file not found in $PATH)"},
           Case{Make(""), "exec: no command"},
           Case{Make(plain), "fork/exec " + plain + ": permission denied"},
           Case{Make(tmp.path() + "/missing"), "fork/exec " + tmp.path() + "/missing: no such file or directory"},
           Case{Make(tmp.path()), "fork/exec " + tmp.path() + ": permission denied"},
           Case{Make(script, {}, "/nope"), "chdir /nope: no such file or directory"},
           Case{Make(script, {}, plain), "fork/exec " + script + ": not a directory"},
           Case{Make(script, {std::string("a\0b", 3)}), "fork/exec " + script + ": invalid argument"},
           Case{Make(script, {}, "", std::vector<std::string>{std::string("A=\0", 3)}),
                "exec: environment variable contains NUL"},
       }) {
    SCOPED_TRACE(c.text);
    auto r = RunCapture(Context(), c.cmd);
    EXPECT_EQ(r.error.Text(), c.text);
    EXPECT_EQ(r.error.Kind(), ErrorKind::StartFailed);
    EXPECT_EQ(r.output.out, "");
  }
}

// A program path with a slash is resolved inside Command::dir rather than the test's folder, so
// pwd prints tmp.
TEST(RunCapture, RelativeProgramRunsInTheWorkingFolder) {
  TempDir tmp;
  tmp.Write("tool", "#!/bin/sh\npwd\n", true);
  auto r = RunCapture(Context(), Make("./tool", {}, tmp.path()));
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.output.out, tmp.path() + "\n");
}

// exec makes the sleep take the shell's pid. Output written before the deadline is still returned.
// took must be at least 200ms, so there is no early kill, and under kPrompt, so the kill is
// prompt.
TEST(RunCapture, DeadlineKillsTheChildPromptly) {
  auto start = Clock::now();
  auto r = RunCapture(Context().WithTimeout(200ms), Sh("echo started; exec sleep 30"));
  auto took = Clock::now() - start;
  EXPECT_EQ(r.error.Text(), "context deadline exceeded");
  EXPECT_TRUE(r.error.Is(ErrorKind::DeadlineExceeded));
  EXPECT_EQ(r.output.out, "started\n");
  EXPECT_LT(took, kPrompt);
  EXPECT_GE(took, 200ms);
}

// Cancel arrives from another thread after 150ms, and the result carries the context's own error.
TEST(RunCapture, CancellationKillsTheChild) {
  Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(150ms);
    ctx.Cancel();
  });
  auto start = Clock::now();
  auto r = RunCapture(ctx, Sh("sleep 30"));
  canceller.join();
  EXPECT_EQ(r.error.Text(), "context canceled");
  EXPECT_TRUE(r.error.Is(ErrorKind::Canceled));
  EXPECT_LT(Clock::now() - start, kPrompt);
}

// The context has already ended, so no child may start. The 50ms pause gives a child that did
// start time to create the file, so its absence shows nothing ran.
TEST(RunCapture, AnEndedContextStartsNothing) {
  TempDir tmp;
  Context ctx = Context().WithCancel();
  ctx.Cancel();
  auto r = RunCapture(ctx, Sh("touch " + tmp.path() + "/ran"));
  EXPECT_EQ(r.error.Text(), "context canceled");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(tmp.path() + "/ran"));
}

// The grandchild inherits the output pipes, so they never close while it lives, and a runner that
// waited for end of output would hang past the deadline.
TEST(RunCapture, GrandchildrenHoldingThePipesAreBoundedByTheDeadline) {
  TempDir tmp;
  std::string pidFile = tmp.path() + "/pid";
  struct Case {
    std::string name;
    std::string script;
    bool escapesGroup;
  };
  for (const auto& c : {
           // The child exits at once; its background job keeps the pipes.
           Case{"exited child", "sleep 30 & echo $! > " + pidFile + "; echo started", false},
           Case{"waiting child", "sleep 30 & echo $! > " + pidFile + "; echo started; wait", false},
           // A descendant in a session of its own is out of reach of the
           // group kill; the runner must still return at the deadline.
           Case{"escaped group", "setsid sleep 30 & echo $! > " + pidFile + "; echo started", true},
       }) {
    SCOPED_TRACE(c.name);
    // The file is removed first so this case never reads the previous case's pid.
    fs::remove(pidFile);
    auto start = Clock::now();
    auto r = RunCapture(Context().WithTimeout(300ms), Sh(c.script));
    auto took = Clock::now() - start;
    EXPECT_TRUE(r.error.Is(ErrorKind::DeadlineExceeded)) << r.error.Text();
    EXPECT_EQ(r.output.out, "started\n");
    EXPECT_LT(took, kPrompt);
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    // Out of reach of the group kill, the escaped grandchild is killed here so that it does not
    // linger after the test.
    if (c.escapesGroup) {
      ::kill(pid, SIGKILL);
    } else {
      EXPECT_TRUE(eventuallyGone(pid)) << "grandchild " << pid << " survived the group kill";
    }
  }
}

// 6 MiB (6 << 20 = 6291456 bytes) of numbered lines go in while 5,000,000 bytes of stderr come out
// and cat copies stdin to stdout. The runner must feed stdin and drain both pipes together;
// otherwise a full pipe blocks the child until the 30s timeout.
TEST(RunCapture, LargeInputAndOutputOnBothStreamsAtOnce) {
  std::string input;
  input.reserve(6 << 20);
  for (int i = 0; input.size() < (6 << 20); i++) input += std::to_string(i) + "\n";
  Command c = Sh("head -c 5000000 /dev/zero | tr '\\0' e >&2 & cat; wait");
  c.stdinData = input;
  auto r = RunCapture(Context().WithTimeout(30s), c);
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_TRUE(r.output.out == input) << "stdout differs, " << r.output.out.size() << " bytes";
  EXPECT_EQ(r.output.err, std::string(5000000, 'e'));
}

// With limit 0 everything is kept. A limit equal to the amount written keeps it all and is not
// cut. Of 3,000,000 bytes with limit 100000, 100000 are kept and errCut is set, and limit 1 keeps
// one byte of 70000. "out" must still arrive, so the dropped rest was read and the child never
// blocked.
TEST(RunCapture, StandardErrorIsKeptUpToItsLimitAndTheChildStillEnds) {
  struct Case {
    size_t limit;
    size_t written;
    size_t kept;
    bool cut;
  };
  for (const Case& k : {Case{0, 300000, 300000, false}, Case{100000, 100000, 100000, false},
                        Case{100000, 3000000, 100000, true}, Case{1, 70000, 1, true}}) {
    SCOPED_TRACE(k.limit);
    Command c = Sh(fmt::format("head -c {} /dev/zero | tr '\\0' e >&2; echo out", k.written));
    c.errLimit = k.limit;
    auto r = RunCapture(Context().WithTimeout(30s), c);
    EXPECT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(r.output.out, "out\n");
    EXPECT_EQ(r.output.err, std::string(k.kept, 'e'));
    EXPECT_EQ(r.output.errCut, k.cut);
  }
}

// head takes 3 bytes and exits, leaving most of the 4 MiB unwritten. The run must neither hang nor
// fail on the closed pipe, and later stderr must still arrive.
TEST(RunCapture, ChildThatStopsReadingInputStillFinishes) {
  Command c = Sh("head -c 3; echo; echo done >&2");
  c.stdinData = std::string(4 << 20, 'x');
  auto r = RunCapture(Context().WithTimeout(10s), c);
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.output.out, "xxx\n");
  EXPECT_EQ(r.output.err, "done\n");
}

// Without stdinData, descriptor 0 is /dev/null and cat ends at once. An empty stdinData also ends
// cat, within 5s, and given data is passed through unchanged.
TEST(RunCapture, StandardInputIsNullDeviceUnlessGiven) {
  auto r = RunCapture(Context(), Sh("readlink /proc/self/fd/0; cat"));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output.out, "/dev/null\n");

  Command empty = Sh("cat; echo end");
  empty.stdinData = "";
  r = RunCapture(Context().WithTimeout(5s), empty);
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.output.out, "end\n");

  Command given = Sh("cat");
  given.stdinData = "data";
  r = RunCapture(Context(), given);
  EXPECT_EQ(r.output.out, "data");
}

// A descriptor opened without close-on-exec is also duplicated to 20. ls lists only 0, 1, 2 and
// the 3 it opens itself, so neither descriptor reached the child.
TEST(RunCapture, ChildInheritsNoOtherDescriptor) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  int leaked2 = ::dup2(leaked, 20);
  ASSERT_EQ(leaked2, 20);
  // ls opens the listed folder itself, as descriptor 3.
  auto r = RunCapture(Context(), Make("/bin/ls", {"/proc/self/fd"}));
  ::close(leaked);
  ::close(leaked2);
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.output.out, "0\n1\n2\n3\n");
}

// Field 5 of /proc/$$/stat is the process group id. It equals the shell's pid and differs from the
// test's group, so the child leads a group of its own.
TEST(RunCapture, ChildGetsItsOwnProcessGroupAndDefaultSigpipe) {
  auto r = RunCapture(Context(), Sh("cut -d' ' -f5 /proc/$$/stat; echo $$"));
  ASSERT_FALSE(r.error) << r.error.Text();
  std::istringstream lines(r.output.out);
  long pgid = 0, pid = 0;
  lines >> pgid >> pid;
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(pgid, ::getpgrp());

  // Even when this process ignores SIGPIPE, the child gets the default.
  struct sigaction ign{}, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  r = RunCapture(Context(), Sh("grep SigIgn /proc/self/status"));
  sigaction(SIGPIPE, &old, nullptr);
  // SigIgn is a hex mask in which bit N-1 stands for signal N; the SIGPIPE bit must be clear in
  // the child.
  unsigned long long mask = std::stoull(r.output.out.substr(r.output.out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << r.output.out;
}

// A nullopt env inherits this process's environment, and a given vector is the child's whole
// environment, including an empty one. With a repeated key, the last entry wins at its own
// position: {"A=1","B=2","A=3"} prints B=2 and then A=3.
TEST(RunCapture, EnvironmentIsInheritedOrGivenWhole) {
  EnvGuard g("PROC_TEST_MARK", "inherited");
  auto r = RunCapture(Context(), Sh("echo $PROC_TEST_MARK"));
  EXPECT_EQ(r.output.out, "inherited\n");

  struct Case {
    std::vector<std::string> env;
    std::string want;
  };
  for (const auto& c : {
           Case{{"A=1", "B=2"}, "A=1\nB=2\n"},
           Case{{}, ""},
           // The last entry of a key wins and takes no other entry's place.
           Case{{"A=1", "B=2", "A=3"}, "B=2\nA=3\n"},
       }) {
    Command env = Make("/usr/bin/env", {}, "", c.env);
    r = RunCapture(Context(), env);
    EXPECT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(r.output.out, c.want);
  }
}

// Waits until the file holds a process id; 0 when none came.
pid_t pidIn(const std::string& file) {
  // 500 tries 10ms apart, about 5 seconds in all. A missing or still empty file reads as 0 and is
  // retried.
  for (int i = 0; i < 500; i++) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    if (pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// The child blocks on the gate, so kill with signal 0 succeeding shows it is alive after Start
// returns. The first line it prints is its $$, which must equal Pid(). Wait then reports the
// output, the stderr and exit status 3 together.
TEST(Start, ReturnsWhileTheChildRunsAndWaitGivesWhatRunCaptureWould) {
  TempDir tmp;
  const std::string gate = tmp / "gate";
  // The child runs until the test opens the gate, so it must be running when
  // Start returns.
  Command c = Sh("echo $$; read line; echo \"got $line\"; while [ ! -e " + gate +
                 " ]; do sleep 0.01; done; echo late >&2; exit 3");
  c.stdinData = "input\n";
  auto p = Start(Context(), c);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_GT(p->Pid(), 0);
  EXPECT_EQ(::kill(p->Pid(), 0), 0);
  testkit::WriteFile(gate, "");
  RunResult r = p->Wait();
  EXPECT_EQ(r.output.out, std::to_string(p->Pid()) + "\ngot input\n");
  EXPECT_EQ(r.output.err, "late\n");
  EXPECT_EQ(r.output.exitCode, 3);
  EXPECT_EQ(r.error.Text(), "exit status 3");
  EXPECT_EQ(r.error.Kind(), ErrorKind::ExitStatus);
  // A second Wait gives the same end.
  EXPECT_EQ(p->Wait().output.out, r.output.out);
}

// A child dies with the thread that started it (so that it never outlives
// the command); a Process started on a thread that ends at once must still
// run to its end.
TEST(Start, TheChildOutlivesTheThreadThatStartedIt) {
  // The thread is joined before the Process is used, so the child must still finish after the
  // thread that started it has ended.
  std::optional<Result<Process>> p;
  std::thread([&] { p.emplace(Start(Context(), Sh("sleep 0.2; echo alive"))); }).join();
  ASSERT_TRUE(p && p->has_value()) << (p ? p->error().Text() : "");
  RunResult r = (*p)->Wait();
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.output.out, "alive\n");
}

// Each case is compared against RunCapture's error text and kind. The last check confirms that the
// ended context started nothing for either call.
TEST(Start, FailsAsRunCaptureDoesForWhatCannotStart) {
  TempDir tmp;
  Context ended = Context().WithCancel();
  ended.Cancel();
  struct Case {
    Context ctx;
    Command cmd;
  };
  for (const auto& c : {
           Case{Context(), Make("nosuch-program-x1")},
           Case{Context(), Make("")},
           Case{Context(), Make("/bin/true", {}, tmp / "missing")},
           Case{ended, Sh("touch " + tmp / "ran")},
       }) {
    auto want = RunCapture(c.ctx, c.cmd);
    SCOPED_TRACE(want.error.Text());
    auto p = Start(c.ctx, c.cmd);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().Text(), want.error.Text());
    EXPECT_EQ(p.error().Kind(), want.error.Kind());
  }
  EXPECT_FALSE(testkit::Exists(tmp / "ran"));
}

// 1,000,000 bytes is more than a pipe holds, so touch runs only if the Process drains the pipe in
// the background. The loop gives it up to about 5 seconds.
TEST(Start, OutputIsDrainedBeforeWait) {
  TempDir tmp;
  // More than a pipe holds, then a mark: the mark appears only if the pipe
  // is read while nobody waits.
  auto p = Start(Context(), Sh("head -c 1000000 /dev/zero; touch " + tmp / "done"));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  for (int i = 0; i < 500 && !testkit::Exists(tmp / "done"); i++) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(testkit::Exists(tmp / "done"));
  RunResult r = p->Wait();
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.output.out.size(), 1000000u);
}

// The grandchild must be gone before Wait is ever called; a Wait afterwards still reports the
// deadline, within kPrompt of the start.
TEST(Start, TheDeadlineKillsTheGroupWithoutAWait) {
  TempDir tmp;
  const std::string pidFile = tmp / "pid";
  auto start = Clock::now();
  auto p = Start(Context().WithTimeout(300ms), Sh("sleep 30 & echo $! > " + pidFile + "; wait"));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  pid_t grandchild = pidIn(pidFile);
  ASSERT_GT(grandchild, 0);
  // Nobody waits: the deadline alone ends the child and its group.
  EXPECT_TRUE(eventuallyGone(grandchild)) << "grandchild " << grandchild << " survived the deadline";
  RunResult r = p->Wait();
  EXPECT_LT(Clock::now() - start, kPrompt);
  EXPECT_EQ(r.error.Text(), "context deadline exceeded");
  EXPECT_TRUE(r.error.Is(ErrorKind::DeadlineExceeded));
}

// The first half cancels the context and then waits. The second half lets the Process, moved once,
// go out of scope without a Wait; both the child and the grandchild must be gone afterwards.
TEST(Start, CancellingOrDroppingTheProcessKillsItsGroup) {
  TempDir tmp;
  const std::string script = "sleep 30 & echo $! > " + tmp.path() + "/pid; wait";

  Context ctx = Context().WithCancel();
  auto cancelled = Start(ctx, Sh(script));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().Text();
  pid_t grandchild = pidIn(tmp / "pid");
  ASSERT_GT(grandchild, 0);
  ctx.Cancel();
  RunResult r = cancelled->Wait();
  EXPECT_EQ(r.error.Text(), "context canceled");
  EXPECT_TRUE(eventuallyGone(grandchild)) << "grandchild " << grandchild << " survived the cancellation";

  // Removing the old pid file makes pidIn wait for the new grandchild's pid.
  fs::remove(tmp / "pid");
  pid_t child = 0;
  {
    auto dropped = Start(Context(), Sh(script));
    ASSERT_TRUE(dropped.has_value()) << dropped.error().Text();
    child = dropped->Pid();
    grandchild = pidIn(tmp / "pid");
    ASSERT_GT(grandchild, 0);
    // Moving keeps the one child; the moved-to object is the one that ends it.
    Process moved = std::move(*dropped);
    EXPECT_EQ(moved.Pid(), child);
  }
  EXPECT_TRUE(eventuallyGone(child)) << "child " << child << " survived its Process";
  EXPECT_TRUE(eventuallyGone(grandchild)) << "grandchild " << grandchild << " survived its Process";
}

// Every "A=" entry is dropped, but "AB=2" and the bare "A" without '=' are kept, and "A=x" goes
// last. An empty value still gives "K=". Environ keeps an '=' inside the value.
TEST(Env, WithEnvReplacesAndAppends) {
  std::vector<std::string> env{"A=1", "AB=2", "B=3", "A=4", "A"};
  EXPECT_EQ(WithEnv(env, "A", "x"), (std::vector<std::string>{"AB=2", "B=3", "A", "A=x"}));
  EXPECT_EQ(WithEnv({}, "K", ""), (std::vector<std::string>{"K="}));

  EnvGuard g("PROC_TEST_ENVIRON", "a=b");
  auto all = Environ();
  EXPECT_NE(std::find(all.begin(), all.end(), "PROC_TEST_ENVIRON=a=b"), all.end());
}

// An executable file on PATH is found, including through an entry with a trailing slash, and the
// first executable match wins, so bin/noexec is skipped. Directories and non-executable files
// count as not found. Relative entries and empty entries at either end resolve to the working
// folder and are refused; an empty or unset PATH finds nothing.
TEST(LookPath, SearchesPathAndRefusesRelativeResults) {
  TempDir tmp;
  std::string bin = tmp.path() + "/bin";
  std::string other = tmp.path() + "/other";
  fs::create_directories(bin);
  fs::create_directories(other);
  fs::create_directories(bin + "/adir");
  std::string tool = tmp.Write("bin/tool", "#!/bin/sh\n", true);
  tmp.Write("bin/noexec", "#!/bin/sh\n");
  tmp.Write("other/noexec", "#!/bin/sh\n", true);
  tmp.Write("tool", "#!/bin/sh\n", true);  // in the working folder below
  // tmp becomes the working folder, so "tool" there is what relative PATH entries reach.
  CwdGuard cwd(tmp.path());

  const std::string notFound = "executable file not found in $PATH";
  const std::string dot = "cannot run executable found relative to current directory";
  struct Case {
    std::optional<std::string> path;
    std::string name;
    std::string want;  // the path found, or the error text
    bool ok;
  };
  for (const auto& c : {
           Case{bin, "tool", tool, true},
           Case{bin + "/", "tool", tool, true},
           Case{other + ":" + bin, "tool", tool, true},
           Case{bin + ":" + other, "noexec", other + "/noexec", true},
           Case{bin, "noexec", R"(exec: "noexec": )" + notFound, false},
           Case{bin, "adir", R"(exec: "adir": )" + notFound, false},
           Case{bin, "nosuch", R"(exec: "nosuch": )" + notFound, false},
           Case{".", "tool", R"(exec: "tool": )" + dot, false},
           Case{"bin", "tool", R"(exec: "tool": )" + dot, false},
           Case{":" + other, "tool", R"(exec: "tool": )" + dot, false},
           Case{other + ":", "tool", R"(exec: "tool": )" + dot, false},
           Case{"", "tool", R"(exec: "tool": )" + notFound, false},
           Case{std::nullopt, "tool", R"(exec: "tool": )" + notFound, false},
           // Names with a slash are taken as given, relative or not.
           Case{bin, "./tool", "./tool", true},
           Case{"", "bin/tool", "bin/tool", true},
           Case{bin, bin + "/noexec", R"(exec: ")" + bin + R"(/noexec": permission denied)", false},
           Case{bin, bin + "/adir", R"(exec: ")" + bin + R"(/adir": is a directory)", false},
           Case{bin, "./missing", R"(exec: "./missing": stat ./missing: no such file or directory)", false},
       }) {
    SCOPED_TRACE(c.path.value_or("(unset)") + " " + c.name);
    // Given nullopt, EnvGuard leaves PATH unset for the case.
    EnvGuard g("PATH", c.path);
    auto got = LookPath(c.name);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }

  // The runner refuses the same relative result instead of running it.
  EnvGuard g("PATH", ".");
  // With PATH ".", RunCapture fails with LookPath's refusal as StartFailed instead of running
  // ./tool.
  auto r = RunCapture(Context(), Make("tool"));
  EXPECT_EQ(r.error.Text(), R"(exec: "tool": )" + dot);
  EXPECT_EQ(r.error.Kind(), ErrorKind::StartFailed);
}

}  // namespace
}  // namespace modpact::support::proc
