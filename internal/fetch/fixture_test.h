// What the fetch tests share: a temporary folder with its own home and Git
// configuration, a working repository pushed to a bare one reached by a
// file URL, a runner that records the runs it forwards to the real git,
// a stand-in "git" first on the search path for failures git cannot be made
// to show, and a git daemon on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/fetch/fetch.h"
#include "internal/gitx/runner.h"
#include "internal/support/proc/proc.h"
#include "internal/support/testutil/testutil.h"

extern char** environ;

namespace modpact::fetch::testing {

namespace fs = std::filesystem;
using testutil::Git;
using testutil::WriteFile;

// The Git subcommand of an argument list: the first word after any "-c" pair.
inline std::string subcommandOf(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i + 1 < args.size() && args[i] == "-c") i += 2;
  return i < args.size() ? args[i] : "";
}

// Forwards every run to the real git and keeps the argument lists and
// working folders.
class RecordingRunner : public gitx::Runner {
 public:
  struct Call {
    std::string dir;
    std::vector<std::string> args;
  };
  mutable std::vector<Call> calls;

  Result<std::string> Run(const Context& ctx, const std::string& dir, const std::optional<std::string>& in,
                          const std::vector<std::string>& args) const override {
    calls.push_back({dir, args});
    return gitx::ExecRunner().Run(ctx, dir, in, args);
  }
  int count(const std::string& sub) const {
    int n = 0;
    for (const auto& c : calls) n += subcommandOf(c.args) == sub ? 1 : 0;
    return n;
  }
  std::vector<std::string> subcommands() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(subcommandOf(c.args));
    return out;
  }
};

class FetchFixture : public ::testing::Test {
 protected:
  FetchFixture() : git_(tmp_ / "home"), realGit_(support::proc::LookPath("git").value_or("/usr/bin/git")) {
    // Protocol version 0 keeps the server's want settings in force, so that
    // a test decides which strategies the server allows.
    Git("", {"config", "--global", "protocol.version", "0"});
    Git("", {"config", "--global", "core.autocrlf", "false"});
    fs::create_directories(tmp_ / "tmp");
    guards_.emplace_back("TMPDIR", tmp_ / "tmp");
    work_ = tmp_ / "work";
    bare_ = tmp_ / "remote.git";
    fs::create_directories(work_);
    Git(work_, {"init", "-q"});
    Git("", {"init", "-q", "--bare", bare_});
    url_ = "file://" + bare_;
  }

  // Writes the files (a trailing "@" on a name makes it executable), commits
  // everything and pushes; gives the commit.
  std::string commitFiles(const std::vector<std::pair<std::string, std::string>>& files, const std::string& message) {
    for (const auto& [name, content] : files) {
      bool exec = name.ends_with("@");
      WriteFile(work_ + "/" + (exec ? name.substr(0, name.size() - 1) : name), content, exec);
    }
    Git(work_, {"add", "-A"});
    Git(work_, {"commit", "-q", "--allow-empty", "-m", message});
    push();
    return Git(work_, {"rev-parse", "HEAD"});
  }
  void push() { Git(work_, {"push", "-q", "--force", bare_, "refs/heads/*:refs/heads/*", "refs/tags/*:refs/tags/*"}); }
  void serverConfig(const std::string& key, const std::string& value) { Git(bare_, {"config", key, value}); }

  // Puts a stand-in "git" first on the search path for the rest of the
  // test. The shell text runs with $sub set to the subcommand; whatever it
  // does not end is handed to the real git.
  void wrapGit(const std::string& shell) {
    std::string dir = tmp_ / "bin";
    WriteFile(dir + "/git",
              "#!/bin/sh\n"
              "sub=''; skip=0\n"
              "for a in \"$@\"; do\n"
              "  if [ $skip = 1 ]; then skip=0; continue; fi\n"
              "  case \"$a\" in -c) skip=1 ;; -*) ;; *) sub=\"$a\"; break ;; esac\n"
              "done\n" +
                  shell + "\nexec " + realGit_ + " \"$@\"\n",
              true);
    const char* path = std::getenv("PATH");
    guards_.emplace_back("PATH", dir + ":" + (path ? path : "/usr/bin:/bin"));
  }
  // A stand-in whose named subcommands fail.
  void failSubcommands(const std::vector<std::string>& subs) {
    std::string shell;
    for (const auto& s : subs) shell += "[ \"$sub\" = '" + s + "' ] && { echo 'injected failure' >&2; exit 1; }\n";
    wrapGit(shell);
  }

  Fetcher fetcher() const { return Fetcher{recorder_}; }

  testutil::TempDir tmp_{"fetch-test-"};
  testutil::IsolatedGit git_;
  std::string realGit_;
  std::deque<testutil::EnvGuard> guards_;
  std::string work_, bare_, url_;
  std::shared_ptr<RecordingRunner> recorder_ = std::make_shared<RecordingRunner>();
};

// git daemon on 127.0.0.1 and a free port, serving the folder with
// upload-archive enabled; stopped with the object.
class GitDaemon {
 public:
  explicit GitDaemon(const std::string& base) {
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
      port_ = freePort();
      std::vector<std::string> words = {"git", "daemon", "--reuseaddr", "--export-all", "--enable=upload-archive",
                                        "--listen=127.0.0.1", "--port=" + std::to_string(port_),
                                        "--base-path=" + base, base};
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      pid_t pid = -1;
      // The daemon reports every probe connection; the test output does not
      // need it.
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) return;
      if (waitReady()) {
        pid_ = pid;
      } else {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  ~GitDaemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return pid_ > 0; }
  int port() const { return port_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }
  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }
  bool waitReady() const {
    for (int i = 0; i < 100; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = loopback(port_);
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace modpact::fetch::testing
