// Whether a text reads back to the data of a tree: libyaml's events of the
// text are compared, one at a time as they come, with the events that the
// tree stands for, walked without recursion. Nothing but the comparison's
// stack is built, so the check costs about one event pass over the text.
#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/support/text/text.h"
#include "internal/support/yaml/patch.h"
#include "internal/support/yaml/reader.h"
#include "internal/support/yaml/resolve.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {

namespace {

// One event as far as data goes.
struct Event {
  enum class Type { Scalar, Alias, MappingStart, SequenceStart, MappingEnd, SequenceEnd, DocumentEnd };
  Type type = Type::DocumentEnd;
  std::string_view tag;     // resolved, short form
  std::string_view value;   // a scalar's text, an alias's anchor name
  std::string_view anchor;  // the anchor defined here

  bool Null() const { return type == Type::Scalar && tag == "!!null"; }
};

bool operator==(const Event& a, const Event& b) {
  if (a.type != b.type || a.anchor != b.anchor) return false;
  switch (a.type) {
    case Event::Type::Scalar:
      // A null reads the same whether it is written "", "~" or "null".
      return a.tag == b.tag && (a.Null() || a.value == b.value);
    case Event::Type::Alias:
      return a.value == b.value;
    case Event::Type::MappingStart:
    case Event::Type::SequenceStart:
      return a.tag == b.tag;
    default:
      return true;
  }
}

// An event in an error: "!!str \"text\"", "a mapping &x", "the alias *a".
std::string Describe(const Event& e) {
  std::string s;
  switch (e.type) {
    case Event::Type::Scalar: {
      if (e.Null()) {
        s = "null";
        break;
      }
      std::string value(e.value);
      constexpr size_t kMax = 40;
      if (value.size() > kMax) {
        size_t cut = kMax - 3;
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
        value = value.substr(0, cut) + "...";
      }
      s = std::string(e.tag) + " " + text::Quote(value);
      break;
    }
    case Event::Type::Alias:
      return "the alias *" + std::string(e.value);
    case Event::Type::MappingStart:
      s = e.tag == "!!map" ? "a mapping" : "a mapping tagged " + std::string(e.tag);
      break;
    case Event::Type::SequenceStart:
      s = e.tag == "!!seq" ? "a sequence" : "a sequence tagged " + std::string(e.tag);
      break;
    case Event::Type::MappingEnd:
      return "the end of a mapping";
    case Event::Type::SequenceEnd:
      return "the end of a sequence";
    case Event::Type::DocumentEnd:
      return "the end of the document";
  }
  if (!e.anchor.empty()) s += " &" + std::string(e.anchor);
  return s;
}

// A root that is an empty plain null stands for no root at all: the writer
// writes nothing for it, which reads as an empty document.
bool EmptyRoot(const Event& e, bool plain) { return e.type == Event::Type::Scalar && plain && e.Null() && e.value.empty() && e.anchor.empty(); }

// The events a tree stands for, in document order, as the writer writes
// it: a pair without a key is left out, a missing value is a null, a text
// that is not UTF-8 is written as base64 under "!!binary".
class TreeEvents {
 public:
  explicit TreeEvents(const Node& tree) {
    const Node* root = &tree;
    if (root->kind == Kind::Document) root = root->content.empty() ? nullptr : root->content[0].get();
    if (root) {
      Event e = Of(*root);
      bool plain = (root->style & (kQuotedStyles | StyleTagged)) == 0;
      if (!EmptyRoot(e, plain)) root_ = root;
    }
  }

  // The events of the pairs [from, to) of a root mapping (indexes into its
  // content), then its end: those of a text that holds only these pairs.
  // With opens (from is 0), the mapping's own start event comes first.
  TreeEvents(const Node& root, size_t from, size_t to, bool opens) : sliced_(&root), sliceEnd_(to) {
    if (opens) {
      root_ = &root;
    } else {
      stack_.push_back({&root, from, to});
    }
  }

