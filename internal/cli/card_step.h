// The card step of the lifecycle commands: the snapshots of a dependency's
// agent cards at the commit being locked, and the digests and pinned keys
// that its lock entry records of them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/a2a/snapshot.h"
#include "internal/gitx/runner.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::cli {

// The card snapshots of a dependency's agents, written into the cards
// folder (a2a::Snapshot): a card named by a repository-relative path is
// read at the commit from the dependency path ("." when empty) of the Git
// URL, through the runner and within the context. Never fails; each
// problem is one of the result's errors.
a2a::SnapshotResult snapshotCardsTo(const support::Context& ctx, const std::shared_ptr<gitx::Runner>& runner,
                                    const std::string& cardsFolder, const std::string& gitURL,
                                    const std::string& depPath, const std::string& commit,
                                    const manifest::Manifest& dep);

// The cards of a dependency for its new lock entry: the snapshots in the
// cards folder (snapshotCardsTo at the entry's git, path and commit), the
// trust inspection of the root's require, and the pinned keys reconciled
// with the keys seen, without accepting changed ones. Sets the entry's
// cards and cards-keys and gives the warnings (snapshot, inspection,
// reconciliation), or, when a problem breaks what the consumer requires,
// those problems joined, leaving the entry as it was.
support::Result<std::vector<support::Error>> lockCards(
    const support::Context& ctx, const std::shared_ptr<gitx::Runner>& runner, const std::string& root,
    const std::string& cardsFolder, const manifest::Manifest& dep, const std::optional<manifest::Require>& require,
    const std::map<std::string, manifest::LockedCardKey>& pinned, manifest::LockedDependency& locked);

}  // namespace modpact::cli
