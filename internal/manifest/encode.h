// Record-to-node encoders: the YAML form of each record (declared keys in
// field order, optional keys left out when empty, extension keys last in
// KeyLess order), as new block-form nodes without comments. The manifest's
// writer and edits use them, and the lock writer for the parts it shares.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/manifest/records.h"
#include "internal/support/yaml/node.h"

namespace modpact::manifest {

support::yaml::NodePtr Encode(const Manifest& m);
support::yaml::NodePtr Encode(const Agent& a);
support::yaml::NodePtr Encode(const Export& e);
support::yaml::NodePtr Encode(const Dependency& d);
support::yaml::NodePtr Encode(const Vendor& v);
support::yaml::NodePtr EncodeTextList(const std::vector<std::string>& list);
// A sorted text map ("headers", "intents", "cards") as a mapping node.
support::yaml::NodePtr EncodeTextMap(const std::map<std::string, std::string>& m);

// Appends the extension pairs of a record to its mapping node, keys in
// KeyLess order, each value a copy of the held tree.
void AppendExtensions(support::yaml::Node& mapping, const ExtensionMap& ext);

}  // namespace modpact::manifest
