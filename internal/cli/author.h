// The word parsers of the authoring commands agent add and policy set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::cli {

// parseContact reads the text of one "--contact": fields cut at every ",",
// each trimmed and cut at its first "=" into a key and a value (both
// non-empty, neither trimmed further), every key once. The values of
// "intents", "labels", "command" and "args" are cut at every "|". Keys are
// the contact's YAML keys except "headers", or extension keys beginning
// with "x-". intents and kind are required, and the contact must pass the
// manifest's contact checks (their messages name it as
// "agents[0].contacts[0]").
support::Result<manifest::Contact> parseContact(std::string_view text);

// splitList gives the items of a comma-separated option value, each
// trimmed of white space; empty items stay, and a text of nothing but white
// space gives no item at all.
std::vector<std::string> splitList(std::string_view text);

}  // namespace modpact::cli
