/*
 * Decodes records from libyaml's events as they are parsed, with no node tree. Run reads the
 * stream start and document start, then takes the root. The caller's callback calls Mapping,
 * Sequence or a scalar call on each Ref it is given, and those calls pull the next events through
 * Next and Take. A collection gets a serial when taken, and unread_ holds that serial until Enter,
 * so Consumed can tell whether the callback read it. Every refusal goes through Stop, which
 * latches stopped_ so that every later call returns false.
 */
#include "internal/support/yaml/event_decoder.h"

#include <utility>

#include "internal/support/yaml/compound.h"
#include "internal/support/yaml/reader.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {

namespace {

// Keys compared in turn up to this many; a larger mapping (a lock's
// dependencies, say) goes through a hash table.
constexpr size_t kKeysInTurn = 16;

}  // namespace

// While the table is empty, keys are compared in turn. The seventeenth distinct key copies the
// list into the table, and from then on only the table is checked.
const std::string* EventDecoder::Keys::Add(std::string_view key) {
  if (table.empty()) {
    for (const std::string& k : list) {
      if (k == key) return nullptr;
    }
    if (list.size() < kKeysInTurn) {
      list.emplace_back(key);
      return &list.back();
    }
    table.insert(list.begin(), list.end());
  }
  auto [it, added] = table.emplace(key);
  return added ? &*it : nullptr;
}

void EventDecoder::Keys::Clear() {
  list.clear();
  table.clear();
}

EventDecoder::~EventDecoder() {
  if (eventHeld_) yaml_event_delete(&event_);
  if (parserOpen_) yaml_parser_delete(&parser_);
}

// Returns false so that a caller can stop and fail in one return.
bool EventDecoder::Stop() {
  stopped_ = true;
  return false;
}

bool EventDecoder::Next() {
  if (stopped_) return false;
  // The held event owns its memory, so it is freed before the next one is parsed. This also ends
  // every scalar view taken from it.
  if (eventHeld_) {
    yaml_event_delete(&event_);
    eventHeld_ = false;
  }
  if (!yaml_parser_parse(&parser_, &event_)) return Stop();
  eventHeld_ = true;
  return true;
}

bool EventDecoder::Take(Ref& out) {
  out = Ref{};
  // libyaml counts lines from 0.
  out.line = static_cast<int>(event_.start_mark.line) + 1;
  out.start = event_.start_mark.index;
  switch (event_.type) {
    case YAML_SCALAR_EVENT: {
      const auto& s = event_.data.scalar;
      if (s.anchor || s.tag) return Stop();
      out.scalar.value = std::string_view(reinterpret_cast<const char*>(s.value), s.length);
      out.scalar.style = detail::QuotedStyle(s.style);
      out.scalar.tag = detail::ScalarTagView(out.scalar.style != 0, out.scalar.value);
      return true;
    }
    case YAML_MAPPING_START_EVENT:
      if (event_.data.mapping_start.anchor || event_.data.mapping_start.tag) return Stop();
      out.kind = Ref::Kind::Mapping;
      break;
    case YAML_SEQUENCE_START_EVENT:
      if (event_.data.sequence_start.anchor || event_.data.sequence_start.tag) return Stop();
      out.kind = Ref::Kind::Sequence;
      break;
    default:
      // An alias, or an event where a node should start.
      return Stop();
  }
  // Only collections get a serial. unread_ then marks this one as the only collection Enter
  // accepts, and only once.
  out.serial = ++serials_;
  unread_ = out.serial;
  return true;
}

bool EventDecoder::Enter(const Ref& n, Ref::Kind kind) {
  // Serial 0 belongs to a Ref that was never taken, which would otherwise match an unread_ of 0.
  if (n.kind != kind || n.serial != unread_ || n.serial == 0) return Stop();
  unread_ = 0;
  if (++depth_ > kMaxDepth) return Stop();
  return true;
}

bool EventDecoder::Consumed(const Ref& value) {
  if (value.kind != Ref::Kind::Scalar && unread_ == value.serial) return Stop();
  return !stopped_;
}

bool EventDecoder::Run(std::string_view text, ItemFn fn) {
  // An open parser means Run has already run, so a second run is refused.
  if (parserOpen_) return Stop();
  bool mark = false;
  text = detail::WithoutByteOrderMark(text, &mark);
  // The size after the byte order mark is what ItemsGuess measures positions against.
  textSize_ = text.size();
  if (!detail::InitParser(parser_, text)) return Stop();
  parserOpen_ = true;
  if (!Next() || event_.type != YAML_STREAM_START_EVENT) return Stop();
  if (!Next() || event_.type != YAML_DOCUMENT_START_EVENT) return Stop();
  Ref root;
  if (!Next() || !Take(root) || root.kind != Ref::Kind::Mapping) return Stop();
  fn(root);
  // Fails when fn did not enter the root mapping.
  if (!Consumed(root)) return false;
  if (!Next() || event_.type != YAML_DOCUMENT_END_EVENT) return Stop();
  if (!detail::CheckAfterDocument(parser_)) return Stop();
  return !stopped_;
}

