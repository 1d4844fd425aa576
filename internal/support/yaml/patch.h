// Writing an edited tree back by replacing only the bytes of what the edit
// changed: every other byte of the text it was read from (spacing before
// comments, blank lines, quoting, flow or block forms, line ends) stays.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/support/error.h"
#include "internal/support/yaml/node.h"

namespace modpact::support::yaml {

// What an edit did to a parsed tree. The editor tells it before it changes
// a node; the old children of a collection are kept alive here, the nodes
// named must outlive the Changes.
class Changes {
 public:
  // Before the children of a collection change (added, removed, replaced).
  void Touch(Node& collection);
  // Before a node from the text takes another value in place (a scalar's
  // text, or the fields of a newly encoded node).
  void Rewrite(Node& node);

  struct Rewritten {
    size_t start, end;  // where the old value stood
    bool block;         // it took lines of its own: a block collection or block scalar, or it was empty
    bool lineComment;   // it carried a comment after it on its line
  };
  const std::vector<NodePtr>* Before(const Node* collection) const;
  const Rewritten* Rewrite(const Node* node) const;

  // The bytes of the text that the changed nodes stood on, from the first
  // byte of the first to the end of the last; start > end when nothing
  // changed.
  struct Reach {
    size_t start = static_cast<size_t>(-1), end = 0;
  };
  Reach Reached() const { return reach_; }

 private:
  void Reaches(const Node& n);

  std::unordered_map<const Node*, std::vector<NodePtr>> before_;
  std::unordered_map<const Node*, Rewritten> rewritten_;
  Reach reach_;
};

// Patch gives text (the bytes doc was parsed from) with the changes made:
// removed entries lose their lines (and the comment lines directly above
// them at their column), new entries are written in block layout at the
// column of their neighbours (in flow form inside a flow collection), a
// rewritten value replaces the bytes of the old one, and a changed flow
// collection is written again on one line. New text takes the line ends of
// the file. A layout it cannot change in place (an entry that shares its
// line with another's indicator, say) fails; the caller then writes the
// whole tree instead. The result is not read back here.
Result<std::string> Patch(std::string_view text, const Node& doc, const Changes& changes, int indent);

// SameDataAfterEdit is SameData(doc, after) for a text after that stands
// for doc once changes were made to it, doc being read from before: every
// node the changes do not name holds the data and the place in before it
// was read with. When the bytes that differ and those of the changed nodes
// lie between lines that start keys of a block root mapping, only the
// lines of the root pairs that hold them are read; otherwise, and whenever
// those lines alone do not read back, the whole text is read, and a
// failure is SameData's.
Status SameDataAfterEdit(const Node& doc, std::string_view before, std::string_view after, const Changes& changes);

}  // namespace modpact::support::yaml
