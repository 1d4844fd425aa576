// The agent catalog of a module: the publisher and one entry per agent, each
// with an identifier urn:air:<DNS host>:<repository path>:<agent> and either
// the address of the agent's card or the card itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/a2a/card.h"
#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::catalog {

struct Host {
  std::string DisplayName;  // "displayName": the module's name, or its id
  std::string Identifier;   // "identifier": the repository's DNS host; left out when empty
};

struct Entry {
  std::string Identifier;          // "identifier"
  std::string DisplayName;         // "displayName": the agent's name
  std::string Type;                // "type": "application/a2a-agent-card+json"
  std::string URL;                 // "url": the card's address; left out when empty
  std::optional<a2a::Card> Data;   // "data": the card itself; left out when absent
};

struct Catalog {
  std::string SpecVersion;      // "specVersion": "1.0"
  catalog::Host Host;           // "host"
  std::vector<Entry> Entries;   // "entries"
};

// Build lists the manifest's agents in order: an http(s) card by its
// address (never fetched), a card file below base embedded as parsed, an
// agent without a card embedded as exported from its a2a contacts. The
// repository (user information removed; may be empty) must have a DNS host
// and a path, which anchor the identifiers. The first failure is returned.
support::Result<Catalog> Build(const manifest::Manifest& m, std::string_view base, std::string_view repository,
                               std::string_view ref);

// Validate stops at the first problem of the catalog.
support::Status Validate(const Catalog& c);

// Marshal validates, then writes the catalog as JSON indented by two spaces
// with one final newline: fields in declared order, the members of embedded
// cards sorted by name with their number literals kept.
support::Result<std::string> Marshal(const Catalog& c);

}  // namespace modpact::catalog
