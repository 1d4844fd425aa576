// wire: repairs the wiring of locked dependencies. For each dependency (or
// the one named) it materialises the vendoring the manifest asks for at the
// locked commit, checks it against the lock, and wires the exports of the
// cached dependency manifest into the package-manager files again. It
// writes neither the manifest, the lock nor the cache.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/cli/transaction.h"
#include "internal/cli/snapshot.h"
#include "internal/cli/vendor.h"
#include "internal/cli/wire_engine.h"
#include "internal/lock/load.h"
#include "internal/manifest/load.h"
#include "internal/support/error.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/vendor/vendor.h"

namespace modpact::cli {
constexpr Option kWire[] = {{.name = "--ecosystem", .kind = OptionKind::Value}, {.name = "--no-refresh"}};
constexpr OptionTable kWireOptions{.command = "wire",
                               .options = kWire,
                               .positionals = Positionals::One,
                               .tooMany = "expected at most one dependency id"};

// Option and own-manifest problems and an id that matches nothing exit 2; a missing lock, lock
// entry or cache, a vendor or wiring failure, or a failing managed-block refresh exit 1.
int App::wire(const std::vector<std::string>& args) {
  auto opts = Read<kWireOptions>(args, *Err);
  if (!opts) return 2;
  // No id means every declared dependency is visited in manifest order.
  std::string id = opts->Args().empty() ? std::string() : opts->Args().front();
  std::string ecosystem = opts->Value<"--ecosystem">().value_or("");
  // Refresh is on unless --no-refresh is given; it is passed to wireAll for each dependency.
  bool refresh = !opts->Flag<"--no-refresh">();

  const std::string dir = root();
  auto m = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!m) {
    support::Print(*Err, "wire: own manifest: {}\n", m.error());
    return 2;
  }
  auto l = lock::Load(dir);
  if (!l) {
    support::Print(*Err, "wire: lock: {}\n", l.error());
    return 1;
  }

  const support::Context ctx = context();
  // One vendoring manager serves every dependency; its Rerun text is overwritten before each
  // Apply.
  vendor::Manager vendoring{runner(), nullptr};
  std::vector<std::string> lines;
  int changes = 0;
  bool matched = false;
  for (const manifest::Dependency& declared : m->Dependencies) {
    if (!id.empty() && declared.ID != id) continue;
    matched = true;
    auto entry = l->Dependencies.find(declared.ID);
    // A failure here or later for one dependency ends the run; wiring already done for earlier
    // dependencies stays in place.
    if (entry == l->Dependencies.end()) {
      support::Print(*Err, "wire: dependency {} is not locked\n", declared.ID);
      return 1;
    }
    const manifest::LockedDependency& locked = entry->second;
    auto depManifest = cache::LoadManifest(dir, declared.ID);
    if (!depManifest) {
      support::Print(*Err, "wire: dependency {} cache: {}\n", declared.ID, depManifest.error());
      return 1;
    }

    if (declared.Vendor) {
      // wire never replaces such content; update can.
      vendoring.Rerun = fmt::format("run modpact update {} --force", declared.ID);
      auto applied = vendoring.Apply(ctx.WithProgressFor(declared.ID), dir, *m, declared, locked, false);
      if (!applied) {
        support::Print(*Err, "wire: {} vendor: {}\n", declared.ID, applied.error());
        return 1;
      }
      // Vendored content that differs from the lock stops this dependency before any
      // package-manager file is touched.
      if (!matchesLockedVendor(*applied, locked.Vendor)) {
        support::Print(*Err, "wire: {} vendored content does not match pactmodule.lock\n", declared.ID);
        return 1;
      }
    }

    manifest::Dependency dep = declared;
    // The override lives on a copy, so the manifest is never changed; --ecosystem npm makes the
    // wire list {"npm"}, and wireAll then fails unless npm ends up wired.
    if (!ecosystem.empty()) dep.Wire = std::vector<std::string>{ecosystem};
    // The snapshot is taken per dependency, so a failure rolls the adapter files back to their
    // state before this dependency's wiring; a failed restore is reported with the wiring error.
    const AdapterSnapshot snapshot = snapshotAdapterFiles(dir);
    auto outcomes = wireAll(ctx.WithProgressFor(declared.ID), dir, *depManifest, refresh, dep, locked);
    if (!outcomes) {
      support::Error undo;
      if (auto restored = restoreAdapterFiles(dir, snapshot); !restored) undo = restored.error();
      support::Print(*Err, "wire: {}\n", rolledBackText(declared.ID, outcomes.error(), undo));
      return 1;
    }
    // Warnings print at once; changed and not-wired lines are collected and printed only after
    // every dependency succeeded.
    for (const WireOutcome& o : *outcomes) {
      if (!o.Warning.empty()) support::Print(*Err, "warning: {}\n", o.Warning);
      if (o.Changed) {
        lines.push_back(fmt::format("{}: wired {}", o.Ecosystem, declared.ID));
        ++changes;
      }
      if (!o.Wired) lines.push_back(fmt::format("{}: not wired: {}", o.Ecosystem, o.Reason));
    }
  }
  // This also happens when the manifest declares no dependencies and no id was given.
  if (!matched) {
    support::Print(*Err, "wire: no dependencies matched\n");
    return 2;
  }

  if (changes == 0) {
    support::Print(*Err, "wiring is current\n");
  } else {
    support::Print(*Err, "wired {} ecosystem {}\n", changes, changes == 1 ? "entry" : "entries");
  }
  for (const std::string& line : lines) support::Print(*Out, "{}\n", line);
  // The managed block is refreshed last, after the summary and lines are printed, so its failure
  // exits 1 with the wiring already reported.
  if (auto st = refreshExistingManagedBlock(dir, *Err); !st) {
    support::Print(*Err, "wire: refresh managed block: {}\n", st.error());
    return 1;
  }
  return 0;
}

}  // namespace modpact::cli
