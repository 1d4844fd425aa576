#include "internal/gitx/runner.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/gitx/detail.h"
#include "internal/support/progress.h"
#include "internal/support/proc/proc.h"
#include "internal/support/text/text.h"

namespace modpact::gitx {
namespace {

constexpr Duration kDefaultTimeout = std::chrono::seconds(30);

// Standard error only ever ends up in an error text; what a child writes
// beyond this much is dropped.
constexpr size_t kErrorOutputLimit = 64 * 1024;

bool hasKey(std::string_view entry, std::string_view key) {
  return entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=';
}

// The environment of every git child: the process's own without the
// variables that tie git to one repository (set inside a hook or an alias,
// they would point every run at the user's repository whatever its
// folder) and without LANGUAGE, in the C locale so that git's messages read
// as the callers expect, with only the transports that modpact uses
// allowed whatever the user's protocol.allow says (a dependency's nested
// submodule may name "ext::", which runs a command, or "fd::"), and with
// GIT_TERMINAL_PROMPT=0 last so that git never stops to ask for credentials
// on a terminal.
//
// The transports are configuration of the command's scope, which outranks
// the user's files and which git passes on to the runs inside submodules:
// git, http, https and ssh always, ext and fd never, and any other
// transport, file among them, only when named directly, unless the user
// allows it with a setting of its own (protocol.file.allow=always) or
// modpact does for one run ("-c protocol.file.allow=always"). That is
// GIT_ALLOW_PROTOCOL=file:git:http:https:ssh without making file:// always
// allowed inside submodules, which git refuses by default.
std::vector<std::string> gitEnvironment() {
  std::vector<std::string> env = support::proc::Environ();
  std::erase_if(env, [](const std::string& entry) {
    if (hasKey(entry, "LANGUAGE")) return true;
    return std::any_of(detail::kRepositoryVariables.begin(), detail::kRepositoryVariables.end(),
                       [&](std::string_view key) { return hasKey(entry, key); });
  });
  env = support::proc::WithEnv(std::move(env), "LC_ALL", "C");
  static constexpr std::pair<std::string_view, std::string_view> kTransports[] = {
      {"protocol.allow", "user"},         {"protocol.git.allow", "always"}, {"protocol.http.allow", "always"},
      {"protocol.https.allow", "always"}, {"protocol.ssh.allow", "always"}, {"protocol.ext.allow", "never"},
      {"protocol.fd.allow", "never"}};
  env = support::proc::WithEnv(std::move(env), "GIT_CONFIG_COUNT", std::to_string(std::size(kTransports)));
  for (size_t i = 0; i < std::size(kTransports); ++i) {
    env = support::proc::WithEnv(std::move(env), fmt::format("GIT_CONFIG_KEY_{}", i), kTransports[i].first);
    env = support::proc::WithEnv(std::move(env), fmt::format("GIT_CONFIG_VALUE_{}", i),
                                 kTransports[i].second);
  }
  return support::proc::WithEnv(std::move(env), "GIT_TERMINAL_PROMPT", "0");
}

// The subcommand's position: after the options that come before it ("-c
// name=value", "-C folder" and their kind).
size_t subcommandAt(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size() && args[i].starts_with('-')) i += (args[i] == "-c" || args[i] == "-C") ? 2 : 1;
  return i;
}

// The remote that a run talks to, as a person may read it: the first word
// that holds a URL, with its user information (a password, say) left out
// and control characters dropped.
std::string shownRemote(const std::vector<std::string>& args) {
  for (std::string_view word : args) {
    const size_t scheme = word.find("://");
    if (scheme == std::string_view::npos) continue;
    if (const size_t eq = word.find('='); eq != std::string_view::npos && eq < scheme) word.remove_prefix(eq + 1);
    std::string url(word);
    const size_t host = url.find("://") + 3;
    const size_t end = url.find('/', host);
    if (const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
        at != std::string::npos && at >= host) {
      url.erase(host, at + 1 - host);
    }
    std::erase_if(url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    return url;
  }
  return "";
}

// What a run that talks to a remote or vendors is doing, in words; empty
// for the runs that work on local files alone.
std::string_view stepOf(std::string_view sub) {
  if (sub == "ls-remote") return "resolving";
  if (sub == "archive") return "fetching an archive";
  if (sub == "clone") return "cloning";
  if (sub == "fetch") return "fetching";
  if (sub == "submodule") return "vendoring as a submodule";
  return "";
}

}  // namespace

Result<std::string> ExecRunner::Run(const Context& ctx, const std::string& dir,
                                    const std::optional<std::string>& stdinData,
                                    const std::vector<std::string>& args) const {
  // Without a subcommand there is nothing to name in the error texts.
  if (args.empty()) return support::Fail("git: no arguments");

  // The run ends at its own limit or at the caller's deadline, whichever
  // comes first; its own limit, when that is the one, names itself.
  const Duration limit = Timeout > Duration::zero() ? Timeout : kDefaultTimeout;
  Context runCtx = ctx.WithTimeout(limit);
  if (runCtx.Deadline() != ctx.Deadline()) {
    runCtx = runCtx.WithDeadlineText(
        fmt::format("timed out after {} (raise it with --timeout)", support::text::FormatDuration(limit)));
  }

  support::proc::Command cmd;
  cmd.program = "git";
  cmd.args = args;
  cmd.dir = dir;
  cmd.env = gitEnvironment();
  cmd.stdinData = stdinData;
  cmd.errLimit = kErrorOutputLimit;

  // Someone watches: the step is named, and git's own progress, which it
  // prints only to a terminal unless asked, is shown as it comes.
  const size_t at = subcommandAt(args);
  if (const support::Progress* progress = ctx.Reporter(); progress != nullptr && at < args.size()) {
    if (std::string_view step = stepOf(args[at]); !step.empty()) {
      const std::string remote = shownRemote(args);
      progress->Step(remote.empty() ? std::string(step) : fmt::format("{} {}", step, remote));
      // Only the runs that transfer objects print progress; what the others
      // print is an error that the caller reports (or a strategy that falls
      // back to the next).
      const bool transfers = args[at] == "clone" || args[at] == "fetch" || args[at] == "submodule";
      if (args[at] == "clone" || args[at] == "fetch") {
        cmd.args.insert(cmd.args.begin() + static_cast<std::ptrdiff_t>(at) + 1, "--progress");
      }
      if (transfers) cmd.echoErr = [progress](std::string_view bytes) { progress->Echo(bytes); };
    }
  }

  support::proc::RunResult r = support::proc::RunCapture(runCtx, cmd);
  if (!r.error) return std::move(r.output.out);
  const std::string& sub = args.front();
  if (Error ended = runCtx.Err()) return support::Fail(Error::Wrap(fmt::format("git {}", sub), ended));
  // A message is one line: git's lines are joined, its blank ones dropped.
  std::string message = support::text::OneLine(r.output.err);
  if (r.output.errCut) message += fmt::format(" [standard error cut at {} bytes]", kErrorOutputLimit);
  return support::Fail(Error::WithCause(fmt::format("git {}: {}: {}", sub, r.error.Text(), message), r.error));
}

}  // namespace modpact::gitx
