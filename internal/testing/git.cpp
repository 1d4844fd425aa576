/*
 * Test fixtures around git. RecordingRunner logs every git call and can answer or fail chosen
 * subcommands, which it finds with SubcommandOf. GitRepo pairs a working repository with a bare
 * one and force-pushes to it. The file also makes SSH signing keys with ssh-keygen and runs a git
 * daemon on a loopback port. A repository is built by writing a file tree, staging and committing
 * it, then pushing all branches and tags so the bare side mirrors the working one.
 */
#include "internal/testing/git.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "internal/support/text/text.h"

namespace modpact::testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each "-c" also skips its value, so {"-c", "a=b", "fetch"} gives "fetch"; a trailing lone "-c" is
// skipped like any option, and args holding only options give "".
std::string SubcommandOf(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    if (args[i] == "-c" && i + 1 < args.size()) {
      i += 2;
    } else if (args[i].starts_with("-")) {
      ++i;
    } else {
      break;
    }
  }
  return i < args.size() ? args[i] : "";
}

support::Result<std::string> RecordingRunner::Run(const support::Context& ctx, const std::string& dir,
                                                  const std::optional<std::string>& stdinData,
                                                  const std::vector<std::string>& args) const {
  const std::string sub = SubcommandOf(args);
  {
    // The lock covers the recording, the failure check and the overrides; the real git call runs
    // after it is released.
    std::lock_guard lock(mu);
    calls.push_back({dir, args});
    // An injected failure takes precedence over overrides, and the first override whose subcommand
    // matches answers without running git.
    if (failWhen && failWhen(args)) {
      return support::Fail(fmt::format("git {}: injected failure of {}", args.empty() ? "" : args.front(), sub));
    }
    for (const Override& o : overrides) {
      if (o.subcommand == sub) return o.answer;
    }
  }
  return gitx::ExecRunner().Run(ctx, dir, stdinData, args);
}

void RecordingRunner::FailOn(std::string subcommand, int nth) {
  // The counter lives behind a shared_ptr so every copy of the predicate counts the same calls;
  // nth 0 fails each matching call, any other value only the nth.
  auto seen = std::make_shared<int>(0);
  failWhen = [sub = std::move(subcommand), nth, seen](const std::vector<std::string>& args) {
    if (SubcommandOf(args) != sub) return false;
    ++*seen;
    return nth == 0 || *seen == nth;
  };
}

int RecordingRunner::Count(const std::string& subcommand) const {
  int n = 0;
  for (const auto& c : calls) n += SubcommandOf(c.args) == subcommand ? 1 : 0;
  return n;
}

std::vector<std::string> RecordingRunner::Subcommands() const {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(SubcommandOf(c.args));
  return out;
}

std::vector<std::vector<std::string>> RecordingRunner::Args() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : calls) out.push_back(c.args);
  return out;
}

// Both repositories must exist before origin is added, and every later commit and push depends on
// that remote.
GitRepo::GitRepo(std::string work, std::string bare) : work_(std::move(work)), bare_(std::move(bare)) {
  testkit::Git("", {"init", "-q", work_});
  testkit::Git("", {"init", "-q", "--bare", bare_});
  Git({"remote", "add", "origin", URL()});
}

std::string GitRepo::Git(const std::vector<std::string>& args, const std::optional<std::string>& in) const {
  return testkit::Git(work_, args, in);
}

std::string GitRepo::Commit(const std::string& message, const std::vector<std::string>& options) const {
  std::vector<std::string> args = options;
  // Options go before "commit" so they can be global flags such as -c; --allow-empty lets a commit
  // succeed when nothing changed.
  for (const char* w : {"commit", "-q", "--allow-empty", "-m"}) args.push_back(w);
  args.push_back(message);
  Git(args);
  return Git({"rev-parse", "HEAD"});
}

void GitRepo::write(const Tree& files) const {
  for (const auto& [path, f] : files) {
    std::string p = work_ + "/" + path;
    if (f.link) {
      fs::create_directories(fs::path(p).parent_path());
      fs::create_symlink(f.content, p);
    } else {
      WriteFile(p, f.content, f.executable);
    }
  }
}