bool EventDecoder::Mapping(const Ref& n, PairFn fn) {
  if (stopped_) return false;
  // A null scalar stands for an empty mapping and gives true with no pairs. Any other scalar stops
  // the run.
  if (n.kind == Ref::Kind::Scalar) return IsNull(n) || Stop();
  if (!Enter(n, Ref::Kind::Mapping)) return false;
  // Each depth has its own key set, so a nested mapping does not clear the keys of the mapping
  // around it. The sets are reused from one mapping to the next at the same depth.
  const size_t level = static_cast<size_t>(depth_);
  if (keys_.size() <= level) keys_.resize(level + 1);
  keys_[level].Clear();
  // A failed Next leaves stopped_ set, so the loop ends and the call returns false.
  while (Next() && event_.type != YAML_MAPPING_END_EVENT) {
    Ref key;
    if (!Take(key)) return false;
    // A key is a text that reads as one without the tree's help: not a
    // collection, not null, not the merge key.
    if (key.kind != Ref::Kind::Scalar || detail::QuickText(key.scalar) != detail::TextKind::Text ||
        key.scalar.value == "<<") {
      return Stop();
    }
    const std::string* name = keys_[level].Add(key.scalar.value);
    if (!name) return Stop();
    // The key's text lies in its event, which the Next for the value frees. Pointing the view at
    // the kept copy keeps it readable during fn.
    key.scalar.value = *name;
    Ref value;
    if (!Next() || !Take(value)) return false;
    fn(*name, key, value);
    if (!Consumed(value)) return false;
  }
  --depth_;
  return !stopped_;
}

bool EventDecoder::Sequence(const Ref& n, ItemFn fn) {
  if (stopped_) return false;
  if (n.kind == Ref::Kind::Scalar) return IsNull(n) || Stop();
  if (!Enter(n, Ref::Kind::Sequence)) return false;
  while (Next() && event_.type != YAML_SEQUENCE_END_EVENT) {
    Ref item;
    if (!Take(item)) return false;
    fn(item);
    if (!Consumed(item)) return false;
  }
  --depth_;
  return !stopped_;
}

bool EventDecoder::IsNull(const Ref& n) {
  return n.kind == Ref::Kind::Scalar && detail::QuickText(n.scalar) == detail::TextKind::Null;
}

bool EventDecoder::Text(const Ref& n, std::string& out) {
  if (stopped_) return false;
  if (n.kind != Ref::Kind::Scalar) return Stop();
  switch (detail::QuickText(n.scalar)) {
    case detail::TextKind::Text:
      out.assign(n.scalar.value);
      return true;
    case detail::TextKind::Null:
      // A null leaves out untouched and is not a problem, so this returns false without stopping.
      return false;
    default:
      return Stop();
  }
}

template <typename F>
bool EventDecoder::Filled(const Ref& n, F fill) {
  if (stopped_) return false;
  if (n.kind != Ref::Kind::Scalar) return Stop();
  // Resolved without an error sink, so a scalar that does not resolve can only stop the run.
  auto r = detail::ResolveScalar(n.scalar, nullptr);
  if (!r) return Stop();
  switch (fill(*r)) {
    case detail::Fill::Value:
      return true;
    case detail::Fill::None:
      return false;
    default:
      return Stop();
  }
}

bool EventDecoder::Bool(const Ref& n, bool& out) {
  return Filled(n, [&](const detail::Resolved& r) { return detail::FillBool(r, n.scalar.value, out); });
}

bool EventDecoder::Int(const Ref& n, int64_t& out) {
  return Filled(n, [&](const detail::Resolved& r) { return detail::FillInt(r, out); });
}

bool EventDecoder::TextList(const Ref& n, std::vector<std::string>& out) { return detail::TextListOf(*this, n, out); }

bool EventDecoder::TextMap(const Ref& n, std::map<std::string, std::string>& out) {
  return detail::TextMapOf(*this, n, out);
}

bool EventDecoder::Value(const Ref& n, json::Value& out) {
  if (stopped_) return false;
  switch (n.kind) {
    case Ref::Kind::Scalar: {
      auto r = detail::ResolveScalar(n.scalar, nullptr);
      // A binary scalar stops the run.
      if (!r || r->tag == "!!binary") return Stop();
      detail::FillValue(*r, n.scalar.value, out);
      return true;
    }
    case Ref::Kind::Sequence: {
      json::Value arr = json::Value::array();
      bool ok = Sequence(n, [&](const Ref& item) {
        json::Value e;
        // A failed item stops the run, so the Sequence result below reports it.
        if (Value(item, e)) arr.push_back(std::move(e));
      });
      if (!ok) return false;
      out = std::move(arr);
      return true;
    }
    case Ref::Kind::Mapping: {
      json::Value obj = json::Value::object();
      // Appended directly, as the keys are known to differ: a lookup per
      // key would make large maps quadratic.
      auto& members = static_cast<std::vector<std::pair<const std::string, json::Value>>&>(
          obj.get_ref<json::Value::object_t&>());
      bool ok = Mapping(n, [&](const std::string& key, const Ref&, const Ref& value) {
        json::Value e;
        if (Value(value, e)) members.emplace_back(key, std::move(e));
      });
      if (!ok) return false;
      out = std::move(obj);
      return true;
    }
  }
  // Reached only for a kind outside the three.
  return Stop();
}

size_t EventDecoder::ItemsGuess(const Ref& n, size_t itemsRead) const {
  // The item being read starts where those before it end. Positions count
  // characters and the text's size bytes, which only makes a text with
  // other than ASCII look a little longer.
  const size_t now = eventHeld_ ? event_.start_mark.index : 0;
  // The count read so far is the guess when no item was read, no event is held, the position is
  // not past the sequence's start, or it is at the end of the text. Example: start 100 and
  // position 400 after 10 items give 30 characters an item, so with a 1000-character text the
  // guess is 10 + 600 / 30 = 30.
  if (itemsRead == 0 || now <= n.start || now >= textSize_) return itemsRead;
  const double perItem = static_cast<double>(now - n.start) / static_cast<double>(itemsRead);
  return itemsRead + static_cast<size_t>(static_cast<double>(textSize_ - now) / perItem);
}

// Line and message are not kept; any problem only stops the run.
void EventDecoder::AddError(int, std::string_view) { Stop(); }

}  // namespace modpact::support::yaml
