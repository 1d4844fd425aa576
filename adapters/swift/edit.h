// The text edits of "Package.swift" behind the Swift adapter: a light
// scanner of the top-level Package( call, and the entry of a dependency set
// or taken out with the marker comments that frame what Wire added.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/textedit.h"
#include "internal/support/error.h"

namespace modpact::adapters::swift::detail {

using adapter::Edited;
using adapter::Span;

// The position of the label of an argument of the first Package( call in
// the code, outside nested calls, arrays, closures, comments and strings.
std::optional<size_t> topLevelArgument(std::string_view text, std::string_view label);

// The position of the ")" or "]" that closes the one at open, strings
// skipped.
std::optional<size_t> matching(std::string_view text, size_t open);

// The brackets of the dependencies argument's array. Fails when the
// argument's value is not an array literal.
struct Array {
  size_t open = 0, close = 0;
};
support::Result<std::optional<Array>> dependencyArray(std::string_view text);

// The ".package(...)" entries of a text, as spans.
std::vector<Span> packageEntries(std::string_view text, size_t from = 0, size_t to = std::string_view::npos);

// The first entry in [from, to) whose url names the repository.
std::optional<Span> findEntry(std::string_view text, std::string_view git, size_t from = 0,
                              size_t to = std::string_view::npos);

// Wire's edit: the repository's entry replaced, or the export's entry added
// with its markers.
support::Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view git,
                               std::string_view entry);
// Unwire's edit: what upsert added for the export, or the repository's
// entry, taken out.
support::Result<Edited> unwire(std::string_view text, std::string_view name, std::string_view git);
// The repository's entry of the dependencies array cut out with its comma,
// its line break and its indentation.
support::Result<Edited> remove(std::string_view text, std::string_view git);

}  // namespace modpact::adapters::swift::detail
