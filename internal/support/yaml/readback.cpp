// Whether a text reads back to the data of a tree: libyaml's events of the
// text are compared, one at a time as they come, with the events that the
// tree stands for, walked without recursion. Nothing but the comparison's
// stack is built, so the check costs about one event pass over the text.
#include <yaml.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/support/text/text.h"
#include "internal/support/yaml/reader.h"
#include "internal/support/yaml/resolve.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {

namespace {

constexpr unsigned kQuotedStyles = StyleSingleQuoted | StyleDoubleQuoted | StyleLiteral | StyleFolded;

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
          if (f.index >= c.size()) return Leave();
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
      if (f.index >= c.size()) return Leave();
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
    if (n.kind == Kind::Mapping || n.kind == Kind::Sequence) stack_.push_back({&n, 0});
    return e;
  }

  Event Leave() {
    Event e;
    e.type = stack_.back().coll->kind == Kind::Mapping ? Event::Type::MappingEnd : Event::Type::SequenceEnd;
    stack_.pop_back();
    return e;
  }

  const Node* root_ = nullptr;
  std::vector<Frame> stack_;
  std::string tagScratch_, valueScratch_;
};

Error Differs(const yaml_mark_t& mark, const Event& got, const Event& want) {
  return Error("line " + std::to_string(mark.line + 1) + ": reads " + Describe(got) + " in place of " +
               Describe(want));
}

}  // namespace

Status SameData(const Node& tree, std::string_view input) {
  bool mark = false;
  std::string_view text = detail::WithoutByteOrderMark(input, &mark);
  yaml_parser_t parser{};
  struct ParserGuard {
    yaml_parser_t* p;
    ~ParserGuard() { yaml_parser_delete(p); }
  } parserGuard{&parser};
  if (!detail::InitParser(parser, text)) return Fail("yaml: memory error");

  TreeEvents want(tree);
  // Anchors defined so far: in the text (an alias must name one), and in
  // the tree (an alias must name the node that its name names when read).
  std::unordered_set<std::string> textAnchors;
  std::unordered_map<std::string_view, const Node*> treeAnchors;
  int depth = 0;
  bool inDocument = false;
  std::string tagText;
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
        inDocument = true;
        continue;
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
      case YAML_NO_EVENT:
        got.type = Event::Type::DocumentEnd;
        break;
      case YAML_ALIAS_EVENT:
        got.type = Event::Type::Alias;
        got.value = chars(ev.data.alias.anchor);
        if (!textAnchors.contains(std::string(got.value))) {
          return Fail("yaml: unknown anchor '" + std::string(got.value) + "' referenced");
        }
        break;
      case YAML_SCALAR_EVENT: {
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
    if (ev.type == YAML_DOCUMENT_END_EVENT) return detail::CheckAfterDocument(parser);
    (void)inDocument;
    return {};
  }
}

}  // namespace modpact::support::yaml
