// The text edits of "pubspec.yaml" behind the pub adapter, on text whose
// lines end in a line feed: one entry of the top-level dependencies mapping
// set or cut, every other byte kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/adapter/textedit.h"
#include "internal/support/error.h"

namespace modpact::adapters::pub::detail {

using adapter::Edited;
using adapter::Span;

// The lines of the block mapping after the top-level "dependencies:" line,
// up to the next top-level key or "# modpact:end " line.
std::optional<Span> dependenciesRange(std::string_view text);

// The entry of the name in the dependencies block: its key line and the
// lines under it. Fails when the block, or a one-line "dependencies:" value,
// is not a mapping indented by two blanks.
support::Result<std::optional<Span>> entryRange(std::string_view text, std::string_view name);

// The entry set: replaced, added at the end of the block, or appended to the
// file in a block framed by marker comments.
support::Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view entry);
// The marked block that upsert created for the name, or else the name's
// entry, cut out.
support::Result<Edited> remove(std::string_view text, std::string_view name);

}  // namespace modpact::adapters::pub::detail
