// A YAML document as a tree of nodes that keeps what an editor must write
// back: kinds, styles, tags, anchors, aliases, comments and positions.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace modpact::support::yaml {

enum class Kind { Document, Mapping, Sequence, Scalar, Alias };

// Style bits, as a scalar or collection was written.
enum Style : unsigned {
  StylePlain = 0,
  StyleTagged = 1 << 0,        // the tag was written explicitly
  StyleDoubleQuoted = 1 << 1,
  StyleSingleQuoted = 1 << 2,
  StyleLiteral = 1 << 3,
  StyleFolded = 1 << 4,
  StyleFlow = 1 << 5,          // a flow mapping or sequence
};

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
  Kind kind = Kind::Scalar;
  unsigned style = StylePlain;
  std::string tag;       // resolved tag, such as "!!str", "!!int", "!!map"
  std::string value;     // a scalar's text; an alias's anchor name
  std::string anchor;    // the anchor this node defines, if any
  Node* alias = nullptr; // the anchored node an alias refers to (owned elsewhere in the tree)
  // Document: one child. Mapping: keys and values alternating. Sequence: items.
  std::vector<NodePtr> content;
  std::string headComment;  // comment lines before the node, "#" kept
  std::string lineComment;  // comment after the node on its line
  std::string footComment;  // comment lines after the node's block
  int line = 0;    // 1-based
  int column = 0;  // 1-based

  bool IsScalar() const { return kind == Kind::Scalar; }
  bool IsMapping() const { return kind == Kind::Mapping; }
  bool IsSequence() const { return kind == Kind::Sequence; }
  // The tag a node has for type checks: tag when set, else resolved from the
  // plain scalar's value.
  std::string ShortTag() const;
};

}  // namespace modpact::support::yaml
