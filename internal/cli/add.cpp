// add: makes another Git repository a dependency of the module in the root.
// Everything that can be checked runs before the first file of the
// repository changes; after that, a failure puts the package-manager files,
// the vendored content, the manifest and the lock back as they were. Every
// message, the success report included, goes to the error stream.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "internal/a2a/snapshot.h"
#include "internal/cache/cache.h"
#include "internal/cli/add_detail.h"
#include "internal/cli/app.h"
#include "internal/cli/commit_trust.h"
#include "internal/cli/snapshot.h"
#include "internal/cli/transaction.h"
#include "internal/cli/vendor.h"
#include "internal/cli/wire_engine.h"
#include "internal/cli/words.h"
#include "internal/fetch/fetch.h"
#include "internal/lock/load.h"
#include "internal/lock/write.h"
#include "internal/manifest/load.h"
#include "internal/manifest/validate.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"

namespace modpact::cli {

using support::Error;
using support::Fail;

namespace detail {

support::Result<AddOptions> parseAdd(const std::vector<std::string>& words) {
  AddOptions o;
  bool haveURL = false;
  WordReader r(words);
  while (r.More()) {
    const std::string& word = r.Next();
    std::string* target = word == "--id"            ? &o.ID
                          : word == "--path"        ? &o.Path
                          : word == "--track"       ? &o.Track
                          : word == "--vendor"      ? &o.Vendor
                          : word == "--vendor-path" ? &o.VendorPath
                                                    : nullptr;
    if (target || word == "--wire") {
      auto value = r.Value();
      if (!value) return Fail(word + " needs a value");
      if (target) {
        *target = std::move(*value);
        continue;
      }
      std::vector<std::string> names;
      for (size_t start = 0;;) {
        size_t comma = value->find(',', start);
        names.push_back(value->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      o.Wire = std::move(names);
    } else if (word == "--no-wire") {
      o.Wire = std::vector<std::string>{};
    } else if (word == "--no-refresh") {
      o.NoRefresh = true;
    } else if (word == "--insecure-skip-signers") {
      o.InsecureSkipSigners = true;
    } else if (IsOptionWord(word)) {
      return Fail("unknown option " + word);
    } else if (haveURL) {
      return Fail("only one git URL is allowed");
    } else {
      o.URL = word;
      haveURL = true;
    }
  }
  if (!haveURL) return Fail("git URL is required");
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

constexpr std::string_view kManifestFile = "pactmodule.yml";

}  // namespace

int App::add(const std::vector<std::string>& args) {
  auto fail = [this](int code, const auto& what) {
    fmt::print(*Err, "add: {}\n", what);
    return code;
  };

  // Reading: nothing changes.
  auto opts = detail::parseAdd(args);
  if (!opts) return fail(2, opts.error());
  const std::string dir = root();
  auto own = manifest::Load(support::path::Join(dir, kManifestFile));
  if (!own) return fail(2, Error::Wrap("own manifest", own.error()));
  auto tmp = support::TempFolder::Make("modpact-add-");
  if (!tmp) return fail(1, tmp.error());
  const std::string work = tmp->Path();
  const support::Context ctx = context();
  const std::shared_ptr<gitx::Runner> git = runner();
  const fetch::Fetcher fetcher{git};

  auto fetched = fetcher.Fetch(ctx, opts->URL, opts->Ref, opts->Path, work);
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
      auto again = fetcher.Fetch(ctx, opts->URL, channel, opts->Path, work);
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
      fmt::print(*Err, "dependency {} already present\n", id);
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

  auto verified = verifyCommitTrust(ctx, git, dir, "", opts->InsecureSkipSigners, work, entry, *fetched);
  if (!verified) return fail(1, fmt::format("{}; no files changed", verified.error()));
  locked.Verified = *verified;

  manifest::Manifest changed = *own;
  if (position) {
    changed.Dependencies[*position] = entry;
  } else {
    changed.Dependencies.push_back(entry);
  }
  if (auto st = manifest::Validate(changed); !st) return fail(1, fmt::format("{}; no files changed", st.error()));

  const StateFolderGuard stateFolder(dir);
  auto staging = cacheStaging(dir);
  if (!staging) return fail(1, Error::Wrap("stage cache", staging.error()));
  if (auto st = cache::Save(staging->Path(), id, fetched->Content, fetched->Commit, fetched->Method); !st) {
    return fail(1, Error::Wrap("stage cache", st.error()));
  }

  // What the consumer requires of the cards fails the command here, before
  // any file changes; everything else is a warning of the report. Keys
  // pinned by an earlier, unfinished lock entry stay pinned.
  auto warnings = lockCards(ctx, git, dir, support::path::Join(staging->Folder(id), "cards"), *dep, entry.Require,
                            oldLock ? oldLock->CardsKeys : decltype(locked.CardsKeys){}, locked);
  if (!warnings) return fail(1, fmt::format("{}; no files changed", warnings.error()));

  // The preflight, on a copy that holds the vendored content too, so that
  // wiring that reads it is rehearsed against what the real run puts there.
  auto rehearsal = [&](const std::string& copy) -> support::Status {
    if (auto wired = wireAll(ctx, copy, *dep, false, entry, locked); !wired) return Fail(wired.error());
    return {};
  };
  if (auto st = rehearse(ctx, git, dir, support::path::Join(work, "preflight"), *own, locked, entry, rehearsal); !st) {
    return fail(1, fmt::format("wiring preflight: {}; no files changed", st.error()));
  }

  // Applying: from here a failure puts everything back. The vendored
  // content is in place before the wiring and its refresh read it.
  Transaction txn(ctx, git, dir);
  auto rolledBack = [&](const StepFailure& f) {
    return fail(1, fmt::format("{} failed and was rolled back: {}", f.Step, f.Err));
  };
  std::vector<WireOutcome> outcomes;
  auto wiring = [&]() -> support::Status {
    auto wired = wireAll(ctx, dir, *dep, !opts->NoRefresh, entry, locked);
    if (!wired) return Fail(wired.error());
    outcomes = std::move(*wired);
    return {};
  };
  const VendorChange vendoring{&*own, std::nullopt, std::nullopt, &locked, false, entry};
  if (auto f = txn.Apply(ApplyOrder::VendorThenWire, vendoring, wiring)) return rolledBack(*f);

  own->Dependencies = std::move(changed.Dependencies);
  lock->Dependencies[id] = locked;
  if (auto f = txn.Commit({&*own, {}, &*lock, id, &*staging})) return rolledBack(*f);

  // After the swap the dependency stays added; only the roster may lag.
  if (auto st = refreshExistingManagedBlock(dir, *Err); !st) return fail(1, Error::Wrap("refresh managed block", st.error()));

  fmt::print(*Err, "added {} at {}\n", id, fetched->Commit);
  if (!channel.empty()) fmt::print(*Err, "using declared release channel {}\n", channel);
  for (const auto& w : *warnings) fmt::print(*Err, "warning: card snapshot: {}\n", w);
  for (const auto& o : outcomes) {
    if (!o.Wired) fmt::print(*Err, "{}: not wired: {}\n", o.Ecosystem, o.Reason);
    if (!o.Warning.empty()) fmt::print(*Err, "warning: {}\n", o.Warning);
  }
  return 0;
}

}  // namespace modpact::cli
