#include "internal/cli/options.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/cli/app.h"
#include "internal/cli/mcp.h"
#include "internal/support/json/json.h"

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
constexpr OptionTable kAgentTable = FlagTable("agent add", kAgentOptions);

// One flag style read of words, and what a command takes from it.
struct Parsed {
  std::ostringstream err;
  support::Result<ParsedOptions> read;
  std::string role;
  std::vector<std::string> scope;
  bool json = false;

  explicit Parsed(const Words& words, const OptionTable& table = kAgentTable)
      : read(ReadOptions(table, words, err)) {
    if (!read || &table != &kAgentTable) return;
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
  constexpr OptionTable table = FlagTable("x", own);
  Parsed p(Words{"-h"}, table);
  ASSERT_TRUE(p.read.has_value());
  EXPECT_TRUE(p.read->Flag("-h"));
}

TEST(FlagStyle, UsageOfAParserWithoutOptions) {
  constexpr OptionTable table = FlagTable("agent remove", {});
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


// The word style, over options of every kind.
constexpr Option kWordOptions[] = {
    {.name = "--out", .kind = OptionKind::Value, .missing = "--out needs a file"},
    {.name = "--ref", .kind = OptionKind::Value},
    {.name = "--wire", .kind = OptionKind::Value, .separator = ','},
    {.name = "--no-wire"},
    {.name = "--key", .kind = OptionKind::List},
    {.name = "--harness", .kind = OptionKind::List, .separator = ','},
    {.name = "--json"},
    {.name = "-v"},
};

OptionTable wordTable(Positionals positionals) {
  return {.command = "cmd", .options = kWordOptions, .positionals = positionals, .tooMany = "only one id is allowed"};
}

TEST(WordStyle, ValuesFlagsAndListsInAnyOrder) {
  struct Case {
    Words words;
    std::optional<std::string> out;
    Words wire, keys, harness, args;
    bool json, verbose;
    std::string_view lastWire;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, {}, {}, false, false, ""},
      {{"a", "--out", "f", "b", "--json"}, "f", {}, {}, {}, {"a", "b"}, true, false, ""},
      // A value option takes the next word, whatever it is.
      {{"--out", "--json", "-v"}, "--json", {}, {}, {}, {}, false, true, ""},
      {{"--out", "-", "--out", ""}, "", {}, {}, {}, {}, false, false, ""},
      // A later value replaces an earlier one; its separator splits it.
      {{"--wire", "npm,cargo", "--wire", "go"}, {}, {"go"}, {}, {}, {}, false, false, "--wire"},
      {{"--wire", "a,,b"}, {}, {"a", "", "b"}, {}, {}, {}, false, false, "--wire"},
      {{"--wire", "npm", "--no-wire"}, {}, {"npm"}, {}, {}, {}, false, false, "--no-wire"},
      // A list keeps every value, each split at its separator.
      {{"--key", "a,b", "--key", "c"}, {}, {}, {"a,b", "c"}, {}, {}, false, false, ""},
      {{"--harness", "a,b", "--harness", "c"}, {}, {}, {}, {"a", "b", "c"}, {}, false, false, ""},
      // Names compare exactly; "=" is no part of the word style unless asked for.
      {{"x", "-v", "--json", "y"}, {}, {}, {}, {}, {"x", "y"}, true, true, ""},
      {{"--ref", "--out", "--json"}, {}, {}, {}, {}, {}, true, false, ""},
  };
  for (const auto& c : cases) {
    auto got = ReadOptions(wordTable(Positionals::Many), c.words);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Value("--out"), c.out);
    EXPECT_EQ(got->Values("--wire"), c.wire);
    EXPECT_EQ(got->Values("--key"), c.keys);
    EXPECT_EQ(got->Values("--harness"), c.harness);
    EXPECT_EQ(got->Args(), c.args);
    EXPECT_EQ(got->Flag("--json"), c.json);
    EXPECT_EQ(got->Flag("-v"), c.verbose);
    EXPECT_EQ(got->LastOf({"--wire", "--no-wire"}), c.lastWire);
  }
}

TEST(WordStyle, AnOptionWordBeginsWithADash) {
  EXPECT_TRUE(IsOptionWord("-"));
  EXPECT_TRUE(IsOptionWord("-x"));
  EXPECT_FALSE(IsOptionWord("id"));
  EXPECT_FALSE(IsOptionWord(""));
}

