// Git for tests: real repositories in a test's folders, a runner that records
// the runs it hands to the real git and fails chosen ones, SSH signing keys,
// and a git daemon on loopback.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/gitx/runner.h"
#include "internal/support/proc/proc.h"
#include "internal/testing/testing.h"

namespace modpact::testkit {

// The git subcommand of an argument list: the first word after any
// "-c name=value" pairs and global options.
std::string SubcommandOf(const std::vector<std::string>& args);

// Hands every run to the real git and keeps its folder and words. A run for
// which failWhen holds fails instead, and an override answers the runs of
// its subcommand in git's place, for answers git cannot be made to give.
// Runs may come from several threads at once; the record and failWhen are
// reached by one at a time (read calls once the runs have ended).
class RecordingRunner : public gitx::Runner {
 public:
  struct Call {
    std::string dir;
    std::vector<std::string> args;
  };
  struct Override {
    std::string subcommand;
    support::Result<std::string> answer;
  };
  mutable std::vector<Call> calls;
  std::vector<Override> overrides;
  // Called with the words of each run; true fails the run with
  // "git WORD: injected failure of SUBCOMMAND".
  std::function<bool(const std::vector<std::string>&)> failWhen;

  support::Result<std::string> Run(const support::Context& ctx, const std::string& dir,
                                   const std::optional<std::string>& stdinData,
                                   const std::vector<std::string>& args) const override;

  mutable std::mutex mu;

  // Fails the nth run (1-based, counted from this call) of the subcommand;
  // 0 fails every one.
  void FailOn(std::string subcommand, int nth = 1);
  // How many runs of the subcommand were made.
  int Count(const std::string& subcommand) const;
  // The subcommand of every run, in order.
  std::vector<std::string> Subcommands() const;
  // The words of every run, in order.
  std::vector<std::vector<std::string>> Args() const;
};

// One file of a tree to commit: its content, or a link's target when link is
// set, and whether it is executable.
// Converts implicitly, so that {{"name", "text"}} lists plain files.
struct TreeFile {
  TreeFile() = default;
  TreeFile(const char* text) : content(text) {}
  TreeFile(std::string text, bool exec = false, bool isLink = false)
      : content(std::move(text)), executable(exec), link(isLink) {}
  std::string content;
  bool executable = false;
  bool link = false;
};
// Files by their path relative to the top of the work tree.
using Tree = std::map<std::string, TreeFile>;

// A working repository and a bare one, its "origin", reached by a file URL;
// both are made (with their parent folders) by the constructor.
class GitRepo {
 public:
  GitRepo(std::string work, std::string bare);
  const std::string& Work() const { return work_; }
  const std::string& Bare() const { return bare_; }
  std::string URL() const { return "file://" + bare_; }

  // Git run in the work tree.
  std::string Git(const std::vector<std::string>& args, const std::optional<std::string>& in = std::nullopt) const;
  // Commits what is staged (possibly nothing) with the message; the options
  // go before "commit" (SshKey::SignArgs signs it). Gives the commit; does not
  // push.
  std::string Commit(const std::string& message, const std::vector<std::string>& options = {}) const;
  // Writes the files over the work tree, commits everything in it and
  // pushes; gives the commit.
  std::string CommitFiles(const Tree& files, const std::string& message) const;
  // The same with the files as the whole tree: everything else goes. Files
  // that ignore rules name are committed too.
  std::string CommitTree(const Tree& files, const std::string& message) const;
  // Tags HEAD: lightweight without a message, annotated with one, and signed
  // when signing options are given.
  void Tag(const std::string& name, const std::string& message = "",
           const std::vector<std::string>& signWith = {}) const;
  // Pushes every branch and tag to the bare repository, forced.
  void Push() const;
  // Sets a setting of the bare repository, as a server's.
  void ServerConfig(const std::string& key, const std::string& value) const;

 private:
  void write(const Tree& files) const;
  std::string work_;
  std::string bare_;
};

// An SSH key made with ssh-keygen (Ed25519, no passphrase) for signing
// commits and tags.
struct SshKey {
  std::string path;         // the private key; path + ".pub" the public one
  std::string publicKey;    // "ssh-ed25519 AAAA..." without the comment
  std::string fingerprint;  // "SHA256:..."
  // Options for a git run that sign with this key.
  std::vector<std::string> SignArgs() const;
};
SshKey MakeSshKey(const std::string& path, const std::string& comment);

// git daemon on 127.0.0.1 and a free port, serving every repository under
// the base folder (upload-archive enabled) while the object lives.
class GitDaemon {
 public:
  explicit GitDaemon(const std::string& base);
  // Whether it started and accepts connections.
  bool Ready() const { return process_.has_value(); }
  int Port() const { return port_; }
  // "git://127.0.0.1:PORT/" and the path under the base folder.
  std::string URL(const std::string& path) const;

 private:
  std::optional<support::proc::Process> process_;
  int port_ = 0;
};

// A test with its own folder (tmp_), git home and configuration (git_, in
// tmp_/home), a recording runner (runner_) and a folder of stand-in programs
// first on PATH (bin_, tmp_/bin, empty until a test fills it). TMPDIR points
// into tmp_, so that what the code under test leaves there goes with it.
class GitTest : public ::testing::Test {
 protected:
  TempDir tmp_{"modpact-git-"};
  IsolatedGit git_{tmp_ / "home"};
  std::shared_ptr<RecordingRunner> runner_ = std::make_shared<RecordingRunner>();
  FakeBin bin_{tmp_ / "bin"};

 private:
  // Makes the folder (and its parents); gives its path.
  static std::string folder(const std::string& path);
  EnvGuard tmpdir_{"TMPDIR", folder(tmp_ / "tmp")};
};

// A GitTest with a working repository and its bare remote (repo_: tmp_/work
// and tmp_/remote.git). The remote speaks protocol version 0, which keeps
// its uploadpack settings in force, so that a test decides what the server
// allows (GitRepo::ServerConfig).
class RepoTest : public GitTest {
 protected:
  RepoTest();
  GitRepo repo_{tmp_ / "work", tmp_ / "remote.git"};
};

}  // namespace modpact::testkit
