// The wiring engine: offers a dependency's exports to the ecosystem adapters
// in registry order and collects what each adapter did. The engine writes no
// file itself; whatever an adapter changed before a failure stays changed,
// and the callers snapshot and restore the package-manager files around it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapters/all/all.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::cli {

// What happened to one export at one adapter. Wired: Ecosystem, Warning
// (the adapter's, with refresh warnings appended), Changed, Wired true.
// Not wirable: Ecosystem and Reason only.
struct WireOutcome {
  std::string Ecosystem;
  std::string Reason;   // why the export was not wired
  std::string Warning;  // a remark for the user
  bool Changed = false; // the adapter changed a file
  bool Wired = false;
};

// The one rule by which every command treats an export that an ecosystem
// cannot express (a NotWirableError of Wire or Drift): it is an outcome with
// its reason, and add, update, set and wire go on while status shows the
// ecosystem as not wirable, unless the dependency names its ecosystems in a
// wire list, which asks for that wiring, so that the error stands. Gives the
// reason, or nothing when the error stands.
std::optional<std::string> notWirableOutcome(const manifest::Dependency& dep, const support::Error& err);

// wireAllUsing over the full registry.
support::Result<std::vector<WireOutcome>> wireAll(const support::Context& ctx, const std::string& dir,
                                                  const manifest::Manifest& depManifest, bool refresh,
                                                  const manifest::Dependency& dep,
                                                  const manifest::LockedDependency& locked,
                                                  bool everyWire = false);

// Wires the manifest's exports into the package-manager files under dir
// through the given adapters, in their order. The dependency's wire list
// decides which adapters are considered: absent, all of them; empty, none;
// with names, those whose ecosystem is named, and every named ecosystem
// must end up wired. Refresh runs after a Wire that changed a file when
// refresh is on, and after every Wire when everyWire says that what the
// wiring names is new to the package managers although the package file
// may name it already (new vendored content, a new commit: see
// refreshesEveryWire); a missing or too old tool becomes a warning.
support::Result<std::vector<WireOutcome>> wireAllUsing(const support::Context& ctx, const std::string& dir,
                                                       const manifest::Manifest& depManifest, bool refresh,
                                                       const adapters::AdapterList& list,
                                                       const manifest::Dependency& dep,
                                                       const manifest::LockedDependency& locked,
                                                       bool everyWire = false);

// Moves a dependency's wiring from its old form to its new one over the full
// registry: every adapter's Detect runs whatever the new wire list says; the
// old exports are unwired first when the id, git URL or path changed or
// vendoring was dropped; then the new exports are wired, refreshed as
// wireAllUsing refreshes them. An absent manifest contributes no exports.
support::Result<std::vector<WireOutcome>> rewireSet(const support::Context& ctx, const std::string& dir,
                                                    const std::optional<manifest::Manifest>& oldManifest,
                                                    const std::optional<manifest::Manifest>& newManifest,
                                                    bool refresh, const manifest::Dependency& oldDep,
                                                    const manifest::Dependency& newDep,
                                                    const manifest::LockedDependency& newLocked,
                                                    bool everyWire = false);

}  // namespace modpact::cli
