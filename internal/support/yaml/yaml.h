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

// Parse reads the first YAML document of text into a Document node whose
// only child is the root node; empty input gives a Document without
// children. Later documents are not read, but only a "---" line may start
// one: other content after the end of the first document fails, naming its
// line. A byte order mark at the start is dropped, and the Document keeps
// StyleByteOrderMark so that Emit writes it back. Comments are attached as
// head, line and foot comments; aliases stay Alias nodes whose `alias`
// points at the anchored node. Errors read "yaml: line N: <problem>" with
// libyaml's problem text.
Result<NodePtr> Parse(std::string_view text);

// Emit writes a tree (a Document, or any node taken as the root) in block
// style with `indent` spaces per level: block sequences indented under their
// key, no line folding, no "---", comments where they are attached, and one
// final line feed (more only where they belong to the value of a last
// block scalar that keeps its line feeds, "|+"). A Document with nothing to
// write gives "" (or the byte order mark it was read with). sizeHint, when
// known (the size of the text the tree was read from, say), sizes the
// output at once.
std::string Emit(const Node& node, int indent, size_t sizeHint = 0);

// EmitFlow writes one node on one line in flow form ("[a, b]", "{k: v}",
// a scalar quoted as a flow context needs), without its comments.
std::string EmitFlow(const Node& node, int indent);

// SameData reads text as Parse does, with libyaml's events alone (no tree
// is built), and compares what it reads with tree, node by node in
// document order: kinds, resolved tags, anchors, alias names and scalar
// values (a null however it is written). Styles, comments and layout are
// not compared. A text that does not read fails with the reader's error;
// the first difference fails with "line N: reads X in place of Y", N the
// line in text.
Status SameData(const Node& tree, std::string_view text);

// A one-shot process need not take a large tree apart node by node just
// before it exits; with LeaveTreesToExit(true) Release leaves the tree to
// the exit instead. A process that runs command after command (the
// assistant server) and the sanitizer build, whose leak check would report
// such trees, keep it off, which is the default.
void LeaveTreesToExit(bool on);
// Release drops the caller's reference to doc: at once, or, while
// LeaveTreesToExit is on, never.
void Release(NodePtr doc);

}  // namespace modpact::support::yaml
