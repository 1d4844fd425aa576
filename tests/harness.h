// Runs the built modpact binary in a temporary folder of its own, with its
// own home folder and Git configuration, and captures what it printed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/support/testutil/testutil.h"

namespace modpact::e2e {

struct Result {
  std::string out;  // standard output
  std::string err;  // standard error
  int code = -1;    // exit code
};

struct RunOptions {
  // Extra KEY=VALUE entries, set after the sandbox's own.
  std::vector<std::string> env{};
  std::optional<std::string> stdinData{};  // nullopt: /dev/null
  std::string dir{};                       // relative to the sandbox; empty: its root
  std::string program{};                   // the program to run; empty: the built modpact
  // When set, the run may write no file past this many 512-byte blocks (a
  // write beyond fails with EFBIG, for the super-user too).
  std::optional<int> fileSizeBlocks{};
};

// Sandbox is one temporary folder, removed with the object. HOME points into
// it, GIT_CONFIG_GLOBAL names a file in it and GIT_CONFIG_NOSYSTEM=1, so no
// run reads or writes the user's files; SSL_CERT_FILE is blank unless a
// test sets it.
class Sandbox {
 public:
  Sandbox();

  const std::string& Dir() const { return dir_.path(); }
  std::string Home() const { return dir_ / "home"; }

  // Runs modpact with the words; a run that could not start, was killed or
  // hung fails the calling test.
  Result Run(const std::vector<std::string>& words, const RunOptions& opts = {}) const;

 private:
  testutil::TempDir dir_;
};

}  // namespace modpact::e2e