  // The next event, or DocumentEnd once the tree is walked; also the node
  // it comes from (nullptr for ends), for the alias check.
  Event Next(const Node** from) {
    *from = nullptr;
    if (root_) {
      const Node* n = root_;
      root_ = nullptr;
      return Enter(*n, from);
    }
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const auto& c = f.coll->content;
      if (f.coll->kind == Kind::Mapping) {
        if (f.index % 2 == 0) {
          if (f.index >= f.end) return Leave();
          if (!c[f.index]) {
            f.index += 2;
            continue;
          }
          return Enter(*c[f.index++], from);
        }
        const Node* value = f.index < c.size() ? c[f.index].get() : nullptr;
        ++f.index;
        if (!value) return NullEvent();
        return Enter(*value, from);
      }
      if (f.index >= f.end) return Leave();
      const Node* item = c[f.index++].get();
      if (!item) continue;
      return Enter(*item, from);
    }
    return Event{};
  }

 private:
  struct Frame {
    const Node* coll;
    size_t index;
    size_t end;  // the content's size, or the end of a slice
  };

  static Event NullEvent() {
    Event e;
    e.type = Event::Type::Scalar;
    e.tag = "!!null";
    return e;
  }

  // The resolved tag of a node, as the reader gives it.
  static std::string_view TagOf(const Node& n, std::string& scratch) {
    std::string_view tag = n.tag;
    if (n.kind == Kind::Mapping || n.kind == Kind::Sequence) {
      if (tag.empty() || tag == "!") return n.kind == Kind::Mapping ? "!!map" : "!!seq";
    } else if (tag.empty() || tag == "!") {
      return (n.style & kQuotedStyles) ? std::string_view("!!str") : detail::PlainTagView(n.value);
    }
    if (tag.starts_with("!!") || !tag.starts_with(detail::kLongTagPrefix)) return tag;
    scratch = detail::ShortTag(tag);
    return scratch;
  }

  Event Of(const Node& n) {
    Event e;
    e.anchor = n.Anchor();
    switch (n.kind) {
      case Kind::Mapping:
        e.type = Event::Type::MappingStart;
        e.tag = TagOf(n, tagScratch_);
        return e;
      case Kind::Sequence:
        e.type = Event::Type::SequenceStart;
        e.tag = TagOf(n, tagScratch_);
        return e;
      case Kind::Alias:
        e.type = Event::Type::Alias;
        e.value = n.value;
        e.anchor = {};
        return e;
      default:
        break;
    }
    e.type = Event::Type::Scalar;
    if (!text::ValidUTF8(n.value)) {
      valueScratch_ = text::EncodeBase64(n.value);
      e.tag = "!!binary";
      e.value = valueScratch_;
      return e;
    }
    e.tag = TagOf(n, tagScratch_);
    e.value = n.value;
    return e;
  }

  Event Enter(const Node& n, const Node** from) {
    *from = &n;
    Event e = Of(n);
    if (n.kind == Kind::Mapping || n.kind == Kind::Sequence) {
      stack_.push_back({&n, 0, &n == sliced_ ? sliceEnd_ : n.content.size()});
    }
    return e;
  }

  Event Leave() {
    Event e;
    e.type = stack_.back().coll->kind == Kind::Mapping ? Event::Type::MappingEnd : Event::Type::SequenceEnd;
    stack_.pop_back();
    return e;
  }

  const Node* root_ = nullptr;
  const Node* sliced_ = nullptr;  // the root mapping whose pairs a slice ends early
  size_t sliceEnd_ = 0;
  std::vector<Frame> stack_;
  std::string tagScratch_, valueScratch_;
};

Error Differs(const yaml_mark_t& mark, const Event& got, const Event& want) {
  return Error("line " + std::to_string(mark.line + 1) + ": reads " + Describe(got) + " in place of " +
               Describe(want));
}

// A text that holds only some pairs of a block root mapping, whole lines
// cut out of a document between two of its keys (see EditedRegionReadsBack).
struct Slice {
  bool opens;   // the text starts where the document does
  bool closes;  // the text ends where the document does
  int column;   // of the root mapping's keys, when the text does not open the document
};

