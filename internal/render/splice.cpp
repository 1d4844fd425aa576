// Splicing the roster block into a Markdown file: only the span from the
// first begin marker through the end marker is replaced, every other byte
// stays, and a file whose markers do not frame one block is refused.
#include <string>

#include "internal/render/detail.h"
#include "internal/render/render.h"
#include "internal/support/file.h"

namespace modpact::render {

namespace detail {

support::Result<std::string> replace(std::string_view existing, std::string_view block) {
  const size_t end = existing.find(EndMarker);
  if (end != std::string_view::npos && existing.find(EndMarker, end + EndMarker.size()) != std::string_view::npos) {
    return support::Fail("managed block has more than one end delimiter");
  }
  const size_t begin = existing.find(BeginMarker);
  const bool hasBegin = begin != std::string_view::npos, hasEnd = end != std::string_view::npos;
  if (hasBegin != hasEnd || (hasBegin && end < begin)) return support::Fail("managed block has only one delimiter");

  std::string out;
  if (!hasBegin) {
    if (existing.empty()) return std::string(block);
    out = existing;
    if (!out.ends_with('\n')) out += '\n';
    out += '\n';
    out += block;
    return out;
  }
  std::string_view after = existing.substr(end + EndMarker.size());
  if (after.starts_with('\n')) after.remove_prefix(1);  // the block brings its own
  out.reserve(begin + block.size() + after.size());
  out.append(existing.substr(0, begin));
  out.append(block);
  out.append(after);
  return out;
}

}  // namespace detail

namespace {

// The file's bytes, bounded; a missing file reads as empty.
support::Result<std::string> readTarget(std::string_view path) {
  auto bytes = support::ReadFileLimited(path, MaxTargetBytes);
  if (!bytes && bytes.error().Is(support::ErrorKind::NotExist)) return std::string();
  return bytes;
}

}  // namespace

support::Result<std::string> Target(std::string_view root, std::string_view path, std::string_view shown) {
  auto info = support::Lstat(path);
  if (!info || !info->Symlink) return std::string(path);
  auto resolved = support::WriteTargetInside(root, path);
  if (!resolved) return support::Fail(support::Error::Wrap(shown, resolved.error()));
  return resolved;
}

support::Result<bool> Apply(std::string_view path, std::string_view block, bool check) {
  auto existing = readTarget(path);
  if (!existing) return support::Fail(existing.error());
  auto next = detail::replace(*existing, block);
  if (!next) return support::Fail(next.error());
  if (*next == *existing) return false;
  if (check) return true;
  if (auto st = support::WriteFileAtomic(path, *next, 0644); !st) return support::Fail(st.error());
  return true;
}

bool Current(std::string_view path, std::string_view block) {
  auto existing = support::ReadFileLimited(path, MaxTargetBytes);
  if (!existing) return false;
  auto next = detail::replace(*existing, block);
  return next && *next == *existing;
}

bool HasManagedBlock(std::string_view path) {
  auto existing = support::ReadFileLimited(path, MaxTargetBytes);
  if (!existing) return false;
  return existing->find(BeginMarker) != std::string::npos || existing->find(EndMarker) != std::string::npos;
}

}  // namespace modpact::render
