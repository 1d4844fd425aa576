// A column aligner for text reports: cells end with a tab, and the cells of
// one column in consecutive lines are padded with blanks to the widest of
// them plus the padding. A cell that ends its line is not a column cell and
// is never padded, so a line with fewer cells (or none) ends the column
// blocks that the lines above it formed. Widths count code points.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace modpact::support::tabwriter {

class Writer {
 public:
  // minWidth: least width of a column cell, padding included; tabWidth:
  // kept for the interface's sake, since blanks pad; padding: added to the
  // widest cell of a column; padChar: the padding character.
  Writer(std::ostream& out, size_t minWidth, size_t tabWidth, size_t padding, char padChar);

  // Takes text; a tab or vertical tab ends a cell, a line feed ends a line
  // and a form feed ends a line and every column block.
  void Write(std::string_view text);
  // Writes out what is buffered, the last unterminated line as it is.
  void Flush();

 private:
  struct Cell {
    size_t size = 0;   // bytes
    size_t width = 0;  // code points
  };
  using Line = std::vector<Cell>;

  void terminateCell();
  void addLine();
  void format(size_t line0, size_t line1);
  void writeLines(size_t line0, size_t line1);
  void reset();

  std::ostream& out_;
  size_t minWidth_;
  size_t padding_;
  char padChar_;
  std::string buf_;         // the text of every buffered cell, in order
  size_t cellStart_ = 0;    // where the open cell begins in buf_
  size_t pos_ = 0;          // where writeLines reads next
  std::vector<Line> lines_;
  std::vector<size_t> widths_;
};

}  // namespace modpact::support::tabwriter
