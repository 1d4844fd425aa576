/*
 * Exercises ExecRunner through real git runs and through scripted or linked programs named "git"
 * on the search path, checking the output it returns, the one-line error texts it builds, the
 * environment each child receives, and how time-outs and cancellation end a run. The environment
 * tests link "git" to env, run it with "-0" and split the NUL-separated listing, so each assertion
 * sees exactly what the child was given. EnvGuard puts values into the inherited environment so
 * that the tests can show which of them reach the child and which do not.
 */
#include "internal/gitx/runner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/gitx/detail.h"
#include "internal/testing/git.h"

namespace modpact::gitx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Clock;
using support::ErrorKind;

using testkit::EnvGuard;
using testkit::FakeBin;

// Every test gets its own folder, home and Git configuration, so that no
// user or system setting reaches the git runs; bin_ takes a stand-in "git"
// for the behaviours that the real program cannot be made to show on demand.
class ExecRunnerTest : public testkit::GitTest {
 protected:
  // The folder is created before any test runs, because the runner runs git inside it and does not
  // create it.
  ExecRunnerTest() { fs::create_directories(repo_); }
  std::string repo_ = tmp_ / "repo";
};

TEST_F(ExecRunnerTest, RunsRealGitInTheFolderWithStandardInput) {
  ExecRunner git;
  const std::string& repo = repo_;
  // Without an initialised repository the rev-parse below would fail, so the init must succeed
  // first.
  ASSERT_TRUE(git.Run(Context(), repo, std::nullopt, {"init", "-q"}).has_value());

  auto top = git.Run(Context(), repo, std::nullopt, {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(top.has_value()) << top.error().Text();
  // The top-level path equals the folder that was passed, which shows the child ran in dir and not
  // in the test's current folder.
  EXPECT_EQ(*top, repo + "\n");

  // Standard input reaches the child: the expected value is the identifier git computes for a blob
  // with exactly the bytes "hello\n".
  auto blob = git.Run(Context(), repo, std::string("hello\n"), {"hash-object", "--stdin"});
  ASSERT_TRUE(blob.has_value()) << blob.error().Text();
  EXPECT_EQ(*blob, "ce013625030ba8dba906f756967f9e9ca394464a\n");

  // Present but empty input is an empty input, not the null device.
  auto empty = git.Run(Context(), repo, std::string(), {"hash-object", "--stdin"});
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  EXPECT_EQ(*empty, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");
}

TEST_F(ExecRunnerTest, FailureNamesTheSubcommandStatusAndTrimmedStandardError) {
  ExecRunner git;
  const std::string& repo = repo_;
  ASSERT_TRUE(git.Run(Context(), repo, std::nullopt, {"init", "-q"}).has_value());

  auto bad = git.Run(Context(), repo, std::nullopt, {"rev-parse", "--verify", "-q", "refs/heads/nosuch"});
  ASSERT_FALSE(bad.has_value());
  // A run that fails quietly still gets the "sub: status: " prefix, followed by an empty message
  // rather than no text at all.
  EXPECT_EQ(bad.error().Text(), "git rev-parse: exit status 1: ");
  EXPECT_TRUE(bad.error().Is(ErrorKind::ExitStatus));
  EXPECT_FALSE(bad.error().Is(ErrorKind::DeadlineExceeded));

  // The error text names the first argument, here "-c", and not the subcommand that follows the
  // options.
  auto override = git.Run(Context(), repo, std::nullopt, {"-c", "core.autocrlf=false", "cat-file", "-t", "nosuch"});
  ASSERT_FALSE(override.has_value());
  const std::string& text = override.error().Text();
  EXPECT_TRUE(text.starts_with("git -c: exit status 128: fatal: ")) << text;
  // OneLine leaves no trailing newline, so the text can be embedded in another message.
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(override.error().Is(ErrorKind::ExitStatus));
}

TEST_F(ExecRunnerTest, StandardErrorIsTrimmedOfSurroundingWhiteSpace) {
  // The blank lines and the spaces around "bad thing" are all dropped before the message is placed
  // after the status.
  bin_.Script("git", "printf '\\n  bad thing \\n\\n' >&2; exit 3");
  auto r = ExecRunner().Run(Context(), "", std::nullopt, {"fetch", "origin"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "git fetch: exit status 3: bad thing");
}

TEST_F(ExecRunnerTest, StandardErrorOfSeveralLinesIsOneLine) {
  // As git ls-remote reports a repository that is not there.
  bin_.Script("git",
              "printf \"fatal: '/x/gone.git' does not appear to be a git repository\\nfatal: Could not read from "
              "remote repository.\\n\\nPlease make sure you have the correct access rights\\nand the repository "
              "exists.\\n\" >&2; exit 128");
  // Each non-blank line of git's output becomes one part of the message, with "; " between parts,
  // and the blank line in the middle disappears.
  auto r = ExecRunner().Run(Context(), "", std::nullopt, {"ls-remote", "/x/gone.git"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "git ls-remote: exit status 128: fatal: '/x/gone.git' does not appear to be a git repository; fatal: "
            "Could not read from remote repository.; Please make sure you have the correct access rights; and the "
            "repository exists.");
  EXPECT_TRUE(r.error().Is(ErrorKind::ExitStatus));
}

TEST_F(ExecRunnerTest, MissingGitIsAStartFailure) {
  // PATH names a folder that does not exist, so the program cannot be found and the run fails
  // before it starts, with an empty message after the cause.
  EnvGuard path("PATH", tmp_ / "empty");
  auto r = ExecRunner().Run(Context(), "", std::nullopt, {"version"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), R"(git version: exec: "git": executable file not found in $PATH: )");
  EXPECT_TRUE(r.error().Is(ErrorKind::StartFailed));
}

TEST_F(ExecRunnerTest, TerminalPromptIsOffAndLastEvenWhenInheritedOtherwise) {
  // env -0 prints the environment it was given, in order.
  FakeBin envBin(tmp_ / "envbin", FakeBin::Search::Alone);
  envBin.Link("git", "/usr/bin/env");
  const std::string& dir = envBin.Dir();
  // An inherited value of "1" must not survive: the runner's "0" is the only entry and it comes
  // last.
  EnvGuard prompt("GIT_TERMINAL_PROMPT", "1");

  // "-0" starts with '-', so subcommandAt skips it and finds no subcommand, and no progress
  // handling applies.
  auto r = ExecRunner().Run(Context(), "", std::nullopt, {"-0"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  std::vector<std::string> entries;
  std::istringstream in(*r);
  for (std::string e; std::getline(in, e, '\0');) entries.push_back(e);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "GIT_TERMINAL_PROMPT=0");
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.starts_with("GIT_TERMINAL_PROMPT="); }),
            1);
  // The test's PATH, which names envBin's folder, passes through to the child unchanged.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "PATH=" + dir), entries.end());
}

TEST_F(ExecRunnerTest, RepositoryVariablesAndTheLanguageStayOutAndTheLocaleIsC) {
  FakeBin envBin(tmp_ / "envbin", FakeBin::Search::Alone);
  envBin.Link("git", "/usr/bin/env");
  std::deque<EnvGuard> guards;
  // Every variable that the runner drops is set, here to the test's repository, so that any one
  // leaking through would show up in the listing.
  for (std::string_view key : detail::kRepositoryVariables) guards.emplace_back(std::string(key), repo_);
  guards.emplace_back("LANGUAGE", "de");
  // An inherited LC_ALL must be replaced, not duplicated.
  guards.emplace_back("LC_ALL", "C.UTF-8");
  guards.emplace_back("LANG", "de_DE.UTF-8");

  auto r = ExecRunner().Run(Context(), "", std::nullopt, {"-0"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  std::vector<std::string> entries;
  std::istringstream in(*r);
  for (std::string e; std::getline(in, e, '\0');) entries.push_back(e);
  for (const std::string& e : entries) {
    std::string key = e.substr(0, e.find('='));
    // The runner's own settings of the transports, not the inherited value.
    if (key == "GIT_CONFIG_COUNT") {
      // The runner writes its own count, seven for the seven transport settings, so this entry is
      // checked for its value and skipped by the leak check below.
      EXPECT_EQ(e, "GIT_CONFIG_COUNT=7");
      continue;
    }
    EXPECT_EQ(std::count(detail::kRepositoryVariables.begin(), detail::kRepositoryVariables.end(), key), 0) << e;
    EXPECT_NE(key, "LANGUAGE");
  }
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "LC_ALL=C"), 1);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.starts_with("LC_ALL="); }),
            1);
  // The user's other variables pass.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "LANG=de_DE.UTF-8"), 1);
}

