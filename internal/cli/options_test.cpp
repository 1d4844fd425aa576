#include "internal/cli/options.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

namespace modpact::cli {
namespace {

using Words = std::vector<std::string>;

// The options of "agent add" and "agent list" together: values, lists and
// flags.
constexpr Option kAgentOptions[] = {
    {.name = "--role", .kind = OptionKind::Value, .description = "agent role"},
    {.name = "--card", .kind = OptionKind::Value, .description = "A2A Agent Card URL or file"},
    {.name = "--scope", .kind = OptionKind::List, .description = "owned path glob (repeatable)"},
    {.name = "--yes", .description = "accept inputs (no-op)"},
    {.name = "--json", .description = "JSON output"},
};
constexpr OptionTable kAgentTable{
    .command = "agent add", .options = kAgentOptions, .style = OptionStyle::Flags, .messages = kFlagMessages};

// One flag style read of words, and what a command takes from it.
struct Parsed {
  std::ostringstream err;
  support::Result<ParsedOptions> read;
  std::string role;
  std::vector<std::string> scope;
  bool json = false;

  explicit Parsed(const Words& words, const OptionTable& table = kAgentTable)
      : read(ReadOptions(table, words, err)) {
    if (!read) return;
    role = read->Value("--role").value_or("");
    scope = read->Values("--scope");
    json = read->Flag("--json");
  }
};

constexpr std::string_view kUsage =
    "Usage of agent add:\n"
    "  -card string\n"
    "    \tA2A Agent Card URL or file\n"
    "  -json\n"
    "    \tJSON output\n"
    "  -role string\n"
    "    \tagent role\n"
    "  -scope value\n"
    "    \towned path glob (repeatable)\n"
    "  -yes\n"
    "    \taccept inputs (no-op)\n";

TEST(FlagStyle, ReadsOptionsUpToTheFirstOtherWord) {
  struct Case {
    Words words;
    std::string role;
    std::vector<std::string> scope;
    bool json;
    Words args;
  };
  const Case cases[] = {
      {{}, "", {}, false, {}},
      {{"--role", "owner", "dan"}, "owner", {}, false, {"dan"}},
      {{"-role", "owner", "dan"}, "owner", {}, false, {"dan"}},
      {{"-role=owner", "--role=lead"}, "lead", {}, false, {}},
      {{"--role=", "x"}, "", {}, false, {"x"}},
      {{"--role=a=b"}, "a=b", {}, false, {}},
      // The next word is the value, whatever it looks like.
      {{"--role", "--json"}, "--json", {}, false, {}},
      {{"--role", "-"}, "-", {}, false, {}},
      {{"--scope", "a", "-scope=b", "--scope", "", "--scope="}, "", {"a", "b", "", ""}, false, {}},
      {{"-json"}, "", {}, true, {}},
      {{"--json=true", "--json=0"}, "", {}, false, {}},
      {{"--json=F", "-json=T"}, "", {}, true, {}},
      // A switch takes no value from the next word.
      {{"-json", "false"}, "", {}, true, {"false"}},
      // Reading stops at the first other word, at a lone "-", and after "--".
      {{"dan", "--json"}, "", {}, false, {"dan", "--json"}},
      {{"-", "--json"}, "", {}, false, {"-", "--json"}},
      {{"--json", "--", "--role", "x"}, "", {}, true, {"--role", "x"}},
      {{"--", "--"}, "", {}, false, {"--"}},
  };
  for (const auto& c : cases) {
    Parsed p(c.words);
    ASSERT_TRUE(p.read.has_value()) << p.read.error().Text();
    EXPECT_EQ(p.role, c.role);
    EXPECT_EQ(p.scope, c.scope);
    EXPECT_EQ(p.json, c.json);
    EXPECT_EQ(p.read->Args(), c.args);
    EXPECT_EQ(p.err.str(), "");
  }
}

// Whether an option was given comes from what the parser read, not from
// the words: a value that looks like an option is no option.
TEST(FlagStyle, GivenNamesTheOptionsItRead) {
  struct Case {
    Words words;
    std::vector<std::string> given;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--role", "--card"}, {"--role"}},
      {{"-card=", "--json=false"}, {"--card", "--json"}},
      {{"--scope", "a", "-scope", "b"}, {"--scope"}},
      {{"dan", "--role", "x"}, {}},
      {{"--", "--role", "x"}, {}},
  };
  for (const auto& c : cases) {
    Parsed p(c.words);
    ASSERT_TRUE(p.read.has_value()) << p.err.str();
    for (std::string_view name : {"--role", "--card", "--scope", "--json", "--yes"}) {
      bool want = std::find(c.given.begin(), c.given.end(), name) != c.given.end();
      EXPECT_EQ(p.read->Given(name), want) << name << " in " << ::testing::PrintToString(c.words);
    }
  }
}

TEST(FlagStyle, ErrorsWriteTheirLineAndTheUsage) {
  struct Case {
    Words words;
    std::string line;
  };
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1", "x"}, "flag provided but not defined: -nope"},
      {{"--Role", "x"}, "flag provided but not defined: -Role"},
      {{"--json", "--role"}, "flag needs an argument: -role"},
      {{"-scope"}, "flag needs an argument: -scope"},
      {{"--json=maybe"}, "invalid boolean value \"maybe\" for -json"},
      {{"-json="}, "invalid boolean value \"\" for -json"},
      {{"---role", "x"}, "bad flag syntax: ---role"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    Parsed p(c.words);
    ASSERT_FALSE(p.read.has_value()) << c.line;
    EXPECT_EQ(p.read.error().Text(), c.line);
    EXPECT_EQ(p.err.str(), c.line + "\n" + std::string(kUsage));
  }
}

TEST(FlagStyle, HelpFormsWriteTheUsageAlone) {
  for (const char* help : {"-h", "-help", "--h", "--help"}) {
    Parsed p(Words{"--role", "owner", help, "dan"});
    ASSERT_FALSE(p.read.has_value()) << help;
    EXPECT_EQ(p.read.error().Text(), "help requested");
    EXPECT_EQ(p.err.str(), kUsage) << help;
  }
  // A defined option of that name is an ordinary option.
  static constexpr Option own[] = {{.name = "-h", .description = "own h"}};
  constexpr OptionTable table{.command = "x", .options = own, .style = OptionStyle::Flags, .messages = kFlagMessages};
  Parsed p(Words{"-h"}, table);
  ASSERT_TRUE(p.read.has_value());
  EXPECT_TRUE(p.read->Flag("-h"));
}

TEST(FlagStyle, UsageOfAParserWithoutOptions) {
  constexpr OptionTable table{.command = "agent remove", .style = OptionStyle::Flags, .messages = kFlagMessages};
  Parsed p(Words{"-x"}, table);
  EXPECT_FALSE(p.read.has_value());
  EXPECT_EQ(p.err.str(), "flag provided but not defined: -x\nUsage of agent remove:\n");
  EXPECT_TRUE(ValueOptions(table).empty());
}

TEST(FlagStyle, ValueOptionsAreTheTextAndListOptions) {
  EXPECT_EQ(ValueOptions(kAgentTable), (std::vector<std::string_view>{"role", "card", "scope"}));
}

TEST(InterspersedArgs, DoubleDashOptionsMoveToTheFront) {
  const std::vector<std::string_view> values = {"role", "scope"};
  struct Case {
    Words words;
    Words want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"dan", "--role", "owner"}, {"--role", "owner", "dan"}},
      {{"dan", "--role=owner", "x"}, {"--role=owner", "dan", "x"}},
      // The value goes along whatever it looks like.
      {{"a", "--role", "--json", "b"}, {"--role", "--json", "a", "b"}},
      {{"a", "--scope", "-", "--scope", "--"}, {"--scope", "-", "--scope", "--", "a"}},
      // Options without a value, and unknown ones, move alone.
      {{"a", "--json", "b", "--nope"}, {"--json", "--nope", "a", "b"}},
      // Single-dash words and a lone "-" stay with the others.
      {{"dan", "-role", "owner", "-"}, {"dan", "-role", "owner", "-"}},
      // "--" is an option word, so it ends the options where they end.
      {{"a", "--", "b", "--json"}, {"--", "--json", "a", "b"}},
      // Names compare exactly; the "=" form takes no next word.
      {{"--Role", "x", "--role=", "y"}, {"--Role", "--role=", "x", "y"}},
  };
  for (const auto& c : cases) {
    auto got = interspersedArgs(c.words, values);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(InterspersedArgs, ValueOptionWithoutAValue) {
  for (const Words& words : {Words{"dan", "--role"}, Words{"--scope", "a", "--scope"}}) {
    auto got = interspersedArgs(words, {"role", "scope"});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "--" + words.back().substr(2) + " needs a value");
  }
  EXPECT_TRUE(interspersedArgs(Words{"dan", "--role"}, {}).has_value());
}

// What an authoring command sees: the words reordered, then parsed.
TEST(InterspersedArgs, ThenParsedAsACommandDoes) {
  struct Case {
    Words words;
    std::string role;
    Words args;
  };
  const Case cases[] = {
      {{"dan", "--role", "owner"}, "owner", {"dan"}},
      {{"--role", "owner", "dan"}, "owner", {"dan"}},
      {{"dan", "--role=owner"}, "owner", {"dan"}},
      // A single-dash option after the name is a positional word.
      {{"dan", "-role", "owner"}, "", {"dan", "-role", "owner"}},
      {{"-role", "owner", "dan"}, "owner", {"dan"}},
      {{"dan", "--", "--json"}, "", {"--json", "dan"}},
  };
  for (const auto& c : cases) {
    auto words = interspersedArgs(c.words, ValueOptions(kAgentTable));
    ASSERT_TRUE(words.has_value());
    Parsed p(*words);
    ASSERT_TRUE(p.read.has_value()) << p.err.str();
    EXPECT_EQ(p.role, c.role);
    EXPECT_EQ(p.read->Args(), c.args);
  }
}

}  // namespace
}  // namespace modpact::cli
