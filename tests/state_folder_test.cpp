// What a repository carries at its state folder cannot lead a command out
// of it: a committed .modpact that is a link or a file, a planted record of
// a change under way that is a link or a named pipe, committed files named
// like modpact's temporary files. Each command fails with one clear line or
// does its job, in bounded time, and the folder beside the repository stays
// as it was.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::WriteFile;

class HostileStateFolder : public LockedConsumer {
 protected:
  void SetUp() override {
    LockedConsumer::SetUp();
    addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
    dep("beta").CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: beta\n"}}, "beta");
    // What a link out of the repository would reach: the folder that holds
    // it and a folder beside it, each with files named as the state
    // folder's own.
    for (const std::string& dir : {sb_.Dir(), beside_}) {
      WriteFile(dir + "/lock", "precious\n");
      WriteFile(dir + "/staging-0123456789/notes", "precious\n");
      WriteFile(dir + "/victim", "precious\n");
    }
    testkit::RunTool("", "cp", {"-a", app_, base_});
  }

  void restore() const {
    fs::remove_all(app_);
    testkit::RunTool("", "cp", {"-a", base_, app_});
  }

  // Whether everything outside the repository is as SetUp left it.
  void expectNothingOutsideChanged() const {
    EXPECT_EQ(testkit::TreeState(beside_), besideBefore_);
    for (const std::string name : {"lock", "staging-0123456789/notes", "victim"}) {
      EXPECT_EQ(testkit::ReadFile(sb_.Dir() + "/" + name), "precious\n") << name;
    }
    EXPECT_FALSE(fs::exists(sb_.Dir() + "/cache"));
    EXPECT_FALSE(fs::exists(sb_.Dir() + "/pending-add-beta"));
  }

  const std::string beside_ = sb_.Dir() + "/beside";
  const std::string base_ = sb_.Dir() + "/app-base";
  std::map<std::string, std::string> besideBefore_;
};

TEST_F(HostileStateFolder, CommandsFailWithOneLineOrDoTheirJob) {
  besideBefore_ = testkit::TreeState(beside_);
  const std::string state = app_ + "/.modpact";
  auto commit = [&](const std::vector<std::string>& files) {
    std::vector<std::string> add = {"add", "-f", "--"};
    add.insert(add.end(), files.begin(), files.end());
    testkit::Git(app_, add);
    testkit::Git(app_, {"commit", "-q", "-m", "hostile"});
  };
  auto refused = [](const std::string& what) {
    return ": the state folder .modpact " + what + ", not a folder of the repository; nothing changed\n";
  };
  const std::string link = refused("is a symbolic link");
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::vector<std::vector<std::string>> commands;
    // The message of a refusal after the command word; empty: the command
    // does its job.
    std::string refusal;
    std::function<void()> check = {};
  };
  const std::string beta = url("beta");
  const std::vector<Case> cases = {
      {"committed link to ..",
       [&] {
         fs::remove_all(state);
         fs::create_directory_symlink("..", state);
         commit({".modpact"});
       },
       {{"fetch"}, {"add", beta}, {"status", "--offline"}},
       link},
      {"committed link to an absolute path",
       [&] {
         fs::remove_all(state);
         fs::create_directory_symlink(beside_, state);
         commit({".modpact"});
       },
       {{"add", beta}, {"remove", "acme"}},
       link},
      {"file",
       [&] {
         fs::remove_all(state);
         WriteFile(state, "x\n");
       },
       {{"fetch"}, {"set", "acme", "--ref", "main"}},
       refused("is a file")},
      {"record that is a link",
       [&] { fs::create_symlink(beside_ + "/victim", state + "/pending-add-beta"); },
       {{"add", beta}},
       "",
       [&] { EXPECT_FALSE(fs::is_symlink(state + "/pending-add-beta")); }},
      {"record that is a named pipe",
       [&] {
         ASSERT_EQ(::mkfifo((state + "/pending-add-beta").c_str(), 0644), 0);
         ASSERT_EQ(::mkfifo((state + "/pending-add-acme").c_str(), 0644), 0);
       },
       {{"add", beta}, {"add", url("acme")}},
       ""},
      {"committed files named like temporary files",
       [&] {
         WriteFile(app_ + "/.modpact-notes.tmp", "notes\n");
         WriteFile(app_ + "/.modpact-0123456789.tmp", "notes\n");
         commit({".modpact-notes.tmp", ".modpact-0123456789.tmp"});
       },
       {{"add", beta}},
       "",
       [&] {
         EXPECT_EQ(testkit::ReadFile(app_ + "/.modpact-notes.tmp"), "notes\n");
         EXPECT_EQ(testkit::ReadFile(app_ + "/.modpact-0123456789.tmp"), "notes\n");
         EXPECT_EQ(testkit::Git(app_, {"status", "--porcelain", "--", ".modpact-notes.tmp", ".modpact-0123456789.tmp"}),
                   "");
       }},
  };
  for (const Case& c : cases) {
    for (const auto& words : c.commands) {
      SCOPED_TRACE(c.name + ": " + words.front());
      restore();
      c.plant();
      // A state folder that is not the repository's own is left out of
      // the comparison: a named pipe there cannot be read.
      const auto before = testkit::TreeState(app_, {".git", ".modpact"});
      std::vector<std::string> line = {"--timeout", "60s"};
      line.insert(line.end(), words.begin(), words.end());
      Result r = run(line);
      if (!c.refusal.empty()) {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, words.front() + c.refusal);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(testkit::TreeState(app_, {".git", ".modpact"}), before);
      } else {
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string id = words.back() == beta ? "beta" : "acme";
        EXPECT_TRUE(r.err.starts_with("added " + id + " at ") || r.err == "dependency acme already present\n")
            << r.err;
      }
      if (c.check) c.check();
      expectNothingOutsideChanged();
    }
  }
}

// A writer that cannot take the repository lock does not run unlocked: it
// fails naming the state folder, and nothing changes.
TEST_F(HostileStateFolder, AWriterThatCannotLockChangesNothing) {
  const std::string state = app_ + "/.modpact";
  const auto before = testkit::TreeState(app_, {".git"});
  ASSERT_EQ(::chmod(state.c_str(), 0555), 0);
  Result r = run({"add", url("beta")}, RunOptions{.fileModesBind = true});
  ::chmod(state.c_str(), 0755);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "add: cannot take the repository lock in .modpact: open .modpact/lock: permission denied; nothing "
                   "changed\n");
  EXPECT_EQ(testkit::TreeState(app_, {".git"}), before);
}

}  // namespace
}  // namespace modpact::e2e
