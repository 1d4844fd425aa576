// The steps that the lifecycle commands (add, set, pin, unpin, update,
// remove) share around their changes: writing the manifest's dependency
// list, the roster refresh that follows every change of the manifest or the
// lock, and the record of the files a command changes, put back exactly when
// a later step fails; and the transaction that joins the applying and
// committing steps of a change.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/snapshot.h"
#include "internal/cli/vendor.h"
#include "internal/fetch/fetch.h"
#include "internal/gitx/runner.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/file.h"

namespace modpact::cli {

// A folder as the lock, the fetcher and the file calls name it: "." when
// it is empty (a dependency path at its repository's top, a repository
// root that is the current folder).
std::string orDot(std::string_view path);

// The module manifest at a repository's top.
inline constexpr std::string_view kManifestFile = "pactmodule.yml";

// The ref that a dependency without a declared one locks: the resolved
// ref's name without "refs/heads/", or "HEAD" when nothing is left.
std::string lockedRef(std::string_view resolved);

// A commit as the reports show it: its first 12 characters, or "unlocked"
// when there is none.
std::string shortCommit(std::string_view commit);

// The lock entry of a dependency at a fetched commit: its git, ref and path
// (orDot; a ref the dependency leaves empty is the caller's to set), the fetched commit, the digest of the fetched manifest bytes and
// the signed-commit verdict. Vendoring and cards are the caller's to add.
manifest::LockedDependency lockEntryAt(const manifest::Dependency& dep, const std::string& commit,
                                       const std::string& manifestBytes, const std::string& verified);

// Whether the dependency's cache holds what its lock entry locked: the
// manifest of the locked digest, at the locked commit (a cache swap cut
// short leaves the cache of an earlier commit).
bool cacheMatchesLock(const std::string& root, const std::string& id, const manifest::LockedDependency& locked);

// writeManifest puts the manifest's dependencies into "pactmodule.yml" of
// the root: into the existing bytes when there are any, so that only the
// dependency list changes and the comments and layout of the rest stay;
// the whole manifest, encoded afresh, when the file is missing or empty.
// The file is replaced atomically with mode 0644. A read error other than
// the file's absence is returned and nothing is written. renamed maps the
// old id of a dependency whose id changed to its new one, so that its entry
// keeps its place and comments. Bytes that the manifest's reader refuses
// are not written: the error is "refusing to write invalid pactmodule.yml: "
// and the problems, and the file stays as it was.
support::Status writeManifest(std::string_view root, const manifest::Manifest& m,
                              const std::map<std::string, std::string>& renamed = {});

// refreshExistingManagedBlock renders the owners' roster again (full form)
// into AGENTS.md of the root ("." when empty) when that file already holds
// the block, and otherwise does nothing. When the cached manifest of a
// locked dependency is missing (a fresh clone, whose caches are not
// committed), the block is left as it is and one warning line naming every
// such dependency goes to warnings: the change that asked for the refresh
// has not failed, and fetch then sync bring the roster up to date. Any
// other error of loading the manifest and the lock, building the block or
// writing it is returned; the caller reports it and undoes nothing. Files
// named with sync --target are left to sync.
support::Status refreshExistingManagedBlock(std::string_view root, std::ostream& warnings);

// StateFolderGuard removes root/.modpact when it did not exist before the
// command and holds nothing when the guard goes, so that a command that
// fails before its cache swap leaves no trace of its staging in a
// repository that had no state folder.
class StateFolderGuard {
 public:
  explicit StateFolderGuard(std::string_view root);
  ~StateFolderGuard();
  StateFolderGuard(const StateFolderGuard&) = delete;
  StateFolderGuard& operator=(const StateFolderGuard&) = delete;

