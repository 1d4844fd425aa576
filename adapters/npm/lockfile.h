// What the lock file of each JavaScript package manager records for a
// dependency of the root package, so that Drift can tell a lock that
// resolves another commit, or lacks the dependency, from a current one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/support/error.h"

namespace modpact::adapters::npm::detail {

// The lock file that the variant's Refresh rewrites, in the root:
// "package-lock.json", "pnpm-lock.yaml", "yarn.lock" or "bun.lock" (Bun's
// binary "bun.lockb" is not read). Empty for an unknown variant.
std::string_view lockFileName(std::string_view variant);

// The resolution that the lock file's text records for the root package's
// dependency `name`, whose package.json specifier is `specifier`: for a Git
// dependency the resolved URL with its commit, for a folder its path.
// Nothing when the lock holds no entry for it; an error naming the file
// when the text is not the variant's lock format.
//   npm:  "resolved" (else "version") of packages["node_modules/NAME"], or
//         "version" of dependencies[NAME] in a lock of version 1;
//   pnpm: "version" of importers["."].dependencies[NAME] (or of the
//         top-level dependencies of older locks), in the file's last
//         document;
//   yarn: "resolution" of the entry whose key lists NAME@SPECIFIER
//         ("resolved", else "version", in the lock of Yarn 1);
//   bun:  the first item of packages[NAME].
support::Result<std::optional<std::string>> lockedResolution(std::string_view variant, std::string_view text,
                                                             std::string_view name, std::string_view specifier);

}  // namespace modpact::adapters::npm::detail
