/*
 * Checks that WordReader hands an option the next word even when that word looks like an option,
 * and that More and Value report the end.
 */
#include "internal/cli/words.h"

#include <gtest/gtest.h>

namespace modpact::cli {
namespace {

TEST(WordReader, ValueIsTheNextWordWhateverItIs) {
  const std::vector<std::string> words = {"--out", "--json", "-", "--ref"};
  WordReader r(words);
  ASSERT_TRUE(r.More());
  EXPECT_EQ(r.Next(), "--out");
  EXPECT_EQ(r.Value(), "--json");
  EXPECT_EQ(r.Next(), "-");
  EXPECT_TRUE(IsOptionWord("-"));
  EXPECT_FALSE(IsOptionWord("id"));
  EXPECT_EQ(r.Next(), "--ref");
  EXPECT_FALSE(r.More());
  // An option that stands last has no value.
  EXPECT_EQ(r.Value(), std::nullopt);
  // An empty word list has nothing to read.
  EXPECT_FALSE(WordReader(std::span<const std::string>()).More());
}

}  // namespace
}  // namespace modpact::cli
