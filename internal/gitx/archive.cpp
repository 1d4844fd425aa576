/*
 * Sets a repository up so that "git archive" yields its committed tree, and screens archive entry
 * names. WriteFaithfulAttributes must run before the archive is made for its attributes to take
 * effect.
 */
#include "internal/gitx/archive.h"

#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::gitx {

support::Status WriteFaithfulAttributes(const std::string& gitDir) {
  const std::string info = support::path::Join(gitDir, "info");
  // The info folder is created first, at exactly 0755, because the attributes file cannot be
  // written into a missing folder.
  if (auto st = support::MkdirAll(info, 0755, support::ModeRule::Exact); !st) return st;
  return support::WriteFileNoFollow(support::path::Join(info, "attributes"), FaithfulArchiveAttributes, 0644,
                                    support::ModeRule::Exact);
}

support::Status CheckEntryName(std::string_view name) {
  // Walks the name one component at a time. "a/.GIT/x" fails at ".GIT", while ".gitignore" or an
  // empty name passes. A trailing slash leaves rest empty and ends the loop.
  for (std::string_view rest = name; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (support::text::EqualFoldASCII(part, ".git")) {
      return support::Fail(fmt::format("archive entry {} has a path component {}, which git would take for a "
                                       "repository",
                                       support::text::Quote(name), support::text::Quote(part)));
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

}  // namespace modpact::gitx
