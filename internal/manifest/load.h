// Reading a manifest: the file's bytes, decoded and then checked, so that a
// caller gets either a valid record or an error.
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/manifest/records.h"
#include "internal/support/yaml/node.h"
#include "internal/support/error.h"

namespace modpact::manifest {

// The most bytes that a manifest or lock file may hold: far above any real
// one, and a bound on what a file from another repository can make a reader
// take in time and memory.
inline constexpr size_t MaxFileBytes = 16 << 20;

// ReadFile reads a manifest or lock file, or a cached copy of one: a
// regular file of at most MaxFileBytes, through a symbolic link only while
// it stays in the file's folder and out of a Git folder (the file is one of
// a repository's, committed by someone else). Anything else fails with an
// error that names the file: "read X: not a regular file", "read X: file is
// larger than 16777216 bytes", "X: a symbolic link leads outside the
// repository, to Y", or the platform's "open X: no such file or directory".
support::Result<std::string> ReadFile(std::string_view path);

// Load reads the file with ReadFile and gives Parse of its bytes. A read
// error is returned unchanged.
support::Result<Manifest> Load(std::string_view path);

// Parse decodes the YAML bytes into a new manifest (undeclared keys land in
// Extensions) and validates it. A decoding error comes back as the YAML
// reader words it; failed checks come back as one joined error.
support::Result<Manifest> Parse(std::string_view bytes);

// LoadRecords and ParseRecords give what Load and Parse give, for a reader
// that will not edit the file: the record comes straight from the YAML
// events wherever the text allows, and no tree is built, or kept for an
// edit; any other text goes through the tree as Parse does, which words
// its problems.
support::Result<Manifest> LoadRecords(std::string_view path);
support::Result<Manifest> ParseRecords(std::string_view bytes);

// FromDocument decodes and validates a document already parsed, as Parse
// does after parsing.
support::Result<Manifest> FromDocument(const support::yaml::Node& doc);

}  // namespace modpact::manifest