// Reads the events of text and compares them, one at a time as they come,
// with want's. For a slice, the text must read as a block mapping at the
// root's column whose pairs are want's; when the document goes on after
// it, the text must end with that mapping (no "..." nor another document).
Status Compare(std::string_view text, TreeEvents& want, const Slice* slice) {
  yaml_parser_t parser{};
  struct ParserGuard {
    yaml_parser_t* p;
    ~ParserGuard() { yaml_parser_delete(p); }
  } parserGuard{&parser};
  if (!detail::InitParser(parser, text)) return Fail("yaml: memory error");

  // Anchors defined so far: in the text (an alias must name one), and in
  // the tree (an alias must name the node that its name names when read).
  std::unordered_set<std::string> textAnchors;
  std::unordered_map<std::string_view, const Node*> treeAnchors;
  int depth = 0;
  std::string tagText;
  const bool inner = slice && !slice->opens;
  while (true) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) return Fail(detail::ParserError(parser));
    struct EventGuard {
      yaml_event_t* e;
      ~EventGuard() { yaml_event_delete(e); }
    } eventGuard{&ev};

    Event got;
    bool plain = false;
    const auto chars = [](const yaml_char_t* s) {
      return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
    };
    switch (ev.type) {
      case YAML_STREAM_START_EVENT:
        continue;
      case YAML_DOCUMENT_START_EVENT:
        if (inner && !ev.data.document_start.implicit) return Fail("a slice starts a document");
        continue;
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
      case YAML_NO_EVENT:
        got.type = Event::Type::DocumentEnd;
        break;
      case YAML_ALIAS_EVENT:
        if (inner && depth == 0) return Fail("a slice is not the root mapping's keys");
        got.type = Event::Type::Alias;
        got.value = chars(ev.data.alias.anchor);
        if (!textAnchors.contains(std::string(got.value))) {
          return Fail("yaml: unknown anchor '" + std::string(got.value) + "' referenced");
        }
        break;
      case YAML_SCALAR_EVENT: {
        if (inner && depth == 0) return Fail("a slice is not the root mapping's keys");
        const auto& s = ev.data.scalar;
        got.type = Event::Type::Scalar;
        got.value = std::string_view(reinterpret_cast<const char*>(s.value), s.length);
        got.anchor = chars(s.anchor);
        plain = s.style == YAML_PLAIN_SCALAR_STYLE || s.style == YAML_ANY_SCALAR_STYLE;
        Tag tag = detail::ScalarTag(chars(s.tag), !plain, got.value);
        tagText = tag.view();
        got.tag = tagText;
        if (depth == 0 && (chars(s.tag).empty() || chars(s.tag) == "!") && EmptyRoot(got, plain)) continue;
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
        std::string_view tag = chars(seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag);
        got.type = seq ? Event::Type::SequenceStart : Event::Type::MappingStart;
        got.anchor = chars(seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor);
        if (slice && depth == 0) {
          // The slice's mapping is the root's, at the column of its keys in
          // the text around the slice. In a slice that does not open the
          // document it stands for the root that is open already there: a
          // block mapping from the slice's first line on, with nothing
          // written before its first key.
          if (seq || ev.data.mapping_start.style != YAML_BLOCK_MAPPING_STYLE ||
              static_cast<int>(ev.start_mark.column) != slice->column) {
            return Fail("a slice is not the root mapping's keys");
          }
          if (inner) {
            if (!got.anchor.empty() || !tag.empty() || ev.start_mark.line != 0) {
              return Fail("a slice is not the root mapping's keys");
            }
            ++depth;
            continue;
          }
        }
        tagText = tag.empty() || tag == "!" ? (seq ? "!!seq" : "!!map") : detail::ShortTag(tag);
        got.tag = tagText;
        ++depth;
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        got.type = ev.type == YAML_SEQUENCE_END_EVENT ? Event::Type::SequenceEnd : Event::Type::MappingEnd;
        --depth;
        break;
    }
    if (!got.anchor.empty()) textAnchors.emplace(got.anchor);

    const Node* from = nullptr;
    Event expected = want.Next(&from);
    if (!(got == expected)) return Fail(Differs(ev.start_mark, got, expected));
    if (from && !from->Anchor().empty() && from->kind != Kind::Alias) treeAnchors[from->Anchor()] = from;
    if (from && from->kind == Kind::Alias) {
      auto it = treeAnchors.find(from->value);
      if (it == treeAnchors.end() || it->second != from->alias) {
        return Fail("line " + std::to_string(ev.start_mark.line + 1) + ": the alias *" + from->value +
                    " names another node than the one it stands for");
      }
    }
    if (got.type != Event::Type::DocumentEnd) continue;
    if (slice && !slice->closes) {
      // The document goes on after the slice: the slice must end with the
      // mapping, as the document's text does not end there.
      if (ev.type != YAML_DOCUMENT_END_EVENT || !ev.data.document_end.implicit) return Fail("a slice ends a document");
      yaml_event_t next;
      if (!yaml_parser_parse(&parser, &next)) return Fail(detail::ParserError(parser));
      const bool end = next.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&next);
      if (!end) return Fail("a slice holds a further document");
      return {};
    }
    if (ev.type == YAML_DOCUMENT_END_EVENT) return detail::CheckAfterDocument(parser);
    return {};
  }
}

