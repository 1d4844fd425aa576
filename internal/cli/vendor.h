// The vendor step of the lifecycle commands: moving a dependency's vendored
// content from what its old manifest and lock entries describe to what the
// new ones ask for, with a roll-back for the caller's later failures.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/gitx/runner.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::cli {

// seedVendorLock gives the new lock entry a provisional vendor record from
// the entry's request (none without one): its mode and vendor path.
void seedVendorLock(const manifest::Manifest& m, manifest::LockedDependency& newLock,
                    const manifest::Dependency& newEntry);

// Whether what vendoring materialised is what the lock entry records: the
// same mode, path and tree. A lock entry without a vendor record, or nothing
// materialised, never matches.
bool matchesLockedVendor(const std::optional<manifest::LockedVendor>& got,
                         const std::optional<manifest::LockedVendor>& locked);

// Undoes a successful transition: removes the new vendored state and puts
// the old one back. It gives the first error of its two steps.
using VendorRollback = std::function<support::Status()>;

// applyVendorTransition removes, moves or materialises the vendored content
// under root, running git through the runner within the command's context,
// and sets newLock's vendor record to what was materialised. On failure the
// old state is restored and no roll-back is given. The roll-back refers to
// newLock itself, which must outlive it, and reads its vendor record when
// it runs; it keeps the context and the runner.
support::Result<VendorRollback> applyVendorTransition(const support::Context& ctx,
                                                      std::shared_ptr<gitx::Runner> runner, const std::string& root,
                                                      const manifest::Manifest& m,
                                                      const std::optional<manifest::Dependency>& oldEntry,
                                                      const std::optional<manifest::LockedDependency>& oldLock,
                                                      manifest::LockedDependency& newLock, bool force,
                                                      const manifest::Dependency& newEntry);

// vendorPreflight puts the new entry's vendored content into a preflight
// folder, so that a rehearsal of the wiring finds the files that the real
// run vendors before it wires. The folder becomes a Git repository of its
// own, in which the vendoring stages what it places. An entry
// without a vendor request leaves the folder as it is.
support::Status vendorPreflight(const support::Context& ctx, std::shared_ptr<gitx::Runner> runner,
                                const std::string& preflight, const manifest::Manifest& m,
                                const manifest::LockedDependency& newLock, const manifest::Dependency& newEntry);

}  // namespace modpact::cli
