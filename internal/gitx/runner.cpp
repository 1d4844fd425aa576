#include "internal/gitx/runner.h"

#include <chrono>

#include "internal/support/proc/proc.h"
#include "internal/support/text/text.h"

namespace modpact::gitx {
namespace {

constexpr Duration kDefaultTimeout = std::chrono::seconds(30);

}  // namespace

Result<std::string> ExecRunner::Run(const Context& ctx, const std::string& dir,
                                    const std::optional<std::string>& stdinData,
                                    const std::vector<std::string>& args) const {
  // Without a subcommand there is nothing to name in the error texts.
  if (args.empty()) return support::Fail("git: no arguments");

  // The run ends at its own limit or at the caller's deadline, whichever
  // comes first.
  Context runCtx = ctx.WithTimeout(Timeout > Duration::zero() ? Timeout : kDefaultTimeout);

  support::proc::Command cmd;
  cmd.program = "git";
  cmd.args = args;
  cmd.dir = dir;
  // Git must never stop to ask for credentials on a terminal.
  cmd.env = support::proc::WithEnv(support::proc::Environ(), "GIT_TERMINAL_PROMPT", "0");
  cmd.stdinData = stdinData;

  support::proc::RunResult r = support::proc::RunCapture(runCtx, cmd);
  if (!r.error) return std::move(r.output.out);
  const std::string& sub = args.front();
  if (Error ended = runCtx.Err()) return support::Fail(Error::Wrap(fmt::format("git {}", sub), ended));
  return support::Fail(Error::WithCause(
      fmt::format("git {}: {}: {}", sub, r.error.Text(), support::text::TrimSpace(r.output.err)), r.error));
}

}  // namespace modpact::gitx
