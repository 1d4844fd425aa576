#include "internal/cli/dependency_manifest.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "internal/cache/entry.h"
#include "internal/manifest/load.h"
#include "internal/support/path/path.h"

namespace modpact::cli {

support::Result<manifest::Manifest> loadDependencyManifest(std::string_view root, std::string_view id) {
  auto loaded = cache::LoadManifest(root, id);
  if (loaded || !loaded.error().Is(support::ErrorKind::NotExist)) return loaded;
  // An own manifest that cannot be read says nothing about the id; the
  // missing cache is then the one cause known.
  if (auto own = manifest::Load(support::path::Join(root, "pactmodule.yml"))) {
    const bool declared = std::any_of(own->Dependencies.begin(), own->Dependencies.end(),
                                      [&](const manifest::Dependency& d) { return d.ID == id; });
    if (!declared) return support::Fail(fmt::format("unknown dependency {}", id));
  }
  return support::Fail(
      support::Error::WithCause(fmt::format("{}; run modpact fetch", loaded.error().Text()), loaded.error()));
}

}  // namespace modpact::cli
