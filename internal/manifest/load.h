// Reading a manifest: the file's bytes, decoded and then checked, so that a
// caller gets either a valid record or an error.
#pragma once

#include <string_view>

#include "internal/manifest/records.h"
#include "internal/support/yaml/node.h"
#include "internal/support/error.h"

namespace modpact::manifest {

// Load reads the whole file and gives Parse of its bytes. A read error is
// returned as the platform words it ("open X: no such file or directory").
support::Result<Manifest> Load(std::string_view path);

// Parse decodes the YAML bytes into a new manifest (undeclared keys land in
// Extensions) and validates it. A decoding error comes back as the YAML
// reader words it; failed checks come back as one joined error.
support::Result<Manifest> Parse(std::string_view bytes);

// FromDocument decodes and validates a document already parsed, as Parse
// does after parsing.
support::Result<Manifest> FromDocument(const support::yaml::Node& doc);

}  // namespace modpact::manifest
