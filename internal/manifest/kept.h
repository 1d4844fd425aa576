// The trees of the manifests read last, kept for an edit of the same bytes
// that follows, so that a command that reads its manifest and then edits it
// parses the bytes once.
#pragma once

#include <string_view>

#include "internal/support/yaml/node.h"

namespace modpact::manifest {

// Keeps doc, the tree parsed from bytes, in place of the oldest kept one.
void Keep(std::string_view bytes, support::yaml::NodePtr doc);

// The kept tree of bytes, no longer kept (the caller may change it), or
// nullptr when none is.
support::yaml::NodePtr TakeKept(std::string_view bytes);

}  // namespace modpact::manifest
