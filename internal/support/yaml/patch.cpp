// The patcher walks the edited tree beside the text it came from. Nodes
// that no change reached are not looked at again; each change becomes a
// splice (a byte range of the text and what replaces it), and the splices
// are applied in one pass at the end.
#include "internal/support/yaml/patch.h"

#include <algorithm>

#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {

void Changes::Reaches(const Node& n) {
  reach_.start = std::min(reach_.start, n.start);
  // A node without a known end reaches to the end of the text.
  reach_.end = std::max(reach_.end, n.end == Node::kNoSource ? static_cast<size_t>(-1) : n.end);
}

void Changes::Touch(Node& collection) {
  if (collection.start == Node::kNoSource || before_.contains(&collection)) return;
  Reaches(collection);
  before_.emplace(&collection, collection.content);
}

void Changes::Rewrite(Node& n) {
  if (n.start == Node::kNoSource || rewritten_.contains(&n)) return;
  Reaches(n);
  bool collection = n.kind == Kind::Mapping || n.kind == Kind::Sequence;
  bool block = (collection && !(n.style & StyleFlow) && !n.content.empty()) ||
               (n.kind == Kind::Scalar && (n.style & (StyleLiteral | StyleFolded))) || n.start == n.end;
  rewritten_.emplace(&n, Rewritten{n.start, n.end, block, !n.LineComment().empty()});
}

const std::vector<NodePtr>* Changes::Before(const Node* collection) const {
  auto it = before_.find(collection);
  return it == before_.end() ? nullptr : &it->second;
}

const Changes::Rewritten* Changes::Rewrite(const Node* node) const {
  auto it = rewritten_.find(node);
  return it == rewritten_.end() ? nullptr : &it->second;
}

namespace {

struct Splice {
  size_t from, to;
  std::string text;
  size_t seq;
};

Error unsupported() { return Error("layout cannot be changed in place"); }

class Patcher {
 public:
  Patcher(std::string_view text, const Changes& changes, int indent)
      : text_(text), changes_(changes), indent_(indent) {
    size_t nl = text.find('\n');
    crlf_ = nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r';
  }

  Status Walk(const Node& n, bool flow) {
    switch (n.kind) {
      case Kind::Document:
        for (const auto& c : n.content) {
          if (c) {
            if (auto st = Walk(*c, false); !st) return st;
          }
        }
        return {};
      case Kind::Mapping:
      case Kind::Sequence:
        break;
      default:
        return {};
    }
    bool inFlow = flow || (n.style & StyleFlow);
    if (changes_.Before(&n)) {
      if (inFlow) return Replace(n.start, n.end, EmitFlow(n, indent_));
      return Block(n, nullptr);
    }
    return Children(n, inFlow);
  }

  // The children of a collection that keeps its entries.
  Status Children(const Node& n, bool flow) {
    if (n.kind == Kind::Mapping) {
      for (size_t i = 0; i + 1 < n.content.size(); i += 2) {
        if (auto st = Pair(*n.content[i], n.content[i + 1], flow); !st) return st;
      }
      return {};
    }
    for (const auto& c : n.content) {
      if (!c) continue;
      if (changes_.Rewrite(c.get())) return Fail(unsupported());
      if (auto st = Walk(*c, flow); !st) return st;
    }
    return {};
  }

  Status Pair(const Node& k, const NodePtr& v, bool flow) {
    if (!v) return {};
    if (const Changes::Rewritten* r = changes_.Rewrite(v.get())) return Value(k, *v, *r, flow);
    if (!flow && changes_.Before(v.get()) && !(v->style & StyleFlow)) return Block(*v, &k);
    return Walk(*v, flow);
  }

