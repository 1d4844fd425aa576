/*
 * Pins the exact layout of the briefing texts: line counts, empty-line positions, command order,
 * indentation and the closing address. It also checks that the usage command rejects any word
 * besides its two flags before writing output. splitLines copies each piece into an owned string
 * so the tests can index lines by number.
 */
#include "internal/cli/usage.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cli/app.h"
#include "internal/support/text/text.h"

namespace modpact::cli {
namespace {

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : support::text::Split(text, '\n')) out.emplace_back(line);
  return out;
}

// The shape that assistants rely on: three blocks, the eight commands in
// their order with their sample lines indented by two and the explanations
// by four, and the reference address on the last line.
TEST(AgentBriefing, HasItsFixedShape) {
  const auto lines = splitLines(agentBriefing);
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_FALSE(agentBriefing.ends_with('\n'));
  std::vector<size_t> empty;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) empty.push_back(i);
  }
  EXPECT_EQ(empty, (std::vector<size_t>{3, 23}));

  std::vector<std::string> commands;
  std::vector<int> explanations;
  // A line indented by four is an explanation and counts toward the last command seen. An
  // explanation before any command fails the assertion.
  for (size_t i = 5; i < 23; ++i) {
    if (lines[i].starts_with("    ")) {
      ASSERT_FALSE(explanations.empty()) << lines[i];
      ++explanations.back();
    } else {
      ASSERT_TRUE(lines[i].starts_with("  modpact ")) << lines[i];
      // Offset 10 skips the two spaces, the program name and its space; the subcommand runs to the
      // next space.
      commands.push_back(lines[i].substr(10, lines[i].find(' ', 10) - 10));
      explanations.push_back(0);
    }
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"init", "add", "fetch", "sync", "status", "update", "who", "contact"}));
  // add and contact each carry a second explanation line; every other command has one.
  EXPECT_EQ(explanations, (std::vector<int>{1, 2, 1, 1, 1, 1, 1, 2}));
  EXPECT_NE(lines[5].find("--yes"), std::string::npos);
  EXPECT_NE(lines[7].find("https://github.com/"), std::string::npos);
  EXPECT_NE(lines[9].find("--vendor submodule|copy"), std::string::npos);
  EXPECT_NE(lines[14].find("--offline"), std::string::npos);
  EXPECT_NE(lines[16].find("--check"), std::string::npos);
  EXPECT_NE(lines[18].find("--intent change"), std::string::npos);
  EXPECT_NE(lines[20].find("--intent change --message "), std::string::npos);
  EXPECT_NE(lines[22].find("--list-drivers"), std::string::npos);
  EXPECT_NE(lines[25].find("untrustedFields"), std::string::npos);
  EXPECT_TRUE(lines[26].starts_with("Exit 0: "));
  EXPECT_TRUE(lines[27].starts_with("Exit 1: "));
  EXPECT_TRUE(lines[28].starts_with("Exit 2: "));
  EXPECT_TRUE(lines[29].ends_with(" " + std::string(manifestReferenceURL)));
}

TEST(FreshAgentWorkflow, AddsTwentyLinesAfterAnEmptyOne) {
  ASSERT_TRUE(freshAgentWorkflow.starts_with("\n\n"));
  // With the first line feed dropped, index 0 is the empty line and index 1 the heading. Steps 1-7
  // sit at indices 2-8.
  const auto lines = splitLines(freshAgentWorkflow.substr(1));  // the first line feed ends the briefing
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "");
  for (int step = 1; step <= 7; ++step) EXPECT_TRUE(lines[1 + step].starts_with(std::to_string(step) + ". "));
  EXPECT_EQ(lines[9], "");
  EXPECT_TRUE(lines[10].starts_with("Authoring rule: "));
  EXPECT_TRUE(lines[11].starts_with("  "));
  EXPECT_TRUE(lines[12].starts_with("Consumer rule: "));
  EXPECT_TRUE(lines[13].starts_with("Ownership rule: "));
  EXPECT_TRUE(lines[14].starts_with("Boundary rule: "));
  EXPECT_TRUE(lines[15].starts_with("MCP root rule: "));
  EXPECT_TRUE(lines[16].starts_with("  "));
  EXPECT_EQ(lines[17], "");
  EXPECT_NE(lines[18].find("https://"), std::string::npos);
  EXPECT_NE(lines[19].find("https://"), std::string::npos);
}

TEST(AgentUsage, RefusesEveryOtherWordBeforePrinting) {
  // A short form, a different case, an attached value, a bare word and an empty word are each
  // refused with exit 2 and empty Out, even after a valid --json.
  for (const char* word : {"-p", "--PROMPT", "--json=true", "prompt", "", "--help=1"}) {
    std::ostringstream out, err;
    App app;
    app.Out = &out;
    app.Err = &err;
    EXPECT_EQ(app.agentUsage({"--json", word}), 2) << word;
    EXPECT_EQ(out.str(), "") << word;
    EXPECT_EQ(err.str(), std::string("usage: unknown option ") + word + "\n");
  }
}

}  // namespace
}  // namespace modpact::cli
