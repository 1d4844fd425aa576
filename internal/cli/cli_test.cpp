#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/cli/app.h"
#include "internal/support/testutil/testutil.h"

namespace modpact::cli {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

constexpr std::string_view kUsage =
    "usage: modpact <command> [options]\n"
    "\n"
    "Examples:\n"
    "  modpact status --offline\n"
    "  modpact who acme-lib --intent change --json\n"
    "  modpact usage --prompt\n"
    "\n"
    "Commands:\n"
    "  init validate add set pin unpin wire update remove fetch show sync who contact\n"
    "  status trust card catalog agent export policy explain fmt doctor usage setup mcp version upgrade\n"
    "\n"
    "Exit codes:\n"
    "  0 success or clean check; 1 operational failure or drift; 2 invalid or unresolved input\n";

std::string commandHelp(std::string_view usageLine, std::string_view example) {
  return "usage: " + std::string(usageLine) + "\n\nExamples:\n  " + std::string(example) +
         "\n\nGlobal options:\n"
         "  --timeout DURATION  Bound the command (default 120s).\n"
         "  --yes               Confirm automation intent; accepted as a non-interactive no-op.\n"
         "\nExit codes:\n"
         "  0  Success, or a check found no drift.\n"
         "  1  Operational failure, invalid state, or a check found drift.\n"
         "  2  Invalid invocation, absent input, or unresolved subject.\n";
}

// An App on in-memory streams, as the assistant server builds one.
struct TestApp {
  std::ostringstream out, err;
  App app;
  TestApp() {
    app.Out = &out;
    app.Err = &err;
  }
};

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
  for (const auto& c : detail::commands()) EXPECT_TRUE(got.insert(c.word).second) << "twice: " << c.word;
  EXPECT_EQ(got, want);
  EXPECT_EQ(detail::findCommand("Version"), nullptr);
  EXPECT_EQ(detail::findCommand("help"), nullptr);
}

TEST(Dispatch, AskAndContactShareTheirHandler) {
  const detail::Command* ask = detail::findCommand("ask");
  const detail::Command* contact = detail::findCommand("contact");
  ASSERT_NE(ask, nullptr);
  ASSERT_NE(contact, nullptr);
  EXPECT_TRUE(ask->handler == contact->handler);
}

TEST(Dispatch, CommandWithoutHandlerAnswersAsUnknown) {
  for (const auto& c : detail::commands()) {
    if (c.handler != nullptr) continue;
    TestApp t;
    std::string word(c.word);
    EXPECT_EQ(t.app.Run({word, "--offline"}), 2) << word;
    EXPECT_EQ(t.err.str(), "unknown command \"" + word + "\"\n");
    EXPECT_EQ(t.out.str(), kUsage) << word;
  }
}

TEST(Usage, GeneralUsage) {
  TestApp t;
  t.app.usage();
  EXPECT_EQ(t.out.str(), kUsage);
}

