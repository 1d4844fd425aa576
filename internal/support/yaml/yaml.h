// Reading YAML text into a node tree that keeps comments, styles, tags and
// anchors, and writing such a tree back as block-style YAML.
#pragma once

#include <string>
#include <string_view>

#include "internal/support/error.h"
#include "internal/support/yaml/node.h"

namespace modpact::support::yaml {

// The deepest nesting of collections that Parse accepts; deeper input is
// refused because it comes from other repositories and the tree is walked
// recursively.
inline constexpr int kMaxDepth = 1000;

// Parse reads the first YAML document of text (later documents are not read)
// into a Document node whose only child is the root node; empty input gives
// a Document without children. Comments are attached as head, line and foot
// comments; aliases stay Alias nodes whose `alias` points at the anchored
// node. Errors read "yaml: line N: <problem>" with libyaml's problem text.
Result<NodePtr> Parse(std::string_view text);

// Emit writes a tree (a Document, or any node taken as the root) in block
// style with `indent` spaces per level: block sequences indented under their
// key, no line folding, no "---", comments where they are attached, and one
// final line feed. A Document with nothing to write gives "". sizeHint,
// when known (the size of the text the tree was read from, say), sizes the
// output at once.
std::string Emit(const Node& node, int indent, size_t sizeHint = 0);

}  // namespace modpact::support::yaml
