#include "internal/cli/card_step.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cli/trust.h"
#include "internal/fetch/fetch.h"
#include "internal/support/path/path.h"

namespace modpact::cli {

using support::Fail;

namespace {

std::string rootOf(std::string_view root) { return root.empty() ? "." : std::string(root); }

}  // namespace

a2a::SnapshotResult snapshotCardsTo(const support::Context& ctx, const std::shared_ptr<gitx::Runner>& runner,
                                    const std::string& cardsFolder, const std::string& gitURL,
                                    const std::string& depPath, const std::string& commit,
                                    const manifest::Manifest& dep) {
  const fetch::Fetcher fetcher{runner};
  const std::string base = depPath.empty() ? "." : depPath;
  auto reader = [&](std::string_view cardPath) -> support::Result<std::string> {
    const std::string file = support::path::Clean(base + "/" + std::string(cardPath));
    auto got = fetcher.File(ctx, gitURL, commit, file);
    if (!got) return Fail(got.error());
    return std::move(got->Content);
  };
  return a2a::Snapshot(dep, cardsFolder, reader);
}

support::Result<std::vector<support::Error>> lockCards(
    const support::Context& ctx, const std::shared_ptr<gitx::Runner>& runner, const std::string& root,
    const std::string& cardsFolder, const manifest::Manifest& dep, const std::optional<manifest::Require>& require,
    const std::map<std::string, manifest::LockedCardKey>& pinned, manifest::LockedDependency& locked) {
  auto snapshot = snapshotCardsTo(ctx, runner, cardsFolder, locked.Git, locked.Path, locked.Commit, dep);
  std::vector<support::Error> warnings = std::move(snapshot.Errors);
  const CardKeys seen =
      inspectCardTrust(dep, cardsFolder, rootOf(root), locked.Git, locked.Commit, require, snapshot.Cards);
  // Keys pinned before stay pinned: another key for the same agent is not
  // taken without update --accept-keys.
  CardKeys keys = reconcileCardKeys(pinned, seen.Keys, false);
  keys.Problems.insert(keys.Problems.begin(), seen.Problems.begin(), seen.Problems.end());
  if (keys.Failed()) return Fail(requiredProblems(keys));
  for (const auto& p : keys.Problems) warnings.push_back(p.Err);
  locked.Cards = std::move(snapshot.Digests);
  locked.CardsKeys = std::move(keys.Keys);
  return warnings;
}

}  // namespace modpact::cli
