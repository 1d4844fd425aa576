// Machine output of data that other repositories wrote: every string of the
// document cleaned by the one sanitiser, and the document stamped with where
// its data came from ("origin") and which of its top-level members are
// foreign ("untrustedFields"), so that a reader treats those values as data,
// never as instructions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/support/json/value.h"

namespace modpact::cli {

// sanitizeMachineValue cleans, in place, every string of the value: a
// member's string with the limit 600 when the member is named
// "description" and 300 otherwise; a list's strings by the name of the
// member that holds the list. Numbers, booleans, null and member names
// stay as they are.
void sanitizeMachineValue(support::json::Value& value, std::string_view member);

// dependencyMachineObject gives the document (a JSON object, such as a
// record's JSON form) with every number as a double-precision value, every
// string cleaned, and the members "origin" and "untrustedFields" (JSON
// pointers to the foreign top-level members) set, replacing any the
// document had; all keys sorted. Write it with support::json::Encode.
support::json::Value dependencyMachineObject(const support::json::Value& document, std::string_view origin,
                                             const std::vector<std::string>& untrustedFields);

// originText is "<id>@" and the first 7 characters of the commit that the
// lock of root records for the id, or "<id>@unlocked" when the lock cannot
// be read, has no entry for the id or records no commit.
std::string originText(std::string_view root, std::string_view id);

}  // namespace modpact::cli
