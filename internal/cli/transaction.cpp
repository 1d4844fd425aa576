/*
 * Implements the shared steps of the lifecycle commands: small helpers for paths, refs and lock
 * entries, writing the manifest, refreshing the roster, recording and restoring the files a change
 * may touch, wording step failures, the pending record in the state folder, and the Transaction
 * that ties them together. A change flows through MakeWork, then Fetch, Trust, StageCache, Cards
 * and Preflight, which touch nothing outside the work and state folders. Apply then creates the
 * Rollback and runs the vendor transition and the wiring, and Commit writes the pending record,
 * manifest, lock and cache. rollback_, staging_, pending_ and committed_ carry state between these
 * calls. A Transaction destroyed without a successful Commit restores through rollback_ and
 * removes its pending record.
 */
#include "internal/cli/transaction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/snapshot.h"
#include "internal/cache/cache.h"
#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/card_step.h"
#include "internal/cli/commit_trust.h"
#include "internal/fetch/fetch.h"
#include "internal/lock/load.h"
#include "internal/lock/write.h"
#include "internal/manifest/edit.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/restore.h"
#include "internal/support/statefolder.h"

namespace modpact::cli {

std::string orDot(std::string_view path) { return path.empty() ? "." : std::string(path); }

std::string lockedRef(std::string_view resolved) {
  // Only the heads prefix is stripped: "refs/heads/main" gives "main", "refs/heads/" gives "" and
  // so "HEAD", while "refs/tags/v1" stays whole.
  if (resolved.starts_with("refs/heads/")) resolved.remove_prefix(std::string_view("refs/heads/").size());
  return resolved.empty() ? std::string("HEAD") : std::string(resolved);
}

std::string shortCommit(std::string_view commit) {
  // substr clamps to the length, so a commit shorter than 12 characters comes back whole.
  return commit.empty() ? std::string("unlocked") : std::string(commit.substr(0, 12));
}

manifest::LockedDependency lockEntryAt(const manifest::Dependency& dep, const std::string& commit,
                                       const std::string& manifestBytes, const std::string& verified) {
  manifest::LockedDependency locked;
  locked.Git = dep.Git;
  locked.Ref = dep.Ref;
  // Path goes through orDot so that an empty path and "." lock the same way; Vendor and the card
  // keys keep their defaults.
  locked.Path = orDot(dep.Path);
  locked.Commit = commit;
  // The digest is taken over the manifest bytes as fetched, so any byte change, even in a comment,
  // changes the locked value.
  locked.Manifest = a2a::Digest(manifestBytes);
  locked.Verified = verified;
  return locked;
}

bool cacheMatchesLock(const std::string& root, const std::string& id, const manifest::LockedDependency& locked) {
  auto path = cache::ManifestPath(root, id);
  // No path for the id means no cache to match; an unreadable manifest, another digest or another
  // commit also give false.
  if (!path) return false;
  auto cached = manifest::ReadFile(*path);
  return cached && a2a::Digest(*cached) == locked.Manifest && cache::CachedCommit(root, id) == locked.Commit;
}

using support::Error;
using support::Errorf;
using support::Fail;
using support::Status;

Status writeManifest(std::string_view root, const manifest::Manifest& m,
                     const std::map<std::string, std::string>& renamed) {
  const std::string path = support::path::Join(orDot(root), kManifestFile);
  std::string before;
  if (auto read = manifest::ReadFile(path)) {
    before = std::move(*read);
  } else if (!read.error().Is(support::ErrorKind::NotExist)) {
    return Fail(read.error());
  }
  auto after = before.empty() ? manifest::Marshal(m) : manifest::UpdateDependencies(before, m.Dependencies, renamed);
  if (!after) return Fail(after.error());
  // A manifest that its own reader would refuse is never written.
  if (auto parsed = manifest::Parse(*after); !parsed) {
    return Fail(Error::Wrap(fmt::format("refusing to write invalid {}", kManifestFile), parsed.error()));
  }
  return support::WriteFileAtomic(path, *after, 0644);
}

namespace {

// The locked dependencies, in byte order of their ids, whose cached manifest
// is not there.
std::vector<std::string> missingCaches(const std::string& root, const manifest::Lock& l) {
  std::vector<std::string> out;
  for (const auto& [id, locked] : l.Dependencies) {
    auto path = cache::ManifestPath(root, id);
    if (!path) continue;
    // An id whose Lstat fails is skipped, so only caches known to be absent are named.
    if (auto info = support::Lstat(*path); info && !info->Exists) out.push_back(id);
  }
  return out;
}

}  // namespace

Status refreshExistingManagedBlock(std::string_view root, std::ostream& warnings) {
  const std::string dir = orDot(root);
  auto target = render::Target(dir, support::path::Join(dir, "AGENTS.md"), "AGENTS.md");
  if (!target) return Fail(target.error());
  // Without a block nothing is loaded, so a root with no lock or manifest still succeeds here.
  if (!render::HasManagedBlock(*target)) return {};
  auto m = manifest::Load(support::path::Join(dir, kManifestFile));
  if (!m) return Fail(m.error());
  auto l = lock::Load(dir);
  if (!l) return Fail(l.error());
  auto block = render::Build(dir, *m, *l, false);
  if (!block) {
    const std::vector<std::string> missing = missingCaches(dir, *l);
    // The build error itself is returned only when no cache is missing; otherwise it is replaced
    // by the warning.
    if (missing.empty()) return Fail(block.error());
    support::Print(warnings,
                   "warning: roster not refreshed: the caches of {} are missing; run modpact fetch, then modpact sync\n",
                   fmt::join(missing, ", "));
    // Success is returned so that Commit records no RefreshManagedBlock failure for missing
    // caches.
    return {};
  }
  if (auto applied = render::Apply(*target, *block, false); !applied) return Fail(applied.error());
  return {};
}

StateFolderGuard::StateFolderGuard(std::string_view root) : path_(support::path::Join(orDot(root), ".modpact")) {
  auto st = support::Lstat(path_);
  // A failed Lstat counts as existing, so the guard never removes a folder whose earlier state it
  // could not learn.
  existed_ = !st || st->Exists;
}

StateFolderGuard::~StateFolderGuard() {
  // rmdir removes only an empty folder, so a state folder that got other content stays; its
  // failure is ignored.
  if (!existed_) (void)::rmdir(path_.c_str());
}

// root_ is declared before adapterFiles_, so the snapshot is taken of the normalized root.
Rollback::Rollback(std::string root) : root_(orDot(root)), adapterFiles_(snapshotAdapterFiles(root_)) {
  for (std::string_view name : {kManifestFile, lock::FileName}) {
    const std::string path = support::path::Join(root_, name);
    auto recorded = recordFile(root_, name);
    // A file whose recording failed gets no entry, and Restore never touches it.
    if (!recorded) continue;
    Recorded r{std::move(*recorded)};
    struct stat st {};
    // The mode is read only for a file that existed; a failed stat keeps 0644. The mask keeps
    // permission and special bits and drops the file type.
    if (r.bytes && ::stat(path.c_str(), &st) == 0) r.mode = st.st_mode & 07777;
    metadata_.emplace(std::string(name), std::move(r));
  }
}

Status Rollback::Restore(const support::Context& undo) const {
  std::vector<Error> failed;
  for (const auto& [name, old] : metadata_) {
    const std::string path = support::path::Join(root_, name);
    auto now = recordFile(root_, name);
    // Unchanged content is skipped, an absent file that is still absent included; a file
    // unreadable now falls through and is rewritten.
    if (now && *now == old.bytes) continue;
    if (old.bytes) {
      if (auto st = support::RestoreFile(root_, path, *old.bytes, old.mode); !st) {
        failed.push_back(Error::Wrap(name + " not restored", st.error()));
      }
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      failed.push_back(Error::Wrap(name + " not removed", support::PathError("remove", path, errno)));
    }
  }
  // Each failure is collected and the next step still runs, so one failed restore does not stop
  // the others.
  if (auto st = restoreAdapterFiles(root_, adapterFiles_); !st) failed.push_back(st.error());
  if (vendorUndo_) {
    if (auto st = vendorUndo_(undo); !st) failed.push_back(st.error());
  }
  return restoreFailures(std::move(failed));
}

std::string_view stepWords(TransactionStep step) {
  switch (step) {
    case TransactionStep::Vendor: return "vendor";
    case TransactionStep::Wiring: return "wiring";
    case TransactionStep::MetadataWrite: return "metadata write";
    case TransactionStep::LockWrite: return "lock write";
    case TransactionStep::CacheReplacement: return "cache replacement";
    case TransactionStep::CacheDeletion: return "cache deletion";
    case TransactionStep::RefreshManagedBlock: return "refresh managed block";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

bool StepFailure::Stands() const {
  return Step == TransactionStep::CacheDeletion || Step == TransactionStep::RefreshManagedBlock;
}

std::string rolledBackText(std::string_view what, const Error& err, const Error& undo) {
  if (undo) return fmt::format("{} failed: {}; rollback incomplete: {}", what, err, undo);
  return fmt::format("{} failed and was rolled back: {}", what, err);
}

std::string failureText(const StepFailure& f, FailureWording wording) {
  if (wording == FailureWording::Named) {
    // A step after the change stands has nothing undone, so the rollback wording is left out.
    if (f.Stands()) return fmt::format("{}: {}", stepWords(f.Step), f.Err);
    return rolledBackText(stepWords(f.Step), f.Err, f.Undo);
  }
  // Terse names only two steps: a Wiring failure with error "x" reads "x", a Vendor one "vendor:
  // x".
  const bool named = f.Step == TransactionStep::Vendor || f.Step == TransactionStep::RefreshManagedBlock;
  std::string text = named ? fmt::format("{}: {}", stepWords(f.Step), f.Err) : fmt::format("{}", f.Err);
  if (f.Undo) text += fmt::format("; rollback incomplete: {}", f.Undo);
  return text;
}

bool refreshesEveryWire(const std::string& oldID, const std::optional<manifest::LockedDependency>& oldLock,
                        const std::string& newID, const manifest::LockedDependency& newLock) {
  // A new dependency or a changed id always refreshes.
  if (!oldLock || oldID != newID) return true;
  // With a new vendor record it has moved unless it matches the old one; without one it has moved
  // only when the old lock had one.
  const bool vendorMoved =
      newLock.Vendor ? !matchesLockedVendor(newLock.Vendor, oldLock->Vendor) : oldLock->Vendor.has_value();
  // The ref is not compared, so a ref change at the same commit, source, path and vendoring
  // refreshes nothing; paths compare through orDot, so "" and "." are equal.
  return oldLock->Commit != newLock.Commit || oldLock->Git != newLock.Git ||
         orDot(oldLock->Path) != orDot(newLock.Path) || vendorMoved;
}

Status rehearse(const support::Context& ctx, const std::shared_ptr<gitx::Runner>& runner, const std::string& root,
                const std::string& folder, const manifest::Manifest& own, const manifest::LockedDependency& newLock,
                const manifest::Dependency& newEntry, const std::function<Status(const std::string& folder)>& wiring) {
  // The package files are copied first so that vendorPreflight and the wiring work on copies, not
  // on the root's files.
  copyAdapterFiles(orDot(root), folder);
  if (auto st = vendorPreflight(ctx, runner, orDot(root), folder, own, newLock, newEntry); !st) return st;
  return wiring(folder);
}

Transaction::Transaction(support::Context ctx, std::shared_ptr<gitx::Runner> runner, std::string root)
    : ctx_(std::move(ctx)), runner_(std::move(runner)), root_(orDot(root)) {}

// Only a Transaction whose Apply or Commit created rollback_ restores here; failed() resets
// rollback_, so no restore runs twice. The restore result is dropped, since a destructor cannot
// report it.
Transaction::~Transaction() {
  if (committed_) return;
  if (rollback_) (void)rollback_->Restore(support::UndoContext());
  dropPending();
}

Status Transaction::MakeWork(std::string_view prefix) {
  // Work() dereferences work_, so Fetch, Trust and Preflight need this to have succeeded first.
  auto made = support::TempFolder::Make(prefix);
  if (!made) return Fail(made.error());
  work_ = std::move(*made);
  return {};
}

support::Result<fetch::FetchedFile> Transaction::Fetch(const std::string& gitURL, const std::string& ref,
                                                       const std::string& path, std::string_view sub) const {
  // An empty sub fetches into the work folder itself.
  const std::string into = sub.empty() ? Work() : support::path::Join(Work(), sub);
  return fetch::Fetcher{runner_}.Fetch(ctx_, gitURL, ref, path, into);
}

support::Result<std::string> Transaction::Trust(const std::string& kind, bool skip, const manifest::Dependency& entry,
                                                const fetch::FetchedFile& fetched) const {
  return verifyCommitTrust(ctx_, runner_, root_, kind, skip, Work(), entry, fetched);
}

support::Result<std::string> Transaction::StageCache(const std::string& id, const fetch::FetchedFile& fetched) {
  // The guard is placed before cacheStaging may create .modpact; placed after, it would see the
  // folder as existing and never remove it.
  if (!stateFolder_) stateFolder_.emplace(root_);
  auto staging = cacheStaging(root_);
  if (!staging) return Fail(staging.error());
  // A second call replaces the earlier staging; only the last id staged is swapped in by Commit.
  staging_ = std::move(*staging);
  stagedID_ = id;
  if (auto st = cache::Save(staging_->Path(), id, fetched.Content, fetched.Commit, fetched.Method); !st) {
    return Fail(st.error());
  }
  return staging_->Folder(id);
}

support::Result<std::vector<Error>> Transaction::Cards(const manifest::Manifest& dep,
                                                       const std::optional<manifest::Require>& require,
                                                       const std::map<std::string, manifest::LockedCardKey>& pinned,
                                                       manifest::LockedDependency& locked, bool accept) const {
  // Requires an earlier StageCache: staging_ is dereferenced and the cards go into the staged
  // cache's cards folder.
  return lockCards(ctx_, runner_, root_, support::path::Join(staging_->Folder(stagedID_), "cards"), dep, require,
                   pinned, locked, accept);
}

support::Result<Transaction::Restaged> Transaction::Restage(const manifest::Dependency& entry,
                                                           const manifest::LockedDependency& locked,
                                                           const std::string& kind, const std::string& ref,
                                                           bool skip) {
  // Fetched at the locked commit, not the ref, so the bytes can be checked against the lock.
  auto fetched = Fetch(locked.Git, locked.Commit, locked.Path);
  if (!fetched) return Fail(fetched.error());
  auto dep = manifest::Parse(fetched->Content);
  // The parse comes before the digest check, so an unparsable manifest is an error rather than
  // Matches false.
  if (!dep) return Fail(Error::Wrap("fetched pactmodule.yml", dep.error()));
  // Another manifest means another change wrote the entry: nothing is staged.
  if (a2a::Digest(fetched->Content) != locked.Manifest) return Restaged{false, {}};
  // Fetched at the commit, the file names no ref: the rule is given the
  // one that the ref resolves to now, as for a full run.
  fetch::FetchedFile subject = *fetched;
  subject.Ref = ref;
  auto verified = Trust(kind, skip, entry, subject);
  if (!verified) return Fail(Errorf("{}; no files changed", verified.error()));
  if (*verified != locked.Verified) return Restaged{false, {}};

  if (auto staged = StageCache(entry.ID, *fetched); !staged) return Fail(Error::Wrap("stage cache", staged.error()));
  // The cards are taken again for the cache and the report; the lock keeps
  // what the interrupted run recorded.
  manifest::LockedDependency cards = locked;
  auto warnings = Cards(*dep, entry.Require, locked.CardsKeys, cards);
  if (!warnings) return Fail(Errorf("{}; no files changed", warnings.error()));
  return Restaged{true, std::move(*warnings)};
}

Status Transaction::Preflight(const manifest::Manifest& own, const manifest::LockedDependency& newLock,
                              const manifest::Dependency& newEntry,
                              const std::function<Status(const std::string& folder)>& wiring) const {
  return rehearse(ctx_, runner_, root_, support::path::Join(Work(), "preflight"), own, newLock, newEntry, wiring);
}

std::optional<StepFailure> Transaction::failed(TransactionStep step, Error err) {
  // A failure is returned even when the restore succeeds; Undo is set only when it does not.
  StepFailure f{step, std::move(err)};
  if (rollback_) {
    if (auto st = rollback_->Restore(support::UndoContext()); !st) f.Undo = st.error();
  }
  // Resetting makes the destructor skip a second restore, and makes a later Apply or Commit record
  // the files afresh.
  rollback_.reset();
  dropPending();
  return f;
}

void Transaction::dropPending() {
  if (!pending_.empty()) dropPendingRecord(root_, pending_);
  pending_.clear();
}

namespace {

// A record holds a commit id and a line feed; anything longer is no record
// of ours.
constexpr size_t kMaxRecordBytes = 1024;

// A name "x" gives the file "pending-x".
std::string recordName(std::string_view name) { return "pending-" + std::string(name); }

}  // namespace

std::string pendingRecord(std::string_view root, std::string_view name) {
  return support::path::Join(support::StateFolderPath(orDot(root)), recordName(name));
}

std::string pendingCommit(std::string_view root, std::string_view name) {
  auto state = support::OpenStateFolder(orDot(root), false);
  // Every failure to open or read gives empty, the same as no record.
  if (!state) return {};
  auto bytes = support::ReadStateFile(*state, recordName(name), kMaxRecordBytes);
  if (!bytes) return {};
  std::string commit = std::move(*bytes);
  while (!commit.empty() && commit.back() == '\n') commit.pop_back();
  return commit;
}

Status writePendingRecord(std::string_view root, std::string_view name, std::string_view commit) {
  auto state = support::OpenStateFolder(orDot(root), true);
  if (!state) return Fail(state.error());
  return support::WriteStateFile(*state, recordName(name), std::string(commit) + "\n");
}

void dropPendingRecord(std::string_view root, std::string_view name) {
  auto state = support::OpenStateFolder(orDot(root), false);
  // The name is removed relative to the opened state folder; a failure is ignored.
  if (state) (void)::unlinkat(state->Descriptor(), recordName(name).c_str(), 0);
}

std::optional<StepFailure> Transaction::Apply(ApplyOrder order, const VendorChange& v,
                                              const std::function<Status()>& wiring) {
  // Recorded once: a second Apply keeps the files as they were before the first.
  if (!rollback_) rollback_.emplace(root_);
  auto vendor = [&]() -> Status {
    VendorResult r = applyVendorTransition(ctx_, runner_, root_, *v.Own, v.OldEntry, v.OldLock, *v.NewLock, v.Force,
                                           v.NewEntry);
    // A failed transition's undo runs with the rest of the restore.
    if (r.Undo) rollback_->Vendored(std::move(r.Undo));
    // The undo has already been handed to rollback_, so failed() below runs it with the rest.
    if (r.Err) return Fail(r.Err);
    return {};
  };
  if (order == ApplyOrder::WireThenVendor) {
    if (auto st = wiring(); !st) return failed(TransactionStep::Wiring, st.error());
  }
  if (auto st = vendor(); !st) return failed(TransactionStep::Vendor, st.error());
  if (order == ApplyOrder::VendorThenWire) {
    if (auto st = wiring(); !st) return failed(TransactionStep::Wiring, st.error());
  }
  // Success leaves rollback_ in place for Commit, whose failure still restores the applied steps.
  return std::nullopt;
}

std::optional<StepFailure> Transaction::Commit(const CommitRequest& r) {
  // A Commit without Apply records the files here, before its first write.
  if (!rollback_) rollback_.emplace(root_);
  // The step named for a failed write: MetadataWrite when a manifest is written, LockWrite when
  // only the lock is.
  const TransactionStep metadata = r.Manifest ? TransactionStep::MetadataWrite : TransactionStep::LockWrite;
  // A cancelled context fails before the record or any file is written.
  if (ctx_.Done()) return failed(metadata, ctx_.Err());
  if (!r.Pending.empty()) {
    // The record goes down before the first write, so that a rerun that
    // finds it knows the change got that far. It goes through a temporary
    // file and a rename, so that it is whole or absent. A change that
    // writes no lock finishes one whose record stands already.
    if (r.Lock) {
      auto it = r.Lock->Dependencies.find(r.ID);
      // An id missing from the lock writes a record holding only a line feed, which pendingCommit
      // reads back as empty.
      const std::string commit = it == r.Lock->Dependencies.end() ? std::string() : it->second.Commit;
      if (auto st = writePendingRecord(root_, r.Pending, commit); !st) return failed(metadata, st.error());
    }
    // Set even without a lock, so dropPending below removes a record left by an earlier run.
    pending_ = r.Pending;
  }
  if (r.Manifest) {
    if (auto st = writeManifest(root_, *r.Manifest, r.Renamed); !st) return failed(metadata, st.error());
  }
  if (r.Lock) {
    if (auto st = lock::Write(root_, *r.Lock); !st) return failed(metadata, st.error());
  }
  if (staging_) {
    // A failed swap restores the manifest and lock written just before, so metadata and cache stay
    // consistent.
    if (auto st = replaceCache(root_, stagedID_, *staging_); !st) return failed(TransactionStep::CacheReplacement, st.error());
  }
  // The change stands from here on; what follows undoes nothing.
  committed_ = true;
  std::optional<StepFailure> after;
  if (!r.DropCache.empty()) {
    // These failures are reported without any restore, since committed_ is already set.
    if (auto st = dropCache(root_, r.DropCache); !st) after = StepFailure{TransactionStep::CacheDeletion, st.error()};
  }
  // A failed cache deletion skips the refresh.
  if (!after && r.Refresh) {
    if (auto st = refreshExistingManagedBlock(root_, *r.Refresh); !st) {
      after = StepFailure{TransactionStep::RefreshManagedBlock, st.error()};
    }
  }
  // Its result is ignored: an old cache left behind fails nothing.
  if (!r.OldCache.empty()) (void)dropCache(root_, r.OldCache);
  // The record goes only after the refresh, so a command killed before this point leaves it for a
  // rerun.
  dropPending();
  return after;
}

}  // namespace modpact::cli
