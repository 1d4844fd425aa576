// The built-in field reference of "pactmodule.yml": one Markdown text with
// a section per field path, each opened by a heading line "## `PATH`". The
// explain command prints one section; the assistant server serves the text
// whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace modpact::cli {

// The whole reference text, built into the program.
std::string_view FieldReference();

// One section of the reference.
struct ReferenceSection {
  std::string Path;      // the path as its heading writes it, "[]" included
  std::string Markdown;  // from the heading line to the next heading, one final line feed
};

// referenceSection finds the first heading whose path equals the given one,
// or equals it once every "[]" is deleted from both, so "[]" may be written
// or left out anywhere ("agents.contacts.kind" finds
// "agents[].contacts[].kind"). nullopt when no heading matches.
std::optional<ReferenceSection> referenceSection(std::string_view path);

}  // namespace modpact::cli
