// The text edits of "mix.exs" behind the Hex adapter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/textedit.h"
#include "internal/manifest/records.h"

namespace modpact::adapters::hex::detail {

// An Elixir double-quoted string whose "#{" stays text.
std::string elixirQuote(std::string_view s);

// The dependency's atom: ":name" for a plain name, else ":" and the quoted name.
std::string atom(std::string_view name);

// The tuple, indented by four blanks, without a comma or line feed.
std::string tupleFor(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked);

// The positions of the deps list's brackets.
struct Range {
  size_t open = 0, close = 0;
};
std::optional<Range> depsList(std::string_view text);
// The position of the "]" that closes the list opened at start.
std::optional<size_t> matchingBracket(std::string_view text, size_t start);

// Wire's edit: the tuple replaced in the dependency's block or in a line the
// user wrote, or a block added at the end of the deps list. The comma that
// separates the list's last element from the block goes right after that
// element, before any comment on its line.
support::Result<adapter::Edited> upsert(std::string_view text, std::string_view name, std::string_view tuple);

// Unwire's edit: the blocks and separator markers of the name, or else the
// tuple lines the user wrote for it, taken out.
adapter::Edited remove(std::string_view text, std::string_view name);

// The first tuple line for the name, trimmed; empty when there is none.
std::string wiredLine(std::string_view text, std::string_view name);
// Every tuple line for the name, inside a block or not, each trimmed.
std::vector<std::string> tupleLines(std::string_view text, std::string_view name);

}  // namespace modpact::adapters::hex::detail
