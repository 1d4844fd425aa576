// Helpers shared by the tests: temporary folders, files, environment
// overrides and an isolated git set-up. Only test binaries link this.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace modpact::testutil {

// A fresh folder under the system's temporary folder, removed with the
// object. path() is canonical (symbolic links resolved).
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "modpact-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes (creating parent folders) and reads whole files.
void WriteFile(const std::string& path, const std::string& content, bool executable = false);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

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

// Points git at a private home and configuration inside the folder, so that
// tests never read or write the user's settings: HOME, GIT_CONFIG_GLOBAL,
// GIT_CONFIG_NOSYSTEM, author and committer identities and dates.
class IsolatedGit {
 public:
  explicit IsolatedGit(const std::string& home);

 private:
  std::deque<EnvGuard> guards_;
};

// Runs git with the arguments in the folder and gives its standard output
// with the final line feed removed; a failure fails the current test.
std::string Git(const std::string& dir, const std::vector<std::string>& args);

}  // namespace modpact::testutil
