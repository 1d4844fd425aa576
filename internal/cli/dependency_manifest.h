// The cached manifest of one dependency, as the commands that read a
// dependency by its id (who, show) load it.
#pragma once

#include <string_view>

#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::cli {

// The cached manifest of the dependency id, validated. When its cache entry
// is missing, an id that the module's own manifest declares gives the
// reader's error followed by "; run modpact fetch", and one that it does not
// declare gives "unknown dependency ID", which no fetch can mend. Other
// failures are the cache reader's.
support::Result<manifest::Manifest> loadDependencyManifest(std::string_view root, std::string_view id);

}  // namespace modpact::cli
