#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/cli/app.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// An App on in-memory streams, as the assistant server builds one.
struct TestApp {
  std::ostringstream out, err;
  App app;
  TestApp() {
    app.Out = &out;
    app.Err = &err;
  }
};

// The general usage as App::usage writes it (its text is pinned by the
// end-to-end tests of the command line).
std::string generalUsage() {
  TestApp t;
  t.app.usage();
  return t.out.str();
}

TEST(ParseGlobalOptions, RemovesOptionsAnywhere) {
  struct Case {
    Words words;
    Words want;
    support::Duration timeout;  // Timeout afterwards; the App starts at 7s
  };
  const Case cases[] = {
      {{}, {}, 7s},
      {{"--timeout=90s", "status", "--yes", "--offline"}, {"status", "--offline"}, 90s},
      {{"a", "--timeout", "5s", "b", "--timeout=1m", "c"}, {"a", "b", "c"}, 1min},
      {{"--timeout", "1h30m"}, {}, 90min},
      {{"--timeout=1.5s"}, {}, 1500ms},
      // No end-of-options marker: global options after "--" are still taken.
      {{"card", "--", "--yes", "x", "--timeout", "2s"}, {"card", "--", "x"}, 2s},
      // Only the exact spellings are global options.
      {{"--yes=1", "-yes", "--timeoutx", "-timeout", "5s", "--Timeout=5s"},
       {"--yes=1", "-yes", "--timeoutx", "-timeout", "5s", "--Timeout=5s"}, 7s},
  };
  for (const auto& c : cases) {
    App app;
    app.Timeout = 7s;
    auto got = app.parseGlobalOptions(c.words);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(app.Timeout, c.timeout);
  }
}