TEST(WordStyle, PositionalRules) {
  struct Case {
    Positionals rule;
    Words words;
    std::optional<Words> args;  // nullopt: refused with message
    std::string message;
  };
  const Case cases[] = {
      {Positionals::Many, {"a", "--json", "b"}, Words{"a", "b"}, ""},
      {Positionals::Last, {"a", "--json", "b"}, Words{"b"}, ""},
      {Positionals::One, {"a", "--json"}, Words{"a"}, ""},
      {Positionals::One, {"a", "--json", "b", "--nope"}, std::nullopt, "only one id is allowed"},
      {Positionals::One, {"a", "--nope", "b"}, std::nullopt, "unknown option --nope"},
      {Positionals::None, {"--json"}, Words{}, ""},
      {Positionals::None, {"a"}, std::nullopt, "unknown option a"},
      // A value is no positional word.
      {Positionals::None, {"--ref", "main"}, Words{}, ""},
  };
  for (const auto& c : cases) {
    auto got = ReadOptions(wordTable(c.rule), c.words);
    if (!c.args) {
      ASSERT_FALSE(got.has_value()) << c.message;
      EXPECT_EQ(got.error().Text(), c.message);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Args(), *c.args);
  }
}

TEST(WordStyle, MessagesAreTheTablesTemplates) {
  struct Case {
    OptionTable table;
    Words words;
    std::string written;  // what the writing form puts on the error stream
  };
  OptionTable quoted = wordTable(Positionals::Many);
  quoted.command = "fmt";
  quoted.messages = {.unknown = "unknown argument {}", .quoteUnknown = true};
  OptionTable argument = wordTable(Positionals::None);
  argument.command = "catalog export";
  argument.messages.unknown = "unknown argument {}";
  const Case cases[] = {
      {wordTable(Positionals::Many), {"--nope"}, "cmd: unknown option --nope\n"},
      {wordTable(Positionals::Many), {"-"}, "cmd: unknown option -\n"},
      {wordTable(Positionals::Many), {"--json", "--ref"}, "cmd: --ref needs a value\n"},
      {wordTable(Positionals::Many), {"--out"}, "cmd: --out needs a file\n"},
      {wordTable(Positionals::Many), {"--out=f"}, "cmd: unknown option --out=f\n"},
      {quoted, {"-x y"}, "fmt: unknown argument \"-x y\"\n"},
      {argument, {"extra"}, "catalog export: unknown argument extra\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    auto got = ReadOptions(c.table, c.words, err);
    ASSERT_FALSE(got.has_value()) << c.written;
    EXPECT_EQ(err.str(), c.written);
    // The error is the message without the command.
    EXPECT_EQ(std::string(c.table.command) + ": " + got.error().Text() + "\n", c.written);
  }
}

TEST(WordStyle, ValueAfterAnEqualsSignWhenTheTableAllowsIt) {
  OptionTable table = wordTable(Positionals::None);
  table.equalsValue = true;
  auto got = ReadOptions(table, Words{"--harness=a,b", "--harness=", "--out=x=y"});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Values("--harness"), (Words{"a", "b", ""}));
  EXPECT_EQ(got->Value("--out"), "x=y");
  // A flag takes no value that way.
  auto flag = ReadOptions(table, Words{"--json=true"});
  ASSERT_FALSE(flag.has_value());
  EXPECT_EQ(flag.error().Text(), "unknown option --json=true");
}