TEST(CommandUsage, EveryEntryOfTheHelpTable) {
  struct Case {
    std::string_view key, usage, example;
  };
  const Case cases[] = {
      {"init",
       "modpact init [--id ID] [--description TEXT] [--surface DIR] [--export ECOSYSTEM=NAME] [--example lib|app]",
       "modpact init --id consumer-app --yes"},
      {"validate", "modpact validate [FILE ...] [--json] [--schema-report]",
       "modpact validate pactmodule.yml --schema-report"},
      {"add",
       "modpact add URL [--id ID] [--path DIR] [--track locked|floating] [--wire LIST|--no-wire] [--vendor "
       "submodule|copy] [--vendor-path PATH] [--no-refresh] [--insecure-skip-signers]",
       "modpact add https://github.com/acme/lib.git --vendor submodule"},
      {"set",
       "modpact set ID [--git URL] [--ref REF] [--path DIR] [--track locked|floating] [--id NEW-ID] [--vendor "
       "submodule|copy|--no-vendor] [--vendor-path PATH] [--force] [--dry-run] [--no-refresh] "
       "[--insecure-skip-signers]",
       "modpact set acme-lib --vendor copy"},
      {"pin", "modpact pin ID [COMMIT] [--no-refresh]", "modpact pin acme-lib"},
      {"unpin", "modpact unpin ID --ref REF [--track locked|floating] [--no-refresh]",
       "modpact unpin acme-lib --ref main"},
      {"wire", "modpact wire [ID] [--ecosystem NAME] [--no-refresh]", "modpact wire acme-lib --ecosystem npm"},
      {"update",
       "modpact update [ID ...] [--check] [--review|--no-review] [--follow-moves] [--accept-keys] [--force] "
       "[--no-refresh] [--insecure-skip-signers]",
       "modpact update --check"},
      {"remove", "modpact remove ID [--keep-wiring] [--force]", "modpact remove acme-lib"},
      {"show", "modpact show [ID] [--json] [--surface]", "modpact show acme-lib --surface"},
      {"fetch", "modpact fetch [ID ...] [--surface] [--json] [--insecure-skip-signers]",
       "modpact fetch acme-lib --surface --json"},
      {"trust", "modpact trust show [ID] [--json]", "modpact trust show acme-lib --json"},
      {"trust show", "modpact trust show [ID] [--json]", "modpact trust show acme-lib --json"},
      {"sync", "modpact sync [--check] [--brief] [--target FILE]", "modpact sync --check"},
      {"who", "modpact who [ID] [--intent INTENT] [--path FILE] [--json]",
       "modpact who acme-lib --intent change --json"},
      {"contact",
       "modpact contact [ID] [--intent INTENT --message FILE|-] [--wait] [--external-ok] [--dry-run] "
       "[--list-drivers]",
       "modpact contact acme-lib --list-drivers"},
      {"ask", "modpact contact ID --intent INTENT --message FILE|- [--wait] [--external-ok]",
       "modpact contact acme-lib --intent change --message request.md"},
      {"status", "modpact status [ID ...] [--offline] [--json] [-v]", "modpact status --offline --json"},
      {"card", "modpact card <export|validate|verify|show> [options]",
       "modpact card export acme-owner --out agent-card.json"},
      {"catalog", "modpact catalog export [--out FILE]", "modpact catalog export --out ai-catalog.json"},
      {"fmt", "modpact fmt [--check] [PATH...]", "modpact fmt --check"},
      {"version", "modpact version [--check]", "modpact version --check"},
      {"upgrade", "modpact upgrade [--to VERSION]", "modpact upgrade --to 1.1.0"},
      {"doctor", "modpact doctor [--json]", "modpact doctor --json"},
      {"usage", "modpact usage [--prompt] [--json]", "modpact usage --prompt"},
      {"agent", "modpact agent <add|remove|list> [options]", "modpact agent list --json"},
      {"agent add", "modpact agent add NAME --role ROLE [--scope GLOB]... [--card URL] [--contact FIELDS]...",
       "modpact agent add acme-owner --role owner --scope '**'"},
      {"agent remove", "modpact agent remove NAME", "modpact agent remove acme-old-owner"},
      {"agent list", "modpact agent list [--json]", "modpact agent list --json"},
      {"export", "modpact export add ECOSYSTEM NAME [--path PATH]", "modpact export add npm @acme/lib"},
      {"export add", "modpact export add ECOSYSTEM NAME [--path PATH]", "modpact export add npm @acme/lib"},
      {"policy", "modpact policy set [INTENT=ROLE ...] [--may LIST] [--may-not LIST] [--notes TEXT]",
       "modpact policy set change=owner --may read-surface,ask --may-not commit"},
      {"policy set", "modpact policy set [INTENT=ROLE ...] [--may LIST] [--may-not LIST] [--notes TEXT]",
       "modpact policy set change=owner --may read-surface,ask --may-not commit"},
      {"card export", "modpact card export AGENT [--out FILE]",
       "modpact card export acme-owner --out agent-card.json"},
      {"card verify", "modpact card verify FILE|URL [--jwks URL]... [--key THUMBPRINT]...",
       "modpact card verify agent-card.json --jwks https://keys.example.com/.well-known/jwks.json"},
      {"card validate", "modpact card validate FILE", "modpact card validate agent-card.json"},
      {"card show", "modpact card show [ID] [AGENT]", "modpact card show acme-lib acme-owner"},
      {"catalog export", "modpact catalog export [--out FILE]", "modpact catalog export --out ai-catalog.json"},
      {"explain", "modpact explain PATH [--json]", "modpact explain agents.contacts.kind --json"},
      {"setup", "modpact setup [--check|--dry-run] [--harness LIST|--all]",
       "modpact setup --harness claude-code,codex --dry-run"},
      {"mcp", "modpact mcp [--allow-write] [--roots DIR[,DIR...]]... [--any-root] [--print-roots]",
       "modpact mcp --roots ../acme-lib,../consumer-app"},
  };
  ASSERT_EQ(std::size(cases), 41u);
  for (const auto& c : cases) {
    TestApp t;
    t.app.commandUsage(c.key);
    EXPECT_EQ(t.out.str(), commandHelp(c.usage, c.example)) << c.key;
  }
}