  Result<std::string> Finish() {
    std::stable_sort(splices_.begin(), splices_.end(), [](const Splice& a, const Splice& b) {
      if (a.from != b.from) return a.from < b.from;
      bool ai = a.to == a.from, bi = b.to == b.from;
      if (ai != bi) return ai;
      return a.seq < b.seq;
    });
    std::string out;
    out.reserve(text_.size() + 256);
    size_t at = 0;
    for (const Splice& s : splices_) {
      if (s.from < at || s.to < s.from || s.to > text_.size()) return Fail(unsupported());
      out.append(text_.substr(at, s.from - at));
      out.append(s.text);
      at = s.to;
    }
    out.append(text_.substr(at));
    return out;
  }

 private:
  Status Replace(size_t from, size_t to, std::string text) {
    if (from == Node::kNoSource || to == Node::kNoSource || from > to || to > text_.size()) {
      return Fail(unsupported());
    }
    splices_.push_back({from, to, std::move(text), splices_.size()});
    return {};
  }

  // ---- lines ----

  size_t LineStart(size_t p) const {
    while (p > 0 && text_[p - 1] != '\n') --p;
    return p;
  }

  // Just after the line break that ends the line holding the byte before
  // e; e itself when only blanks stand between it and a line start (a
  // block scalar's lines end with their breaks).
  size_t LineEnd(size_t e) const {
    size_t k = e;
    while (k > 0 && text_[k - 1] == ' ') --k;
    if (k == 0 || text_[k - 1] == '\n') return k;
    size_t nl = text_.find('\n', e);
    return nl == std::string_view::npos ? text_.size() : nl + 1;
  }

  // The column of the "#" when the line at p holds only a comment, else -1.
  int CommentColumn(size_t lineStart) const {
    size_t i = lineStart;
    while (i < text_.size() && text_[i] == ' ') ++i;
    if (i < text_.size() && text_[i] == '#') return static_cast<int>(i - lineStart);
    return -1;
  }

  // ---- entries of a block collection ----

  struct Region {
    size_t start, end;  // whole lines
    int col;            // of the key, or of an item's "-"
  };

  Result<size_t> EndOf(const Node& n) const {
    if (const Changes::Rewritten* r = changes_.Rewrite(&n)) return r->end;
    if (n.end == Node::kNoSource) return Fail(unsupported());
    return n.end;
  }

  // Where an entry's first line starts, and the column of its key (or of
  // an item's "-"). An entry that shares its first line with an indicator
  // of another (the first key of a "- key: value" item) has a column but
  // no line of its own: start is kNoSource.
  Result<Region> EntryStart(const Node& first, bool item) const {
    if (first.start == Node::kNoSource) return Fail(unsupported());
    size_t ls = LineStart(first.start);
    size_t i = ls;
    while (i < first.start && text_[i] == ' ') ++i;
    const size_t blanks = i;
    if (item) {
      if (i >= first.start || text_[i] != '-') return Fail(unsupported());
      ++i;
      while (i < first.start && text_[i] == ' ') ++i;
      if (i != first.start) return Fail(unsupported());
      return Region{ls, ls, static_cast<int>(blanks - ls)};
    }
    if (i == first.start) return Region{ls, ls, static_cast<int>(i - ls)};
    // Only "-" and blanks may stand before the key of a compact item.
    for (size_t k = ls; k < first.start; ++k) {
      if (text_[k] != ' ' && text_[k] != '-') return Fail(unsupported());
    }
    return Region{Node::kNoSource, Node::kNoSource, static_cast<int>(first.start - ls)};
  }

  // The lines of an entry: a pair (key first) or an item, from the start of
  // its first line to the end of its last, with the comment lines deeper
  // than it that follow (its foot).
  Result<Region> EntryRegion(const Node& first, const Node& last, bool item) const {
    auto r = EntryStart(first, item);
    if (!r) return Fail(r.error());
    auto e = EndOf(last);
    if (!e) return Fail(e.error());
    size_t end = LineEnd(*e);
    while (end < text_.size()) {
      int c = CommentColumn(end);
      if (c <= r->col) break;
      size_t nl = text_.find('\n', end);
      end = nl == std::string_view::npos ? text_.size() : nl + 1;
    }
    r->end = end;
    return *r;
  }