// The option names of a usage line: the words, or parts of words between
// "[", "|" and blanks, that begin with "-" and a letter.
std::set<std::string> usageOptions(const std::string& usage) {
  static const std::regex option(R"((?:^|[\s\[|])(--?[a-z][a-z0-9-]*))");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// Where a table and the usage line of its command disagree. "--yes" is
// every command's global option, which the flag style tables also take.
std::vector<std::string> disagreements(const OptionTable& table, const std::string& usage) {
  const std::set<std::string> shown = usageOptions(usage);
  std::set<std::string> read;
  for (const Option& o : table.options) {
    if (o.name != "--yes") read.emplace(o.name);
  }
  std::vector<std::string> out;
  for (const std::string& name : read) {
    if (!shown.contains(name)) out.push_back(name + " is read but not in the usage line");
  }
  for (const std::string& name : shown) {
    if (!read.contains(name)) out.push_back(name + " is in the usage line but not read");
  }
  return out;
}

std::string usageLine(std::string_view key) {
  std::ostringstream out;
  App app;
  app.Out = &out;
  app.commandUsage(key);
  const std::string text = out.str();
  return text.substr(0, text.find('\n'));
}

TEST(OptionTables, EveryTableMatchesItsUsageLine) {
  // The help of card show writes its positional form only.
  const std::set<std::pair<std::string_view, std::string>> unshown = {
      {"card show", "--json is read but not in the usage line"},
  };
  std::set<std::string_view> commands;
  for (const OptionTable* table : OptionTables()) {
    EXPECT_TRUE(commands.insert(table->command).second) << "two tables for " << table->command;
    const std::string usage = usageLine(table->command);
    ASSERT_TRUE(usage.starts_with("usage: modpact " + std::string(table->command.substr(0, table->command.find(' ')))))
        << table->command << ": " << usage;
    for (const std::string& d : disagreements(*table, usage)) {
      if (!unshown.contains({table->command, d})) ADD_FAILURE() << table->command << ": " << d;
    }
  }
  EXPECT_EQ(FindOptionTable("add"), &kAddOptions);
  EXPECT_EQ(FindOptionTable("nosuch"), nullptr);
}

// A handler reads its options by names that its table must hold (a name
// the table lacks does not compile), and a row that no read names, unless
// it says it is ignored, is an option the command would take and drop.
TEST(OptionTables, EveryRowIsRead) {
  for (const OptionTable* table : OptionTables()) {
    for (const Option& o : table->options) {
      EXPECT_TRUE(o.noOp || IsRead(o)) << table->command << ": " << o.name << " is in the table but never read";
    }
  }
  // A row that no read names is found as such.
  static constexpr Option unread[] = {{.name = "--unread"}};
  EXPECT_FALSE(IsRead(unread[0]));
}

TEST(OptionTables, AnOptionMissingFromEitherSideIsFound) {
  const std::string usage = usageLine("wire");
  ASSERT_EQ(usage, "usage: modpact wire [ID] [--ecosystem NAME] [--no-refresh]");
  EXPECT_TRUE(disagreements(kWireOptions, usage).empty());
  // A table with one option more than its usage line shows.
  constexpr static Option more[] = {
      {.name = "--ecosystem", .kind = OptionKind::Value},
      {.name = "--no-refresh"},
      {.name = "--all"},
  };
  EXPECT_EQ(disagreements({.command = "wire", .options = more}, usage),
            (std::vector<std::string>{"--all is read but not in the usage line"}));
  // And one that lacks an option of its usage line.
  constexpr static Option fewer[] = {{.name = "--ecosystem", .kind = OptionKind::Value}};
  EXPECT_EQ(disagreements({.command = "wire", .options = fewer}, usage),
            (std::vector<std::string>{"--no-refresh is in the usage line but not read"}));
  // Alternatives, repeats and single-dash options all count.
  EXPECT_EQ(usageOptions("modpact x [--a LIST|--no-a] [--b|--c] [-v] [--d X]... --m FILE|- [options] DIR[,DIR...]"),
            (std::set<std::string>{"--a", "--no-a", "--b", "--c", "-v", "--d", "--m"}));
}

// Each field of a tool's input, set alone, reaches the tool's command
// through its table: the words that the tool gives are read without
// error, and the field's value shows as an option or a positional word
// that the empty input does not give. The root and contact's message are
// no words.
template <typename R>
void checkToolInput() {
  const std::vector<std::string> empty = mcpWords(R{});
  const OptionTable* table = FindOptionTable(empty.front());
  ASSERT_NE(table, nullptr) << empty.front();
  auto read = [&](const R& in) {
    std::vector<std::string> words = mcpWords(in);
    EXPECT_EQ(words.front(), table->command);
    words.erase(words.begin());
    if (table->style == OptionStyle::Flags) words = interspersedArgs(words, ValueOptions(*table)).value();
    return ReadOptions(*table, words);
  };
  auto base = read(R{});
  ASSERT_TRUE(base.has_value()) << table->command << ": " << base.error().Text();
  for (const MCPInputField<R>& f : mcpInputFields<R>()) {
    if (f.name == "root" || f.name == "message") continue;
    R in{};
    using support::mcp::FieldType;
    f.set(in, f.type == FieldType::Boolean  ? support::json::Value(true)
              : f.type == FieldType::String ? support::json::Value("given")
                                            : support::json::Value::array({"given"}));
    auto got = read(in);
    ASSERT_TRUE(got.has_value()) << table->command << " " << f.name << ": " << got.error().Text();
    bool reached = std::count(got->Args().begin(), got->Args().end(), "given") >
                   std::count(base->Args().begin(), base->Args().end(), "given");
    for (const Option& o : table->options) {
      if (o.kind == OptionKind::Flag) {
        reached = reached || (f.type == FieldType::Boolean && got->Given(o.name) && !base->Given(o.name));
      } else if (f.type != FieldType::Boolean) {
        const auto values = got->Values(o.name);
        reached = reached || (std::find(values.begin(), values.end(), "given") != values.end() && !base->Given(o.name));
      }
    }
    EXPECT_TRUE(reached) << table->command << ": the field " << f.name << " reaches no option or word";
  }
}

TEST(OptionTables, EveryToolInputMapsToItsCommandsTable) {
  checkToolInput<MCPWhoInput>();
  checkToolInput<MCPShowInput>();
  checkToolInput<MCPStatusInput>();
  checkToolInput<MCPValidateInput>();
  checkToolInput<MCPDoctorInput>();
  checkToolInput<MCPFetchInput>();
  checkToolInput<MCPExplainInput>();
  checkToolInput<MCPUsageInput>();
  checkToolInput<MCPAddInput>();
  checkToolInput<MCPUpdateInput>();
  checkToolInput<MCPSetInput>();
  checkToolInput<MCPWireInput>();
  checkToolInput<MCPSyncInput>();
  checkToolInput<MCPContactInput>();
}

}  // namespace
}  // namespace modpact::cli