TEST(CommandUsage, KeyNotInTheTableGivesTheGeneralUsage) {
  for (std::string_view key : {"", "card verify agent-card.json", "Add", "add ", "nosuch", "help"}) {
    TestApp t;
    t.app.commandUsage(key);
    EXPECT_EQ(t.out.str(), kUsage) << key;
  }
}

TEST(Accessors, FallbacksOfUnsetFields) {
  testutil::EnvGuard home("HOME", "/home/someone");
  App app;
  EXPECT_EQ(app.root(), ".");
  EXPECT_EQ(app.home(), "/home/someone");
  app.Root = "/repo";
  app.Home = "/elsewhere";
  EXPECT_EQ(app.root(), "/repo");
  EXPECT_EQ(app.home(), "/elsewhere");

  testutil::EnvGuard noHome("HOME", std::nullopt);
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
  testutil::EnvGuard certs("SSL_CERT_FILE", "/nonexistent/certs.pem");
  App app = New();
  EXPECT_EQ(app.In, nullptr);
  EXPECT_EQ(app.Out, &std::cout);
  EXPECT_EQ(app.Err, &std::cerr);
  EXPECT_EQ(app.Root, ".");
  EXPECT_EQ(app.Home, "");
  EXPECT_EQ(app.Timeout, 120s);
  EXPECT_EQ(app.Runner, nullptr);
  ASSERT_NE(app.HTTPClient, nullptr);
  // A certificate file that cannot be read leaves the system's roots alone.
  EXPECT_FALSE(app.HTTPClient->Options().extraRootsPEM.has_value());
}

TEST(PackageValues, VersionAndNotFound) {
  EXPECT_EQ(detail::versionText(), "1.6.0");
  EXPECT_EQ(detail::errNotFound().Text(), "not found");
  auto wrapped = support::Error::Wrap("agent remove", detail::errNotFound());
  EXPECT_TRUE(wrapped.Is(support::ErrorKind::NotFound));
}

TEST(PackageValues, HeadingPatternMatchesWholeLines) {
  const re2::RE2& re = detail::headingPattern();
  ASSERT_TRUE(re.ok()) << re.error();
  std::string_view text =
      "# Fields\n"
      "## `schema`\n"
      "text ## `not.a.heading`\n"
      "## `agents.contacts.kind`\n"
      "## `trailing` words\n"
      "## `module.id`";
  std::vector<std::string> got;
  re2::StringPiece input(text.data(), text.size());
  std::string path;
  while (RE2::FindAndConsume(&input, re, &path)) got.push_back(path);
  EXPECT_EQ(got, (Words{"schema", "agents.contacts.kind", "module.id"}));
}

TEST(StringList, SetAppendsAndStringJoins) {
  detail::StringList list;
  EXPECT_EQ(list.String(), "");
  EXPECT_TRUE(list.Set("npm=@acme/lib").has_value());
  EXPECT_TRUE(list.Set("").has_value());
  EXPECT_TRUE(list.Set("cargo=acme").has_value());
  EXPECT_EQ(list.values, (Words{"npm=@acme/lib", "", "cargo=acme"}));
  EXPECT_EQ(list.String(), "npm=@acme/lib,,cargo=acme");
}

}  // namespace
}  // namespace modpact::cli
