#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "internal/manifest/records.h"

namespace modpact::manifest {
namespace {

// Checks each matcher against chosen texts and holds the hand-written MatchID to IDPattern. It
// also checks that the schema error keeps its text and its payload type through Error::Join.
TEST(Patterns, MatchWholeTexts) {
  const std::string hex40(40, 'a');
  const std::string hex64(64, '0');
  struct Case {
    // Each case carries its matcher as a function pointer, so one table covers all four checks.
    bool (*match)(std::string_view);
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {MatchID, "a", true},
      {MatchID, "0lib.core_x-y", true},
      {MatchID, std::string(64, 'a'), true},
      {MatchID, std::string(65, 'a'), false},
      {MatchID, "", false},
      {MatchID, "-lib", false},
      {MatchID, ".lib", false},
      {MatchID, "Lib", false},
      {MatchID, "lib/x", false},
      {MatchID, "lib\n", false},  // "$" is the very end of the text
      {MatchCommit, hex40, true},
      {MatchCommit, std::string(40, 'A'), false},
      {MatchCommit, hex40.substr(1), false},
      {MatchCommit, hex40 + "a", false},
      {MatchDigest, "sha256:" + hex64, true},
      {MatchDigest, "sha256:" + hex64.substr(1), false},
      {MatchDigest, "SHA256:" + hex64, false},
      {MatchDigest, "sha256:" + std::string(64, 'g'), false},
      {MatchTreeID, "tree:" + hex40, true},
      {MatchTreeID, hex40, false},
      {MatchTreeID, "tree:" + hex40 + "\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.match(c.text), c.want) << c.text;
}

// MatchID is written by hand; it reads as the pattern that the messages
// name.
TEST(Patterns, TheIDRuleIsItsPattern) {
  const re2::RE2 pattern{IDPattern};
  std::vector<std::string> texts = {"", "a", "z9", "0", "a.b_c-d", "-a", ".a", "_a", "A", "aB", "a b", "a/b",
                                    "a\n", "\na", "\xc3\xa9", "a\xc3\xa9", std::string(1, '\0'), "a:b", "a~"};
  // Lengths 63, 64 and 65 sit on both sides of the limit: one leading character plus at most 63
  // more.
  for (size_t n : {63, 64, 65}) texts.push_back(std::string(n, 'x'));
  // Every byte from 1 to 255 after "a" covers each character class in the second position. Byte 0
  // is tested above as a one-byte text.
  for (int c = 1; c < 256; ++c) texts.push_back(std::string("a") + static_cast<char>(c));
  // The test checks that the two agree rather than expecting a fixed answer, so a change to either
  // one shows up.
  for (const std::string& t : texts) EXPECT_EQ(MatchID(t), re2::RE2::PartialMatch(t, pattern)) << t;
}

TEST(UnsupportedSchema, TextAndTypeThroughAJoin) {
  support::Error e = NewUnsupportedSchemaError(2);
  EXPECT_EQ(e.Text(), "schema 2 is newer than this tool supports (1); upgrade modpact");
  // The payload is still found when the schema error is the second member of a join.
  support::Error joined = support::Error::Join({support::Error("module.id: must match x"), e});
  const auto* found = joined.As<UnsupportedSchemaError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Schema, 2);
  // An error without a payload gives nullptr, not a match.
  EXPECT_EQ(support::Error("other").As<UnsupportedSchemaError>(), nullptr);
}

}  // namespace
}  // namespace modpact::manifest
