// update: moves the locked dependencies forward. Every selected dependency's
// declared ref is resolved again (the look-ups of different dependencies run
// side by side); one that now names another commit, that was never locked,
// or whose cache no longer matches the lock is fetched and goes through the
// transaction of add (staged cache, cards, surface, preflight, wiring,
// vendoring, lock, cache swap, with rollback): the fetching, checking and
// staging of those run side by side too, and their writes one at a time in
// the manifest's order. One still at its locked
// commit only has its commit signature and card keys checked again. The
// lock is written, the manifest never.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/snapshot.h"
#include "internal/cache/cache.h"
#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/card_step.h"
#include "internal/cli/commit_trust.h"
#include "internal/cli/options.h"
#include "internal/cli/set.h"
#include "internal/cli/snapshot.h"
#include "internal/cli/transaction.h"
#include "internal/cli/trust.h"
#include "internal/cli/update_review.h"
#include "internal/cli/vendor.h"
#include "internal/cli/wire_engine.h"
#include "internal/fetch/fetch.h"
#include "internal/gitx/refs.h"
#include "internal/lock/load.h"
#include "internal/lock/write.h"
#include "internal/manifest/load.h"
#include "internal/support/file.h"
#include "internal/support/parallel.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"

namespace modpact::cli {
namespace {

using support::Error;

// How many remote look-ups run at once.
constexpr size_t kLookups = 8;

struct UpdateOptions {
  std::vector<std::string> IDs;  // empty: every dependency
  bool Check = false;
  bool Review = false;
  bool FollowMoves = false;
  bool AcceptKeys = false;
  bool Force = false;
  bool NoRefresh = false;
  bool SkipSigners = false;
};

// The bytes of a file, or empty when it cannot be read.
std::string bytesOr(const std::string& path) {
  auto got = manifest::ReadFile(path);
  return got ? std::move(*got) : std::string();
}

// What the preparation of one changed dependency gives, before any file of
// the root changes: its transaction with the fetch, the staged cache and
// the cards done, the dependency manifest and the new lock entry; or the
// move that set's transaction takes instead; or the message of a failure.
// The review text and the notes are the command's output for it, given
// out when its turn comes.
struct PreparedUpdate {
  std::unique_ptr<Transaction> txn;
  std::optional<manifest::Manifest> manifest;
  manifest::LockedDependency locked;
  std::optional<SetOptions> move;
  std::string review;
  std::vector<std::string> notes;
  std::string failure;
};

// One run of update over the selected dependencies. Each step gives 0 to go
// on, or the command's exit code.
class Updater {
 public:
  Updater(App& app, const UpdateOptions& opts, manifest::Manifest own, manifest::Lock lock)
      : app_(app), opts_(opts), dir_(app.root()), ctx_(app.context()), git_(app.runner()), fetcher_{git_},
        own_(std::move(own)), lock_(std::move(lock)) {}

  int Run();

 private:
  int unchanged(const manifest::Dependency& dep, const gitx::ResolvedRef& resolved, bool cacheSound);
  // The network and staging work of a changed dependency, which touches no
  // file of the root and may run beside the others' (prepared given), then
  // its transaction in the manifest's order.
  PreparedUpdate prepare(const manifest::Dependency& dep, const gitx::ResolvedRef& resolved, bool repairOnly) const;
  int changed(const manifest::Dependency& dep, const gitx::ResolvedRef& resolved, bool repairOnly,
              PreparedUpdate* prepared);
  int failed(const std::string& message) {
    support::Print(*app_.Err, "{}\n", message);
    return 1;
  }
  std::string review(const std::string& title, std::string_view locked, std::string_view fetched) const {
    return opts_.Review ? reviewText(textDiff(title, locked, fetched)) : std::string();
  }
  std::string cacheFolder(const std::string& id) const {
    return support::path::Join(dir_, support::path::Join(".modpact/cache", id));
  }
  manifest::LockedDependency lockEntry(const std::string& id) const {
    auto it = lock_.Dependencies.find(id);
    return it == lock_.Dependencies.end() ? manifest::LockedDependency{} : it->second;
  }

