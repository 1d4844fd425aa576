// Publishing an agent as an A2A 1.0 Agent Card: from the agent's own card or
// from its a2a contacts, stamped with the module extension that tells a
// reader which module, repository, role and scope the agent answers for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/a2a/card.h"
#include "internal/manifest/records.h"

namespace modpact::a2a {

// The URI of the module extension in a card's capabilities.extensions.
inline constexpr std::string_view ModuleExtensionURI = "https://modpact.dev/ext/module/v1";

struct ExportInput {
  std::string ModuleID;           // the module's id
  std::string Repository;         // published repository URL, without user information; may be empty
  std::string Ref;                // the ref the module is published at; may be empty
  manifest::Agent Agent;          // the agent's whole manifest record
  std::string ModuleDescription;  // the module's description; may be empty
};

// Export builds the card to publish; the given card is not changed. Numbers
// come out as 64-bit floating-point values in their shortest form, every
// interface speaks protocol version "1.0", and the card carries exactly one
// module extension, last among its extensions. Fails with "agent %s has
// neither a card nor an a2a contact", or with the problems of Validate.
support::Result<Card> Export(const std::optional<Card>& card, const ExportInput& in);

// Marshal writes a card as JSON indented by two spaces, the members of every
// object sorted by name, number literals as written, "<", ">" and "&" as
// \u escapes, and one final newline.
std::string Marshal(const Card& card);

}  // namespace modpact::a2a
