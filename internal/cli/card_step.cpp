#include "internal/cli/card_step.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cli/snapshot.h"
#include "internal/cli/transaction.h"
#include "internal/cli/trust.h"
#include "internal/fetch/fetch.h"
#include "internal/lock/write.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/a2a/card.h"

namespace modpact::cli {

using support::Error;
using support::Errorf;
using support::Fail;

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
    const std::map<std::string, manifest::LockedCardKey>& pinned, manifest::LockedDependency& locked, bool accept) {
  auto snapshot = snapshotCardsTo(ctx, runner, cardsFolder, locked.Git, locked.Path, locked.Commit, dep);
  std::vector<support::Error> warnings = std::move(snapshot.Errors);
  const CardKeys seen =
      inspectCardTrust(ctx, dep, cardsFolder, orDot(root), locked.Git, locked.Commit, require, snapshot.Cards);
  if (seen.Failed()) return Fail(requiredProblems(seen));
  // A key pinned before stays pinned unless acceptance was asked for: the
  // change is a warning, which status keeps showing until it is accepted.
  const CardKeys keys = reconcileCardKeys(pinned, seen.Keys, accept);
  for (const CardKeys* k : {&seen, &keys}) {
    for (const TrustProblem& p : k->Problems) warnings.push_back(p.Err);
  }
  locked.Cards = std::move(snapshot.Digests);
  locked.CardsKeys = keys.Keys;
  return warnings;
}

bool sameCardKeys(const std::map<std::string, manifest::LockedCardKey>& a,
                  const std::map<std::string, manifest::LockedCardKey>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.KeyID != j->second.KeyID ||
        i->second.Thumbprint != j->second.Thumbprint || i->second.JWKS != j->second.JWKS ||
        i->second.FirstSeen != j->second.FirstSeen || i->second.Extensions.size() != j->second.Extensions.size()) {
      return false;
    }
  }
  return true;
}

bool replacedPins(const std::map<std::string, manifest::LockedCardKey>& before,
                  const std::map<std::string, manifest::LockedCardKey>& after) {
  for (const auto& [agent, pin] : before) {
    auto now = after.find(agent);
    if (now != after.end() && (now->second.KeyID != pin.KeyID || now->second.Thumbprint != pin.Thumbprint)) {
      return true;
    }
  }
  return false;
}

namespace {

// Copies the cached snapshot of every carded agent whose card could not be
// taken now into the fresh folder, and keeps its digest: a card that is
// unreachable for a moment loses nothing of what the lock recorded.
void keepUntaken(const manifest::Manifest& cached, const std::string& current, const std::string& fresh,
                 const manifest::LockedDependency& entry, std::map<std::string, std::string>& digests) {
  for (const manifest::Agent& agent : cached.Agents) {
    if (agent.Card.empty() || digests.contains(agent.Name)) continue;
    auto digest = entry.Cards.find(agent.Name);
    if (digest == entry.Cards.end()) continue;
    const std::string name = a2a::FileName(agent.Name);
    if (support::Lstat(support::path::Join(fresh, name)).value_or(support::FileInfo{}).Exists) continue;
    auto old = support::ReadFileLimited(support::path::Join(current, name), a2a::MaxCardBytes);
    if (!old || !support::WriteFile(support::path::Join(fresh, name), *old, 0644)) continue;
    digests[agent.Name] = digest->second;
  }
}

}  // namespace

support::Result<RetakenCards> acceptCardKeys(const support::Context& ctx, const std::shared_ptr<gitx::Runner>& runner,
                                             const std::string& root, const std::string& id,
                                             const manifest::Manifest& cached,
                                             const std::optional<manifest::Require>& require, manifest::Lock& lock) {
  auto it = lock.Dependencies.find(id);
  if (it == lock.Dependencies.end()) return Fail(Errorf("dependency {} is not locked", id));
  manifest::LockedDependency entry = it->second;

  // Staged in the state folder, so that the swap is a rename on the
  // repository's file system and a dead command's staging is cleaned up.
  auto staging = cacheStaging(orDot(root));
  if (!staging) return Fail(staging.error());
  const std::string fresh = support::path::Join(staging->Path(), "cards");
  if (auto made = support::MkdirAll(fresh); !made) return Fail(made.error());
  const std::string current = support::path::Join(orDot(root), support::path::Join(".modpact/cache", id), "cards");

  auto snapshot = snapshotCardsTo(ctx, runner, fresh, entry.Git, entry.Path, entry.Commit, cached);
  keepUntaken(cached, current, fresh, entry, snapshot.Digests);
  const CardKeys seen =
      inspectCardTrust(ctx, cached, fresh, orDot(root), entry.Git, entry.Commit, require, snapshot.Cards);
  const CardKeys keys = reconcileCardKeys(entry.CardsKeys, seen.Keys, true);
  RetakenCards out;
  out.SnapshotWarnings = std::move(snapshot.Errors);
  for (const CardKeys* k : {&seen, &keys}) {
    for (const TrustProblem& p : k->Problems) out.TrustWarnings.push_back(p.Err);
  }
  // Cards that break what the consumer requires are not taken: their
  // problems are the warnings, and the lock keeps what it had.
  if (seen.Failed() || sameCardKeys(keys.Keys, entry.CardsKeys)) return out;

  entry.Cards = std::move(snapshot.Digests);
  entry.CardsKeys = keys.Keys;
  manifest::Lock next = lock;
  next.Dependencies[id] = entry;
  // The cards first: a command cut short between the two steps leaves keys
  // that differ from the pins, which a second run accepts.
  const support::RootFolder& state = staging->State();
  constexpr auto refuse = support::Links::Refuse;
  const std::string currentName = support::path::Join(cacheName(id), "cards");
  const std::string previous = support::path::Join(staging->Name(), "previous-cards");
  if (ctx.Done()) return Fail(ctx.Err());
  if (auto st = replaceFolder(state, currentName, support::path::Join(staging->Name(), "cards"), previous); !st) {
    return Fail(Error::Wrap("cards", st.error()));
  }
  if (auto st = lock::Write(orDot(root), next); !st) {
    (void)state.RemoveAll(currentName, refuse);
    if (state.Lstat(previous, refuse).value_or(support::FileInfo{}).Exists) (void)state.Rename(previous, currentName, refuse);
    return Fail(st.error());
  }
  lock = std::move(next);
  out.Accepted = true;
  return out;
}

}  // namespace modpact::cli
