// The card step of the lifecycle commands: the snapshots of a dependency's
// agent cards at the commit being locked, and the digests and pinned keys
// that its lock entry records of them; and the cards of a dependency taken
// again at its locked commit, for keys that rotated since.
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
// with the keys seen. A changed key replaces its pin only with accept;
// otherwise the pin stays and the change is a warning. Sets the entry's
// cards and cards-keys and gives the warnings (snapshot, inspection,
// reconciliation), or, when a problem breaks what the consumer requires
// (require.cards "signed", require.card-origin), those problems joined,
// leaving the entry as it was.
support::Result<std::vector<support::Error>> lockCards(
    const support::Context& ctx, const std::shared_ptr<gitx::Runner>& runner, const std::string& root,
    const std::string& cardsFolder, const manifest::Manifest& dep, const std::optional<manifest::Require>& require,
    const std::map<std::string, manifest::LockedCardKey>& pinned, manifest::LockedDependency& locked,
    bool accept = false);

// Whether two sets of pins are the same: agents, key ids, thumbprints, key
// sets, first-seen commits and the number of extension keys.
bool sameCardKeys(const std::map<std::string, manifest::LockedCardKey>& a,
                  const std::map<std::string, manifest::LockedCardKey>& b);

// Whether an agent pinned in before is pinned to another key in after.
bool replacedPins(const std::map<std::string, manifest::LockedCardKey>& before,
                  const std::map<std::string, manifest::LockedCardKey>& after);

// What taking a dependency's cards again gave: the snapshot's warnings, the
// trust warnings (inspection, then reconciliation) and whether new keys
// were accepted, with the lock and the cache's cards replaced.
struct RetakenCards {
  std::vector<support::Error> SnapshotWarnings;
  std::vector<support::Error> TrustWarnings;
  bool Accepted = false;
};

// acceptCardKeys takes the cards of the locked dependency id again at its
// locked commit, whose cached manifest is given: the cards at URLs fetched
// anew and those of the repository read at the commit (snapshotCardsTo),
// inspected for the require given and reconciled with the pinned keys,
// changed ones accepted. An agent whose card cannot be taken now keeps its
// old snapshot and digest. When the keys differ from the pinned ones and
// nothing breaks what the consumer requires, the new cards folder replaces
// the cache's and the lock entry, with the new digests and keys, is written
// into lock and the root's lock file; a failed lock write puts the old
// cards folder back, and the lock given stays as it was. Otherwise nothing
// changes. The error is the step's that failed.
support::Result<RetakenCards> acceptCardKeys(const support::Context& ctx, const std::shared_ptr<gitx::Runner>& runner,
                                             const std::string& root, const std::string& id,
                                             const manifest::Manifest& cached,
                                             const std::optional<manifest::Require>& require, manifest::Lock& lock);

}  // namespace modpact::cli