  App& app_;
  const UpdateOptions& opts_;
  const std::string dir_;
  const support::Context ctx_;
  const std::shared_ptr<gitx::Runner> git_;
  const fetch::Fetcher fetcher_;
  manifest::Manifest own_;
  manifest::Lock lock_;
  std::vector<std::string> notes_;
  int count_ = 0;
};

int Updater::Run() {
  std::vector<const manifest::Dependency*> selected;
  for (const manifest::Dependency& dep : own_.Dependencies) {
    if (opts_.IDs.empty() || std::find(opts_.IDs.begin(), opts_.IDs.end(), dep.ID) != opts_.IDs.end()) {
      selected.push_back(&dep);
    }
  }
  // The remote look-ups are independent of each other and of what the
  // transactions change; their results are taken in the manifest's order.
  std::vector<std::optional<support::Result<gitx::ResolvedRef>>> resolved(selected.size());
  support::ForEachBounded(selected.size(), kLookups, [&](size_t i) {
    resolved[i] = gitx::ResolveDetailed(ctx_.WithProgressFor(selected[i]->ID), *git_, selected[i]->Git, selected[i]->Ref);
  });

  // What each dependency needs, decided before any of them changes: its
  // look-up, and whether its cache matches its lock entry.
  struct Step {
    bool changed = false;
    bool sameCommit = false;
    bool cacheSound = false;
  };
  std::vector<Step> steps(selected.size());
  std::vector<size_t> preparing;
  for (size_t i = 0; i < selected.size(); ++i) {
    // Nothing after a failed look-up is reached.
    if (!*resolved[i]) break;
    const std::string& id = selected[i]->ID;
    const manifest::LockedDependency entry = lockEntry(id);
    // A cache of another commit than the lock's (a swap cut short) needs
    // repair even when its manifest bytes are the same.
    Step& step = steps[i];
    step.cacheSound = cacheMatchesLock(dir_, id, entry);
    step.sameCommit = (*resolved[i])->Commit == entry.Commit;
    // A cache that only needs repair is no update that check mode reports.
    step.changed = !(step.sameCommit && (step.cacheSound || opts_.Check));
    if (step.changed && !opts_.Check) preparing.push_back(i);
  }
  // The changed dependencies are fetched, checked and staged side by side,
  // as many at once as the look-ups; their transactions, which write the
  // root, then run one at a time in the manifest's order.
  std::vector<std::optional<PreparedUpdate>> prepared(selected.size());
  support::ForEachBounded(preparing.size(), kLookups, [&](size_t k) {
    const size_t i = preparing[k];
    prepared[i] = prepare(*selected[i], **resolved[i], steps[i].sameCommit);
  });

  int matched = 0;
  for (size_t i = 0; i < selected.size(); ++i) {
    const manifest::Dependency& dep = *selected[i];
    const support::Result<gitx::ResolvedRef>& got = *resolved[i];
    if (!got) return failed(fmt::format("update {}: {}", dep.ID, got.error()));
    ++matched;
    if (got->Ambiguous) notes_.push_back(fmt::format("{}: ref {} is ambiguous; selected {}", dep.ID, dep.Ref, got->Ref));
    const Step& step = steps[i];
    const int code = step.changed ? changed(dep, *got, step.sameCommit, prepared[i] ? &*prepared[i] : nullptr)
                                  : unchanged(dep, *got, step.cacheSound);
    prepared[i].reset();
    if (code != 0) return code;
  }

  if (matched == 0) {
    support::Print(*app_.Err, "update: no dependencies matched\n");
    return 2;
  }
  if (opts_.Check && count_ > 0) {
    support::Print(*app_.Err, "{} dependency update(s) available\n", count_);
    for (const std::string& n : notes_) support::Print(*app_.Err, "{}\n", n);
    return 1;
  }
  if (count_ > 0) {
    if (auto st = refreshExistingManagedBlock(dir_, *app_.Err); !st) {
      return failed(fmt::format("update: refresh managed block: {}", st.error()));
    }
    support::Print(*app_.Err, "updated {} dependency(s)\n", count_);
  } else {
    support::Print(*app_.Err, "dependencies are up to date\n");
  }
  for (const std::string& n : notes_) support::Print(*app_.Err, "{}\n", n);
  return 0;
}

int Updater::unchanged(const manifest::Dependency& dep, const gitx::ResolvedRef& resolved, bool cacheSound) {
  const std::string& id = dep.ID;
  manifest::LockedDependency entry = lockEntry(id);
  const manifest::LockedDependency old = entry;
  bool written = false;

  if (dep.Require && dep.Require->Commits == "signed") {
    auto scratch = support::TempFolder::Make("modpact-update-signature-");
    if (!scratch) return failed(fmt::format("update {}: {}", id, scratch.error()));
    fetch::FetchedFile subject;
    subject.Commit = resolved.Commit;
    subject.Ref = resolved.Ref;
    auto status = verifyCommitTrust(ctx_.WithProgressFor(id), git_, dir_, resolved.Kind, opts_.SkipSigners, scratch->Path(), dep, subject);
    if (!status) return failed(fmt::format("update {}: {}; lock unchanged", id, status.error()));
    if (!opts_.Check && *status != entry.Verified) {
      entry.Verified = *status;
      lock_.Dependencies[id] = entry;
      if (auto st = lock::Write(dir_, lock_); !st) return failed(fmt::format("update {} signature: {}", id, st.error()));
      written = true;
    }
  }

  // The cards of a cache that does not match the lock describe no locked
  // commit; only a sound cache's are inspected.
  if (!cacheSound) return 0;
  auto cached = cache::LoadManifest(dir_, id);
  if (!cached) return 0;
  if (opts_.AcceptKeys && !opts_.Check) {
    // Keys are accepted from the cards as they are published now, not from
    // the snapshots that the cache kept of them.
    auto taken = acceptCardKeys(ctx_, git_, dir_, id, *cached, dep.Require, lock_);
    if (!taken) return failed(fmt::format("update {} accept keys: {}", id, taken.error()));
    for (const Error& e : taken->SnapshotWarnings) notes_.push_back(fmt::format("warning: {} card snapshot: {}", id, e));
    for (const Error& e : taken->TrustWarnings) notes_.push_back(fmt::format("warning: {} card trust: {}", id, e));
    if (taken->Accepted) support::Print(*app_.Out, "{}: accepted card keys\n", id);
    if (written || taken->Accepted) ++count_;
    return 0;
  }
  const CardKeys seen =
      inspectCardTrust(ctx_, *cached, support::path::Join(cacheFolder(id), "cards"), dir_, dep.Git, entry.Commit, dep.Require);
  const CardKeys keys = reconcileCardKeys(old.CardsKeys, seen.Keys, opts_.AcceptKeys);
  for (const CardKeys* k : {&seen, &keys}) {
    for (const TrustProblem& p : k->Problems) notes_.push_back(fmt::format("warning: {} card trust: {}", id, p.Err));
  }
  if (written) ++count_;
  return 0;
}

PreparedUpdate Updater::prepare(const manifest::Dependency& dep, const gitx::ResolvedRef& resolved, bool repairOnly) const {
  const std::string& id = dep.ID;
  const manifest::LockedDependency entry = lockEntry(id);
  PreparedUpdate p;
  auto failed = [&p](std::string message) {
    p.failure = std::move(message);
    p.txn.reset();
    return std::move(p);
  };
  p.txn = std::make_unique<Transaction>(ctx_.WithProgressFor(id), git_, dir_);
  Transaction& txn = *p.txn;
  if (auto st = txn.MakeWork("modpact-update-"); !st) return failed(fmt::format("update {}: {}", id, st.error()));

  // A repair reads the locked commit again, whatever the ref names by now.
  auto fetched = txn.Fetch(dep.Git, repairOnly ? entry.Commit : dep.Ref, orDot(dep.Path));
  if (!fetched) return failed(fmt::format("update {}: {}", id, fetched.error()));
  auto depManifest = manifest::Parse(fetched->Content);
  if (!depManifest) return failed(fmt::format("update {}: {}", id, depManifest.error()));

  if (const auto& moved = depManifest->Module.MovedTo) {
    if (!opts_.FollowMoves) {
      return failed(fmt::format("{} moved to {}; run update --follow-moves or modpact set {} --git {}", id,
                                moved->Git, id, moved->Git));
    }
    // The move is set's transaction, with its own messages; the commit
    // signature rule holds for it whatever this run waives.
    SetOptions move;
    move.ID = id;
    move.Git = moved->Git;
    if (!moved->Path.empty()) move.Path = moved->Path;
    move.AcceptKeys = opts_.AcceptKeys;
    p.move = std::move(move);
    p.txn.reset();
    return p;
  }
  if (depManifest->Module.ID != id) {
    return failed(fmt::format("update {}: module id mismatch: expected {}, fetched {}; no files changed", id, id,
                              depManifest->Module.ID));
  }

  // Fetched at the commit, the file names no ref; the signature check is
  // given the ref that the resolution named, as for an unchanged one.
  fetch::FetchedFile subject = *fetched;
  if (repairOnly) subject.Ref = resolved.Ref;
  auto verified = txn.Trust(resolved.Kind, opts_.SkipSigners, dep, subject);
  if (!verified) return failed(fmt::format("update {}: {}; lock unchanged", id, verified.error()));
  if (resolved.Kind == "tag" && !entry.Commit.empty() && entry.Commit != fetched->Commit) {
    p.notes.push_back(fmt::format("tag {} moved from {} to {}", dep.Ref, shortCommit(entry.Commit),
                                  shortCommit(fetched->Commit)));
  }

  const std::string current = cacheFolder(id);
  if (const std::string before = bytesOr(support::path::Join(current, "pactmodule.yml")); before != fetched->Content) {
    p.review += review(id + " manifest", before, fetched->Content);
  }

  auto staged = txn.StageCache(id, *fetched);
  if (!staged) return failed(fmt::format("update {}: stage cache: {}", id, staged.error()));

  manifest::LockedDependency locked = lockEntryAt(dep, fetched->Commit, fetched->Content, *verified);
  // A dependency that declares no ref locks the one its look-up resolved,
  // as add does: the lock requires a ref.
  if (locked.Ref.empty()) locked.Ref = lockedRef(resolved.Ref);

  const std::string stagedCards = support::path::Join(*staged, "cards");
  auto snapshot = snapshotCardsTo(ctx_.WithProgressFor(id), git_, stagedCards, dep.Git, dep.Path, fetched->Commit, *depManifest);
  for (const Error& e : snapshot.Errors) p.notes.push_back(fmt::format("warning: {} card snapshot: {}", id, e));
  for (const auto& [agent, digest] : snapshot.Digests) {
    const std::string name = a2a::FileName(agent);
    const std::string before = bytesOr(support::path::Join(current, "cards/" + name));
    const std::string after = bytesOr(support::path::Join(stagedCards, name));
    if (!before.empty() && !after.empty() && before != after) p.review += review(id + " card " + agent, before, after);
  }
  locked.Cards = std::move(snapshot.Digests);

  const CardKeys seen = inspectCardTrust(ctx_, *depManifest, stagedCards, dir_, dep.Git, fetched->Commit, dep.Require);
  CardKeys keys = reconcileCardKeys(entry.CardsKeys, seen.Keys, opts_.AcceptKeys);
  keys.Problems.insert(keys.Problems.begin(), seen.Problems.begin(), seen.Problems.end());
  // What the consumer requires of the cards, and a pinned key that changed
  // without being accepted, stop this dependency before any file changes.
  if (keys.Failed()) return failed(fmt::format("update {}: {}; no files changed", id, requiredProblems(keys)));
  for (const TrustProblem& pr : keys.Problems) p.notes.push_back(fmt::format("warning: {} card trust: {}", id, pr.Err));
  locked.CardsKeys = std::move(keys.Keys);

  // A surface is kept up to date where it is tracked: in the cache, or in
  // the lock entry, which a cache rebuilt from nothing must not lose.
  const std::string currentSurface = support::path::Join(current, "surface");
  const auto surfaceFolder = support::Lstat(currentSurface);
  const bool tracked = (surfaceFolder && surfaceFolder->Dir) || !entry.Surface.empty();
  if (!depManifest->Module.Surface.empty() && tracked) {
    const std::string stagedSurface = support::path::Join(*staged, "surface");
    auto surface = fetcher_.Surface(ctx_.WithProgressFor(id), dep.Git, fetched->Commit, orDot(dep.Path), depManifest->Module.Surface,
                                    stagedSurface, support::path::Join(txn.Work(), "surface-fetch"));
    if (!surface) return failed(fmt::format("update {} surface: {}", id, surface.error()));
    locked.Surface = surface->Tree;
    if (opts_.Review) {
      const std::string before = surfaceText(currentSurface);
      const std::string after = surfaceText(stagedSurface);
      if (before != after) p.review += review(id + " surface", before, after);
    }
  }
  seedVendorLock(own_, locked, dep);
  p.manifest = std::move(*depManifest);
  p.locked = std::move(locked);
  return p;
}

int Updater::changed(const manifest::Dependency& dep, const gitx::ResolvedRef& resolved, bool repairOnly,
                     PreparedUpdate* prepared) {
  const std::string& id = dep.ID;
  const manifest::LockedDependency entry = lockEntry(id);
  const std::optional<manifest::LockedDependency> oldLock =
      lock_.Dependencies.contains(id) ? std::optional(entry) : std::nullopt;
  if (repairOnly) {
    support::Print(*app_.Out, "{}: restore cache at {}\n", id, shortCommit(resolved.Commit));
  } else {
    support::Print(*app_.Out, "{}: {} -> {}\n", id, shortCommit(entry.Commit), shortCommit(resolved.Commit));
  }
  ++count_;
  if (opts_.Check) return 0;

  PreparedUpdate p = prepared ? std::move(*prepared) : prepare(dep, resolved, repairOnly);
  *app_.Out << p.review;
  if (!p.failure.empty()) return failed(p.failure);
  if (p.move) {
    if (const int code = app_.applySet(*p.move); code != 0) return code;
    auto reloaded = lock::Load(dir_);
    if (!reloaded) return failed(fmt::format("update: lock after move: {}", reloaded.error()));
    lock_ = std::move(*reloaded);
    return 0;
  }
  notes_.insert(notes_.end(), p.notes.begin(), p.notes.end());
  Transaction& txn = *p.txn;
  const manifest::Manifest& depManifest = *p.manifest;
  manifest::LockedDependency& locked = p.locked;

  // The preflight, on a copy that holds the new vendored content too, so
  // that wiring that reads it is rehearsed against what the real run puts
  // there. It reads the files that the dependencies before it changed.
  auto wiring = [&](const std::string& folder, bool refresh, bool everyWire,
                    std::vector<WireOutcome>* outcomes) -> support::Status {
    auto wired = wireAll(ctx_.WithProgressFor(dep.ID), folder, depManifest, refresh, dep, locked, everyWire);
    if (!wired) return support::Fail(wired.error());
    if (outcomes) *outcomes = std::move(*wired);
    return {};
  };
  auto rehearsal = [&](const std::string& copy) { return wiring(copy, false, false, nullptr); };
  if (auto st = txn.Preflight(own_, locked, dep, rehearsal); !st) {
    return failed(fmt::format("update {} wiring preflight: {}; no files changed", id, st.error()));
  }

  // From here a failure puts the files back. The new vendored content is in
  // place before the wiring and its refresh read it, and a new commit or
  // new vendored content is refreshed even where its wiring stays the same.
  auto rolledBack = [&](const StepFailure& f) { return failed(fmt::format("update {} {}", id, failureText(f))); };
  std::vector<WireOutcome> outcomes;
  auto real = [&]() { return wiring(dir_, !opts_.NoRefresh, refreshesEveryWire(id, oldLock, id, locked), &outcomes); };
  const VendorChange vendoring{&own_, dep, oldLock, &locked, opts_.Force, dep};
  if (auto f = txn.Apply(ApplyOrder::VendorThenWire, vendoring, real)) return rolledBack(*f);

  manifest::Lock next = lock_;
  next.Dependencies[id] = locked;
  if (auto f = txn.Commit({.Lock = &next, .ID = id})) return rolledBack(*f);
  lock_ = std::move(next);

  for (const WireOutcome& o : outcomes) {
    if (!o.Wired) notes_.push_back(fmt::format("{}: {} not wired: {}", id, o.Ecosystem, o.Reason));
    if (!o.Warning.empty()) notes_.push_back("warning: " + o.Warning);
  }
  return 0;
}

}  // namespace

constexpr Option kUpdate[] = {
    {.name = "--check"},
    {.name = "--review"},
    {.name = "--no-review"},
    {.name = "--follow-moves"},
    {.name = "--accept-keys"},
    {.name = "--force"},
    {.name = "--no-refresh"},
    {.name = "--insecure-skip-signers"},
};
constexpr OptionTable kUpdateOptions{.command = "update", .options = kUpdate};

int App::update(const std::vector<std::string>& args) {
  auto parsed = Read<kUpdateOptions>(args, *Err);
  if (!parsed) return 2;
  UpdateOptions opts;
  opts.IDs = parsed->Args();
  opts.Check = parsed->Flag<"--check">();
  const std::string_view review = parsed->LastOf<"--review", "--no-review">();
  opts.Review = review.empty() ? writerIsTerminal(*Out) : review == "--review";
  opts.FollowMoves = parsed->Flag<"--follow-moves">();
  opts.AcceptKeys = parsed->Flag<"--accept-keys">();
  opts.Force = parsed->Flag<"--force">();
  opts.NoRefresh = parsed->Flag<"--no-refresh">();
  opts.SkipSigners = parsed->Flag<"--insecure-skip-signers">();

  const std::string dir = root();
  auto own = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!own) {
    support::Print(*Err, "update: own manifest: {}\n", own.error());
    return 2;
  }
  auto lock = lock::Load(dir);
  if (!lock) {
    support::Print(*Err, "update: lock: {}\n", lock.error());
    return 1;
  }
  return Updater(*this, opts, std::move(*own), std::move(*lock)).Run();
}

}  // namespace modpact::cli
