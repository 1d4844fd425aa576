#include "internal/cache/entry.h"

#include <fmt/format.h>

#include "internal/manifest/load.h"
#include "internal/support/path/path.h"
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

support::Result<manifest::Manifest> LoadManifest(std::string_view root, std::string_view id) {
  auto path = ManifestPath(root, id);
  if (!path) return support::Fail(path.error());
  auto bytes = manifest::ReadFile(*path);
  if (!bytes) return support::Fail(bytes.error());
  auto m = manifest::Parse(*bytes);
  if (!m) return support::Fail(support::Error::Wrap(*path, m.error()));
  return m;
}

std::string CachedCommit(std::string_view root, std::string_view id) {
  if (!CheckID(id)) return "";
  auto meta = manifest::ReadFile(support::path::Join(root, ".modpact", "cache", id, "meta.yml"));
  if (!meta) return "";
  constexpr std::string_view kKey = "commit: ";
  for (std::string_view line : support::text::Split(*meta, '\n')) {
    if (line.starts_with(kKey)) return std::string(support::text::TrimSpace(line.substr(kKey.size())));
  }
  return "";
}

}  // namespace modpact::cache
