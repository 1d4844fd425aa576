#include "internal/cache/entry.h"

#include <cerrno>

#include <fmt/format.h>

#include "internal/manifest/load.h"
#include "internal/support/path/path.h"
#include "internal/support/rootfolder.h"
#include "internal/support/statefolder.h"
#include "internal/support/text/text.h"

namespace modpact::cache {

support::Status CheckID(std::string_view id) {
  if (manifest::MatchID(id)) return {};
  return support::Fail(fmt::format("invalid dependency id {}", support::text::Quote(id)));
}

support::Result<std::string> ManifestPath(std::string_view root, std::string_view id) {
  if (auto st = CheckID(id); !st) return support::Fail(st.error());
  return support::path::Join(root, ".modpact", "cache", id, "pactmodule.yml");
}

namespace {

// Reads a file of the dependency's cache entry through the state folder,
// following no link on the way: a cache entry that is a link (planted, or
// committed inside a committed state folder) is never read through. The
// messages name the file as its path does.
support::Result<std::string> readEntry(std::string_view root, std::string_view id, std::string_view name) {
  if (auto st = CheckID(id); !st) return support::Fail(st.error());
  const std::string shown = support::path::Join(root, ".modpact", "cache", id, name);
  auto state = support::OpenStateFolder(root, false);
  if (!state) {
    if (state.error().Is(support::ErrorKind::NotExist)) return support::Fail(support::PathError("open", shown, ENOENT));
    return support::Fail(state.error());
  }
  auto bytes = state->ReadFile(support::path::Join("cache", id, name), manifest::MaxFileBytes, support::Links::Refuse);
  if (!bytes) return support::Fail(bytes.error());
  return bytes;
}

}  // namespace

support::Result<manifest::Manifest> LoadManifest(std::string_view root, std::string_view id) {
  auto bytes = readEntry(root, id, "pactmodule.yml");
  if (!bytes) return support::Fail(bytes.error());
  auto m = manifest::Parse(*bytes);
  if (!m) return support::Fail(support::Error::Wrap(support::path::Join(root, ".modpact", "cache", id, "pactmodule.yml"), m.error()));
  return m;
}

std::string CachedCommit(std::string_view root, std::string_view id) {
  auto meta = readEntry(root, id, "meta.yml");
  if (!meta) return "";
  constexpr std::string_view kKey = "commit: ";
  for (std::string_view line : support::text::Split(*meta, '\n')) {
    if (line.starts_with(kKey)) return std::string(support::text::TrimSpace(line.substr(kKey.size())));
  }
  return "";
}

}  // namespace modpact::cache
