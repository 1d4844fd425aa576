// Helpers shared by the tests: temporary folders, files, environment and
// working-folder overrides, real programs run for a test, an isolated git
// set-up and stand-in programs on the search path. git.h adds repositories,
// a recording git runner and a git daemon; http.h a loopback HTTP(S) server
// and its certificate authority. Only test binaries link this library.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace modpact::testkit {

// How long a test lets something take that must happen promptly (a child
// killed at its deadline, a request cancelled): far more than the work needs
// on two loaded cores, far less than the stalled work would take (the
// stand-ins sleep for 30 seconds, a stalled handler for 10).
inline constexpr std::chrono::seconds kPrompt{5};

// A fresh folder under the system's temporary folder, removed with the
// object (read-only folders inside included). path() is canonical.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "modpact-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes the file at the relative name (see WriteFile) and gives its path.
  std::string Write(const std::string& rel, const std::string& content, bool executable = false) const;

 private:
  std::string path_;
};

// Writes (creating parent folders) and reads whole files; an executable
// file gets the execute bits on top of the default mode.
void WriteFile(const std::string& path, const std::string& content, bool executable = false);
std::string ReadFile(const std::string& path);
// Whether anything, a dangling link included, is at the path.
bool Exists(const std::string& path);
// The permission bits of a path, not following a final link; 0 when
// nothing is there.
unsigned ModeOf(const std::string& path);

// Everything under a folder, for comparing a whole tree before and after a
// command: each entry by its path relative to dir, a folder as "dir", a
// symbolic link as "link " and its target, a file as its permission bits in
// octal, a blank and its bytes. Entries whose relative path equals one of
// skip or lies under it are left out (".git", say).
std::map<std::string, std::string> TreeState(const std::string& dir, const std::vector<std::string>& skip = {});

// A port of 127.0.0.1 that nothing listens on at the moment of the call.
int FreePort();

// Sets (or, with nullopt, unsets) an environment variable for the life of
// the object and puts the old value back.
class EnvGuard {
 public:
  EnvGuard(std::string key, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string key_;
  std::optional<std::string> old_;
};

// Makes the folder the process's working folder for the life of the object,
// so that a test notices a file read from there instead of from a root it
// named; a failure to go there or back fails the test.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir);
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::string old_;
};

// Runs a real program (a path, or a name on PATH) with the arguments in the
// folder (empty: the current one), with the standard input when given, and
// gives its standard output; a failure fails the current test.
std::string RunTool(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::string>& in = std::nullopt);

// RunTool of git, with the final line feed of the output removed.
std::string Git(const std::string& dir, const std::vector<std::string>& args,
                    const std::optional<std::string>& in = std::nullopt);

// The variables that keep git away from the user's and the system's
// settings: HOME, GIT_CONFIG_GLOBAL (home/.gitconfig), GIT_CONFIG_NOSYSTEM.
std::vector<std::pair<std::string, std::string>> GitIsolation(const std::string& home);

// Points git at a private home and configuration inside the folder, so that
// tests never read or write the user's settings: the variables of
// GitIsolation, author and committer identities and fixed dates.
class IsolatedGit {
 public:
  // The configuration a test starts with: "main" as the first branch, and
  // the file transport allowed for submodules too.
  static constexpr std::string_view kDefaultConfig =
      "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n";

  explicit IsolatedGit(const std::string& home);
  const std::string& Home() const { return home_; }
  std::string ConfigFile() const { return home_ + "/.gitconfig"; }
  // Replaces the whole global configuration with the text.
  void WriteConfig(std::string_view text) const;
  // Sets one global setting, as "git config --global KEY VALUE".
  void Set(const std::string& key, const std::string& value) const;

 private:
  std::string home_;
  std::deque<EnvGuard> guards_;
};

// A folder of stand-in programs put first on PATH (or, with Alone, as the
// whole of it) for the life of the object, for what the real programs
// cannot be made to do on demand or where a tool is absent.
class FakeBin {
 public:
  enum class Search { First, Alone };
  explicit FakeBin(std::string dir, Search search = Search::First);
  const std::string& Dir() const { return dir_; }
  // Writes the executable shell script NAME: "#!/bin/sh", then the body.
  // Gives its path.
  std::string Script(const std::string& name, const std::string& body) const;
  // Makes NAME a symbolic link to the program at target.
  std::string Link(const std::string& name, const std::string& target) const;
  // Writes a "git" that runs the shell text with $sub set to the subcommand
  // (the first word after any "-c" pairs and options), and hands whatever the
  // text does not end to the real git.
  void WrapGit(const std::string& shell) const;
  // A "git" whose runs of the subcommands print "injected failure" to
  // standard error and exit with status 1; the others run the real git.
  void FailGit(const std::vector<std::string>& subcommands) const;
  // The real git, as found on PATH before the folder was put there.
  const std::string& RealGit() const { return realGit_; }

 private:
  std::string dir_;
  std::string realGit_;
  EnvGuard path_;
};

// For its lifetime, file modes bind this thread, the super-user's too: the
// capabilities that override them leave its effective set (they stay
// permitted, so they come back). A test of a permission failure holds one,
// so that it runs as root too.
class FileModesBind {
 public:
  FileModesBind();
  ~FileModesBind();
  FileModesBind(const FileModesBind&) = delete;
  FileModesBind& operator=(const FileModesBind&) = delete;

 private:
  unsigned saved_[6]{};  // the capability sets as capget gave them
  bool lowered_ = false;
};

}  // namespace modpact::testkit