std::string GitRepo::CommitFiles(const Tree& files, const std::string& message) const {
  write(files);
  Git({"add", "-A"});
  std::string commit = Commit(message);
  Push();
  return commit;
}

std::string GitRepo::CommitTree(const Tree& files, const std::string& message) const {
  // Clearing the index and every top-level entry but .git makes files missing from the new tree
  // deletions in the commit; -f then stages even ignored paths.
  Git({"rm", "-r", "-q", "--cached", "--ignore-unmatch", "."});
  for (const auto& e : fs::directory_iterator(work_)) {
    if (e.path().filename() != ".git") fs::remove_all(e.path());
  }
  write(files);
  Git({"add", "-A", "-f", "."});
  std::string commit = Commit(message);
  Push();
  return commit;
}

void GitRepo::Tag(const std::string& name, const std::string& message,
                  const std::vector<std::string>& signWith) const {
  std::vector<std::string> args = signWith;
  args.push_back("tag");
  // A signing key gives a signed tag, a message alone an annotated tag, and neither a lightweight
  // tag; -m is passed when either is set.
  if (!signWith.empty()) {
    args.push_back("-s");
  } else if (!message.empty()) {
    args.push_back("-a");
  }
  if (!message.empty() || !signWith.empty()) {
    args.push_back("-m");
    args.push_back(message);
  }
  args.push_back(name);
  Git(args);
}

void GitRepo::Push() const {
  // --force lets the bare repository follow the working one even when a branch or tag was moved
  // back or rewritten.
  Git({"push", "-q", "--force", "origin", "refs/heads/*:refs/heads/*", "refs/tags/*:refs/tags/*"});
}

void GitRepo::ServerConfig(const std::string& key, const std::string& value) const {
  testkit::Git(bare_, {"config", key, value});
}

std::vector<std::string> SshKey::SignArgs() const {
  return {"-c", "gpg.format=ssh", "-c", "user.signingkey=" + path, "-c", "commit.gpgsign=true"};
}

SshKey MakeSshKey(const std::string& path, const std::string& comment) {
  SshKey key;
  key.path = path;
  RunTool("", "ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path});
  auto words = support::text::Fields(ReadFile(path + ".pub"));
  // Keeps the key type and key of the .pub line and drops its comment.
  if (words.size() >= 2) key.publicKey = std::string(words[0]) + " " + std::string(words[1]);
  auto listed = support::text::Fields(RunTool("", "ssh-keygen", {"-l", "-f", path + ".pub"}));
  // ssh-keygen -l prints the bit count, the fingerprint, the comment and the type, so the second
  // field is the fingerprint.
  if (listed.size() >= 2) key.fingerprint = std::string(listed[1]);
  return key;
}

namespace {

// Whether a connection to the port of 127.0.0.1 succeeds within five seconds.
bool accepts(int port) {
  // 100 tries with a 50 ms sleep between them make the five seconds.
  for (int i = 0; i < 100; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

GitDaemon::GitDaemon(const std::string& base) {
  // The port is free when chosen but may be taken before the daemon binds
  // it; a daemon that does not come up is stopped and another port tried.
  for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
    port_ = FreePort();
    support::proc::Command cmd;
    cmd.program = "git";
    cmd.args = {"daemon", "--reuseaddr", "--export-all", "--enable=upload-archive", "--listen=127.0.0.1",
                "--port=" + std::to_string(port_), "--base-path=" + base, base};
    auto started = support::proc::Start(support::Context(), cmd);
    EXPECT_TRUE(started.has_value()) << "git daemon: " << started.error().Text();
    if (!started) return;
    // Only a daemon that accepts a connection is kept; otherwise process_ stays empty and the loop
    // tries a new port, up to five in all.
    if (accepts(port_)) process_.emplace(std::move(*started));
  }
}

std::string GitDaemon::URL(const std::string& path) const {
  return "git://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string GitTest::folder(const std::string& path) {
  fs::create_directories(path);
  return path;
}

RepoTest::RepoTest() { git_.Set("protocol.version", "0"); }

}  // namespace modpact::testkit
