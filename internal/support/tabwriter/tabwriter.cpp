#include "internal/support/tabwriter/tabwriter.h"

#include "internal/support/text/text.h"

namespace modpact::support::tabwriter {

Writer::Writer(std::ostream& out, size_t minWidth, size_t /*tabWidth*/, size_t padding, char padChar)
    : out_(out), minWidth_(minWidth), padding_(padding), padChar_(padChar) {
  reset();
}

void Writer::reset() {
  buf_.clear();
  cellStart_ = 0;
  pos_ = 0;
  lines_.assign(1, Line{});
  widths_.clear();
}

void Writer::terminateCell() {
  Cell c;
  c.size = buf_.size() - cellStart_;
  c.width = text::RuneCount(std::string_view(buf_).substr(cellStart_));
  lines_.back().push_back(c);
  cellStart_ = buf_.size();
}

void Writer::addLine() { lines_.emplace_back(); }

void Writer::Write(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch != '\t' && ch != '\v' && ch != '\n' && ch != '\f') continue;
    buf_.append(text.substr(start, i - start));
    start = i + 1;
    terminateCell();
    if (ch == '\t' || ch == '\v') continue;
    const size_t cells = lines_.back().size();
    addLine();
    // A line of one cell cannot belong to a column block, so everything
    // above it can be laid out now.
    if (ch == '\f' || cells == 1) Flush();
  }
  buf_.append(text.substr(start));
}

void Writer::Flush() {
  if (buf_.size() > cellStart_) terminateCell();
  format(0, lines_.size());
  reset();
}

// Lays out lines [line0, line1) for the column widths_.size(): each run of
// lines that have a cell in this column (one that is not their last) is a
// block, whose width is decided before the columns to its right.
void Writer::format(size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t i = line0; i < line1; ++i) {
    if (column + 1 >= lines_[i].size()) continue;
    writeLines(line0, i);
    line0 = i;
    size_t width = minWidth_;
    for (; i < line1; ++i) {
      const Line& line = lines_[i];
      if (column + 1 >= line.size()) break;
      width = std::max(width, line[column].width + padding_);
    }
    widths_.push_back(width);
    format(line0, i);
    widths_.pop_back();
    line0 = i;
    if (i == line1) break;
  }
  writeLines(line0, line1);
}

void Writer::writeLines(size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const Line& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      out_ << std::string_view(buf_).substr(pos_, c.size);
      pos_ += c.size;
      if (j < widths_.size() && widths_[j] > c.width) out_ << std::string(widths_[j] - c.width, padChar_);
    }
    // The last buffered line has no line feed of its own.
    if (i + 1 < lines_.size()) out_ << '\n';
  }
}

}  // namespace modpact::support::tabwriter
