// The text edits of "deps.edn" behind the Clojure adapter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/adapter/textedit.h"
#include "internal/manifest/records.h"

namespace modpact::adapters::clojure::detail {

// Whether the name is a qualified lib symbol (two runs joined by one "/").
bool validLib(std::string_view name);

// The entry: the lib name and its Git coordinate map.
std::string entryFor(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked);

// The position of the brace that closes the map opened at start, skipping
// strings and ";" comments; nothing when the map does not close.
std::optional<size_t> matchingBrace(std::string_view text, size_t start);

// Wire's edit: the entry replaced in the lib's block or container, or a
// block added to the :deps map, or a container with a :deps map of its own
// added to the top-level map.
support::Result<adapter::Edited> upsert(std::string_view text, std::string_view lib, std::string_view entry);

// Unwire's edit: the lib's containers, or else its blocks, taken out.
adapter::Edited remove(std::string_view text, std::string_view lib);

// Whether the :deps map holds the lib as a key outside the lib's blocks
// and containers: an entry that modpact did not write, beside which a
// block of its own would be a second key that the Clojure reader refuses.
bool declaresLib(std::string_view text, std::string_view lib);

// The lib's block, or else its container, untrimmed; empty when neither is there.
std::string wiredText(std::string_view text, std::string_view lib);

}  // namespace modpact::adapters::clojure::detail