  // A region with the comment lines directly above it at its column (its
  // head comment), for removing the entry.
  Region WithHead(Region r) const {
    while (r.start != Node::kNoSource && r.start > 0) {
      size_t prev = LineStart(r.start - 1);
      if (CommentColumn(prev) != r.col) break;
      r.start = prev;
    }
    return r;
  }

  std::string Lines(std::string s) const {
    if (!crlf_) return s;
    std::string out;
    out.reserve(s.size() + s.size() / 16);
    for (char c : s) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  // New lines at column col: every non-empty line of the written node is
  // moved right by col.
  std::string Indented(std::string_view written, int col, bool firstToo) const {
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start < written.size()) {
      size_t nl = written.find('\n', start);
      std::string_view line = written.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (!line.empty() && (firstToo || !first)) out.append(static_cast<size_t>(col), ' ');
      out.append(line);
      if (nl == std::string_view::npos) break;
      out += '\n';
      start = nl + 1;
      first = false;
    }
    return out;
  }

  // A new entry written in block layout at col.
  std::string NewEntry(const Node& coll, size_t i, int col, size_t at) const {
    NodePtr tmp = coll.kind == Kind::Mapping ? NewMapping() : NewSequence();
    if (coll.kind == Kind::Mapping) {
      tmp->content = {coll.content[i], coll.content[i + 1]};
    } else {
      tmp->content = {coll.content[i]};
    }
    // At the end of a last line without its line feed, the line ends first.
    std::string text = at == text_.size() && at > 0 && text_[at - 1] != '\n' ? "\n" : "";
    text += Indented(Emit(*tmp, indent_), col, true);
    return Lines(std::move(text));
  }

  // Just after the ":" that follows key k.
  Result<size_t> AfterColon(const Node& k) const {
    if (k.end == Node::kNoSource) return Fail(unsupported());
    size_t i = k.end;
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) ++i;
    if (i >= text_.size() || text_[i] != ':') return Fail(unsupported());
    return i + 1;
  }

  // A block collection whose entries changed; key is its key when it is a
  // mapping's value.
  Status Block(const Node& n, const Node* key) {
    const std::vector<NodePtr>& before = *changes_.Before(&n);
    const bool mapping = n.kind == Kind::Mapping;
    const size_t step = mapping ? 2 : 1;
    if (before.size() < step) return Fail(unsupported());

    std::unordered_map<const Node*, size_t> index;  // first node of an old entry -> its position
    for (size_t j = 0; j + step <= before.size(); j += step) {
      if (!before[j]) return Fail(unsupported());
      index.emplace(before[j].get(), j);
    }
    auto region = [&](const std::vector<NodePtr>& c, size_t j) {
      return EntryRegion(*c[j], mapping ? *c[j + 1] : *c[j], !mapping);
    };
    auto first = region(before, 0);
    if (!first) return Fail(first.error());
    const int col = first->col;
    // New entries go after the last entry kept, or where the first stood;
    // the first key of a compact item has no line of its own to go before.
    size_t anchor = WithHead(*first).start;
    size_t next = 0;  // the next old entry not yet kept or removed
    auto removeUpTo = [&](size_t j) -> Status {
      for (; next < j; next += step) {
        auto r = region(before, next);
        if (!r) return Fail(r.error());
        Region h = WithHead(*r);
        if (h.start == Node::kNoSource) return Fail(unsupported());
        size_t from = anchor == Node::kNoSource ? h.start : std::max(h.start, anchor);
        if (auto st = Replace(from, h.end, ""); !st) return st;
      }
      return {};
    };

    for (size_t i = 0; i + step <= n.content.size(); i += step) {
      if (!n.content[i]) return Fail(unsupported());
      auto it = index.find(n.content[i].get());
      if (it == index.end()) {
        if (auto st = Replace(anchor, anchor, NewEntry(n, i, col, anchor)); !st) return st;
        continue;
      }
      size_t j = it->second;
      if (j < next) return Fail(unsupported());  // kept entries changed their order
      if (mapping && before[j + 1] != n.content[i + 1]) return Fail(unsupported());
      if (auto st = removeUpTo(j); !st) return st;
      next = j + step;
      if (mapping) {
        if (auto st = Pair(*n.content[i], n.content[i + 1], false); !st) return st;
      } else {
        if (changes_.Rewrite(n.content[i].get())) return Fail(unsupported());
        if (auto st = Walk(*n.content[i], false); !st) return st;
      }
      auto r = region(before, j);
      if (!r) return Fail(r.error());
      anchor = r->end;
    }
    if (auto st = removeUpTo(before.size()); !st) return st;
    if (n.content.empty()) {
      // Nothing left: the key takes an empty flow collection.
      if (!key) return Fail(unsupported());
      auto at = AfterColon(*key);
      if (!at) return Fail(at.error());
      return Replace(*at, *at, mapping ? " {}" : " []");
    }
    return {};
  }

