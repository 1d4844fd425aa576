#include "internal/testing/testing.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/support/proc/proc.h"

namespace modpact::testkit {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  // canonical resolves any links in the temporary folder's path, so the paths handed out compare
  // equal to ones the code under test resolves.
  path_ = fs::canonical(tmpl).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only folders left by a test must not keep their contents alive.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Owner permissions are added rather than set, links are left alone, and errors are ignored so
    // that the removal below still runs.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& rel, const std::string& content, bool executable) const {
  std::string p = *this / rel;
  WriteFile(p, content, executable);
  return p;
}

void WriteFile(const std::string& path, const std::string& content, bool executable) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  if (executable) {
    fs::permissions(p, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  }
}

// Reads in one piece when the size is known (a stream copy of a
// 200 MB executable takes seconds); an unreadable file reads as "".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::streamoff size = in.tellg();
  in.seekg(0);
  // A size of 0, or a failed tellg giving -1, does not prove a file is empty (files under /proc
  // report 0), so such files are copied through the stream instead.
  if (size <= 0) {
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string out(static_cast<size_t>(size), '\0');
  in.read(out.data(), size);
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type; lstat
  // gives a link its own mode, and a missing path gives 0.
  return st.st_mode & 07777;
}

std::map<std::string, std::string> TreeState(const std::string& dir, const std::vector<std::string>& skip) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> state;
  // Matches whole path components: skipping "a" skips "a" and "a/b" but not "ab".
  auto skipped = [&](const std::string& rel) {
    for (const auto& s : skip) {
      if (rel == s || rel.starts_with(s + "/")) return true;
    }
    return false;
  };
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (skipped(rel)) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      state[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      state[rel] = "dir";
    } else {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", ModeOf(it->path()));
      // A file's entry is its four-digit octal mode, a space and its content, for example "0644
      // hi", so comparing two snapshots catches changes of mode, content or link target.
      state[rel] = std::string(mode) + " " + ReadFile(it->path());
    }
  }
  return state;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "bind to a port of 127.0.0.1";
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

EnvGuard::EnvGuard(std::string key, std::optional<std::string> value) : key_(std::move(key)) {
  if (const char* old = ::getenv(key_.c_str())) old_ = old;
  if (value) {
    ::setenv(key_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(key_.c_str());
  }
}

EnvGuard::~EnvGuard() {
  if (old_) {
    ::setenv(key_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(key_.c_str());
  }
}

CwdGuard::CwdGuard(const std::string& dir) {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) != nullptr) old_ = buf;
  EXPECT_EQ(::chdir(dir.c_str()), 0) << "chdir " << dir;
}

CwdGuard::~CwdGuard() { EXPECT_EQ(::chdir(old_.c_str()), 0) << "chdir " << old_; }

std::string RunTool(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::string>& in) {
  support::proc::Command cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.dir = dir;
  cmd.stdinData = in;
  auto r = support::proc::RunCapture(support::Context(), cmd);
  // A failed run becomes a non-fatal expectation naming the program, its first argument, the error
  // and stderr; stdout is still returned so the test goes on.
  EXPECT_FALSE(r.error) << program << (args.empty() ? "" : " " + args[0]) << ": " << r.error.Text() << ": "
                        << r.output.err;
  return r.output.out;
}

