// The version forms of the command line.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using ::testing::MatchesRegex;

// The commit is the one HEAD named when the program was built, so only its
// form (40 hexadecimal digits) is fixed here.
constexpr const char* kVersionLine = "modpact 1\\.6\\.0 \\([0-9a-f]{40}, linux/amd64, channel=source\\)\n";

TEST(Version, PrintsTheBuild) {
  Sandbox sb;
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"version"},
           {"--version"},
           // Whatever follows "--version" is ignored.
           {"--version", "--check"},
           {"--version", "-v", "extra"},
           {"--yes", "version", "--timeout=90s"},
       }) {
    Result r = sb.Run(words);
    EXPECT_EQ(r.code, 0) << words[0];
    EXPECT_THAT(r.out, MatchesRegex(kVersionLine)) << words[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST(Version, CheckFailsWithoutAReleaseService) {
  Sandbox sb;
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"version", "--check"},
           {"version", "--check", "--check"},
       }) {
    Result r = sb.Run(words);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out, MatchesRegex(kVersionLine));
    EXPECT_EQ(r.err, "version check failed: release service is not configured in this build\n");
  }
}

TEST(Version, UnknownOptionPrintsNothingElse) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{"version", "-v"}, "version: unknown option -v\n"},
           {{"version", "--check", "--json"}, "version: unknown option --json\n"},
           {{"version", "check"}, "version: unknown option check\n"},
       }) {
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace modpact::e2e
