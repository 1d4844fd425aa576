// The texts that modpact_embed (cmake/modpact.cmake) builds into a target:
// the file's bytes exactly as they are on disk, valid for the whole run.
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace modpact::embedded {
extern const std::string_view embed_test_fixture;
extern const std::string_view embed_test_empty;
}  // namespace modpact::embedded

namespace {

std::string ReadSourceFile(const std::string& rel) {
  std::ifstream in(std::string(MODPACT_SOURCE_DIR) + "/" + rel, std::ios::binary);
  EXPECT_TRUE(in) << rel;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Embed, BytesMatchTheFileOnDisk) {
  struct Case {
    const char* file;
    std::string_view embedded;
  } cases[] = {
      {"internal/support/embed/testdata/fixture.txt", modpact::embedded::embed_test_fixture},
      {"internal/support/embed/testdata/empty.txt", modpact::embedded::embed_test_empty},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.embedded, ReadSourceFile(c.file)) << c.file;
  }
}

TEST(Embed, FixtureKeepsQuotesBackslashesUtf8AndMissingFinalNewline) {
  // Spelled out as well, so a fixture rewritten by an editor cannot make the
  // comparison above pass on both sides at once.
  constexpr std::string_view want =
      "He said \"hi\" \\ back\\slash\\\\ \\n\ttab\r\ncr-lf\n"
      "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82 "
      "?\?= 'q' {} ; $${x} end";
  EXPECT_EQ(modpact::embedded::embed_test_fixture, want);
  EXPECT_EQ(modpact::embedded::embed_test_fixture.size(), 86u);
  EXPECT_TRUE(modpact::embedded::embed_test_empty.empty());
  EXPECT_NE(modpact::embedded::embed_test_empty.data(), nullptr);
}

}  // namespace