 private:
  std::string path_;
  bool existed_ = true;
};

// Rollback records, before a command changes its first file, everything
// that the command may change in the root: the package-manager files
// (snapshotAdapterFiles), "pactmodule.yml" and "pactmodule.lock"; the undo
// of the vendor transition joins it once the transition has been applied.
// Restore puts all of it back exactly. A file is recorded as its bytes
// (empty ones included) or as absent; a file that exists but cannot be read
// is recorded as neither, and Restore leaves it alone, so that a rollback
// never deletes or empties a file that the command could not read.
class Rollback {
 public:
  explicit Rollback(std::string root);

  // The undo of a vendor transition that has been applied (see
  // applyVendorTransition), run last by Restore.
  void Vendored(VendorRollback undo) { vendorUndo_ = std::move(undo); }

  // The recorded package-manager files, for a command that restores only
  // those.
  const AdapterSnapshot& AdapterFiles() const { return adapterFiles_; }

  // Puts everything back, in this order: the manifest and the lock (each
  // only when its content now differs: written back with its old mode
  // through support::RestoreFile, or removed when it did not exist), the
  // package-manager files (restoreAdapterFiles), then the vendoring undo,
  // whose git runs go under the context given. Every step runs whatever the
  // others gave; the error names everything that could not be put back.
  support::Status Restore(const support::Context& undo) const;

 private:
  struct Recorded {
    std::optional<std::string> bytes;  // nullopt: the file did not exist
    mode_t mode = 0644;
  };
  std::string root_;
  AdapterSnapshot adapterFiles_;
  std::map<std::string, Recorded> metadata_;  // by file name; an unreadable file is left out
  VendorRollback vendorUndo_;
};

// rehearse is the preflight of a change, on a copy: the package-manager
// files of the root copied into the folder, the new entry's vendored
// content placed there (vendorPreflight), then the wiring given, which the
// caller runs in that folder with refresh off. The first error is returned;
// nothing of the root changes.
support::Status rehearse(const support::Context& ctx, const std::shared_ptr<gitx::Runner>& runner,
                         const std::string& root, const std::string& folder, const manifest::Manifest& own,
                         const manifest::LockedDependency& newLock, const manifest::Dependency& newEntry,
                         const std::function<support::Status(const std::string& folder)>& wiring);

// The order of a change's two applying steps: the vendored content first,
// so that the wiring and its refresh read the new content in place (add,
// set, update); or the wiring first, so that the unwiring still sees the
// vendored content that it names (remove).
enum class ApplyOrder { VendorThenWire, WireThenVendor };

// The vendor transition of a change: applyVendorTransition's arguments
// after the context, the runner and the root. NewLock gets the vendor
// record and must outlive the transaction.
struct VendorChange {
  const manifest::Manifest* Own = nullptr;
  std::optional<manifest::Dependency> OldEntry;
  std::optional<manifest::LockedDependency> OldLock;
  manifest::LockedDependency* NewLock = nullptr;
  bool Force = false;
  manifest::Dependency NewEntry;
};

// What a change writes when it commits: the manifest when one is given
// (renamed as writeManifest takes it), the lock when one is given, and the
// cache of the id staged by the transaction swapped in; the change stands
// from then on. Then the cache of DropCache, when one is named, is deleted
// (a removed dependency's, never the staged id); after it, when Refresh
// names a stream for its warnings, the roster is refreshed
// (refreshExistingManagedBlock). Last, the cache of OldCache goes (the old
// id of a renamed dependency): the state folder is disposable, so a
// failure to delete it fails nothing, and a change killed before it
// leaves that cache for a rerun to finish with. ID is the id whose locked
// commit the record holds, and matters only with Pending: Pending, when not
// empty, names the record of a change under way (see pendingRecord) that
// stands from before the first write until the change stands and its
// roster is refreshed.
struct CommitRequest {
  const manifest::Manifest* Manifest = nullptr;
  std::map<std::string, std::string> Renamed = {};
  const manifest::Lock* Lock = nullptr;
  std::string ID = {};
  std::string DropCache = {};
  std::ostream* Refresh = nullptr;
  std::string OldCache = {};
  std::string Pending = {};
};

// The steps of a transaction: Vendor and Wiring of Apply; MetadataWrite
// (the manifest, or the lock written with it), LockWrite (a lock written
// alone) and CacheReplacement of Commit, which a failure undoes; then
// CacheDeletion and RefreshManagedBlock, after the change stands, which a
// failure does not undo.
enum class TransactionStep {
  Vendor,
  Wiring,
  MetadataWrite,
  LockWrite,
  CacheReplacement,
  CacheDeletion,
  RefreshManagedBlock,
};

// The step's name in the commands' messages: "vendor", "wiring", "metadata
// write", "lock write", "cache replacement", "cache deletion", "refresh
// managed block".
std::string_view stepWords(TransactionStep step);

// Which step of a transaction failed, and with what. Undo names what the
// undo could not put back; it is empty when everything was, and always for
// a step after the change stands.
struct StepFailure {
  TransactionStep Step;
  support::Error Err;
  support::Error Undo = {};