  // The value v of key k took another value in place.
  Status Value(const Node& k, const Node& v, const Changes::Rewritten& old, bool flow) {
    if (flow) return Replace(old.start, old.end, EmitFlow(v, indent_));
    Node bare = v;
    if (bare.notes.Get()) {
      Notes& notes = bare.MutableNotes();
      notes.footComment.clear();
      if (!IsBlock(bare)) notes.headComment.clear();
    }
    // A value that lost the comment it carried is written with its line.
    if (!old.block && !(old.lineComment && v.LineComment().empty())) {
      // One line for one line: the bytes after the old value (its comment
      // with the spacing before it) stay.
      std::string one;
      if (v.kind == Kind::Scalar || v.kind == Kind::Alias) {
        Node plain = v;
        plain.notes = NotesBox();
        if (!v.Anchor().empty()) plain.MutableNotes().anchor = v.Anchor();
        NodePtr tmp = NewMapping();
        AppendPair(*tmp, "k", std::make_shared<Node>(std::move(plain)));
        std::string written = Emit(*tmp, indent_);
        if (written.starts_with("k: ") && written.find('\n') == written.size() - 1) {
          one = written.substr(3, written.size() - 4);
        }
      } else if ((v.style & StyleFlow) || v.content.empty()) {
        one = EmitFlow(v, indent_);
      }
      if (!one.empty()) return Replace(old.start, old.end, std::move(one));
    }
    // The value takes lines of its own: from the ":" to the end of the old
    // value's last line, written under the key's column.
    auto at = AfterColon(k);
    if (!at) return Fail(at.error());
    if (k.start == Node::kNoSource) return Fail(unsupported());
    size_t ls = LineStart(k.start);
    int col = static_cast<int>(k.start - ls);
    NodePtr key = NewText("k");
    if (!k.LineComment().empty()) key->MutableNotes().lineComment = k.LineComment();
    NodePtr tmp = NewMapping();
    AppendPair(*tmp, key, std::make_shared<Node>(std::move(bare)));
    std::string written = Emit(*tmp, indent_);
    if (!written.starts_with("k:")) return Fail(unsupported());
    size_t end = LineEnd(std::max(old.end, *at));
    std::string text = Indented(std::string_view(written).substr(2), col, false);
    if (end == text_.size() && !text_.empty() && text_.back() != '\n' && !text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return Replace(*at, end, Lines(std::move(text)));
  }

  static bool IsBlock(const Node& n) {
    return (n.kind == Kind::Mapping || n.kind == Kind::Sequence) && !(n.style & StyleFlow) && !n.content.empty();
  }

  std::string_view text_;
  const Changes& changes_;
  int indent_;
  bool crlf_ = false;
  std::vector<Splice> splices_;
};

}  // namespace

Result<std::string> Patch(std::string_view text, const Node& doc, const Changes& changes, int indent) {
  Patcher p(text, changes, indent);
  if (auto st = p.Walk(doc, false); !st) return Fail(st.error());
  return p.Finish();
}

}  // namespace modpact::support::yaml