TEST(ParseGlobalOptions, BadTimeouts) {
  struct Case {
    Words words;
    std::string want;
  };
  const Case cases[] = {
      {{"status", "--timeout"}, "--timeout needs a duration"},
      {{"status", "--timeout", "0"}, "invalid --timeout \"0\""},
      {{"--timeout", "-1s", "status"}, "invalid --timeout \"-1s\""},
      {{"--timeout", "status"}, "invalid --timeout \"status\""},
      {{"--timeout", "5"}, "invalid --timeout \"5\""},
      {{"--timeout=", "status"}, "invalid --timeout \"\""},
      {{"--timeout=0s"}, "invalid --timeout \"0s\""},
      // The word after the option is its value whatever it is.
      {{"x", "--timeout", "--yes"}, "invalid --timeout \"--yes\""},
      // A bad one anywhere fails the whole line, also after a good one.
      {{"--timeout", "5s", "status", "--timeout=x\ty"}, "invalid --timeout \"x\\ty\""},
  };
  for (const auto& c : cases) {
    App app;
    auto got = app.parseGlobalOptions(c.words);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(Run, DeadlineOfTheCommand) {
  struct Case {
    Words words;
    support::Duration timeout;  // App's Timeout before Run
    support::Duration want;
  };
  const Case cases[] = {
      {{"--timeout", "5s", "--timeout", "1m", "version"}, 120s, 1min},
      {{"version", "--timeout=90s", "--yes"}, 120s, 90s},
      // An App not made by New has no time-out: the default applies.
      {{"version"}, 0s, 120s},
      {{"version"}, -5s, 120s},
  };
  for (const auto& c : cases) {
    TestApp t;
    t.app.Timeout = c.timeout;
    EXPECT_FALSE(t.app.context().Deadline().has_value()) << "no deadline before Run";
    auto before = support::Clock::now();
    EXPECT_EQ(t.app.Run(c.words), 0) << t.err.str();
    auto after = support::Clock::now();

    EXPECT_EQ(t.app.Timeout, c.want);
    auto deadline = t.app.context().Deadline();
    ASSERT_TRUE(deadline.has_value());
    EXPECT_GE(*deadline, before + c.want);
    EXPECT_LE(*deadline, after + c.want);
    // The deadline context ends with the command.
    EXPECT_TRUE(t.app.context().Err().Is(support::ErrorKind::Canceled));
  }
}

TEST(Run, EachRunMakesItsOwnDeadline) {
  TestApp t;
  ASSERT_EQ(t.app.Run({"--timeout", "1h", "version"}), 0);
  auto first = *t.app.context().Deadline();
  ASSERT_EQ(t.app.Run({"--timeout", "1s", "version"}), 0);
  EXPECT_LT(*t.app.context().Deadline(), first);
}

TEST(Run, TimeoutTooLongForTheClockIsHeldAtItsEnd) {
  TestApp t;
  ASSERT_EQ(t.app.Run({"--timeout", "2562047h47m16.854775807s", "version"}), 0) << t.err.str();
  EXPECT_EQ(*t.app.context().Deadline(), support::Clock::time_point::max());
}

TEST(Run, BadGlobalOptionMakesNoDeadlineAndNoUsage) {
  TestApp t;
  EXPECT_EQ(t.app.Run({"--timeout", "0", "version"}), 2);
  EXPECT_EQ(t.err.str(), "modpact: invalid --timeout \"0\"\n");
  EXPECT_EQ(t.out.str(), "");
  EXPECT_FALSE(t.app.context().Deadline().has_value());
}

TEST(Dispatch, EveryCommandWordIsInTheTable) {
  const std::set<std::string_view> want = {
      "version", "upgrade", "init",    "validate", "add",     "set",    "pin",   "unpin",
      "wire",    "update",  "remove",  "fetch",    "show",    "fmt",    "agent", "export",
      "policy",  "explain", "card",    "catalog",  "trust",   "contact", "ask",  "who",
      "sync",    "status",  "doctor",  "usage",    "setup",   "mcp"};
  std::set<std::string_view> got;
  for (const auto& c : detail::commands()) {
    EXPECT_TRUE(got.insert(c.word).second) << "twice: " << c.word;
    EXPECT_NE(c.handler, nullptr) << c.word;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(detail::findCommand("Version"), nullptr);
  EXPECT_EQ(detail::findCommand("help"), nullptr);
}

TEST(CommandUsage, EveryCommandWordHasItsOwnHelp) {
  for (const auto& c : detail::commands()) {
    TestApp t;
    t.app.commandUsage(c.word);
    EXPECT_TRUE(t.out.str().starts_with("usage: modpact ")) << c.word;
    EXPECT_NE(t.out.str(), generalUsage()) << c.word;
  }
}

TEST(CommandUsage, KeyNotInTheTableGivesTheGeneralUsage) {
  for (std::string_view key : {"", "card verify agent-card.json", "Add", "add ", "nosuch", "help"}) {
    TestApp t;
    t.app.commandUsage(key);
    EXPECT_EQ(t.out.str(), generalUsage()) << key;
  }
}

TEST(Accessors, FallbacksOfUnsetFields) {
  testkit::EnvGuard home("HOME", "/home/someone");
  App app;
  EXPECT_EQ(app.root(), ".");
  EXPECT_EQ(app.home(), "/home/someone");
  app.Root = "/repo";
  app.Home = "/elsewhere";
  EXPECT_EQ(app.root(), "/repo");
  EXPECT_EQ(app.home(), "/elsewhere");

  testkit::EnvGuard noHome("HOME", std::nullopt);
  EXPECT_EQ(App().home(), "");
}

TEST(Accessors, RunnerFallsBackToAnExecRunnerOfTheTimeout) {
  App app;
  app.Timeout = 42s;
  auto exec = std::dynamic_pointer_cast<gitx::ExecRunner>(app.runner());
  ASSERT_NE(exec, nullptr);
  EXPECT_EQ(exec->Timeout, 42s);

  auto mine = std::make_shared<gitx::ExecRunner>(1s);
  app.Runner = mine;
  EXPECT_EQ(app.runner(), mine);
}

TEST(New, Defaults) {
  testkit::EnvGuard certs("SSL_CERT_FILE", "/nonexistent/certs.pem");
  App app = New();
  EXPECT_EQ(app.In, nullptr);
  EXPECT_EQ(app.Out, &std::cout);
  EXPECT_EQ(app.Err, &std::cerr);
  EXPECT_EQ(app.Root, ".");
  EXPECT_EQ(app.Home, "");
  EXPECT_EQ(app.Timeout, 120s);
  EXPECT_EQ(app.Runner, nullptr);
  ASSERT_NE(app.HTTPClient, nullptr);
  // The environment's certificate file is only named at the start; it is
  // read at the first request (a file that cannot be read then leaves the
  // system's roots alone).
  EXPECT_FALSE(app.HTTPClient->Options().extraRootsPEM.has_value());
  EXPECT_EQ(app.HTTPClient->Options().extraRootsFile, "/nonexistent/certs.pem");
}

}  // namespace
}  // namespace modpact::cli
