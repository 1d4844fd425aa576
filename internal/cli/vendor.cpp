#include "internal/cli/vendor.h"

#include <utility>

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

support::Result<VendorRollback> applyVendorTransition(const support::Context& ctx,
                                                      std::shared_ptr<gitx::Runner> runner, const std::string& root,
                                                      const manifest::Manifest& m,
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

  // The old state comes back from the old entries, forced over whatever a
  // failed step left behind.
  auto restoreOld = [=]() -> Status {
    manifest::Manifest oldSide = without(m, newEntry, *oldEntry);
    auto r = mgr.ApplyTransition(ctx, root, oldSide, std::nullopt, *oldEntry, *oldLock, true);
    if (!r) return Fail(r.error());
    return {};
  };
  VendorRollback rollback = [=, &newLock]() -> Status {
    Status first;
    if (newEntry.Vendor && newLock.Vendor) {
      if (auto st = mgr.Remove(ctx, root, newEntry, newLock, true); !st) first = st;
    }
    if (hadVendoring) {
      if (auto st = restoreOld(); !st && first) first = st;
    }
    return first;
  };

  // The new state is checked before anything changes, so that a move to a
  // refused path or URL never removes the old one first.
  if (auto st = vendor::CheckTarget(root, newSide, newEntry); !st) return Fail(st.error());

  if (hadVendoring && (drops || moves)) {
    if (auto st = mgr.Remove(ctx, root, *oldEntry, *oldLock, force); !st) return Fail(st.error());
  }
  if (drops) {
    newLock.Vendor.reset();
    return rollback;
  }

  // The content in place is protected before anything changes, so that a
  // refusal never leads to the forced restore below overwriting it.
  std::optional<manifest::LockedDependency> previous;
  if (hadVendoring && !moves) {
    if (auto st = mgr.CheckPrevious(ctx, root, newEntry, *oldLock, force); !st) return Fail(st.error());
    previous = oldLock;
  }
  auto record = mgr.ApplyTransition(ctx, root, newSide, previous, newEntry, newLock, force);
  if (!record) {
    if (hadVendoring) {
      if (auto st = restoreOld(); !st) {
        return Fail(Error::WithCause(
            fmt::format("{}; restoring previous vendor failed: {}", record.error().Text(), st.error().Text()),
            record.error()));
      }
    }
    return Fail(record.error());
  }
  newLock.Vendor = std::move(*record);
  return rollback;
}

Status vendorPreflight(const support::Context& ctx, std::shared_ptr<gitx::Runner> runner,
                       const std::string& preflight, const manifest::Manifest& m,
                       const manifest::LockedDependency& newLock, const manifest::Dependency& newEntry) {
  if (!newEntry.Vendor) return {};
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
