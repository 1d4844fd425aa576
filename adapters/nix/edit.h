// The text edits of "flake.nix" behind the Nix adapter: the marked block of
// an export's input as the last attribute of the top-level attribute set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/adapter/textedit.h"
#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::adapters::nix::detail {

using adapter::Edited;

// A double-quoted Nix string of the text: backslash escapes, and "${"
// written as "\${" so that nothing in it is evaluated.
std::string nixQuote(std::string_view s);

// The input's attribute name: bare when it can be, else quoted.
std::string attrName(std::string_view name);

// The Git flake reference of the export, or a NotWirableError.
support::Result<std::string> flakeURL(const manifest::Dependency& dep, const manifest::Export& exp,
                                      const manifest::LockedDependency& locked);

// The "}" that closes the "{" at open, with comments and strings skipped.
std::optional<size_t> matchingBrace(std::string_view text, size_t open);

// The block placed: every block of the name replaced, or the block added as
// the last attribute of the top-level set.
support::Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view block);
// Every block of the name taken out.
Edited remove(std::string_view text, std::string_view name);
// The first block of the name, or empty.
std::string_view firstBlock(std::string_view text, std::string_view name);

}  // namespace modpact::adapters::nix::detail
