// Card snapshots: the exact bytes of a dependency's agent cards, kept in the
// dependency's cache folder, with the digests that the lock records.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/a2a/card.h"
#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::a2a {

// Reads a repository-relative card path of a dependency at the commit being
// locked.
using CardReader = std::function<support::Result<std::string>(std::string_view path)>;

struct SnapshotResult {
  std::map<std::string, std::string> Digests;  // agent name to "sha256:" digest
  std::map<std::string, DecodedCard> Cards;    // agent name to the card its snapshot holds, as stored
  std::vector<support::Error> Errors;          // one per failing agent, in agent order
};

// Snapshot obtains the card of every agent with one (a URL through Read, any
// other through reader; without a reader "relative card %s cannot be read"),
// checks that it parses and names its agent, and writes the bytes unchanged
// to folder/FileName(agent) (mode 0644, folders 0755). A failing agent is
// only left out, with an error opened by its name. An agent whose file name
// is already taken by an earlier agent of the manifest is refused, so that
// one snapshot never stands for two agents.
SnapshotResult Snapshot(const manifest::Manifest& m, std::string_view folder, const CardReader& reader);

// FileName is the snapshot file of an agent: every run of characters outside
// A-Z, a-z, 0-9, ".", "_" and "-" becomes "_", dots at either end go, an
// empty result is "agent", and ".json" follows.
std::string FileName(std::string_view agentName);

// Digest is "sha256:" and the lower-case hexadecimal SHA-256 of the bytes.
std::string Digest(std::string_view bytes);

}  // namespace modpact::a2a