TEST_F(ExecRunnerTest, TransportsAreHeldToGitsDefaultsWhateverTheUserConfigures) {
  // The user's protocol.allow=always reaches nested submodules; the
  // command-scope settings outrank it, and submodule runs inherit them.
  git_.Set("protocol.allow", "always");
  git_.Set("protocol.ext.allow", "always");
  // An inherited GIT_CONFIG_COUNT with a KEY/VALUE pair that allows fd must be overridden by the
  // runner's own seven settings.
  EnvGuard count("GIT_CONFIG_COUNT", "1");
  EnvGuard key("GIT_CONFIG_KEY_0", "protocol.fd.allow");
  EnvGuard value("GIT_CONFIG_VALUE_0", "always");
  for (const auto& [key, want] : {std::pair{"protocol.allow", "user"}, std::pair{"protocol.ext.allow", "never"},
                                  std::pair{"protocol.fd.allow", "never"}, std::pair{"protocol.https.allow", "always"},
                                  std::pair{"protocol.ssh.allow", "always"}}) {
    // git config --get reports the value from the scope that wins, which shows which setting git
    // will actually use.
    auto r = ExecRunner().Run(Context(), "", std::nullopt, {"config", "--get", key});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, std::string(want) + "\n") << key;
  }
}

TEST_F(ExecRunnerTest, TheDroppedVariablesAreTheOnesGitItselfClears) {
  // The check runs in one direction only: every name git clears must be on the runner's list, but
  // the list may hold more names.
  std::istringstream listed(testkit::Git("", {"rev-parse", "--local-env-vars"}));
  for (std::string name; std::getline(listed, name);) {
    EXPECT_EQ(std::count(detail::kRepositoryVariables.begin(), detail::kRepositoryVariables.end(), name), 1)
        << name << " is cleared by git but passed on by the runner";
  }
}

