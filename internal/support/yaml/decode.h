// Decoding node trees into records and encoding records into nodes: type
// problems are collected with their line and key path, duplicate keys are
// refused, merge keys are expanded, and alias expansion is bounded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/support/error.h"
#include "internal/support/json/value.h"
#include "internal/support/yaml/node.h"

namespace modpact::support::yaml {

namespace detail {
struct Resolved;
}

// A non-owning reference to a callable, so the walkers take lambdas without
// allocating.
template <typename Sig>
class FunctionRef;
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT(google-explicit-constructor)
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(a)...);
        }) {}
  R operator()(Args... a) const { return call_(obj_, std::forward<Args>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

// One decoding run. Every helper takes any node (a Document stands for its
// root, an Alias for its target) and returns false when it produced no value:
// a null node gives no value and no problem (it leaves a text, bool or int
// untouched and empties a list or map); a node of the wrong kind records a
// problem that names its line, its key path and what was expected, such as
// "line 3: agents[0].contacts: a sequence is required, found the string
// \"x\"", and decoding goes on. The key path is built as the walk goes:
// keys joined by ".", list items as "[i]", "top level" for the root.
// Excessive aliasing, an anchor that contains itself, nesting deeper than
// kMaxDepth (counted through aliases, so that anchors that take each other
// in turn cannot nest deeper than the text itself may) and a few other
// faults stop the whole run; Finish reports what happened.
class Decoder {
 public:
  // What the calls decode: a node of the tree.
  using Ref = Node;

  // root names the node the run starts at in problems (such as "schema"
  // for a value decoded on its own); empty: the top level.
  explicit Decoder(std::string root = {}) : root_(std::move(root)) {}

  // Called for each pair of a mapping with the key decoded as text (valid
  // during the call).
  using PairFn = FunctionRef<void(const std::string& key, const Node& keyNode, const Node& value)>;
  using ItemFn = FunctionRef<void(const Node& item)>;

  // Mapping walks a mapping: duplicate keys are reported
  // ("line 3: module.id: key already defined at line 2") and the mapping is
  // then skipped; null and non-scalar keys are skipped (the latter with a
  // problem); the pairs of a merge key ("<<") come after the mapping's own
  // pairs, without the keys already seen. During fn the key is the last
  // part of the key path. A null node calls nothing and returns true.
  bool Mapping(const Node& n, PairFn fn);
  // Sequence calls fn for each item of a sequence, the item's index ("[i]")
  // the last part of the key path.
  bool Sequence(const Node& n, ItemFn fn);

  // Text: any scalar's text; Bool accepts true/false and the YAML 1.1 words
  // (yes, no, on, off, y, n in their cases); Int accepts 64-bit integers
  // (decimal, 0x, 0o, 0b, leading-0 octal, "_" separators) and floats with
  // an integral value.
  bool Text(const Node& n, std::string& out);
  bool Bool(const Node& n, bool& out);
  bool Int(const Node& n, int64_t& out);
  // A list of texts; null items are left out.
  bool TextList(const Node& n, std::vector<std::string>& out);
  // A map of texts; null values become "".
  bool TextMap(const Node& n, std::map<std::string, std::string>& out);
  // Any value: null, bool, integer, float, text (timestamps stay text),
  // lists and maps (keys as text, in document order).
  bool Value(const Node& n, json::Value& out);

  // Whether the node (after aliases) is a null scalar or an empty document.
  bool IsNull(const Node& n);

  // Records "line N: PATH: MESSAGE" among the problems, PATH the current
  // key path.
  void AddError(int line, std::string_view message);

  // True once the run has stopped on a fatal fault; every helper then
  // returns false at once.
  bool Stopped() const { return !fatal_.empty(); }
  const std::vector<std::string>& Problems() const { return problems_; }
  // No error; "yaml: <fault>" after a fatal fault; else the problems, each
  // its own error "yaml: line N: ...", joined one per line.
  Status Finish() const;

 private:
  class Visit;
  // Counts one more level of nesting for as long as it lives.
  class Nest;
  // One part of the key path: a mapping key (valid while its pair is
  // walked) or a list index.
  struct PathPart {
    const std::string* key;
    size_t index;
  };
  class PathScope;
  // The current key path ("agents[0].contacts"), or "top level".
  std::string Path() const;
  // Records "EXPECTED is required, found <what the node is>".
  void TypeError(const Node& n, std::string_view expected);
  void Fail(std::string message);
  bool CheckDuplicates(const Node& m);
  // Records why a node of the wrong kind is no target (a mapping's
  // duplicate keys first); false, always.
  bool WrongKind(const Node& n, std::string_view expected);
  // The scalar's resolved value, or nullopt with the fault recorded.
  std::optional<detail::Resolved> ResolveOrFail(const Node& n);
  // A !!binary scalar's bytes into out, or false with the fault recorded.
  bool DecodeBinary(const Node& n, std::string& out);
  // The text of a key (the node's own, or scratch for decoded binary), or
  // nullptr when the key is skipped.
  const std::string* KeyText(const Node& key, std::string& scratch);
  bool WalkPairs(const Node& m, PairFn fn, std::unordered_set<std::string>* merged);
  bool Merge(const Node& parent, const Node& merge, PairFn fn,
             std::unordered_set<std::string>* merged);
  bool ScalarValue(const Node& n, json::Value& out);

  std::string root_;
  std::vector<PathPart> path_;
  long decodeCount_ = 0;
  long aliasCount_ = 0;
  int aliasDepth_ = 0;
  int depth_ = 0;  // collections open in the walk, through aliases
  std::unordered_set<const Node*> activeAliases_;
  std::vector<std::string> problems_;
  std::string fatal_;
};

// ---- Encoding: new nodes for record encoders ----

// A scalar tagged "!!str" without a style; the emitter quotes it where its
// plain form would read as another type or is not allowed.
NodePtr NewText(std::string_view text);
// A text as a string value is written: like NewText, but double-quoted
// also where YAML 1.1 would read it as a boolean ("yes", "off", ...) or a
// base-60 number ("1:20").
NodePtr EncodeText(std::string_view text);
NodePtr NewInt(int64_t value);
NodePtr NewBool(bool value);
NodePtr NewNull();
// A float written with the shortest digits that read back as it, with
// ".inf", "-.inf" and ".nan" for the special values.
NodePtr NewFloat(double value);
// Empty collections tagged "!!map" / "!!seq", in block form.
NodePtr NewMapping();
NodePtr NewSequence();
// Appends a pair to a mapping; the text key becomes a NewText node.
void AppendPair(Node& mapping, std::string_view key, NodePtr value);
void AppendPair(Node& mapping, NodePtr key, NodePtr value);
void AppendItem(Node& sequence, NodePtr item);
// A generic value as nodes: texts as EncodeText, object keys sorted with
// KeyLess.
NodePtr FromJSON(const json::Value& value);

// The order in which the keys of a map are written: runs of digits
// compare by their numeric value ("a9" before "a10"), letters before other
// characters; the same on every run.
bool KeyLess(std::string_view a, std::string_view b);

}  // namespace modpact::support::yaml
