// The agent card checks of the status report: whether each agent's card can
// be read, is a valid card of that agent, carries a valid signature signed
// with the pinned key when one is required, keeps to the origin rules, and is
// still the card whose digest the lock recorded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/json/value.h"

namespace modpact::cli {

// The judgement of one module's agent cards.
struct AgentsCheck {
  std::string Summary;               // "none", "unknown", "2 up", "1 down", ...
  bool Unhealthy = false;            // the row (or the own module) fails
  std::vector<std::string> Details;  // in the order they were made
};

// checkAgents judges the cards of the module's agents in their order. For a
// dependency: its cached manifest, the lock entry's cards and cards-keys
// (empty when the lock has none), its cache's "cards" folder as the base, its
// require and its Git URL. For the own module: its manifest, no digests or
// keys, the root as the base, no requirement and module.repository. Offline,
// no card URL is requested. Nothing stops the walk: every problem is a
// detail line and a count.
AgentsCheck checkAgents(const support::Context& ctx, const manifest::Manifest& m, const std::map<std::string, std::string>& cardDigests,
                        const std::map<std::string, manifest::LockedCardKey>& cardKeys, std::string_view baseFolder,
                        std::string_view root, bool offline, const std::optional<manifest::Require>& requirement,
                        std::string_view gitURL, bool verbose);

// readCard gives a card's bytes: an "http://" or "https://" location through
// a GET of its own with a 3-second time-out (any status but 200 is "HTTP N",
// the body is cut at 2 MiB without an error); any other location is a
// regular file of at most 2 MiB below the base folder, which the location
// may not leave (no absolute path, no climbing out through "..").
support::Result<std::string> readCard(std::string_view location, std::string_view baseFolder);

// changedJSONFields gives the JSON Pointers of the object members whose
// values differ between two documents, over the byte-sorted union of member
// names at every level (arrays compared whole, numbers by value); "/" alone
// when either document is not JSON, or when two non-object documents differ.
std::vector<std::string> changedJSONFields(std::string_view oldDoc, std::string_view newDoc);
// The same over documents decoded already (with their number literals); a
// document that is not JSON is nullptr.
std::vector<std::string> changedJSONFields(const support::json::Value* oldDoc, const support::json::Value* newDoc);

// The summary phrased for the own-module line ("agents none", "agents
// unknown", "1 agent up", "3 agents down") and for a dependency's AGENTS
// column (the word after the count: "up", "down", ...).
std::string ownAgentSummary(std::string_view summary);
std::string dependencyAgentSummary(std::string_view summary);

}  // namespace modpact::cli