  // Whether the change stands all the same: the step came after it stood
  // (CacheDeletion, RefreshManagedBlock), so nothing was undone.
  bool Stands() const;
};

// How a command words a failed step after its own prefix. Named, as add,
// set, pin, unpin and update print it: "STEP failed and was rolled back:
// ERR" only when the undo put everything back, "STEP failed: ERR; rollback
// incomplete: WHAT STAYED" when it did not, and "STEP: ERR" for a step
// after the change stands. Terse, as remove prints it: the error alone,
// after "vendor: " or "refresh managed block: " for those two steps, with
// "; rollback incomplete: WHAT STAYED" when the undo left something.
enum class FailureWording { Named, Terse };

std::string failureText(const StepFailure& f, FailureWording wording = FailureWording::Named);

// The words of a failure that was undone, after what failed: "WHAT failed
// and was rolled back: ERR", or "WHAT failed: ERR; rollback incomplete:
// UNDO" when the undo could not put everything back. failureText words a
// step so, and wire its failed dependency.
std::string rolledBackText(std::string_view what, const support::Error& err, const support::Error& undo);

// Whether a change moves what the wiring of a dependency names: its id,
// source, commit or vendored content (the new entry's vendor record, as
// the transition set it). Such a change refreshes the package managers
// after every Wire, also after one that finds its wiring in place already:
// a run of the same change cut short before its refresh ended leaves the
// package files wired and the package managers' own lock files behind.
bool refreshesEveryWire(const std::string& oldID, const std::optional<manifest::LockedDependency>& oldLock,
                        const std::string& newID, const manifest::LockedDependency& newLock);

// The record that a change under way keeps in the state folder of the
// root while it commits: root/.modpact/pending-NAME.
std::string pendingRecord(std::string_view root, std::string_view name);

// The locked commit that a change's record holds, or empty when there is
// no record (or it is no regular file of a record's size: a record is read
// bounded, without waiting and without following a link).
std::string pendingCommit(std::string_view root, std::string_view name);

// Writes the record of a change with its commit, through a temporary file
// and a rename in the state folder, which replace whatever stood at the
// name and leave no empty record when the disk is full.
support::Status writePendingRecord(std::string_view root, std::string_view name, std::string_view commit);

// Removes the record of a change, if there is one.
void dropPendingRecord(std::string_view root, std::string_view name);

// Transaction is one lifecycle change in a repository root, in three
// halves. Staging touches nothing of the root outside its own folders: the
// fetch into the transaction's work folder, the commit signature rule, the
// staged cache in the state folder, the cards of the new lock entry and the
// preflight on a copy. Apply records every file that the change may touch
// before it changes the first; from then on a failed step, a cancelled
// command (whose steps then fail) and the object's end without Commit all
// put the package-manager files, the vendored content, the manifest and
// the lock back, under a context of the undo's own (support::UndoContext),
// since the command's may be what ended. Commit writes the metadata, swaps
// the staged cache in and refreshes the roster; after the swap the change
// stands. The work folder and the staging go with the object.
class Transaction {
 public:
  Transaction(support::Context ctx, std::shared_ptr<gitx::Runner> runner, std::string root);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Makes the work folder: a fresh folder in the system's temporary folder
  // named by the prefix and a random suffix. Fetch, Trust and Preflight
  // work in it, so it comes first.
  support::Status MakeWork(std::string_view prefix);
  const std::string& Work() const { return work_->Path(); }

