// remove: takes one locked dependency out of the repository in one
// transaction: its exports are unwired from the package-manager files, its
// vendored content is dropped, its entries leave the manifest and the lock,
// and its cache folder goes. A failure before the cache is deleted puts
// back what was done; the cache deletion and the roster refresh are not
// undone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "adapters/all/all.h"
#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/cli/snapshot.h"
#include "internal/cli/transaction.h"
#include "internal/cli/vendor.h"
#include "internal/fetch/fetch.h"
#include "internal/lock/load.h"
#include "internal/lock/write.h"
#include "internal/manifest/load.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"

namespace modpact::cli {

namespace {

struct RemoveOptions {
  std::string id;
  bool keepWiring = false;
  bool force = false;
};

// The dependency entry that a lock entry stands for: its source, and its
// vendoring as recorded.
manifest::Dependency declaredByLock(const std::string& id, const manifest::LockedDependency& locked) {
  manifest::Dependency d;
  d.ID = id;
  d.Git = locked.Git;
  d.Ref = locked.Ref;
  d.Path = locked.Path;
  if (locked.Vendor) d.Vendor = manifest::Vendor{locked.Vendor->Mode, locked.Vendor->Path, false, {}};
  return d;
}

}  // namespace

constexpr Option kRemove[] = {{.name = "--keep-wiring"}, {.name = "--force"}};
constexpr OptionTable kRemoveOptions{.command = "remove", .options = kRemove};

int App::remove(const std::vector<std::string>& args) {
  auto parsed = Read<kRemoveOptions>(args, *Err);
  if (!parsed) return 2;
  RemoveOptions opts;
  opts.keepWiring = parsed->Flag<"--keep-wiring">();
  opts.force = parsed->Flag<"--force">();
  std::vector<std::string> ids;
  for (const std::string& word : parsed->Args()) {
    if (!word.empty()) ids.push_back(word);
  }
  // One command removes one dependency: with several ids, removing only one
  // of them and answering success would leave the user believing all went.
  if (ids.size() > 1) {
    support::Print(*Err, "remove: expected at most one dependency id\n");
    return 2;
  }
  if (ids.empty()) {
    support::Print(*Err, "remove: dependency id is required\n");
    return 2;
  }
  opts.id = ids.front();

  const std::string dir = root();
  auto own = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!own) {
    support::Print(*Err, "remove: {}\n", own.error());
    return 2;
  }
  const manifest::Dependency* found = nullptr;
  for (const auto& d : own->Dependencies) {
    if (d.ID == opts.id) {
      found = &d;
      break;
    }
  }
  // An id that the pattern refuses never names a folder below the root.
  if (!cache::CheckID(opts.id)) {
    support::Print(*Err, "remove: unknown dependency {}\n", opts.id);
    return 2;
  }

  auto lk = lock::Load(dir);
  if (found == nullptr && !lk) {
    support::Print(*Err, "remove: unknown dependency {}\n", opts.id);
    return 2;
  }
  if (!lk) {
    support::Print(*Err, "remove: lock: {}\n", lk.error());
    return 1;
  }
  auto entry = lk->Dependencies.find(opts.id);
  // A removal interrupted after its manifest write left the lock entry and
  // the cache behind: the same remove finishes it, with the dependency as
  // the lock describes it.
  const bool unfinished = found == nullptr && entry != lk->Dependencies.end() && hasCache(dir, opts.id);
  // Cut short after its lock write, a removal left only the cache behind.
  if (found == nullptr && entry == lk->Dependencies.end() && hasCache(dir, opts.id)) {
    if (auto st = dropCache(dir, opts.id); !st) {
      support::Print(*Err, "remove: {}\n", st.error());
      return 1;
    }
    support::Print(*Err, "removed {} (cache deleted; it can be recreated by add)\n", opts.id);
    return 0;
  }
  if (found == nullptr && !unfinished) {
    support::Print(*Err, "remove: unknown dependency {}\n", opts.id);
    return 2;
  }
  if (entry == lk->Dependencies.end()) {
    support::Print(*Err, "remove: dependency {} is not locked\n", opts.id);
    return 1;
  }
  const manifest::LockedDependency locked = entry->second;
  const manifest::Dependency dep = found != nullptr ? *found : declaredByLock(opts.id, locked);

  // The manifest that says what was wired: the cached one, or, in a fresh
  // clone without a cache, the one at the locked commit (not at the ref,
  // which may have moved since).
  const support::Context ctx = context();
  Transaction txn(ctx, runner(), dir);
  std::optional<manifest::Manifest> depManifest;
  if (!opts.keepWiring) {
    if (auto cached = cache::LoadManifest(dir, opts.id)) {
      depManifest = std::move(*cached);
    } else {
      if (auto st = txn.MakeWork("modpact-remove-"); !st) {
        support::Print(*Err, "remove: {}\n", st.error());
        return 1;
      }
      auto fetched = txn.Fetch(locked.Git, locked.Commit, orDot(locked.Path));
      if (!fetched) {
        support::Print(*Err, "remove: recover manifest for unwiring: {}\n", fetched.error());
        return 1;
      }
      auto parsed = manifest::Parse(fetched->Content);
      if (!parsed) {
        support::Print(*Err, "remove: recovered manifest: {}\n", parsed.error());
        return 1;
      }
      depManifest = std::move(*parsed);
    }
  }

  // From here every failure before the cache deletion puts back what was
  // done. Every export goes to every detecting adapter of its ecosystem,
  // whatever the dependency's wire list says: wiring made before the list
  // changed must go too. The unwiring comes first, while the vendored
  // content that it names is still in place.
  auto unwiring = [&]() -> support::Status {
    if (!depManifest) return {};
    for (const auto& a : adapters::All()) {
      const std::string eco = a->Ecosystem();
      for (const auto& exp : depManifest->Module.Exports) {
        if (exp.Ecosystem != eco) continue;
        auto detected = a->Detect(dir);
        if (!detected) return support::Fail(detected.error());
        if (!detected->Found) continue;
        if (auto c = a->Unwire(ctx, dir, dep, exp); !c) {
          return support::Fail(support::Error::Wrap("unwire " + exp.Ecosystem, c.error()));
        }
      }
    }
    return {};
  };
  manifest::Dependency unvendored = dep;
  unvendored.Vendor.reset();
  manifest::LockedDependency unvendoredLock = locked;
  unvendoredLock.Vendor.reset();
  const VendorChange vendoring{&*own, dep, locked, &unvendoredLock, opts.force, unvendored};
  // remove's messages name the failure alone, and what an undo could not
  // put back after it.
  auto failed = [this](const StepFailure& f) {
    support::Print(*Err, "remove: {}\n", failureText(f, FailureWording::Terse));
    return 1;
  };
  if (auto f = txn.Apply(ApplyOrder::WireThenVendor, vendoring, unwiring)) return failed(*f);

  // The manifest goes first: only the dependency list is edited, so the
  // comments and order of the other entries stay. A removal that an
  // interruption left unfinished has its manifest written already.
  manifest::Manifest changed = std::move(*own);
  std::erase_if(changed.Dependencies, [&](const manifest::Dependency& d) { return d.ID == opts.id; });
  lk->Dependencies.erase(opts.id);
  // The removal stands once the lock is written; its cache goes then.
  if (auto f = txn.Commit({.Manifest = unfinished ? nullptr : &changed, .Lock = &*lk, .DropCache = opts.id, .Refresh = Err})) {
    return failed(*f);
  }
  support::Print(*Err, "removed {} (cache deleted; it can be recreated by add)\n", opts.id);
  return 0;
}

}  // namespace modpact::cli
