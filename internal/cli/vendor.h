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

// Puts back what a transition changed: the new vendored state removed and
// the old one materialised again. It runs git under the context it is
// given, not the command's, which may have ended by then (see
// support::UndoContext). Every step runs; the error names what stayed.
using VendorRollback = std::function<support::Status(const support::Context& undo)>;

// What applyVendorTransition did. After a success, Undo is the roll-back of
// the whole transition. After a failure, Err says why, and Undo, when set,
// materialises the old state again over what the failed step left of it
// (with force); a failure that changed nothing leaves it empty.
struct VendorResult {
  VendorRollback Undo;
  support::Error Err;
};

// applyVendorTransition removes, moves or materialises the vendored content
// under root, running git through the runner within the command's context,
// and sets newLock's vendor record to what was materialised. The undo that
// it gives back refers to newLock itself, which must outlive it, and reads
// its vendor record when it runs; it keeps the runner. The caller runs the
// undo of a failure at once, and that of a success when a later step of
// its change fails.
VendorResult applyVendorTransition(const support::Context& ctx, std::shared_ptr<gitx::Runner> runner,
                                   const std::string& root, const manifest::Manifest& m,
                                   const std::optional<manifest::Dependency>& oldEntry,
                                   const std::optional<manifest::LockedDependency>& oldLock,
                                   manifest::LockedDependency& newLock, bool force,
                                   const manifest::Dependency& newEntry);

// vendorPreflight puts the new entry's vendored content into a preflight
// folder, so that a rehearsal of the wiring finds the files that the real
// run vendors before it wires. The folder becomes a Git repository of its
// own, in which the vendoring stages what it places. A vendor path that the
// ignore rules of the repository at root exclude is refused first. An entry
// without a vendor request leaves the folder as it is.
support::Status vendorPreflight(const support::Context& ctx, std::shared_ptr<gitx::Runner> runner,
                                const std::string& root, const std::string& preflight, const manifest::Manifest& m,
                                const manifest::LockedDependency& newLock, const manifest::Dependency& newEntry);

}  // namespace modpact::cli
