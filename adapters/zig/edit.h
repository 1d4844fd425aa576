// The text edits of "build.zig.zon" behind the Zig adapter: the marked block
// of an export inside the .dependencies object, or inside a .dependencies
// object of its own in the root object, every other byte kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/adapter/textedit.h"
#include "internal/support/error.h"

namespace modpact::adapters::zig::detail {

using adapter::Edited;

// The field name of the export: "." and the name when it is an identifier,
// else ".@" and the name quoted.
std::string fieldName(std::string_view name);

// The "}" that closes the "{" at open, with strings, character literals,
// multi-line "\\" string lines and "//" comments skipped.
std::optional<size_t> matchingBrace(std::string_view text, size_t open);

// The braces of an object: the ".dependencies = .{ ... }" one, or the root
// ".{ ... }" one. Matches inside comments and strings do not count.
struct Braces {
  size_t open = 0, close = 0;
};
std::optional<Braces> dependenciesObject(std::string_view text);
std::optional<Braces> rootObject(std::string_view text);

// The block of the export placed: every block of the name replaced, or the
// block added as the last field of .dependencies, or a container with the
// object created in the root object.
support::Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view block);
// What upsert wrote for the name taken out again.
Edited remove(std::string_view text, std::string_view name);
// The first block of the name, or empty.
std::string_view firstBlock(std::string_view text, std::string_view name);

}  // namespace modpact::adapters::zig::detail
