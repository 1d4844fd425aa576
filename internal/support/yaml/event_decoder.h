// Decoding records straight from libyaml's events, without a node tree, for
// a reader that needs the records alone: a large document then costs about
// one event pass and the records, not a tree of every node as well.
#pragma once

#include <yaml.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/support/json/value.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/scalar.h"

namespace modpact::support::yaml {

// Takes the calls of Decoder (the same names and meanings, on Refs in place
// of nodes) and gives the values that Decoder gives for the same text, but
// only for a text that reads without a problem and needs nothing that a
// tree would hold: at the first thing it does not take (a fault of the
// text, an anchor or alias, an explicit tag, a merge key, a key that is not
// a text or is null, a key given twice, a value of the wrong type, any
// problem that Decoder would report) it stops, every call returns false from
// then on, and Run returns false. The caller then decodes the tree with
// Decoder, which gives the same records or words the problem; what the
// calls stored before the stop is to be thrown away.
//
// A call takes the node whose first event was read last: a scalar whole, a
// collection by reading its entries, once (a collection value left unread
// by the call that got it stops the run).
class EventDecoder {
 public:
  struct Ref {
    enum class Kind : uint8_t { Scalar, Mapping, Sequence };
    Kind kind = Kind::Scalar;
    int line = 0;            // 1-based
    size_t start = 0;        // where it starts in the text, in characters
    uint32_t serial = 0;     // a collection's number, for the check that it is read once
    detail::ScalarView scalar;  // a scalar's tag, style and text, valid during the call that got it
  };
  using PairFn = FunctionRef<void(const std::string& key, const Ref& keyNode, const Ref& value)>;
  using ItemFn = FunctionRef<void(const Ref& item)>;

  EventDecoder() = default;
  ~EventDecoder();
  EventDecoder(const EventDecoder&) = delete;
  EventDecoder& operator=(const EventDecoder&) = delete;

  // Reads the first document of text (a byte order mark at the start is
  // dropped, as Parse does) and calls fn with its root, a mapping, which fn
  // decodes with the calls below. True when fn took the whole document and
  // nothing stopped the run, also after the end of the document (where
  // Parse refuses what follows it). Runs once.
  bool Run(std::string_view text, ItemFn fn);

  bool Mapping(const Ref& n, PairFn fn);
  bool Sequence(const Ref& n, ItemFn fn);
  bool Text(const Ref& n, std::string& out);
  bool Bool(const Ref& n, bool& out);
  bool Int(const Ref& n, int64_t& out);
  bool TextList(const Ref& n, std::vector<std::string>& out);
  bool TextMap(const Ref& n, std::map<std::string, std::string>& out);
  bool Value(const Ref& n, json::Value& out);
  bool IsNull(const Ref& n);
  // A guess at how many items the sequence n holds in all, during the
  // call for an item, when itemsRead items came before it: the items to
  // come are taken to be as long as those read so far, up to the end of the
  // text. A list of records grows to it, so that a long one is allocated
  // about once rather than at every doubling.
  size_t ItemsGuess(const Ref& n, size_t itemsRead) const;
  // A problem, which here stops the run.
  void AddError(int line, std::string_view message);
  bool Stopped() const { return stopped_; }

 private:
  // The keys of one mapping read so far: compared in turn while they are
  // few, through a hash table beyond.
  struct Keys {
    std::vector<std::string> list;
    std::unordered_set<std::string> table;
    // Adds key and gives the kept copy (valid until the next Add or
    // Clear), or nullptr when it was there already.
    const std::string* Add(std::string_view key);
    void Clear();
  };

  bool Stop();
  // Reads the next event in place of the one held; false (stopped) when
  // the text has a fault.
  bool Next();
  // The node that the event just read starts; stops at an alias, an
  // anchor, an explicit tag or an event that starts no node.
  bool Take(Ref& out);
  // Enters the collection n, which must be the one last taken and not yet
  // read; false (stopped) otherwise or past the depth bound.
  bool Enter(const Ref& n, Ref::Kind kind);
  // After a call on value: stops when it left a collection unread.
  bool Consumed(const Ref& value);
  // A scalar field filled by fill from the resolved scalar n: true with a
  // value, false for a null; anything else stops the run.
  template <typename F>
  bool Filled(const Ref& n, F fill);

  size_t textSize_ = 0;
  yaml_parser_t parser_{};
  bool parserOpen_ = false;
  yaml_event_t event_{};
  bool eventHeld_ = false;
  bool stopped_ = false;
  uint32_t serials_ = 0;
  uint32_t unread_ = 0;  // the collection last taken while its entries are unread
  int depth_ = 0;
  std::vector<Keys> keys_;  // one per open mapping level
};

}  // namespace modpact::support::yaml
