// The steps of init: the built-in example manifests, the module id taken
// from a folder name, the exports found in package files and the
// ".gitignore" line of the state folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::cli {

// exampleManifest gives the commented example manifest of a library
// ("lib") or, for any other kind, of a consuming application, with the
// module id filled in.
std::string exampleManifest(std::string_view kind, std::string_view id);

// sanitizeID turns every code point that is not a lower-case ASCII letter,
// a digit, ".", "_" or "-" into one "-" and then drops the leading ".", "_"
// and "-"; nothing else changes, so the result may be empty or too long for
// an id.
std::string sanitizeID(std::string_view text);

// detectExports proposes at most one export from each of "package.json",
// "pyproject.toml", "go.mod", "Cargo.toml", "Package.swift" and
// "pubspec.yaml" in the root, in that order; a file that cannot be read or
// names nothing is passed over.
std::vector<manifest::Export> detectExports(std::string_view root);

// tomlNamedSectionValue is a line scanner, not a TOML reader: inside the
// lines after exactly "[section]", the first "key = value" gives the value
// trimmed of white space and then of quotes; comments are not recognised.
std::string tomlNamedSectionValue(std::string_view text, std::string_view section, std::string_view key);

// ensureIgnored adds the line ".modpact/" to ".gitignore" in the root
// (creating it) unless a line of it, trimmed, already is exactly that.
support::Status ensureIgnored(std::string_view root);

}  // namespace modpact::cli
