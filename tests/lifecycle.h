// The life cycle of one dependency, acme, in a consumer whose ecosystem's
// own tool reads what modpact wired: a table of commands (add, with
// vendoring, update, set --ref, remove, remove --keep-wiring, add again),
// after each of which the tool finds acme at the commit the step expects,
// status --offline agrees, and remove gives the package files back byte for
// byte. Each commit of acme carries a marker text that the tool's check
// prints, so the check shows which commit the consumer got.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/text/text.h"
#include "internal/testing/git.h"
#include "internal/testing/testing.h"
#include "tests/harness.h"

namespace modpact::e2e {

// What one ecosystem puts in the life cycle.
struct Ecosystem {
  // acme's files at the commit of the marker.
  std::function<testkit::Tree(const std::string& marker)> acme;
  // The consumer's files besides its pactmodule.yml, committed.
  std::map<std::string, std::string> consumer;
  // The files that modpact edits, which remove must give back as they were.
  std::vector<std::string> packageFiles;
  // A shell command, run in the consumer, that prints what its tool finds
  // of acme: the marker, or the commit when `printsCommit`.
  std::string check;
  bool printsCommit = false;
};

// One command of the life cycle and what must hold after it.
struct Step {
  const char* name = "";
  std::vector<std::string> words{};
  // A marker: acme gets a commit of it before the command.
  std::string commit{};
  // What the tool finds afterwards: the marker of the commit; kOriginal for
  // the package files as they were before any step; kUnchanged for the
  // package files as the step found them.
  std::string finds{};
  // A text that the command's standard error holds.
  std::string says{};
  // A text that status --offline -v prints; empty: plain status only.
  std::string status{};
};

inline const std::string kOriginal = "(original)";
inline const std::string kUnchanged = "(unchanged)";

class Lifecycle : public ::testing::Test {
 protected:
  Sandbox sb_;
  testkit::IsolatedGit git_{sb_.Home()};
  testkit::GitRepo acme_{sb_.Dir() + "/src/acme", sb_.Dir() + "/remotes/acme.git"};
  const std::string app_ = sb_.Dir() + "/app";
  std::vector<std::string> env_;  // extra KEY=VALUE entries of every run
  std::map<std::string, std::string> commits_;  // by marker

  Result modpact(const std::vector<std::string>& words) const { return sb_.Run(words, {.env = env_, .dir = "app"}); }
  Result shell(const std::string& command) const {
    return sb_.Run({"-c", command}, {.env = env_, .dir = "app", .program = "/bin/sh"});
  }

  // A commit of acme with the marker, pushed; gives the commit.
  std::string commitAcme(const Ecosystem& e, const std::string& marker) {
    commits_[marker] = acme_.CommitFiles(e.acme(marker), marker);
    return commits_[marker];
  }

  // The consumer, committed, in a fresh folder; acme's first commit, tagged
  // v1.0.0.
  void start(const Ecosystem& e) {
    testkit::Git("", {"init", "-q", app_});
    testkit::WriteFile(app_ + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n");
    for (const auto& [name, text] : e.consumer) testkit::WriteFile(app_ + "/" + name, text);
    testkit::Git(app_, {"add", "."});
    testkit::Git(app_, {"commit", "-q", "-m", "app"});
    commitAcme(e, "first");
    acme_.Tag("v1.0.0");
    acme_.Push();
  }

  std::map<std::string, std::string> packageFiles(const Ecosystem& e) const {
    std::map<std::string, std::string> files;
    for (const auto& name : e.packageFiles) {
      files[name] = testkit::Exists(app_ + "/" + name) ? testkit::ReadFile(app_ + "/" + name) : "(none)";
    }
    return files;
  }

  // What the tool finds of acme, as the step expects it.
  void finds(const Ecosystem& e, const std::string& marker) const {
    Result r = shell(e.check);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    auto commit = commits_.find(marker);
    EXPECT_EQ(support::text::TrimSpace(r.out), e.printsCommit && commit != commits_.end() ? commit->second : marker)
        << r.err;
  }

  // Runs the steps in order from the started consumer.
  void runSteps(const Ecosystem& e, const std::vector<Step>& steps) {
    const auto original = packageFiles(e);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      if (!step.commit.empty()) commitAcme(e, step.commit);
      const auto before = packageFiles(e);
      Result r = modpact(step.words);
      ASSERT_EQ(r.code, 0) << r.out << r.err;
      if (!step.says.empty()) {
        EXPECT_NE(r.err.find(step.says), std::string::npos) << r.err;
      }
      if (step.finds == kOriginal) {
        EXPECT_EQ(packageFiles(e), original);
      } else if (step.finds == kUnchanged) {
        EXPECT_EQ(packageFiles(e), before);
      } else {
        finds(e, step.finds);
      }
      Result st = modpact(step.status.empty() ? std::vector<std::string>{"status", "--offline"}
                                              : std::vector<std::string>{"status", "--offline", "-v"});
      EXPECT_EQ(st.code, 0) << st.out << st.err;
      if (!step.status.empty()) {
        EXPECT_NE(st.out.find(step.status), std::string::npos) << st.out;
      }
    }
  }
};

}  // namespace modpact::e2e