std::string Git(const std::string& dir, const std::vector<std::string>& args, const std::optional<std::string>& in) {
  std::string out = RunTool(dir, "git", args, in);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::pair<std::string, std::string>> GitIsolation(const std::string& home) {
  return {{"HOME", home}, {"GIT_CONFIG_GLOBAL", home + "/.gitconfig"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
}

IsolatedGit::IsolatedGit(const std::string& home) : home_(home) {
  fs::create_directories(home);
  WriteConfig(kDefaultConfig);
  for (auto& [key, value] : GitIsolation(home)) guards_.emplace_back(key, value);
  // With fixed names, emails and dates, commits with the same tree, parents and message get the
  // same hash in every run.
  guards_.emplace_back("GIT_AUTHOR_NAME", "Test Author");
  guards_.emplace_back("GIT_AUTHOR_EMAIL", "author@example.com");
  guards_.emplace_back("GIT_COMMITTER_NAME", "Test Committer");
  guards_.emplace_back("GIT_COMMITTER_EMAIL", "committer@example.com");
  guards_.emplace_back("GIT_AUTHOR_DATE", "2026-01-01T00:00:00Z");
  guards_.emplace_back("GIT_COMMITTER_DATE", "2026-01-01T00:00:00Z");
}

void IsolatedGit::WriteConfig(std::string_view text) const { WriteFile(ConfigFile(), std::string(text)); }

void IsolatedGit::Set(const std::string& key, const std::string& value) const {
  Git("", {"config", "--file", ConfigFile(), key, value});
}

// The real git's path is looked up and kept so the wrapper script can exec it by absolute path
// even while this folder shadows git on PATH; /usr/bin/git is the fallback.
FakeBin::FakeBin(std::string dir, Search search)
    : dir_(std::move(dir)),
      realGit_(support::proc::LookPath("git").value_or("/usr/bin/git")),
      path_("PATH", [&] {
        const char* path = ::getenv("PATH");
        // Alone makes this folder the only place searched. Otherwise the folder comes first, ahead
        // of the inherited PATH, or ahead of /usr/bin:/bin when PATH is unset.
        return search == Search::Alone ? dir_ : dir_ + ":" + (path ? path : "/usr/bin:/bin");
      }()) {
  fs::create_directories(dir_);
}

std::string FakeBin::Script(const std::string& name, const std::string& body) const {
  std::string p = dir_ + "/" + name;
  WriteFile(p, "#!/bin/sh\n" + body + "\n", true);
  return p;
}

std::string FakeBin::Link(const std::string& name, const std::string& target) const {
  std::string p = dir_ + "/" + name;
  fs::create_symlink(target, p);
  return p;
}

void FakeBin::WrapGit(const std::string& shell) const {
  // The script sets sub to the first argument that is not an option, skipping the value after each
  // -c, then runs the given shell and execs the real git with the original arguments. For "git -c
  // a=b fetch origin", sub is fetch.
  Script("git",
         "sub=''; skip=0\n"
         "for a in \"$@\"; do\n"
         "  if [ $skip = 1 ]; then skip=0; continue; fi\n"
         "  case \"$a\" in -c) skip=1 ;; -*) ;; *) sub=\"$a\"; break ;; esac\n"
         "done\n" +
             shell + "\nexec " + realGit_ + " \"$@\"");
}

void FakeBin::FailGit(const std::vector<std::string>& subcommands) const {
  std::string shell;
  for (const auto& s : subcommands) shell += "[ \"$sub\" = '" + s + "' ] && { echo 'injected failure' >&2; exit 1; }\n";
  WrapGit(shell);
}

namespace {

__user_cap_header_struct capHeader() { return {_LINUX_CAPABILITY_VERSION_3, 0}; }

}  // namespace

FileModesBind::FileModesBind() {
  static_assert(sizeof(saved_) == 2 * sizeof(__user_cap_data_struct));
  auto* saved = reinterpret_cast<__user_cap_data_struct*>(saved_);
  auto header = capHeader();
  if (::syscall(SYS_capget, &header, saved) != 0) return;
  __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
  // Dropping these three from the effective set makes the kernel apply permission bits even for
  // root. They stay in the permitted set, so the saved set can be restored later. All three are
  // below 32, so only the first word changes.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) lowered[0].effective &= ~(1u << cap);
  header = capHeader();
  lowered_ = ::syscall(SYS_capset, &header, lowered) == 0;
  EXPECT_TRUE(lowered_) << "capset: " << std::strerror(errno);
}

FileModesBind::~FileModesBind() {
  auto header = capHeader();
  if (lowered_) ::syscall(SYS_capset, &header, reinterpret_cast<__user_cap_data_struct*>(saved_));
}

}  // namespace modpact::testkit