  // Fetches the dependency at the ref into the work folder, or into its
  // folder sub when one is named.
  support::Result<fetch::FetchedFile> Fetch(const std::string& gitURL, const std::string& ref,
                                            const std::string& path, std::string_view sub = "") const;

  // The commit signature rule over a fetched dependency (verifyCommitTrust,
  // with the work folder as its scratch folder).
  support::Result<std::string> Trust(const std::string& kind, bool skip, const manifest::Dependency& entry,
                                     const fetch::FetchedFile& fetched) const;

  // Stages the dependency cache of the id from what was fetched, in the
  // state folder of the root (cacheStaging; a state folder made for it goes
  // again with the transaction when nothing else went into it). Commit
  // swaps it in. Gives the staged cache folder of the id.
  support::Result<std::string> StageCache(const std::string& id, const fetch::FetchedFile& fetched);

  // The cards of the new lock entry (lockCards) snapshotted into the cards
  // folder of the cache that StageCache staged before; accept replaces
  // changed pins with the keys seen.
  support::Result<std::vector<support::Error>> Cards(const manifest::Manifest& dep,
                                                     const std::optional<manifest::Require>& require,
                                                     const std::map<std::string, manifest::LockedCardKey>& pinned,
                                                     manifest::LockedDependency& locked, bool accept = false) const;

  // The preflight (rehearse) in the folder "preflight" of the work folder.
  support::Status Preflight(const manifest::Manifest& own, const manifest::LockedDependency& newLock,
                            const manifest::Dependency& newEntry,
                            const std::function<support::Status(const std::string& folder)>& wiring) const;

  // The finish of a change that was cut short after its lock write, at the
  // commit that its lock entry holds, through every check that the change
  // applies before it writes anything: the manifest fetched at that commit
  // must be the one locked and the commit must pass the signature rule
  // with the verdict that the lock records (kind and ref as the change
  // resolved its ref now; skip waives the rule), and the cards must meet
  // what the entry requires. Then the cache is staged for Commit to swap
  // in. A lock entry that some other change wrote (another manifest or
  // verdict) gives Matches false and stages nothing. Errors read as the
  // commands print them after their prefix.
  struct Restaged {
    bool Matches = true;
    std::vector<support::Error> Warnings;  // the cards'
  };
  support::Result<Restaged> Restage(const manifest::Dependency& entry, const manifest::LockedDependency& locked,
                                    const std::string& kind, const std::string& ref, bool skip);

  // Records the files, then runs the vendor transition and the wiring in
  // the order given. A failure restores and names its step.
  std::optional<StepFailure> Apply(ApplyOrder order, const VendorChange& vendoring,
                                   const std::function<support::Status()>& wiring);

  // Writes what the request names, in the order manifest, lock, cache,
  // then deletes the dropped cache, refreshes the roster and deletes the old
  // cache. A cancelled
  // command commits nothing. A failure before the change stands restores
  // and names its step; the change stands once the cache is in place, and a
  // failed cache deletion skips the refresh.
  std::optional<StepFailure> Commit(const CommitRequest& request);

 private:
  std::optional<StepFailure> failed(TransactionStep step, support::Error err);
  void dropPending();

  support::Context ctx_;
  std::shared_ptr<gitx::Runner> runner_;
  std::string root_;
  std::optional<support::TempFolder> work_;
  std::optional<StateFolderGuard> stateFolder_;  // goes after the staging in it
  std::optional<CacheStaging> staging_;
  std::string stagedID_;
  std::optional<Rollback> rollback_;
  std::string pending_;  // the record's name while it stands
  bool committed_ = false;
};

}  // namespace modpact::cli
