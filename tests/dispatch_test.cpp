// The command line as a user types it: global options, help forms, unknown
// commands and their exit codes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using Words = std::vector<std::string>;

// General usage text that a run prints on standard output when it has no command, when its help
// words match no help key, and when it names an unknown command. Its exit-code block is the short
// one-line form, not the per-command table that commandHelp appends.
const std::string kUsage =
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

// Builds one command's help page from its usage line and a single example. The global options and
// exit-code blocks that follow are the same for every command, so a change to them must be matched
// in each help constant below.
std::string commandHelp(const std::string& usageLine, const std::string& example) {
  return "usage: " + usageLine + "\n\nExamples:\n  " + example +
         "\n\nGlobal options:\n"
         "  --timeout DURATION  Bound the command (default 120s).\n"
         "  --yes               Confirm automation intent; accepted as a non-interactive no-op.\n"
         "\nExit codes:\n"
         "  0  Success, or a check found no drift.\n"
         "  1  Operational failure, invalid state, or a check found drift.\n"
         "  2  Invalid invocation, absent input, or unresolved subject.\n";
}

// Usage lines must match the tool's help table word for word, including the line break inside the
// bracketed options, since the cases compare whole standard output.
const std::string kAddHelp = commandHelp(
    "modpact add URL [--id ID] [--path DIR] [--track locked|floating] [--wire LIST|--no-wire] [--vendor "
    "submodule|copy] [--vendor-path PATH] [--no-refresh] [--insecure-skip-signers]",
    "modpact add https://github.com/acme/lib.git --vendor submodule");
const std::string kCardVerifyHelp =
    commandHelp("modpact card verify FILE|URL [--jwks URL]... [--key THUMBPRINT]...",
                "modpact card verify agent-card.json --jwks https://keys.example.com/.well-known/jwks.json");
const std::string kTrustHelp =
    commandHelp("modpact trust show [ID] [--json]", "modpact trust show acme-lib --json");
const std::string kVersionHelp = commandHelp("modpact version [--check]", "modpact version --check");

// One invocation and its full expected result: exact standard output, exact standard error and the
// exit code.
struct Case {
  Words words;
  std::string out;
  std::string err;
  int code;
};

// Runs every case in turn in one shared sandbox, so the cases in a list must not depend on files
// another case would create or remove.
void RunCases(const std::vector<Case>& cases) {
  Sandbox sb;
  for (const auto& c : cases) {
    std::string line;
    // Brackets each word in the failure message so that empty words, spaces and tabs stay visible:
    // {"--timeout=", "version"} prints as "modpact [--timeout=] [version]".
    for (const auto& w : c.words) line += " [" + w + "]";
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, c.code) << "modpact" << line;
    EXPECT_EQ(r.out, c.out) << "modpact" << line;
    EXPECT_EQ(r.err, c.err) << "modpact" << line;
  }
}

// Global options alone, even a repeated --yes, are not a command: usage goes to standard output,
// standard error stays empty and the exit code is 2.
TEST(CommandLine, NoCommandPrintsUsageAndFails) {
  RunCases({
      {{}, kUsage, "", 2},
      {{"--yes"}, kUsage, "", 2},
      {{"--timeout", "5s"}, kUsage, "", 2},
      {{"--timeout=5s", "--yes", "--yes"}, kUsage, "", 2},
  });
}

// Zero, a negative value, a word that is no duration and an empty value after '=' are all refused
// with exit code 2 and nothing on standard output. "--timeout status" takes "status" as the value,
// while a trailing --timeout gets its own message.
TEST(CommandLine, BadTimeout) {
  RunCases({
      {{"status", "--timeout", "0"}, "", "modpact: invalid --timeout \"0\"\n", 2},
      {{"--timeout", "-1s", "status"}, "", "modpact: invalid --timeout \"-1s\"\n", 2},
      {{"--timeout", "status"}, "", "modpact: invalid --timeout \"status\"\n", 2},
      {{"status", "--timeout"}, "", "modpact: --timeout needs a duration\n", 2},
      {{"--timeout=nope", "version"}, "", "modpact: invalid --timeout \"nope\"\n", 2},
      {{"--timeout=", "version"}, "", "modpact: invalid --timeout \"\"\n", 2},
      // Global options are read before anything else, even help and version.
      {{"--version", "--timeout", "0"}, "", "modpact: invalid --timeout \"0\"\n", 2},
      {{"add", "--help", "--timeout=1m", "--timeout=0"}, "", "modpact: invalid --timeout \"0\"\n", 2},
  });
}

// Any help request exits 0 with nothing on standard error. The words before -h or --help form the
// key, so "help" used as a command, a leading -h and an extra positional word all fall back to
// kUsage.
TEST(CommandLine, HelpForms) {
  RunCases({
      {{"add", "--help"}, kAddHelp, "", 0},
      {{"add", "-h"}, kAddHelp, "", 0},
      {{"card", "verify", "--help"}, kCardVerifyHelp, "", 0},
      {{"trust", "show", "-h"}, kTrustHelp, "", 0},
      {{"version", "--help"}, kVersionHelp, "", 0},
      // Global options are removed first, wherever they stand.
      {{"--yes", "add", "--timeout", "5s", "--help", "--yes"}, kAddHelp, "", 0},
      {{"card", "--timeout=1m", "verify", "-h"}, kCardVerifyHelp, "", 0},
      // Words that form no key of the help table give the general usage.
      {{"card", "verify", "agent-card.json", "--help"}, kUsage, "", 0},
      {{"frobnicate", "--help"}, kUsage, "", 0},
      {{"Add", "-h"}, kUsage, "", 0},
      {{"--version", "--help"}, kUsage, "", 0},
      {{"-h"}, kUsage, "", 0},
      {{"--help"}, kUsage, "", 0},
      {{"help"}, kUsage, "", 0},
      {{"help", "add"}, kUsage, "", 0},
      {{"-h", "add"}, kUsage, "", 0},
      {{"--timeout", "5s", "--help"}, kUsage, "", 0},
  });
}

// Command names match case-sensitively ("Add", "VERSION"), and "--" is taken as a name. The name
// in the message is quoted and escaped: a word of say, "hi" and a tab shows as "say \"hi\"\t".
TEST(CommandLine, UnknownCommand) {
  RunCases({
      {{"Add"}, kUsage, "unknown command \"Add\"\n", 2},
      {{"frobnicate", "x", "--yes"}, kUsage, "unknown command \"frobnicate\"\n", 2},
      {{"--timeout", "5s", "VERSION"}, kUsage, "unknown command \"VERSION\"\n", 2},
      {{"--"}, kUsage, "unknown command \"--\"\n", 2},
      {{"say \"hi\"\t"}, kUsage, "unknown command \"say \\\"hi\\\"\\t\"\n", 2},
  });
}

}  // namespace
}  // namespace modpact::e2e
