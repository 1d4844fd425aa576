// Reading a dependency's entry of the cache ".modpact/cache/<id>": its path
// is built only from an id that matches the dependency id pattern, so a word
// such as "../../x" given for an id never leads outside the cache.
#pragma once

#include <string>
#include <string_view>

#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::cache {

// CheckID refuses an id that does not match the dependency id pattern:
// "invalid dependency id ID", the id quoted as `text::Quote` does.
support::Status CheckID(std::string_view id);

// ManifestPath is root/.modpact/cache/<id>/pactmodule.yml, after CheckID.
support::Result<std::string> ManifestPath(std::string_view root, std::string_view id);

// LoadManifest reads (with the bound of manifest::ReadFile, through the
// state folder without following a link in it: support::OpenStateFolder)
// and validates the cached manifest of a dependency. An invalid id gives CheckID's error;
// a file that cannot be read gives the reader's error, which names the file
// and keeps its kind (a missing one Is(NotExist)); a file that does not
// decode or validate gives
// "<path>: <cause>", so the message names the file it came from.
support::Result<manifest::Manifest> LoadManifest(std::string_view root, std::string_view id);

// CachedCommit is the commit that meta.yml of the dependency's cache entry
// names, or "" when the entry, its meta.yml or the line is missing: a cache
// swap cut short leaves the entry of an earlier commit, which a rerun must
// not take for the locked one.
std::string CachedCommit(std::string_view root, std::string_view id);

}  // namespace modpact::cache
