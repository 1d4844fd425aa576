// The wiring engine's steps, visible to the engine and its tests only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapters/all/all.h"
#include "internal/cli/wire_engine.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::cli::detail {

// rewireSet over the given adapters, in their order.
support::Result<std::vector<WireOutcome>> rewireSetUsing(const support::Context& ctx, const std::string& dir,
                                                         const std::optional<manifest::Manifest>& oldManifest,
                                                         const std::optional<manifest::Manifest>& newManifest,
                                                         bool refresh, const adapters::AdapterList& list,
                                                         const manifest::Dependency& oldDep,
                                                         const manifest::Dependency& newDep,
                                                         const manifest::LockedDependency& newLocked,
                                                         bool everyWire = false);

}  // namespace modpact::cli::detail
