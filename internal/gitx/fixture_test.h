// What the git tests share: a temporary folder with its own home and Git
// configuration, real git runs to build repositories, and a runner that
// records the runs it forwards.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/gitx/runner.h"
#include "internal/support/text/text.h"

namespace modpact::gitx::testing {

namespace fs = std::filesystem;

class EnvGuard {
 public:
  EnvGuard(const char* key, const std::string& value) : key_(key) {
    if (const char* old = std::getenv(key)) old_ = old;
    ::setenv(key, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(key_, old_->c_str(), 1);
    } else {
      ::unsetenv(key_);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* key_;
  std::optional<std::string> old_;
};

inline std::string MakeTemp() {
  std::string tmpl = (fs::temp_directory_path() / "gitx-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return fs::canonical(tmpl).string();
}

// Forwards every run to the real git and keeps the argument lists; an
// override answers the runs whose subcommand it names instead, to inject
// an answer that git cannot be made to give.
class RecordingRunner : public Runner {
 public:
  struct Override {
    std::string subcommand;  // the first word after any "-c" pair
    Result<std::string> answer;
  };
  std::vector<Override> overrides;
  mutable std::vector<std::vector<std::string>> runs;

  Result<std::string> Run(const Context& ctx, const std::string& dir, const std::optional<std::string>& in,
                          const std::vector<std::string>& args) const override {
    runs.push_back(args);
    std::string sub = args.size() > 2 && args[0] == "-c" ? args[2] : args.empty() ? "" : args[0];
    for (const Override& o : overrides) {
      if (o.subcommand == sub) return o.answer;
    }
    return ExecRunner().Run(ctx, dir, in, args);
  }
};

// Every test gets its own folder, home and Git configuration, so that no
// user or system setting reaches the git runs.
class GitFixture : public ::testing::Test {
 protected:
  GitFixture()
      : root_(MakeTemp()),
        home_("HOME", root_ + "/home"),
        global_("GIT_CONFIG_GLOBAL", root_ + "/home/gitconfig"),
        nosystem_("GIT_CONFIG_NOSYSTEM", "1") {
    fs::create_directories(root_ + "/home");
    std::ofstream(root_ + "/home/gitconfig") << "[user]\n\tname = Tester\n\temail = tester@example.invalid\n"
                                                "[init]\n\tdefaultBranch = main\n";
  }
  ~GitFixture() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs real git and gives its trimmed output; a failure fails the test.
  std::string git(const std::string& dir, const std::vector<std::string>& args,
                  const std::optional<std::string>& in = std::nullopt) {
    auto out = ExecRunner().Run(Context(), dir, in, args);
    EXPECT_TRUE(out.has_value()) << out.error().Text();
    return out ? std::string(support::text::TrimSpace(*out)) : "";
  }

  // A working repository and a bare one it pushes to, reached by file URL.
  std::string makeWork(const std::string& name) {
    std::string dir = root_ + "/" + name;
    fs::create_directories(dir);
    git(dir, {"init", "-q"});
    return dir;
  }
  std::string makeBare(const std::string& name) {
    std::string dir = root_ + "/" + name + ".git";
    git("", {"init", "-q", "--bare", dir});
    return dir;
  }
  std::string commit(const std::string& work, const std::string& message,
                     const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = options;
    for (const char* w : {"commit", "-q", "--allow-empty", "-m"}) args.push_back(w);
    args.push_back(message);
    git(work, args);
    return git(work, {"rev-parse", "HEAD"});
  }
  void pushAll(const std::string& work, const std::string& bare) {
    git(work, {"push", "-q", "--force", bare, "refs/heads/*:refs/heads/*", "refs/tags/*:refs/tags/*"});
  }

  std::string root_;
  EnvGuard home_, global_, nosystem_;
};

}  // namespace modpact::gitx::testing
