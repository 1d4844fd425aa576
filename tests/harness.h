// Runs the built modpact binary in a temporary folder of its own, with its
// own home folder and Git configuration, and captures what it printed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/support/proc/proc.h"
#include "internal/testing/testing.h"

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
  // When set, file modes bind the run, for the super-user too: it runs
  // without the capabilities that override them.
  bool fileModesBind = false;
};

// Proxy variables set empty, for runs whose requests must go straight to a
// loopback server whatever the environment of the suite says.
extern const std::vector<std::string> kNoProxy;

// The A2A 1.0 agent of fixtures/a2a-peer, the A2A SDK's own server, on a
// free port of 127.0.0.1: it appends the text of every message it receives
// to the file and runs until the object goes.
class A2APeer {
 public:
  // The fixture's folder, and whether npm ci has installed the SDK there.
  static std::string Folder();
  static bool Installed();

  explicit A2APeer(const std::string& received);
  // Why the agent did not start (not running, or not accepting connections
  // within 20 seconds); empty once it accepts them.
  const std::string& Error() const { return error_; }
  // "http://127.0.0.1:PORT" and the path.
  std::string URL(const std::string& path) const;

 private:
  int port_ = 0;
  std::optional<support::proc::Process> process_;
  std::string error_;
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
  testkit::TempDir dir_;
};

// CacheManifest puts yaml in the cache of dependency id in the sandbox, laid
// out as the cache writer lays out a fetch by archive at a fixed commit.
void CacheManifest(const Sandbox& sb, const std::string& id, const std::string& yaml);

}  // namespace modpact::e2e
