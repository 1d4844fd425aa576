/*
 * Provides test helpers for temporary folders, files, environment variables and git. TempDir makes
 * a unique folder with mkdtemp and deletes it with everything inside on destruction. EnvGuard sets
 * or unsets one variable and restores the earlier state when it goes. IsolatedGit stacks EnvGuards
 * over a private home and configuration, and Git runs git through proc::RunCapture, turning a
 * failure into a non-fatal test failure.
 */
#include "internal/support/testutil/testutil.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/support/proc/proc.h"

namespace modpact::testutil {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp rewrites the trailing XXXXXX in place, hence data(). A constructor cannot return an
  // error, so failure aborts.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  // Links in the temporary path are resolved, so the paths that tests build compare equal to
  // resolved ones.
  path_ = fs::canonical(tmpl).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only folders left by a test must not keep their contents alive.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
  }
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content, bool executable) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // The temporary stream is written and closed in one expression; a failed write is not reported.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  if (executable) {
    fs::permissions(p, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // Uses symlink_status, so a dangling link still counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

EnvGuard::EnvGuard(std::string key, std::optional<std::string> value) : key_(std::move(key)) {
  // The old value is captured before the change so the destructor can restore it, or unset the
  // variable if there was none.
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

IsolatedGit::IsolatedGit(const std::string& home) {
  fs::create_directories(home);
  WriteFile(home + "/.gitconfig", "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n");
  // A deque, because EnvGuard can be neither copied nor moved and emplace_back on a deque never
  // relocates existing elements.
  guards_.emplace_back("HOME", home);
  guards_.emplace_back("GIT_CONFIG_GLOBAL", home + "/.gitconfig");
  guards_.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
  guards_.emplace_back("GIT_AUTHOR_NAME", "Test Author");
  guards_.emplace_back("GIT_AUTHOR_EMAIL", "author@example.com");
  guards_.emplace_back("GIT_COMMITTER_NAME", "Test Committer");
  guards_.emplace_back("GIT_COMMITTER_EMAIL", "committer@example.com");
  guards_.emplace_back("GIT_AUTHOR_DATE", "2026-01-01T00:00:00Z");
  guards_.emplace_back("GIT_COMMITTER_DATE", "2026-01-01T00:00:00Z");
}

std::string Git(const std::string& dir, const std::vector<std::string>& args) {
  support::proc::Command cmd;
  cmd.program = "git";
  cmd.args = args;
  cmd.dir = dir;
  auto r = support::proc::RunCapture(support::Context(), cmd);
  // EXPECT rather than ASSERT, so the test goes on and the captured output is still returned.
  EXPECT_FALSE(r.error) << "git " << (args.empty() ? "" : args[0]) << ": " << r.error.Text() << ": " << r.output.err;
  std::string out = r.output.out;
  // Only one trailing line feed is removed.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace modpact::testutil
