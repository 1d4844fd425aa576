// The one process runner: an argument vector (never a shell), a working
// folder, an environment, optional standard input, captured output, and a
// deadline after which the child's whole process group is killed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::support::proc {

struct Command {
  std::string program;             // a path, or a name looked up on PATH
  std::vector<std::string> args;   // the words after the program name
  std::string dir;                 // empty: the current folder
  // The whole environment of the child; nullopt: this process's own.
  std::optional<std::vector<std::string>> env;
  std::optional<std::string> stdinData;  // nullopt: /dev/null
  bool combineOutput = false;      // standard error into standard output
  // At most this many bytes of standard error are kept (0: all of it); the
  // rest is read and dropped, so a child that writes without end costs no
  // memory, and Output::errCut tells that it happened.
  size_t errLimit = 0;
  // Called with each piece of standard error as it arrives, before any of
  // it is dropped (RunCapture only): a child's progress shown live.
  std::function<void(std::string_view)> echoErr;
};

struct Output {
  std::string out;
  std::string err;
  int exitCode = 0;     // -1 when the child did not exit on its own
  bool errCut = false;  // standard error went past Command::errLimit
};

// RunCapture starts the command and waits for it, bounded by the context.
// Errors: start failure (StartFailed; "exec: \"x\": executable file not
// found in $PATH" and the like), "exit status N" (ExitStatus), "signal:
// killed" (Signaled), or the context's error (DeadlineExceeded / Canceled)
// when the context ended first. After a failure past the start, the output
// captured until then is in the result as well.
struct RunResult {
  Output output;
  Error error;  // empty on success
};
RunResult RunCapture(const Context& ctx, const Command& cmd);

// A child started without waiting for it, such as a server that a caller
// talks to while it runs. Its pipes are drained in the background, and the
// context bounds it from the start: when the context ends the child's
// process group is killed whether or not Wait has been called. A Process
// that is destroyed without a Wait has its group killed and reaped then.
class Process {
 public:
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  // The child's process id, which is also its process group id.
  int Pid() const;
  // Waits for the child to end and gives what RunCapture would have given
  // for the same run; later calls give the same result again.
  RunResult Wait();

 private:
  struct State;
  explicit Process(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend Result<Process> Start(const Context& ctx, const Command& cmd);
};

// Start starts the command and returns at once; it fails with the errors
// that RunCapture gives for a command that cannot be started.
Result<Process> Start(const Context& ctx, const Command& cmd);

// The process environment as KEY=VALUE entries, and one with KEY set
// (replacing any inherited entry of that key, added last).
std::vector<std::string> Environ();
std::vector<std::string> WithEnv(std::vector<std::string> env, std::string_view key, std::string_view value);

// LookPath finds a program on PATH (a name with a "/" is taken as it is),
// refusing a result that is relative to the working folder.
Result<std::string> LookPath(std::string_view name);

}  // namespace modpact::support::proc
