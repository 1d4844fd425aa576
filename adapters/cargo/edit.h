// The text edits of "Cargo.toml" behind the Cargo adapter, on text whose
// lines end in a line feed.
#pragma once

#include <string>
#include <string_view>

#include "internal/adapter/textedit.h"
#include "internal/support/error.h"

namespace modpact::adapters::cargo::detail {

using adapter::Edited;

// Wire's edit: the export's entry line in the [dependencies] table replaced
// by entry, or appended to the table, or, when the file has no such table,
// a table framed by marker lines appended to the file. Fails instead of
// defining the key a second time or cutting an entry that runs over
// several lines.
support::Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view entry);

// Unwire's edit: every table that upsert created for the name, or else every
// entry line for the name in the [dependencies] table, taken out. When
// entries of other exports follow a created table in the same table, its
// "[dependencies]" header stays so that they stay dependencies.
support::Result<Edited> remove(std::string_view text, std::string_view name);

// Whether cargo reads text with the entry in place: the text parses as
// TOML, it is not a virtual workspace (a [workspace] without [package],
// where cargo refuses [dependencies]), and the top-level [dependencies]
// table holds the name with the value that the entry line gives. Fails with
// a NotWirableError that says why.
support::Status checkEntry(std::string_view text, std::string_view name, std::string_view entry);

// The first entry line for the name in the [dependencies] table, trimmed of
// white space; empty when there is no such table or line.
std::string foundLine(std::string_view text, std::string_view name);

}  // namespace modpact::adapters::cargo::detail