size_t LineStart(std::string_view text, size_t p) {
  size_t nl = text.rfind('\n', p == 0 ? 0 : p - 1);
  return p == 0 || nl == std::string_view::npos ? 0 : nl + 1;
}

// The length of the longest common start of a and b.
size_t CommonPrefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  constexpr size_t kStep = 4096;  // compared by memcmp, a block at a time
  size_t i = 0;
  while (i + kStep <= n && std::memcmp(a.data() + i, b.data() + i, kStep) == 0) i += kStep;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The length of the longest common end of a and b, at most limit.
size_t CommonSuffix(std::string_view a, std::string_view b, size_t limit) {
  const size_t n = std::min({a.size(), b.size(), limit});
  constexpr size_t kStep = 4096;
  size_t i = 0;
  while (i + kStep <= n &&
         std::memcmp(a.data() + a.size() - i - kStep, b.data() + b.size() - i - kStep, kStep) == 0) {
    i += kStep;
  }
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

// Whether the tree holds an alias (whose anchor may be defined, or taken
// away, anywhere in the text).
bool HoldsAlias(const Node& tree) {
  std::vector<const Node*> todo{&tree};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (n->kind == Kind::Alias) return true;
    for (const NodePtr& c : n->content) {
      if (c) todo.push_back(c.get());
    }
  }
  return false;
}

