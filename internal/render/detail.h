// The pieces of the roster builder and the splice, open to their tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::render::detail {

// replace gives the text with the block in place of its first begin marker
// through its end marker (one line feed right after the end marker goes
// with it), or with the block appended after an empty line when it holds
// neither marker.
support::Result<std::string> replace(std::string_view existing, std::string_view block);

// writeConsumers appends the may and may-not lines, the notes and the
// contact budget of the policy (none: the defaults). The dependency form
// quotes every line with "> ", names the label and cleans the texts.
void writeConsumers(std::string& out, const manifest::Policy* policy, bool dependency, std::string_view label);

// intents: the five standard intents, then every other intent of the
// policy's map and of the contacts ("*" of a contact excepted), sorted.
std::vector<std::string> intents(const manifest::Manifest& m);

// safe: sanitize, then every "|" escaped for a table cell.
std::string safe(std::string_view text, size_t limit);

}  // namespace modpact::render::detail
