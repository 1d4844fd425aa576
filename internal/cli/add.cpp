// add: makes another Git repository a dependency of the module in the root.
// Everything that can be checked runs before the first file of the
// repository changes; after that, a failure puts the package-manager files,
// the vendored content, the manifest and the lock back as they were. Every
// message, the success report included, goes to the error stream.
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/snapshot.h"
#include "internal/cli/add_detail.h"
#include "internal/cli/app.h"
#include "internal/cli/card_step.h"
#include "internal/cli/options.h"
#include "internal/cli/transaction.h"
#include "internal/cli/vendor.h"
#include "internal/cli/wire_engine.h"
#include "internal/fetch/fetch.h"
#include "internal/lock/load.h"
#include "internal/lock/write.h"
#include "internal/manifest/load.h"
#include "internal/manifest/validate.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"

namespace modpact::cli {

using support::Error;
using support::Fail;

constexpr Option kAdd[] = {
    {.name = "--id", .kind = OptionKind::Value},
    {.name = "--path", .kind = OptionKind::Value},
    {.name = "--track", .kind = OptionKind::Value},
    {.name = "--wire", .kind = OptionKind::Value, .separator = ','},
    {.name = "--no-wire"},
    {.name = "--vendor", .kind = OptionKind::Value},
    {.name = "--vendor-path", .kind = OptionKind::Value},
    {.name = "--no-refresh"},
    {.name = "--insecure-skip-signers"},
};
constexpr OptionTable kAddOptions{.command = "add",
                              .options = kAdd,
                              .positionals = Positionals::One,
                              .tooMany = "only one git URL is allowed"};

namespace detail {

support::Result<AddOptions> parseAdd(const std::vector<std::string>& words) {
  auto parsed = Read<kAddOptions>(words);
  if (!parsed) return Fail(parsed.error());
  AddOptions o;
  o.ID = parsed->Value<"--id">().value_or(o.ID);
  o.Path = parsed->Value<"--path">().value_or(o.Path);
  o.Track = parsed->Value<"--track">().value_or(o.Track);
  o.Vendor = parsed->Value<"--vendor">().value_or(o.Vendor);
  o.VendorPath = parsed->Value<"--vendor-path">().value_or(o.VendorPath);
  if (std::string_view wire = parsed->LastOf<"--wire", "--no-wire">(); !wire.empty()) {
    o.Wire = wire == "--wire" ? parsed->Values<"--wire">() : std::vector<std::string>{};
  }
  o.NoRefresh = parsed->Flag<"--no-refresh">();
  o.InsecureSkipSigners = parsed->Flag<"--insecure-skip-signers">();
  if (parsed->Args().empty()) return Fail("git URL is required");
  o.URL = parsed->Args().front();
  if (o.Track != "locked" && o.Track != "floating") return Fail("--track must be locked or floating");
  if (!o.Vendor.empty() && o.Vendor != "submodule" && o.Vendor != "copy") {
    return Fail("--vendor must be submodule or copy");
  }
  if (!o.VendorPath.empty() && o.Vendor.empty()) return Fail("--vendor-path requires --vendor");
  // A "#" names a ref only after the scheme's "://", or from the third
  // character of an scp-like address.
  const size_t scheme = o.URL.find("://");
  const long p = scheme == std::string::npos ? -1 : static_cast<long>(scheme);
  const size_t hash = o.URL.rfind('#');
  if (hash != std::string::npos && static_cast<long>(hash) > p + 2) {
    o.Ref = o.URL.substr(hash + 1);
    o.URL.resize(hash);
  }
  return o;
}

}  // namespace detail

namespace {

// The record that an add keeps while it commits.
std::string pendingName(const std::string& id) { return "add-" + id; }

// The report of an added dependency, every line to the error stream.
void reportAdded(std::ostream& err, const std::string& id, const std::string& commit, const std::string& channel,
                 const std::vector<Error>& warnings, const std::vector<WireOutcome>& outcomes) {
  support::Print(err, "added {} at {}\n", id, commit);
  if (!channel.empty()) support::Print(err, "using declared release channel {}\n", channel);
  for (const auto& w : warnings) support::Print(err, "warning: card snapshot: {}\n", w);
  for (const auto& o : outcomes) {
    if (!o.Wired) support::Print(err, "{}: not wired: {}\n", o.Ecosystem, o.Reason);
    if (!o.Warning.empty()) support::Print(err, "warning: {}\n", o.Warning);
  }
}

// An add that was killed after it wrote the manifest and the lock, before
// its cache swap or the roster refresh, left its record naming the commit
// it locked. The same add, run again, finds the entry exactly as it would
// write it: the same URL, ref and path locked at the record's commit, and
// the vendoring asked for. A dependency that is present without a record
// (a fresh clone, whose state folder is not committed) is no such case.
bool interruptedAdd(const std::string& dir, const std::string& id, const detail::AddOptions& opts,
                    const std::string& ref, const manifest::Dependency& entry,
                    const manifest::LockedDependency& locked) {
  if (pendingCommit(dir, pendingName(id)) != locked.Commit) return false;
  if (locked.Git != opts.URL || locked.Ref != ref || locked.Path != orDot(opts.Path)) return false;
  if (opts.Vendor.empty()) return true;
  return entry.Vendor && entry.Vendor->Mode == opts.Vendor && entry.Vendor->Path == opts.VendorPath;
}

// Finishes an interrupted add at the commit it locked, whatever the ref
// names by now, with the checks of a full add (Restage): the cache is
// staged again from that commit and swapped in, the roster is refreshed,
// and the report is the add's. The lock and the manifest stay as they are.
// resolved is this run's fetch at the ref, whose name the commit signature
// rule reads.
int finishAdd(App& app, Transaction& txn, const detail::AddOptions& opts, const manifest::Dependency& entry,
              const manifest::LockedDependency& locked, const fetch::FetchedFile& resolved,
              const std::string& channel) {
  std::ostream& err = *app.Err;
  auto fail = [&err](int code, const auto& what) {
    support::Print(err, "add: {}\n", what);
    return code;
  };
  const std::string& id = entry.ID;
  auto restaged = txn.Restage(entry, locked, "", resolved.Ref, opts.InsecureSkipSigners);
  if (!restaged) return fail(fetch::IsMissingManifest(restaged.error()) ? 2 : 1, restaged.error());
  if (!restaged->Matches) {
    // Not what the interrupted run locked: the lock is left to fetch,
    // which names the mismatch.
    dropPendingRecord(app.root(), pendingName(id));
    support::Print(err, "dependency {} already present\n", id);
    return 0;
  }
  if (auto f = txn.Commit({.ID = id, .Refresh = &err, .Pending = pendingName(id)})) return fail(1, failureText(*f));
  reportAdded(err, id, locked.Commit, channel, restaged->Warnings, {});
  return 0;
}

}  // namespace

int App::add(const std::vector<std::string>& args) {
  auto fail = [this](int code, const auto& what) {
    support::Print(*Err, "add: {}\n", what);
    return code;
  };

  // Reading: nothing changes.
  auto opts = detail::parseAdd(args);
  if (!opts) return fail(2, opts.error());
  const std::string dir = root();
  auto own = manifest::Load(support::path::Join(dir, kManifestFile));
  if (!own) return fail(2, Error::Wrap("own manifest", own.error()));
  Transaction txn(context(), runner(), dir);
  if (auto st = txn.MakeWork("modpact-add-"); !st) return fail(1, st.error());

  auto fetched = txn.Fetch(opts->URL, opts->Ref, opts->Path);
  if (!fetched) return fail(fetch::IsMissingManifest(fetched.error()) ? 2 : 1, fetched.error());
  auto dep = manifest::Parse(fetched->Content);
  if (!dep) return fail(1, Error::Wrap("fetched pactmodule.yml", dep.error()));
  if (!opts->ID.empty() && opts->ID != dep->Module.ID) {
    return fail(1, fmt::format("expected module {}, fetched {}", opts->ID, dep->Module.ID));
  }
  const std::string id = dep->Module.ID;

  std::string ref = opts->Ref;
  std::string channel;
  if (ref.empty()) {
    ref = lockedRef(fetched->Ref);
    if (dep->Module.Release && !dep->Module.Release->Channel.empty()) {
      channel = dep->Module.Release->Channel;
      ref = channel;
      auto again = txn.Fetch(opts->URL, channel, opts->Path);
      if (!again) return fail(1, Error::Wrap("release channel " + channel, again.error()));
      auto second = manifest::Parse(again->Content);
      if (!second) return fail(1, Error::Wrap("fetched pactmodule.yml", second.error()));
      // The id and the lock key are the first fetch's; a channel that
      // holds another module would be locked under the wrong name.
      if (second->Module.ID != id) {
        return fail(1, fmt::format("release channel {}: expected module {}, fetched {}", channel, id,
                                   second->Module.ID));
      }
      fetched = std::move(again);
      dep = std::move(second);
    }
  }

  auto lock = lock::Load(dir);
  if (!lock) return fail(1, Error::Wrap("lock", lock.error()));
  const manifest::LockedDependency* oldLock = nullptr;
  if (auto it = lock->Dependencies.find(id); it != lock->Dependencies.end()) oldLock = &it->second;

  std::optional<size_t> position;
  for (size_t i = 0; i < own->Dependencies.size(); ++i) {
    const manifest::Dependency& existing = own->Dependencies[i];
    if (existing.ID != id) continue;
    if (existing.Git != opts->URL) {
      return fail(1, fmt::format("dependency {} already uses {}; use modpact set {} --git {} to move it", id,
                                 existing.Git, id, opts->URL));
    }
    if (oldLock && !oldLock->Commit.empty()) {
      if (interruptedAdd(dir, id, *opts, ref, existing, *oldLock)) {
        return finishAdd(*this, txn, *opts, existing, *oldLock, *fetched, channel);
      }
      support::Print(*Err, "dependency {} already present\n", id);
      return 0;
    }
    position = i;
    break;
  }

  // Checking: still nothing in the repository changes.
  manifest::Dependency entry;
  if (position) {
    entry = own->Dependencies[*position];
    if (!opts->Vendor.empty()) entry.Vendor = manifest::Vendor{opts->Vendor, opts->VendorPath, false, {}};
  } else {
    entry.ID = id;
    entry.Git = opts->URL;
    entry.Ref = ref;
    entry.Path = opts->Path.empty() ? "." : opts->Path;
    entry.Track = opts->Track;
    entry.Wire = opts->Wire;
    if (!opts->Vendor.empty()) entry.Vendor = manifest::Vendor{opts->Vendor, opts->VendorPath, false, {}};
  }
  manifest::LockedDependency locked;
  locked.Git = opts->URL;
  locked.Ref = ref;
  locked.Path = opts->Path.empty() ? "." : opts->Path;
  locked.Commit = fetched->Commit;
  locked.Manifest = a2a::Digest(fetched->Content);
  seedVendorLock(*own, locked, entry);

  auto verified = txn.Trust("", opts->InsecureSkipSigners, entry, *fetched);
  if (!verified) return fail(1, fmt::format("{}; no files changed", verified.error()));
  locked.Verified = *verified;

  manifest::Manifest changed = *own;
  if (position) {
    changed.Dependencies[*position] = entry;
  } else {
    changed.Dependencies.push_back(entry);
  }
  if (auto st = manifest::Validate(changed); !st) return fail(1, fmt::format("{}; no files changed", st.error()));

  if (auto staged = txn.StageCache(id, *fetched); !staged) return fail(1, Error::Wrap("stage cache", staged.error()));
  // What the consumer requires of the cards fails the command here, before
  // any file changes; everything else is a warning of the report. Keys
  // pinned by an earlier, unfinished lock entry stay pinned.
  auto warnings = txn.Cards(*dep, entry.Require, oldLock ? oldLock->CardsKeys : decltype(locked.CardsKeys){}, locked);
  if (!warnings) return fail(1, fmt::format("{}; no files changed", warnings.error()));

  // The preflight, on a copy that holds the vendored content too, so that
  // wiring that reads it is rehearsed against what the real run puts there.
  const support::Context ctx = context();
  const std::optional<manifest::LockedDependency> unfinished =
      oldLock ? std::optional(*oldLock) : std::nullopt;
  auto wiring = [&](const std::string& folder, bool refresh, std::vector<WireOutcome>* outcomes) -> support::Status {
    auto wired = wireAll(ctx, folder, *dep, refresh, entry, locked, refreshesEveryWire(id, unfinished, id, locked));
    if (!wired) return Fail(wired.error());
    if (outcomes) *outcomes = std::move(*wired);
    return {};
  };
  auto rehearsal = [&](const std::string& copy) { return wiring(copy, false, nullptr); };
  if (auto st = txn.Preflight(*own, locked, entry, rehearsal); !st) {
    return fail(1, fmt::format("wiring preflight: {}; no files changed", st.error()));
  }

  // Applying: from here a failure puts everything back. The vendored
  // content is in place before the wiring and its refresh read it.
  std::vector<WireOutcome> outcomes;
  auto real = [&]() { return wiring(dir, !opts->NoRefresh, &outcomes); };
  const VendorChange vendoring{&*own, std::nullopt, std::nullopt, &locked, false, entry};
  if (auto f = txn.Apply(ApplyOrder::VendorThenWire, vendoring, real)) return fail(1, failureText(*f));

  own->Dependencies = std::move(changed.Dependencies);
  lock->Dependencies[id] = locked;
  // After the swap the dependency stays added; only the roster may lag.
  const CommitRequest commit{.Manifest = &*own, .Lock = &*lock, .ID = id, .Refresh = Err, .Pending = pendingName(id)};
  if (auto f = txn.Commit(commit)) return fail(1, failureText(*f));
  reportAdded(*Err, id, fetched->Commit, channel, *warnings, outcomes);
  return 0;
}

}  // namespace modpact::cli
