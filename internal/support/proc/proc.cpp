#include "internal/support/proc/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

extern char** environ;

namespace modpact::support::proc {
namespace {

constexpr size_t kChunk = 64 * 1024;
// The context's cancellation is a flag without a wake-up, so the wait loop
// looks at it at least this often.
constexpr std::chrono::milliseconds kCancelCheck{20};

// A start failure: `exec: "name": reason`.
Error execError(std::string_view name, std::string_view reason) {
  return Error(fmt::format("exec: {}: {}", text::Quote(name), reason));
}

Error startFailed(const Error& e) { return Error(e.Text(), ErrorKind::StartFailed); }

// The bare system error text ("permission denied").
Error errnoError(int err) { return *PathError("", "", err).Cause(); }

// A program file: one that exists, is not a folder, and that
// this process may execute.
Error findExecutable(const std::string& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return PathError("stat", file, errno);
  if (S_ISDIR(st.st_mode)) return errnoError(EISDIR);
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0) return Error();
  int err = errno;
  // Some sandboxes refuse the check itself; fall back to the mode bits then.
  if ((err == ENOSYS || err == EPERM) && (st.st_mode & 0111) != 0) return Error();
  if (err == ENOSYS || err == EPERM) err = EACCES;
  return errnoError(err);
}

// The signal names of Linux, as "signal: killed" prints them.
std::string signalName(int sig) {
  static const char* const names[] = {
      "",
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (sig > 0 && sig < static_cast<int>(std::size(names))) return names[sig];
  return fmt::format("signal {}", sig);
}

// The last entry of a key wins and keeps its place, so that a
// value added at the end overrides an inherited one for every reader.
std::vector<std::string> dedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (size_t n = env.size(); n > 0; n--) {
    const std::string& kv = env[n - 1];
    size_t i = kv.find('=');
    if (i == 0) i = kv.find('=', 1);
    if (i == std::string::npos) {
      if (!kv.empty()) out.push_back(kv);
      continue;
    }
    if (!seen.insert(std::string_view(kv).substr(0, i)).second) continue;
    out.push_back(kv);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Pipes must not land on descriptors 0-2, where the child's own standard
// streams are placed before they are read from.
int aboveStdio(int fd) {
  if (fd >= 3) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

struct Pipe {
  int r = -1;
  int w = -1;
};

bool makePipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.r = aboveStdio(fds[0]);
  p.w = aboveStdio(fds[1]);
  return p.r >= 0 && p.w >= 0;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what the pipe holds now into the text, keeping at most limit bytes
// of it (0: no limit) and marking cut when more arrived; closes the pipe at
// end of file or on an error.
void drain(int& fd, std::string& into, size_t limit = 0, bool* cut = nullptr,
           const std::function<void(std::string_view)>* echo = nullptr) {
  char buf[kChunk];
  while (fd >= 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t take = static_cast<size_t>(n);
      if (echo != nullptr && *echo) (*echo)(std::string_view(buf, take));
      if (limit > 0 && into.size() + take > limit) {
        take = limit - std::min(limit, into.size());
        if (cut != nullptr) *cut = true;
      }
      into.append(buf, take);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    closeFd(fd);
  }
}

bool childExited(pid_t pid) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? info.si_pid != 0 : true;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Writing to a pipe whose reader has gone raises SIGPIPE in the writing
// thread; it is blocked here for the run, and one that the run caused is
// taken back before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
  }
  ~SigpipeGuard() {
    if (raised_ && !wasPending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t pipeSet_;
  sigset_t old_;
  bool wasPending_ = false;
  bool raised_ = false;
};

std::vector<char*> cStrings(std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// The resolved program path, or the start error (`exec: "x": ...`).
Result<std::string> resolveProgram(const std::string& program) {
  if (program.empty()) return Fail("exec: no command", ErrorKind::StartFailed);
  if (program.find('/') != std::string::npos) return program;
  auto found = LookPath(program);
  if (!found) return Fail(startFailed(found.error()));
  return *found;
}

// What the child does between the fork and the exec, all prepared before
// the fork: the child shares this process's memory until it execs, so it
// makes nothing but system calls.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* dir;  // nullptr: this process's folder
  int in;           // -1: /dev/null
  int out;
  int err;
  pid_t parent;
  // The error number of the step that failed in the child, which then ends
  // without running the program.
  volatile int failed = 0;
};

[[noreturn]] void failChild(ChildPlan& plan) {
  plan.failed = errno != 0 ? errno : EINVAL;
  ::_exit(127);
}

// The child's side: a process group of its own, which the deadline kills
// whole; death with this process, so that a command killed outright (where
// it can kill nothing) leaves no child writing on; the default action for
// every signal this process catches, and for SIGPIPE; the standard streams;
// no other descriptor; the working folder; then the program.
[[noreturn]] void execChild(ChildPlan& plan) {
  if (::setpgid(0, 0) != 0) failChild(plan);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(plan);
  // This process died before the line above took effect.
  if (::getppid() != plan.parent) ::_exit(127);
  for (int sig = 1; sig < NSIG; sig++) {
    struct sigaction sa{};
    if (::sigaction(sig, nullptr, &sa) != 0) continue;
    if (sa.sa_handler == SIG_DFL || (sa.sa_handler == SIG_IGN && sig != SIGPIPE)) continue;
    sa = {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);
  }
  int in = plan.in;
  if (in < 0 && (in = ::open("/dev/null", O_RDONLY)) < 0) failChild(plan);
  if (in != 0 && ::dup2(in, 0) < 0) failChild(plan);
  if (::dup2(plan.out, 1) < 0 || ::dup2(plan.err, 2) < 0) failChild(plan);
  // Everything else is closed, including descriptors other threads opened
  // without close-on-exec.
  if (::close_range(3, ~0U, 0) != 0) failChild(plan);
  if (plan.dir != nullptr && ::chdir(plan.dir) != 0) failChild(plan);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  failChild(plan);
}

// Starts the child of the plan; 0, or the error number of the failed fork
// or of the child's failed step. The death signal follows the thread that
// forks, not the process: callers fork from a thread that outlives the
// child (RunCapture's caller waits for it, a Process forks on its
// supervising thread).
int forkExec(ChildPlan& plan, pid_t& pid) {
  // No handler of this process may run in the child while it shares this
  // memory; the child sets its own mask before the exec.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid = ::vfork();
  if (pid == 0) execChild(plan);
  int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return forkErr;
  if (int failed = plan.failed; failed != 0) {
    reap(pid);
    pid = -1;
    return failed;
  }
  return 0;
}

// A started child: its ids and this process's ends of its pipes.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;  // -1 where the kernel has no process descriptors
  int in = -1;     // its standard input, when it has one to read
  int out = -1;
  int err = -1;    // -1 when standard error goes to standard output
};

// Starts the command in a process group of its own, or gives the start
// error: "exec: " and the problem, or the failed step ("fork/exec", "chdir")
// with its path and the system's reason.
Result<Child> spawn(const Context& ctx, const Command& cmd) {
  auto resolved = resolveProgram(cmd.program);
  if (!resolved) return Fail(resolved.error());
  const std::string& path = *resolved;
  if (Error e = ctx.Err()) return Fail(e);

  std::vector<std::string> argv;
  argv.reserve(cmd.args.size() + 1);
  argv.push_back(cmd.program);
  argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
  std::vector<std::string> envp = dedupEnv(cmd.env ? *cmd.env : Environ());
  for (const auto& e : envp) {
    if (hasNul(e)) return Fail("exec: environment variable contains NUL", ErrorKind::StartFailed);
  }
  // The C interface would silently cut a word at a NUL; refuse it.
  if (std::any_of(argv.begin(), argv.end(), [](const std::string& a) { return hasNul(a); }) ||
      hasNul(cmd.dir)) {
    return Fail(startFailed(PathError("fork/exec", path, EINVAL)));
  }
  // A missing folder is told apart from a missing program before the start,
  // since the spawn reports both by the same error number.
  if (!cmd.dir.empty()) {
    struct stat st{};
    if (::stat(cmd.dir.c_str(), &st) != 0) return Fail(startFailed(PathError("chdir", cmd.dir, errno)));
  }

  Pipe in, out, err;
  auto closeAll = [&] {
    for (int* fd : {&in.r, &in.w, &out.r, &out.w, &err.r, &err.w}) closeFd(*fd);
  };
  bool piped = makePipe(out) && (cmd.combineOutput || makePipe(err)) &&
               (!cmd.stdinData || makePipe(in));
  if (!piped) {
    Error e = startFailed(PathError("fork/exec", path, errno));
    closeAll();
    return Fail(e);
  }

  auto argvC = cStrings(argv);
  auto envC = cStrings(envp);
  ChildPlan plan{.path = path.c_str(),
                 .argv = argvC.data(),
                 .envp = envC.data(),
                 .dir = cmd.dir.empty() ? nullptr : cmd.dir.c_str(),
                 .in = cmd.stdinData ? in.r : -1,
                 .out = out.w,
                 .err = cmd.combineOutput ? out.w : err.w,
                 .parent = ::getpid()};
  Child child;
  int rc = forkExec(plan, child.pid);
  closeFd(in.r);
  closeFd(out.w);
  closeFd(err.w);
  if (rc != 0) {
    closeAll();
    return Fail(startFailed(PathError("fork/exec", path, rc)));
  }

  std::swap(child.in, in.w);
  std::swap(child.out, out.r);
  std::swap(child.err, err.r);
  for (int fd : {child.in, child.out, child.err}) {
    if (fd >= 0) setNonBlocking(fd);
  }
  child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
  if (child.pidfd >= 0) ::fcntl(child.pidfd, F_SETFD, FD_CLOEXEC);
  return child;
}

// Feeds the input, drains both pipes until the child has exited and closed
// them, kills the child's group when the context ends first, reaps it and
// reads its end.
RunResult supervise(const Context& ctx, Child& child, std::string_view input, size_t errLimit,
                    const std::function<void(std::string_view)>* echo = nullptr) {
  RunResult res;
  res.output.exitCode = -1;
  SigpipeGuard sigpipe;
  size_t written = 0;
  if (child.in >= 0 && input.empty()) closeFd(child.in);
  bool exited = false;
  Error ctxErr;

  while (true) {
    if (!exited) exited = childExited(child.pid);
    if (exited && child.out < 0 && child.err < 0) break;
    if ((ctxErr = ctx.Err())) break;

    pollfd fds[4];
    nfds_t n = 0;
    int inAt = -1, outAt = -1, errAt = -1;
    if (child.in >= 0) {
      inAt = static_cast<int>(n);
      fds[n++] = {child.in, POLLOUT, 0};
    }
    if (child.out >= 0) {
      outAt = static_cast<int>(n);
      fds[n++] = {child.out, POLLIN, 0};
    }
    if (child.err >= 0) {
      errAt = static_cast<int>(n);
      fds[n++] = {child.err, POLLIN, 0};
    }
    if (!exited && child.pidfd >= 0) fds[n++] = {child.pidfd, POLLIN, 0};

    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kCancelCheck);
    if (!exited && child.pidfd < 0 && child.out < 0 && child.err < 0) wait = std::chrono::milliseconds(2);
    if (auto left = ctx.Remaining()) {
      auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(*left);
      wait = std::min(wait, leftMs);
    }
    int ready = ::poll(fds, n, static_cast<int>(wait.count()));
    if (ready <= 0) continue;

    if (inAt >= 0 && fds[inAt].revents != 0) {
      while (written < input.size()) {
        size_t len = std::min(kChunk, input.size() - written);
        ssize_t w = ::write(child.in, input.data() + written, len);
        if (w > 0) {
          written += static_cast<size_t>(w);
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The child stopped reading (EPIPE) or the pipe failed: what it
        // has not read is dropped.
        if (w < 0 && errno == EPIPE) sigpipe.Raised();
        written = input.size();
      }
      if (written >= input.size()) closeFd(child.in);
    }
    if (outAt >= 0 && fds[outAt].revents != 0) drain(child.out, res.output.out);
    if (errAt >= 0 && fds[errAt].revents != 0) drain(child.err, res.output.err, errLimit, &res.output.errCut, echo);
  }

  if (ctxErr) {
    // The group goes first, while the unreaped child still holds the group
    // id, so that no other process can have taken it over.
    ::kill(-child.pid, SIGKILL);
  }
  int status = reap(child.pid);
  // What the pipes already hold is kept; a descendant that escaped the group
  // and holds them open is not waited for.
  if (child.out >= 0) drain(child.out, res.output.out);
  if (child.err >= 0) drain(child.err, res.output.err, errLimit, &res.output.errCut, echo);
  for (int* fd : {&child.in, &child.out, &child.err, &child.pidfd}) closeFd(*fd);

  if (ctxErr) {
    res.error = ctxErr;
    return res;
  }
  if (WIFEXITED(status)) {
    res.output.exitCode = WEXITSTATUS(status);
    if (res.output.exitCode != 0) {
      res.error = Error(fmt::format("exit status {}", res.output.exitCode), ErrorKind::ExitStatus);
    }
  } else if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signalName(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    res.error = Error(std::move(text), ErrorKind::Signaled);
  }
  return res;
}

}  // namespace

RunResult RunCapture(const Context& ctx, const Command& cmd) {
  auto child = spawn(ctx, cmd);
  if (!child) {
    RunResult res;
    res.output.exitCode = -1;
    res.error = child.error();
    return res;
  }
  return supervise(ctx, *child, cmd.stdinData ? std::string_view(*cmd.stdinData) : std::string_view(),
                   cmd.errLimit, &cmd.echoErr);
}

// The supervision runs on a thread of its own from the start, under a
// context of the Process's own that its destructor can cancel.
struct Process::State {
  Context ctx;
  std::string input;
  size_t errLimit = 0;
  Child child;
  RunResult result;
  std::thread supervisor;
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child this object held is not left running unowned.
    Process old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Process::~Process() {
  if (state_ && state_->supervisor.joinable()) {
    state_->ctx.Cancel();
    state_->supervisor.join();
  }
}

int Process::Pid() const { return state_ ? state_->child.pid : -1; }

RunResult Process::Wait() {
  if (!state_) {
    RunResult res;
    res.output.exitCode = -1;
    res.error = Error("exec: Wait on a moved-from process");
    return res;
  }
  if (state_->supervisor.joinable()) state_->supervisor.join();
  return state_->result;
}

Result<Process> Start(const Context& ctx, const Command& cmd) {
  auto state = std::make_unique<Process::State>();
  state->ctx = ctx.WithCancel();
  if (cmd.stdinData) state->input = *cmd.stdinData;
  state->errLimit = cmd.errLimit;
  Process::State* s = state.get();
  // The child is started on the thread that supervises it, which lives as
  // long as the child does, since the child dies with the thread that
  // started it.
  std::promise<Error> started;
  s->supervisor = std::thread([s, &cmd, &started] {
    auto child = spawn(s->ctx, cmd);
    if (!child) {
      started.set_value(child.error());
      return;
    }
    s->child = *child;
    started.set_value(Error());
    s->result = supervise(s->ctx, s->child, s->input, s->errLimit);
  });
  if (Error e = started.get_future().get()) {
    s->supervisor.join();
    return Fail(e);
  }
  return Process(std::move(state));
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; e++) env.emplace_back(*e);
  return env;
}

std::vector<std::string> WithEnv(std::vector<std::string> env, std::string_view key, std::string_view value) {
  std::erase_if(env, [&](const std::string& kv) {
    return kv.size() > key.size() && kv.compare(0, key.size(), key) == 0 && kv[key.size()] == '=';
  });
  env.push_back(fmt::format("{}={}", key, value));
  return env;
}

Result<std::string> LookPath(std::string_view name) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (Error e = findExecutable(file)) return Fail(execError(file, e.Text()));
    return file;
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view list = pathEnv ? pathEnv : "";
  // An empty PATH has no elements at all, while
  // an empty element of a longer list stands for the current folder.
  if (!list.empty()) {
    size_t start = 0;
    while (true) {
      size_t end = list.find(':', start);
      std::string_view dir = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      const std::vector<std::string_view> elems{dir.empty() ? std::string_view(".") : dir, file};
      std::string candidate = path::Join(elems);
      if (!findExecutable(candidate)) {
        if (!path::IsAbs(candidate)) {
          return Fail(execError(file, "cannot run executable found relative to current directory"));
        }
        return candidate;
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  return Fail(execError(file, "executable file not found in $PATH"));
}

}  // namespace modpact::support::proc