// Whether after, which an edit of tree made from before (the text tree was
// read from), reads back to tree's data, found by reading only the lines
// that the edit changed: the root pairs from the last whose line comes
// before the first changed byte to the first whose line comes after the
// last one. The bytes around those lines are before's, and so are the
// nodes of the pairs they hold, so they read as they were read: a parser
// that reaches a line that starts a root key, at the root's column outside
// any flow collection, is in the same state whatever stood before that
// line, and the lines in between read as the same events alone as in the
// document once they form a whole block mapping at that column (an unclosed
// quote or bracket, a block scalar or a deeper line that would reach
// further fail alone). What alone cannot show stays with the whole check:
// aliases (an anchor defined or taken away in between changes what an
// alias after it names), directives (they change what tags read as), a
// root that is not a block mapping, and keys that do not start their lines.
// false means only that the whole text must be read.
bool EditedRegionReadsBack(const Node& tree, std::string_view before, std::string_view after,
                           const Changes::Reach& changed) {
  if (tree.kind != Kind::Document || tree.content.size() != 1 || !tree.content[0]) return false;
  const Node& root = *tree.content[0];
  if (root.kind != Kind::Mapping || (root.style & StyleFlow) || root.content.size() < 2 ||
      root.start == Node::kNoSource || root.start > before.size() || HoldsAlias(tree)) {
    return false;
  }
  // What changed in before: the bytes that differ and the changed nodes.
  const size_t same = CommonPrefix(before, after);
  const size_t common = CommonSuffix(before, after, std::min(before.size(), after.size()) - same);
  const size_t first = std::min(same, changed.start);
  const size_t lastBefore = std::max(before.size() - common, changed.start <= changed.end ? changed.end : 0);
  if (lastBefore > before.size()) return false;
  const int column = root.column - 1;

  // Where the line of a key read from before starts, when the key starts
  // it at the root's column; npos otherwise.
  const auto keyLine = [&](const Node& key) -> size_t {
    if (key.start == Node::kNoSource || key.start > before.size()) return std::string_view::npos;
    const size_t ls = LineStart(before, key.start);
    if (key.start - ls != static_cast<size_t>(column)) return std::string_view::npos;
    for (size_t i = ls; i < key.start; ++i) {
      if (before[i] != ' ') return std::string_view::npos;
    }
    return ls;
  };
  const size_t pairs = root.content.size() / 2;
  // The slice's first pair: the last whose line starts before the first
  // changed byte, all pairs before it read from before, in order.
  size_t from = 0, fromLine = 0;
  bool opens = true;
  for (size_t i = 0, prev = 0; i < pairs; ++i) {
    const Node* key = root.content[2 * i].get();
    if (!key || key->start == Node::kNoSource || (i > 0 && key->start <= prev)) break;
    prev = key->start;
    const size_t ls = keyLine(*key);
    if (ls != std::string_view::npos && ls >= first) break;
    if (ls != std::string_view::npos && ls > 0) {
      from = i;
      fromLine = ls;
      opens = false;
    }
  }
  // The first pair after the slice: the first whose line starts after the
  // last changed byte, all pairs after it read from before, in order.
  size_t to = pairs, toLine = before.size();
  bool closes = true;
  for (size_t i = pairs, next = before.size() + 1; i-- > from + 1;) {
    const Node* key = root.content[2 * i].get();
    if (!key || key->start == Node::kNoSource || key->start >= next) break;
    next = key->start;
    const size_t ls = keyLine(*key);
    if (ls != std::string_view::npos && ls < lastBefore) break;
    if (ls != std::string_view::npos && ls > fromLine) {
      to = i;
      toLine = ls;
      closes = false;
    }
  }
  if (opens && closes) return false;  // the whole text: the ordinary check reads it
  if (!opens) {
    // Directives before the document's start would change what the tags
    // in the slice read as.
    bool mark = false;
    std::string_view head = detail::WithoutByteOrderMark(before.substr(0, root.start), &mark);
    if (head.starts_with('%') || head.find("\n%") != std::string_view::npos) return false;
  }
  // The slice in after: the lines after the pair before it up to the line
  // of the pair after it, which must start a line there too.
  const size_t sliceStart = opens ? 0 : fromLine;
  const size_t sliceEnd = closes ? after.size() : toLine + after.size() - before.size();
  if (!closes && (sliceEnd == 0 || after[sliceEnd - 1] != '\n')) return false;
  std::string_view text = after.substr(sliceStart, sliceEnd - sliceStart);
  bool mark = false;
  if (opens) text = detail::WithoutByteOrderMark(text, &mark);
  TreeEvents want(root, 2 * from, 2 * to, opens);
  const Slice slice{opens, closes, column};
  return static_cast<bool>(Compare(text, want, &slice));
}

}  // namespace

Status SameData(const Node& tree, std::string_view input) {
  bool mark = false;
  std::string_view text = detail::WithoutByteOrderMark(input, &mark);
  TreeEvents want(tree);
  return Compare(text, want, nullptr);
}

Status SameDataAfterEdit(const Node& doc, std::string_view before, std::string_view after, const Changes& changes) {
  if (EditedRegionReadsBack(doc, before, after, changes.Reached())) return {};
  return SameData(doc, after);
}

}  // namespace modpact::support::yaml
