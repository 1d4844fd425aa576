#include "internal/cli/vendor.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/cli/snapshot.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/vendor/vendor.h"

namespace modpact::cli {

using support::Error;
using support::Fail;
using support::Status;

namespace {

// The manifest as one side of a transition sees it: without the entry of
// the other side, so that a dependency whose id changed does not overlap
// its own former self.
manifest::Manifest without(const manifest::Manifest& m, const std::optional<manifest::Dependency>& other,
                           const manifest::Dependency& self) {
  manifest::Manifest out = m;
  if (!other || other->ID == self.ID) return out;
  std::erase_if(out.Dependencies, [&](const manifest::Dependency& d) { return d.ID == other->ID; });
  return out;
}

// The folders above a vendor path, the deepest first, that do not exist
// yet: materialising the path makes them, and its undo takes away again
// those that it leaves empty.
std::vector<std::string> missingParents(const std::string& root, const std::string& path) {
  std::vector<std::string> out;
  for (std::string dir = support::path::Dir(path); dir != "." && dir != "/"; dir = support::path::Dir(dir)) {
    const std::string folder = support::path::Join(root, dir);
    auto st = support::Lstat(folder);
    if (!st || st->Exists) break;
    out.push_back(folder);
  }
  return out;
}

void removeIfEmpty(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) (void)::rmdir(folder.c_str());
}

}  // namespace

bool matchesLockedVendor(const std::optional<manifest::LockedVendor>& got,
                         const std::optional<manifest::LockedVendor>& locked) {
  return got && locked && got->Mode == locked->Mode && got->Path == locked->Path && got->Tree == locked->Tree;
}

void seedVendorLock(const manifest::Manifest& m, manifest::LockedDependency& newLock,
                    const manifest::Dependency& newEntry) {
  if (!newEntry.Vendor) {
    newLock.Vendor.reset();
    return;
  }
  manifest::LockedVendor v;
  v.Mode = vendor::Mode(newEntry.Vendor);
  v.Path = vendor::Path(&m, newEntry);
  newLock.Vendor = std::move(v);
}

VendorResult applyVendorTransition(const support::Context& ctx, std::shared_ptr<gitx::Runner> runner,
                                   const std::string& root, const manifest::Manifest& m,
                                   const std::optional<manifest::Dependency>& oldEntry,
                                   const std::optional<manifest::LockedDependency>& oldLock,
                                   manifest::LockedDependency& newLock, bool force,
                                   const manifest::Dependency& newEntry) {
  const vendor::Manager mgr{std::move(runner), nullptr};

  const bool hadVendoring = oldEntry && oldLock && oldEntry->Vendor && oldLock->Vendor;
  const bool drops = !newEntry.Vendor;
  const bool moves = hadVendoring && !drops &&
                     (vendor::Mode(oldEntry->Vendor) != vendor::Mode(newEntry.Vendor) ||
                      vendor::Path(&m, newEntry) != oldLock->Vendor->Path);
  const manifest::Manifest newSide = without(m, oldEntry, newEntry);
  const std::vector<std::string> made =
      drops ? std::vector<std::string>() : missingParents(root, vendor::Path(&m, newEntry));

  // The old state comes back from the old entries, forced over whatever a
  // failed step left behind.
  auto restoreOld = [=](const support::Context& undo) -> Status {
    manifest::Manifest oldSide = without(m, newEntry, *oldEntry);
    auto r = mgr.ApplyTransition(undo, root, oldSide, std::nullopt, *oldEntry, *oldLock, true);
    if (!r) {
      return Fail(Error::Wrap(
          fmt::format("previous vendored {} at {} not restored", oldEntry->ID, oldLock->Vendor->Path), r.error()));
    }
    return {};
  };
  VendorRollback rollback = [=, &newLock](const support::Context& undo) -> Status {
    std::vector<Error> failed;
    if (newEntry.Vendor && newLock.Vendor) {
      if (auto st = mgr.Remove(undo, root, newEntry, newLock, true); !st) {
        failed.push_back(
            Error::Wrap(fmt::format("vendored {} at {} not removed", newEntry.ID, newLock.Vendor->Path), st.error()));
      }
    }
    removeIfEmpty(made);
    if (hadVendoring) {
      if (auto st = restoreOld(undo); !st) failed.push_back(st.error());
    }
    return restoreFailures(std::move(failed));
  };
  auto failure = [](const Error& err, VendorRollback undo = nullptr) { return VendorResult{std::move(undo), err}; };

  // The new state is checked before anything changes, so that a move to a
  // refused path or URL never removes the old one first.
  if (auto st = vendor::CheckTarget(root, newSide, newEntry); !st) return failure(st.error());

  if (hadVendoring && (drops || moves)) {
    if (auto st = mgr.Remove(ctx, root, *oldEntry, *oldLock, force); !st) return failure(st.error());
  }
  if (drops) {
    newLock.Vendor.reset();
    return VendorResult{rollback, {}};
  }

  // The content in place is protected before anything changes, so that a
  // refusal never leads to the forced restore of the old state overwriting
  // it.
  std::optional<manifest::LockedDependency> previous;
  if (hadVendoring && !moves) {
    if (auto st = mgr.CheckPrevious(ctx, root, newEntry, *oldLock, force); !st) return failure(st.error());
    previous = oldLock;
  }
  auto record = mgr.ApplyTransition(ctx, root, newSide, previous, newEntry, newLock, force);
  if (!record) {
    // What the failed step left of the new state it takes away itself.
    return failure(record.error(), [=](const support::Context& undo) -> Status {
      removeIfEmpty(made);
      return hadVendoring ? restoreOld(undo) : Status();
    });
  }
  newLock.Vendor = std::move(*record);
  return VendorResult{rollback, {}};
}

Status vendorPreflight(const support::Context& ctx, std::shared_ptr<gitx::Runner> runner, const std::string& root,
                       const std::string& preflight, const manifest::Manifest& m,
                       const manifest::LockedDependency& newLock, const manifest::Dependency& newEntry) {
  if (!newEntry.Vendor) return {};
  // The preflight folder has none of the repository's ignore rules, so the
  // vendor path is held against them in the repository itself.
  if (auto st = vendor::Manager{runner, nullptr}.CheckNotIgnored(ctx, root, newEntry, vendor::Path(&m, newEntry));
      !st) {
    return st;
  }
  if (auto r = runner->Run(ctx, preflight, std::nullopt, {"init", "-q"}); !r) {
    return Fail(Error::Wrap("vendor preflight", r.error()));
  }
  manifest::LockedDependency lock = newLock;
  lock.Vendor.reset();
  const vendor::Manager mgr{std::move(runner), nullptr};
  if (auto r = mgr.ApplyTransition(ctx, preflight, m, std::nullopt, newEntry, lock, false); !r) {
    return Fail(Error::Wrap("vendor preflight", r.error()));
  }
  return {};
}

}  // namespace modpact::cli
