// modpact usage: the briefing for assistants, pinned byte for byte by the
// files under fixtures/usage.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

// The expected output, read from the usage fixtures; runs must match it byte for byte.
std::string golden(const std::string& name) { return testkit::ReadFile(MODPACT_FIXTURES "/usage/" + name); }

TEST(Usage, TextAndMachineForms) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> words;
    std::string file;
  };
  // Repeating --prompt or --json changes nothing, their order does not matter, and a global --yes
  // before the command is accepted. --prompt selects the prompt text and --json the JSON form.
  for (const auto& c : std::vector<Case>{
           {{"usage"}, "briefing.txt"},
           {{"usage", "--prompt"}, "prompt.txt"},
           {{"usage", "--prompt", "--prompt"}, "prompt.txt"},
           {{"usage", "--json"}, "briefing.json"},
           {{"usage", "--json", "--prompt"}, "prompt.json"},
           {{"usage", "--prompt", "--json"}, "prompt.json"},
           {{"--yes", "usage", "--json", "--json", "--prompt"}, "prompt.json"},
       }) {
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, 0) << c.file;
    EXPECT_EQ(r.out, golden(c.file)) << c.file;
    EXPECT_EQ(r.err, "") << c.file;
  }
  // The golden files agree with each other: thirty lines, then twenty more
  // of which the first is empty.
  const std::string brief = golden("briefing.txt"), prompt = golden("prompt.txt");
  EXPECT_EQ(std::count(brief.begin(), brief.end(), '\n'), 30);
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 50);
  // Taking brief.size() + 1 characters checks both that the prompt begins with the whole briefing
  // and that the next character is the newline of the empty line.
  EXPECT_EQ(prompt.substr(0, brief.size() + 1), brief + "\n");
  // Each JSON form records its prompt flag and a lineCount equal to its text form's newline count:
  // 30 and 50.
  EXPECT_NE(golden("briefing.json").find("\"prompt\": false,\n  \"lineCount\": 30,\n"), std::string::npos);
  EXPECT_NE(golden("prompt.json").find("\"prompt\": true,\n  \"lineCount\": 50,\n"), std::string::npos);
}

TEST(Usage, HelpAndUnknownWords) {
  Sandbox sb;
  Result help = sb.Run({"usage", "--help"});
  EXPECT_EQ(help.code, 0);
  // Help exits 0 on stdout; only the opening lines up to the first example are pinned.
  EXPECT_TRUE(help.out.starts_with("usage: modpact usage [--prompt] [--json]\n\nExamples:\n  modpact usage --prompt\n"))
      << help.out;
  // A short form, a changed case, an attached value and a plain word are all refused with exit 2
  // and an empty stdout, even after a valid --prompt.
  for (const char* word : {"-p", "--PROMPT", "--json=true", "extra"}) {
    Result r = sb.Run({"usage", "--prompt", word});
    EXPECT_EQ(r.code, 2) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, std::string("usage: unknown option ") + word + "\n");
  }
}

}  // namespace
}  // namespace modpact::e2e
