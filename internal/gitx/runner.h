// The one door to Git: every git child process goes through a Runner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::gitx {

using support::Context;
using support::Duration;
using support::Error;
using support::Result;

class Runner {
 public:
  virtual ~Runner() = default;
  // Run git with the arguments (at least one) in the folder (empty: the
  // current folder), with the standard input when given; the result is
  // standard output, or an error and no output.
  virtual Result<std::string> Run(const Context& ctx, const std::string& dir,
                                  const std::optional<std::string>& stdinData,
                                  const std::vector<std::string>& args) const = 0;
};

// ExecRunner runs the git program under its time-out (30 seconds when zero
// or less) and the caller's context, with the process's environment less
// the variables that tie git to one repository (GIT_DIR, GIT_WORK_TREE,
// GIT_INDEX_FILE, ...) and LANGUAGE, plus LC_ALL=C and, last,
// GIT_TERMINAL_PROMPT=0. Standard error is kept up to 64 KiB for the error
// text, which says so when it was cut, and comes into it as one line (its
// lines joined by "; ", the blank ones left out); standard output is kept
// whole.
struct ExecRunner : Runner {
  Duration Timeout{0};
  ExecRunner() = default;
  explicit ExecRunner(Duration timeout) : Timeout(timeout) {}
  Result<std::string> Run(const Context& ctx, const std::string& dir,
                          const std::optional<std::string>& stdinData,
                          const std::vector<std::string>& args) const override;
};

}  // namespace modpact::gitx
