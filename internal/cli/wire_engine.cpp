/*
 * Offers a dependency's exports to ecosystem adapters and collects one outcome per export and
 * adapter. wireAllUsing filters adapters by the wire list, runs Detect, then hands each export of
 * the adapter's ecosystem to wireOne, which calls Wire, turns a not-wirable error into an outcome
 * when no wire list is set, and runs Refresh when asked. rewireSetUsing makes the same walk for a
 * changed dependency, first unwiring the old manifest's exports when the source or the vendored
 * folder moved. Outcomes land in one vector in adapter order, then export order, and the first
 * hard error ends the walk without undoing earlier adapter writes.
 */
#include "internal/cli/wire_engine.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "internal/adapter/adapter.h"
#include "internal/cli/wire_engine_detail.h"
#include "internal/support/progress.h"

namespace modpact::cli {

using support::Fail;
using support::Result;
using support::Status;

namespace {

// A linear search; a name listed twice matches as once.
bool named(const std::vector<std::string>& list, const std::string& eco) {
  return std::find(list.begin(), list.end(), eco) != list.end();
}

// The exports of a manifest that the adapter's ecosystem serves, in list
// order; an absent manifest has none.
std::vector<manifest::Export> exportsFor(const manifest::Manifest* m, const std::string& eco) {
  std::vector<manifest::Export> out;
  if (m == nullptr) return out;
  for (const auto& e : m->Module.Exports) {
    if (e.Ecosystem == eco) out.push_back(e);
  }
  return out;
}

// Wires one export at one adapter and appends its outcome.
Status wireOne(const support::Context& ctx, const std::string& dir, const adapter::Adapter& a,
               const manifest::Dependency& dep, const manifest::Export& exp,
               const manifest::LockedDependency& locked, bool refresh, bool everyWire,
               std::vector<WireOutcome>& out, bool& wired) {
  auto change = a.Wire(ctx, dir, dep, exp, locked);
  if (!change) {
    // A not-wirable error becomes an outcome only while the dependency has no wire list; with one,
    // or for any other error, the walk stops.
    auto reason = notWirableOutcome(dep, change.error());
    if (!reason) return Fail(change.error());
    out.push_back(WireOutcome{a.Ecosystem(), std::move(*reason), "", false, false});
    return {};
  }
  // Set before Refresh, so an export counts as wired even when a missing tool later turns into a
  // warning.
  wired = true;
  WireOutcome o{a.Ecosystem(), "", change->Warning, change->Changed, true};
  // Example: refresh on, Changed false and everyWire false skip Refresh; the same with everyWire
  // true runs it.
  if (refresh && (change->Changed || everyWire)) {
    if (const support::Progress* progress = ctx.Reporter()) progress->Step(fmt::format("refreshing {}", a.Ecosystem()));
    if (auto r = a.Refresh(ctx, dir, dep, exp, locked); !r) {
      // A missing or too old tool is appended to the warning after "; ", giving "W; <tool text>";
      // any other refresh error fails the walk.
      if (!adapter::IsToolUnavailable(r.error())) return Fail(r.error());
      if (!o.Warning.empty()) o.Warning += "; ";
      o.Warning += r.error().Text();
    }
  }
  out.push_back(std::move(o));
  return {};
}

// Whether the vendored folder that entries point at lies elsewhere under
// the new settings: another vendor path, or another mode where a submodule
// holds the dependency's path inside it and a copy does not.
bool vendorMoved(const manifest::Dependency& before, const manifest::Dependency& after) {
  // No vendoring on either side means no vendored folder to move; dropped vendoring is caught
  // separately by the caller.
  if (!before.Vendor || !after.Vendor) return false;
  // An empty mode counts as a submodule.
  auto submodule = [](const manifest::Vendor& v) { return v.Mode.empty() || v.Mode == "submodule"; };
  // Mode matters only when the dependency sits in a folder of its repository: with Path "pkg",
  // copy to submodule moves the folder; with Path "" or "." it does not.
  const bool inner = !after.Path.empty() && after.Path != ".";
  return before.Vendor->Path != after.Vendor->Path ||
         (inner && submodule(*before.Vendor) != submodule(*after.Vendor));
}

}  // namespace

std::optional<std::string> notWirableOutcome(const manifest::Dependency& dep, const support::Error& err) {
  // A wire list, even an empty one, keeps every error standing.
  if (dep.Wire.has_value() || !adapter::IsNotWirable(err)) return std::nullopt;
  return adapter::NotWirableReason(err);
}

Result<std::vector<WireOutcome>> wireAll(const support::Context& ctx, const std::string& dir,
                                         const manifest::Manifest& depManifest, bool refresh,
                                         const manifest::Dependency& dep,
                                         const manifest::LockedDependency& locked, bool everyWire) {
  return wireAllUsing(ctx, dir, depManifest, refresh, adapters::All(), dep, locked, everyWire);
}

Result<std::vector<WireOutcome>> wireAllUsing(const support::Context& ctx, const std::string& dir,
                                              const manifest::Manifest& depManifest, bool refresh,
                                              const adapters::AdapterList& list,
                                              const manifest::Dependency& dep,
                                              const manifest::LockedDependency& locked, bool everyWire) {
  std::vector<WireOutcome> out;
  // An empty wire list consults no adapter at all, not even Detect.
  if (dep.Wire && dep.Wire->empty()) return out;

  // Ecosystem names with at least one export wired; two adapters serving one ecosystem fill the
  // same name.
  std::set<std::string> wired;
  for (const auto& a : list) {
    const std::string eco = a->Ecosystem();
    // Filtering comes before Detect, so an unnamed adapter's Detect error cannot stop the walk.
    if (dep.Wire && !named(*dep.Wire, eco)) continue;
    auto found = a->Detect(dir);
    if (!found) return Fail(found.error());
    // An adapter whose files are absent is passed over silently; with a wire list the final check
    // may then report its ecosystem.
    if (!found->Found) continue;
    for (const auto& exp : depManifest.Module.Exports) {
      if (exp.Ecosystem != eco) continue;
      bool ok = false;
      if (auto s = wireOne(ctx, dir, *a, dep, exp, locked, refresh, everyWire, out, ok); !s) return Fail(s.error());
      if (ok) wired.insert(exp.Ecosystem);
    }
  }

  // Names are checked in list order and the first missing one is reported; outcomes and file
  // changes made before it remain.
  if (dep.Wire) {
    for (const auto& name : *dep.Wire) {
      if (!wired.contains(name)) {
        return Fail(support::Errorf("ecosystem {} was requested but is not wirable in this repository", name));
      }
    }
  }
  return out;
}

Result<std::vector<WireOutcome>> rewireSet(const support::Context& ctx, const std::string& dir,
                                           const std::optional<manifest::Manifest>& oldManifest,
                                           const std::optional<manifest::Manifest>& newManifest, bool refresh,
                                           const manifest::Dependency& oldDep, const manifest::Dependency& newDep,
                                           const manifest::LockedDependency& newLocked, bool everyWire) {
  return detail::rewireSetUsing(ctx, dir, oldManifest, newManifest, refresh, adapters::All(), oldDep, newDep,
                                newLocked, everyWire);
}

namespace detail {

Result<std::vector<WireOutcome>> rewireSetUsing(const support::Context& ctx, const std::string& dir,
                                                const std::optional<manifest::Manifest>& oldManifest,
                                                const std::optional<manifest::Manifest>& newManifest,
                                                bool refresh, const adapters::AdapterList& list,
                                                const manifest::Dependency& oldDep,
                                                const manifest::Dependency& newDep,
                                                const manifest::LockedDependency& newLocked, bool everyWire) {
  // Entries written for another module or source, or pointing at a vendored
  // folder that goes away or moves, cannot be rewritten in place by Wire:
  // an adapter that finds its entry by what it points at no longer knows
  // it for its own.
  const bool unwireFirst = oldDep.ID != newDep.ID || oldDep.Git != newDep.Git || oldDep.Path != newDep.Path ||
                           (oldDep.Vendor.has_value() && !newDep.Vendor.has_value()) || vendorMoved(oldDep, newDep);
  // Absent manifests become null pointers, which exportsFor turns into no exports.
  const manifest::Manifest* oldM = oldManifest ? &*oldManifest : nullptr;
  const manifest::Manifest* newM = newManifest ? &*newManifest : nullptr;

  std::vector<WireOutcome> out;
  for (const auto& a : list) {
    const std::string eco = a->Ecosystem();
    // Detect runs before the wire-list filter, so any adapter's Detect error stops the move even
    // when the new list leaves that adapter out.
    auto found = a->Detect(dir);
    if (!found) return Fail(found.error());
    if (!found->Found) continue;
    const auto oldExports = exportsFor(oldM, eco);
    const auto newExports = exportsFor(newM, eco);
    if (newDep.Wire && !named(*newDep.Wire, eco)) continue;
    // Unwire is given the old dependency and old exports; an unwire error ends the walk before any
    // new export of this adapter is wired.
    if (unwireFirst) {
      for (const auto& exp : oldExports) {
        if (auto c = a->Unwire(ctx, dir, oldDep, exp); !c) return Fail(c.error());
      }
    }
    for (const auto& exp : newExports) {
      bool ok = false;
      // Unlike wireAllUsing, nothing checks afterwards that named ecosystems were wired; the ok
      // flag is ignored, and the new dependency's wire list decides whether not-wirable stands.
      if (auto s = wireOne(ctx, dir, *a, newDep, exp, newLocked, refresh, everyWire, out, ok); !s) {
        return Fail(s.error());
      }
    }
  }
  return out;
}

}  // namespace detail

}  // namespace modpact::cli
