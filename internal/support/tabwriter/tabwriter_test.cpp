#include "internal/support/tabwriter/tabwriter.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace modpact::support::tabwriter {
namespace {

std::string align(std::string_view in) {
  std::ostringstream out;
  Writer w(out, 0, 4, 2, ' ');
  w.Write(in);
  w.Flush();
  return out.str();
}

// Each output is what the reference layout gives for the input with
// minimum width 0, tab width 4, padding 2 and blank padding.
TEST(Writer, LaysOutColumnBlocks) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"a\tb\tc\naaa\tbbbb\tc\n", "a    b     c\naaa  bbbb  c\n"},
      // Widths count code points, not bytes or display columns; a stray
      // byte counts as one.
      {"é\tx\n日本語\ty\nab\tz\n", "é    x\n日本語  y\nab   z\n"},
      {"\xc3\tx\nabc\ty\n", "\xc3    x\nabc  y\n"},
      // Empty cells are padded like any other column cell.
      {"\tb\n\t\tc\nx\t\t\n", "   b\n     c\nx    \n"},
      {"x\t\ty\nxx\t\tyy\n", "x     y\nxx    yy\n"},
      // A line without tabs (or an empty one) ends the blocks above it.
      {"a\tb\nsep line\nlonger\tb\n", "a  b\nsep line\nlonger  b\n"},
      {"a\tb\n\nc\td\n", "a  b\n\nc  d\n"},
      // The last cell of a line is never padded and takes no part in widths.
      {"a\tb\nccccc\td\ne\tffffffff\n", "a      b\nccccc  d\ne      ffffffff\n"},
      {"a\tb\tc\td\naa\tbb\nx\ty\tz\n", "a   b  c  d\naa  bb\nx   y  z\n"},
      // A trailing tab makes a padded column cell followed by an empty one.
      {"a\t\nbbb\t\n", "a    \nbbb  \n"},
      // An unterminated last line is written without a line feed.
      {"a\tb\nc\td", "a  b\nc  d"},
      // A vertical tab ends a cell as a tab does; a form feed ends the blocks.
      {"a\vb\nccc\vd\n", "a    b\nccc  d\n"},
      {"a\tb\fcccc\td\n", "a  b\ncccc  d\n"},
      {"", ""},
      {"no tabs\nat all\n", "no tabs\nat all\n"},
      {"MODULE\tSOURCE\tSYNC\nlib\tmoved → git://x\tnone\n  - detail\nzed\tcanonical\tnone\n"
       "app: manifest valid · agents none · roster none\n",
       "MODULE  SOURCE           SYNC\nlib     moved → git://x  none\n  - detail\nzed  canonical  none\n"
       "app: manifest valid · agents none · roster none\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(align(c.in), c.want) << c.in;
}

TEST(Writer, TakesTextInPieces) {
  // Cells and lines split across writes come out as one text.
  const std::string in = "MODULE\tSOURCE\nlib\tcanonical\n  - x\ndependency\tfork of y\n";
  std::ostringstream out;
  Writer w(out, 0, 4, 2, ' ');
  for (char ch : in) w.Write(std::string_view(&ch, 1));
  w.Flush();
  EXPECT_EQ(out.str(), align(in));
  EXPECT_EQ(out.str(), "MODULE  SOURCE\nlib     canonical\n  - x\ndependency  fork of y\n");
  // The writer is empty again after a flush.
  w.Write("a\tb\n");
  w.Flush();
  EXPECT_EQ(out.str(), "MODULE  SOURCE\nlib     canonical\n  - x\ndependency  fork of y\na  b\n");
}

TEST(Writer, MinimumWidthAndPaddingCharacter) {
  std::ostringstream out;
  Writer w(out, 6, 4, 1, '.');
  w.Write("a\tbb\tc\nddd\te\tf\n");
  w.Flush();
  EXPECT_EQ(out.str(), "a.....bb....c\nddd...e.....f\n");
}

}  // namespace
}  // namespace modpact::support::tabwriter
