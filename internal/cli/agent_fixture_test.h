// Agents for the tests of the card checks.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "internal/manifest/records.h"

namespace modpact::cli::fixture {

// An owner with the card location and trust block given.
inline manifest::Agent agentOf(std::string name, std::string card,
                               std::optional<manifest::Trust> trust = std::nullopt) {
  manifest::Agent a;
  a.Name = std::move(name);
  a.Role = "owner";
  a.Card = std::move(card);
  a.Trust = std::move(trust);
  return a;
}

}  // namespace modpact::cli::fixture
