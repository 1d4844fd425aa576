/*
 * Turns two versions of a dependency's files into review text. A surface folder is first flattened
 * into one text. Each pair of texts is split into lines and cut down to the one block between
 * their common head and tail. The block's control characters are then blanked. Separately, the
 * handle behind an output stream is looked up so that the caller can pick the review default.
 */
#include "internal/cli/update_review.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <ext/stdio_filebuf.h>
#include <ext/stdio_sync_filebuf.h>

#include <fmt/format.h>

#include "internal/support/file.h"
#include "internal/support/text/text.h"
#include "internal/support/rootfolder.h"
#include "internal/manifest/load.h"

namespace modpact::cli {
namespace {

// 1 << 20 is 1048576 bytes; a longer surface file is cut there, and whatever follows is dropped.
constexpr size_t kSurfaceFileBytes = 1 << 20;
constexpr size_t kContextLines = 2;

// The file descriptor a stream writes to, or -1 when it writes elsewhere:
// the standard streams write through a synchronised stdio buffer, and a
// stream built on a descriptor through a stdio file buffer.
int descriptorOf(std::ostream& writer) {
  std::streambuf* buf = writer.rdbuf();
  // A buffer swapped in with rdbuf, such as a string buffer, is neither libstdc++ type, so it
  // gives -1.
  if (auto* sync = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<char>*>(buf)) {
    return sync->file() ? ::fileno(sync->file()) : -1;
  }
  if (auto* file = dynamic_cast<__gnu_cxx::stdio_filebuf<char>*>(buf)) return file->fd();
  return -1;
}

// Returns views into the caller's text, which must outlive them. Example: "\n" loses its final
// break, becomes empty, and still yields one empty line.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  if (text.ends_with('\n')) text.remove_suffix(1);
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool writerIsTerminal(std::ostream& writer) {
  const int fd = descriptorOf(writer);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

std::string textDiff(std::string_view title, std::string_view locked, std::string_view fetched) {
  const std::vector<std::string_view> a = linesOf(locked);
  const std::vector<std::string_view> b = linesOf(fetched);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  // Tail counts only what head left on each side, so no line is counted twice: for "a\na" against
  // "a", head is 1 and tail is 0.
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  std::string out = fmt::format("--- {} (locked)\n+++ {} (fetched)\n", title, title);
  auto write = [&out](char mark, std::string_view line) {
    out += mark;
    out += line;
    out += '\n';
  };
  // With head 4, the context covers indexes 2 and 3, shown as " l3" and " l4" when l5 changed.
  for (size_t i = head > kContextLines ? head - kContextLines : 0; i < head; ++i) write(' ', a[i]);
  for (size_t i = head; i < a.size() - tail; ++i) write('-', a[i]);
  for (size_t i = head; i < b.size() - tail; ++i) write('+', b[i]);
  for (size_t i = 0; i < std::min(tail, kContextLines); ++i) write(' ', b[b.size() - tail + i]);
  return out;
}

std::string surfaceText(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code ec;
  // The error_code forms never throw; a missing folder sets ec at once, so the loop never runs.
  fs::recursive_directory_iterator it(folder, ec), end;
  while (!ec && it != end) {
    const bool dir = it->is_directory(ec) && !it->is_symlink(ec);
    if (!ec && !dir) paths.push_back(it->path().lexically_relative(folder).generic_string());
    it.increment(ec);
  }
  // Sorting after the walk makes the order independent of the file system: "B.txt" comes before
  // "a/z.txt", which comes before "b.txt".
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const std::string& rel : paths) {
    auto content = support::ReadInside(folder, rel, manifest::MaxFileBytes);
    if (!content || content->find('\0') != std::string::npos) continue;
    std::string_view kept(*content);
    if (kept.size() > kSurfaceFileBytes) kept = kept.substr(0, kSurfaceFileBytes);
    out += fmt::format("== {} ==\n", rel);
    out += kept;
    if (kept.empty() || !kept.ends_with('\n')) out += '\n';
  }
  return out;
}

std::string reviewText(std::string_view diff) { return support::text::BlankControls(diff, "\t\n"); }

}  // namespace modpact::cli
