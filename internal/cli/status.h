// The rows of the status report and the steps behind them that its tests
// reach on their own: the REF label and the wiring drift of one dependency.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/all/all.h"
#include "internal/adapter/adapter.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/json/json.h"

namespace modpact::cli {

// One row of the report; the starting values are those of a dependency
// that nothing has been checked for yet.
struct StatusRow {
  std::string ID;
  std::string Source = "canonical";
  std::string Ref;
  std::string Upstream = "unknown";
  std::string Manifest = "unknown";
  std::string Wiring = "clean";
  std::string Vendor = "none";
  std::string Agents = "unknown";
  std::string Sync;
  std::vector<std::string> Details;
  std::optional<support::json::Value> Trust;  // absent for an unlocked dependency
  std::string Origin;
  std::vector<std::string> UntrustedFields = {"/source", "/details"};
  bool failed = false;

  // Marks the row unhealthy with one more detail line.
  void fail(std::string detail);
};

// A wiring finding as the report keeps it.
struct StringFinding {
  std::string File, Entry, Want, Got;
};

struct DriftReport {
  std::vector<StringFinding> Findings;  // in the order found
  std::vector<std::string> Summaries;   // "KEY drift|unwired|not wirable|clean", registry order
  // "KEY: not wirable: REASON" for each export that the ecosystem cannot
  // express: detail lines that leave the row healthy.
  std::vector<std::string> NotWirable;
};

// The text of the REF column: "pinned " and 12 digits for a 40-digit commit,
// "tag " and the name for a tag (by kind or "refs/tags/"), else "branch "
// and the name without "refs/heads/".
std::string refLabel(std::string_view ref, std::string_view kind);

// The detection of the root by the registry's adapter at an index.
using DetectFunc = std::function<const support::Result<adapter::Detection>&(size_t)>;

// driftAll compares the wiring of every export of the dependency manifest
// with the lock entry, over the adapters of the registry that the
// dependency's wire list allows (an empty list: none) and that detect their
// files. A Detect or Drift error ends it, except a not-wirable export that
// notWirableOutcome lets stand as one.
support::Result<DriftReport> driftAll(const support::Context& ctx, const std::string& root,
                                      const manifest::Dependency& dep, const manifest::Manifest& depManifest,
                                      const manifest::LockedDependency& locked, const adapters::AdapterList& registry,
                                      const DetectFunc& detect);

}  // namespace modpact::cli
