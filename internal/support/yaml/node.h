// A YAML document as a tree of nodes that keeps what an editor must write
// back: kinds, styles, tags, anchors, aliases, comments and positions.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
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
  StyleByteOrderMark = 1 << 6, // a Document whose text began with a byte order mark
};

// The styles that make a scalar a string whatever its text.
inline constexpr unsigned kQuotedStyles = StyleSingleQuoted | StyleDoubleQuoted | StyleLiteral | StyleFolded;

struct Node;
using NodePtr = std::shared_ptr<Node>;

// What few nodes carry: the anchor they define and their comments. Kept
// apart so that the common node stays small (a large document has tens of
// thousands of nodes and hardly any comments).
struct Notes {
  std::string anchor;       // the anchor this node defines, if any
  std::string headComment;  // comment lines before the node, "#" kept
  std::string lineComment;  // comment after the node on its line
  std::string footComment;  // comment lines after the node's block
};

// Holds a node's Notes, absent until first written, and copies them with
// the node.
class NotesBox {
 public:
  NotesBox() = default;
  NotesBox(const NotesBox& o) : p_(o.p_ ? std::make_unique<Notes>(*o.p_) : nullptr) {}
  NotesBox& operator=(const NotesBox& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<Notes>(*o.p_) : nullptr;
    return *this;
  }
  NotesBox(NotesBox&&) noexcept = default;
  NotesBox& operator=(NotesBox&&) noexcept = default;

  const Notes* Get() const { return p_.get(); }
  Notes& Mutable() {
    if (!p_) p_ = std::make_unique<Notes>();
    return *p_;
  }

 private:
  std::unique_ptr<Notes> p_;
};

// A node's tag. The standard tags ("!!str", "!!map", ...), which nearly
// every node has, are held as a pointer to one shared text; any other tag
// is a text of its own. Reads as a std::string_view.
class Tag {
 public:
  Tag() = default;
  Tag(std::string_view t) { Set(t); }  // NOLINT(google-explicit-constructor)
  Tag(const char* t) : Tag(std::string_view(t)) {}  // NOLINT(google-explicit-constructor)
  Tag(const std::string& t) : Tag(std::string_view(t)) {}  // NOLINT(google-explicit-constructor)
  Tag(const Tag& o) { Set(o.view()); }
  Tag(Tag&& o) noexcept : text_(o.text_) { o.text_ = nullptr; }
  Tag& operator=(const Tag& o) {
    if (this != &o) Set(o.view());
    return *this;
  }
  Tag& operator=(Tag&& o) noexcept {
    std::swap(text_, o.text_);
    return *this;
  }
  ~Tag() { Release(); }

  void assign(std::string_view t) { Set(t); }
  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }
  bool empty() const { return view().empty(); }
  size_t size() const { return view().size(); }
  friend bool operator==(const Tag& a, std::string_view b) { return a.view() == b; }

 private:
  void Set(std::string_view t);
  void Release();
  const std::string* text_ = nullptr;  // nullptr for no tag
};

struct Node {
  Kind kind = Kind::Scalar;
  unsigned style = StylePlain;
  Tag tag;               // resolved tag, such as "!!str", "!!int", "!!map"
  std::string value;     // a scalar's text; an alias's anchor name
  Node* alias = nullptr; // the anchored node an alias refers to (owned elsewhere in the tree)
  // Document: one child. Mapping: keys and values alternating. Sequence: items.
  std::vector<NodePtr> content;
  NotesBox notes;
  int line = 0;    // 1-based
  int column = 0;  // 1-based
  // Where a parsed node stands in the text it was read from, as byte
  // offsets: from its first byte (its anchor or tag, when it has one) to
  // just after its last. A block collection's end is that of its last
  // entry's value. kNoSource for a node that was not read from a text.
  static constexpr size_t kNoSource = static_cast<size_t>(-1);
  size_t start = kNoSource;
  size_t end = kNoSource;

  bool IsScalar() const { return kind == Kind::Scalar; }
  bool IsMapping() const { return kind == Kind::Mapping; }
  bool IsSequence() const { return kind == Kind::Sequence; }
  // The tag a node has for type checks: tag when set, else resolved from the
  // plain scalar's value.
  std::string ShortTag() const;

  // The notes, each empty when the node has none.
  const std::string& Anchor() const { return notes.Get() ? notes.Get()->anchor : NoText(); }
  const std::string& HeadComment() const { return notes.Get() ? notes.Get()->headComment : NoText(); }
  const std::string& LineComment() const { return notes.Get() ? notes.Get()->lineComment : NoText(); }
  const std::string& FootComment() const { return notes.Get() ? notes.Get()->footComment : NoText(); }
  // The notes for writing, created on first use.
  Notes& MutableNotes() { return notes.Mutable(); }

 private:
  static const std::string& NoText();
};

}  // namespace modpact::support::yaml
