/*
 * Writes progress to one descriptor: Step prefixes a line with "modpact: " and any dependency,
 * Echo drops control characters from a child's bytes, and both go through write.
 */
#include "internal/support/progress.h"

#include <errno.h>
#include <unistd.h>

namespace modpact::support {

void Progress::write(std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A terminal that is gone takes the progress with it; the work goes on.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Progress::Step(std::string_view what) const {
  std::string line = "modpact: ";
  if (!for_.empty()) line += for_ + ": ";
  line.append(what);
  line += "\n";
  write(line);
}

void Progress::Echo(std::string_view bytes) const {
  std::string shown;
  shown.reserve(bytes.size());
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    // ESC is dropped, so "\x1b[31mred" shows as "[31mred"; carriage returns stay for redrawn
    // percentages.
    if (u < 0x20 && c != '\n' && c != '\r' && c != '\t') continue;
    if (u == 0x7f) continue;
    shown += c;
  }
  write(shown);
}

}  // namespace modpact::support
