// The text edits of the "Gemfile" behind the Gem adapter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/textedit.h"
#include "internal/manifest/records.h"

namespace modpact::adapters::gem::detail {

// A Ruby double-quoted string whose "#{", "#$" and "#@" stay text.
std::string rubyQuote(std::string_view s);

// The gem line that Wire writes, without its line feed.
std::string entryFor(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked);

// Wire's edit: every gem line for the name replaced by the entry, or the
// entry appended at the end of the file. Refuses a gem line that goes on
// over the next lines, which one line could not replace.
support::Result<adapter::Edited> upsert(std::string_view text, std::string_view name, std::string_view entry);

// Unwire's edit: every gem line for the name taken out.
support::Result<adapter::Edited> remove(std::string_view text, std::string_view name);

// The first gem line for the name, trimmed; empty when there is none.
std::string foundLine(std::string_view text, std::string_view name);
// Every gem line for the name, each trimmed of white space.
std::vector<std::string> foundLines(std::string_view text, std::string_view name);

}  // namespace modpact::adapters::gem::detail
