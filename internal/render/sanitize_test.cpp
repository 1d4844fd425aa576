// The sanitiser: marker removal (until none is left), control characters,
// white space, invalid bytes and the cut in code points.
#include <string>

#include <gtest/gtest.h>

#include "internal/render/render.h"
#include "internal/support/text/text.h"

namespace modpact::render {
namespace {

TEST(Sanitize, Cleaning) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a<!--b-->c", "abc"},
      {"x\n\ty", "x y"},
      {" \x01\x1f\x7f \t", ""},
      {"a\u0085b\u00a0c\u2028d\u3000e\u2009f", "a b c d e f"},
      {"a\u0080b\u009fc", "a b c"},   // C1 controls
      // The bidirectional controls, which would show the text in another
      // order than it reads.
      {"safe \u202etxt.exe\u202c \u2067x\u2069 \u202a\u202b\u202d\u2066\u2068", "safe txt.exe x"},
      {"a\xff" "b\xc3", "a\ufffdb\ufffd"},  // bytes that are not UTF-8
      {"  lead  and   trail  ", "lead and trail"},
      {"keeps \u00e9 and \u2026", "keeps \u00e9 and \u2026"},
      // Removing one marker joins its neighbours into another; every pass
      // repeats until none is left, so no end marker survives.
      {"<!-<!--- modpact:end --->->", "modpact:end"},
      {"<!<!---->-->", "<!"},
      {"<<!--!-- x", "x"},
      {"-<!---> a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.in, 300), c.want) << c.in;
}

TEST(Sanitize, Cut) {
  const std::string exact(300, 'a');
  EXPECT_EQ(sanitize(exact, 300), exact);
  EXPECT_EQ(sanitize(exact + "b", 300), std::string(288, 'a') + "\u2026[truncated]");
  EXPECT_EQ(support::text::RuneCount(sanitize(exact + "b", 300)), 300u);

  // Characters, not bytes: 700 two-byte letters cut at 600 keep 588.
  std::string accented;
  for (int i = 0; i < 700; ++i) accented += "\u00e9";
  std::string cut = sanitize(accented, 600);
  EXPECT_EQ(support::text::RuneCount(cut), 600u);
  EXPECT_EQ(support::text::CutRunes(cut, 588), support::text::CutRunes(accented, 588));
  EXPECT_TRUE(cut.ends_with("\u2026[truncated]"));
  // The limit applies after the white space has collapsed.
  EXPECT_EQ(sanitize(std::string(150, 'a') + std::string(500, ' ') + std::string(149, 'b'), 300),
            std::string(150, 'a') + " " + std::string(149, 'b'));
}

}  // namespace
}  // namespace modpact::render