TEST_F(ExecRunnerTest, GitRunsInTheFolderItIsGivenWhateverGitDirSays) {
  ExecRunner git;
  const std::string user = tmp_ / "user";
  fs::create_directories(user);
  testkit::Git(user, {"init", "-q"});
  // Both variables point at another repository; if the runner passed them on, the init and remote
  // add below would change that repository instead.
  EnvGuard gitDir("GIT_DIR", user + "/.git");
  EnvGuard workTree("GIT_WORK_TREE", user);
  ASSERT_TRUE(git.Run(Context(), repo_, std::nullopt, {"init", "-q"}).has_value());
  ASSERT_TRUE(git.Run(Context(), repo_, std::nullopt, {"remote", "add", "origin", "file:///nowhere"}).has_value());
  auto top = git.Run(Context(), repo_, std::nullopt, {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(top.has_value()) << top.error().Text();
  EXPECT_EQ(*top, repo_ + "\n");
  // The other repository's config gains no "origin", which confirms the remote was added in repo_.
  EXPECT_EQ(testkit::ReadFile(user + "/.git/config").find("origin"), std::string::npos);
}

TEST_F(ExecRunnerTest, MessagesAreGitsOwnWordsUnderATranslatedLanguage) {
  // Git's translations ship with it: the German one shows the difference.
  if (!fs::exists("/usr/share/locale/de/LC_MESSAGES/git.mo")) {
    // The test fails rather than being skipped, so that a missing translation cannot let a leaking
    // LANGUAGE go unnoticed.
    FAIL() << "git's German messages are not installed (git's package ships them, unless dpkg leaves out /usr/share/locale)";
  }
  EnvGuard language("LANGUAGE", "de");
  // LANGUAGE=de with a UTF-8 locale would make git print German; the runner drops LANGUAGE and
  // sets LC_ALL=C, so the English text below is expected.
  EnvGuard all("LC_ALL", "C.UTF-8");
  ExecRunner git;
  ASSERT_TRUE(git.Run(Context(), repo_, std::nullopt, {"init", "-q"}).has_value());
  auto r = git.Run(Context(), repo_, std::nullopt, {"show", "HEAD:pactmodule.yml"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "git show: exit status 128: fatal: invalid object name 'HEAD'.");
}

TEST_F(ExecRunnerTest, EndlessStandardErrorIsCutAndTheErrorSaysSo) {
  // Ten million bytes are written to standard error; only 65536 (64 * 1024) are kept, and the
  // error text says so.
  bin_.Script("git", "head -c 10000000 /dev/zero | tr '\\0' x >&2; exit 2");
  auto r = ExecRunner().Run(Context(), "", std::nullopt, {"fetch"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "git fetch: exit status 2: " + std::string(65536, 'x') + " [standard error cut at 65536 bytes]");
}

TEST_F(ExecRunnerTest, TimeOutsEndTheRunAndReadAsTheContextError) {
  // Git wrote to standard error before it hung; the text still names only
  // the deadline that ended it: the run's own limit names itself, the
  // caller's reads as the caller's context says.
  bin_.Script("git", "echo 'progress' >&2; sleep 30");
  struct Case {
    std::string name;
    Duration timeout;
    Duration callerTimeout;  // zero: no caller deadline
    std::string callerText;  // the caller's deadline text; empty: none
    std::string want;
  };
  const std::string plain = "git fetch: context deadline exceeded";
  for (const auto& c : {
           // With 250ms and no caller deadline, the run's own deadline differs from the caller's,
           // so Run adds its own text; the other cases end at the caller's earlier deadline, so
           // the deadlines are equal and no text of Run's own is added.
           Case{"own time-out", 250ms, Duration::zero(), "", "git fetch: timed out after 250ms (raise it with --timeout)"},
           Case{"zero time-out bounded by the caller", Duration::zero(), 250ms, "", plain},
           Case{"negative time-out bounded by the caller", -1s, 250ms, "", plain},
           Case{"caller earlier than own time-out", 20s, 250ms, "", plain},
           Case{"the caller's deadline with its text", 20s, 250ms, "timed out after 250ms",
                "git fetch: timed out after 250ms"},
       }) {
    SCOPED_TRACE(c.name);
    // A zero callerTimeout means no caller deadline, so only the runner's own limit applies.
    Context ctx = c.callerTimeout > Duration::zero() ? Context().WithTimeout(c.callerTimeout) : Context();
    if (!c.callerText.empty()) ctx = ctx.WithDeadlineText(c.callerText);
    auto start = Clock::now();
    auto r = ExecRunner(c.timeout).Run(ctx, "", std::nullopt, {"fetch"});
    auto took = Clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    // The child was killed, but Run checks runCtx.Err() before the exit status, so the error is a
    // deadline error and not an exit status.
    EXPECT_TRUE(r.error().Is(ErrorKind::DeadlineExceeded));
    EXPECT_FALSE(r.error().Is(ErrorKind::ExitStatus));
    // Taking less than kPrompt shows that the sleep 30 was killed and not waited out.
    EXPECT_LT(took, testkit::kPrompt);
  }
}

TEST_F(ExecRunnerTest, ZeroTimeOutIsThirtySecondsNotNone) {
  // With a deadline already due the run would fail at once; a zero time-out
  // must leave a quick command its time.
  bin_.Script("git", "sleep 0.3; echo ok");
  // Both zero and a negative time-out fall back to the 30-second default, which leaves the
  // 0.3-second script its time.
  for (Duration t : {Duration::zero(), Duration(-5s)}) {
    auto r = ExecRunner(t).Run(Context(), "", std::nullopt, {"status"});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, "ok\n");
  }
}

TEST_F(ExecRunnerTest, CancellationReadsAsCanceled) {
  bin_.Script("git", "sleep 30");
  Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    // The delay lets the child start before the cancel arrives.
    std::this_thread::sleep_for(150ms);
    ctx.Cancel();
  });
  auto r = ExecRunner().Run(ctx, "", std::nullopt, {"ls-remote", "x"});
  canceller.join();
  ASSERT_FALSE(r.has_value());
  // The context's error is wrapped under "git ls-remote", just as a deadline error is.
  EXPECT_EQ(r.error().Text(), "git ls-remote: context canceled");
  EXPECT_TRUE(r.error().Is(ErrorKind::Canceled));
}

TEST_F(ExecRunnerTest, NoArgumentsIsAnErrorNotACrash) {
  // The check runs before anything else, so no child process is started.
  auto r = ExecRunner().Run(Context(), "", std::nullopt, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "git: no arguments");
}

}  // namespace
}  // namespace modpact::gitx
