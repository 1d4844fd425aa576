// Decoding node trees into records and encoding records into nodes, with
// the rules and messages of Go's gopkg.in/yaml.v3 (which the file formats
// were defined with): type problems are collected per line, duplicate keys
// are refused, merge keys are expanded, and alias expansion is bounded.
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
#include "internal/support/json/json.h"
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
// untouched and empties a list or map, as yaml.v3 sets those to nil); a node
// of the wrong kind records a problem such as
// "line 3: cannot unmarshal !!str `abc` into int" and decoding goes on.
// Excessive aliasing, an anchor that contains itself and a few other faults
// stop the whole run; Finish reports what happened.
class Decoder {
 public:
  // Called for each pair of a mapping with the key decoded as text (valid
  // during the call).
  using PairFn = FunctionRef<void(const std::string& key, const Node& keyNode, const Node& value)>;
  using ItemFn = FunctionRef<void(const Node& item)>;

  // Mapping walks a mapping as yaml.v3 does for a struct or a map: duplicate
  // keys are reported ("mapping key \"id\" already defined at line 3") and
  // the mapping is then skipped; null and non-scalar keys are skipped (the
  // latter with a problem); the pairs of a merge key ("<<") come after the
  // mapping's own pairs, without the keys already seen. A null node calls
  // nothing and returns true. `target` names the Go type in problems
  // ("manifest.Module", "map[string]string").
  bool Mapping(const Node& n, std::string_view target, PairFn fn);
  // Sequence calls fn for each item of a sequence; `target` as for Mapping
  // ("[]manifest.Agent").
  bool Sequence(const Node& n, std::string_view target, ItemFn fn);

  // Text: any scalar's text ("string"); Bool accepts true/false and the
  // YAML 1.1 words (yes, no, on, off, y, n in their cases); Int accepts
  // integers (decimal, 0x, 0o, 0b, leading-0 octal, "_" separators) and
  // floats with an integral value ("int").
  bool Text(const Node& n, std::string& out);
  bool Bool(const Node& n, bool& out);
  bool Int(const Node& n, int64_t& out);
  // A list of texts ("[]string"); null items are left out, as yaml.v3 does.
  bool TextList(const Node& n, std::vector<std::string>& out);
  // A map of texts ("map[string]string"); null values become "".
  bool TextMap(const Node& n, std::map<std::string, std::string>& out);
  // Any value, as yaml.v3 decodes into interface{}: null, bool, integer,
  // float, text (timestamps stay text), lists and maps (keys as text, in
  // document order).
  bool Value(const Node& n, json::Value& out);

  // Whether the node (after aliases) is a null scalar or an empty document.
  bool IsNull(const Node& n);

  // Records "line N: cannot unmarshal <tag>[ `value`] into <target>".
  void TypeError(const Node& n, std::string_view target);
  // Records "line N: <message>" among the problems.
  void AddError(int line, std::string_view message);

  // True once the run has stopped on a fatal fault; every helper then
  // returns false at once.
  bool Stopped() const { return !fatal_.empty(); }
  const std::vector<std::string>& Problems() const { return problems_; }
  // No error; "yaml: <fault>" after a fatal fault; else, with problems,
  // "yaml: unmarshal errors:\n  line N: ...\n  line M: ...".
  Status Finish() const;

 private:
  class Visit;
  void Fail(std::string message);
  bool CheckDuplicates(const Node& m);
  // Records why a node of the wrong kind is no target (a mapping's
  // duplicate keys first); false, always.
  bool WrongKind(const Node& n, std::string_view target);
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

  long decodeCount_ = 0;
  long aliasCount_ = 0;
  int aliasDepth_ = 0;
  std::unordered_set<const Node*> activeAliases_;
  std::vector<std::string> problems_;
  std::string fatal_;
};

// ---- Encoding: new nodes for record encoders ----

// A scalar tagged "!!str" without a style; the emitter quotes it where its
// plain form would read as another type or is not allowed.
NodePtr NewText(std::string_view text);
// A text as yaml.v3 encodes a string value: like NewText, but double-quoted
// also where YAML 1.1 would read it as a boolean ("yes", "off", ...) or a
// base-60 number ("1:20").
NodePtr EncodeText(std::string_view text);
NodePtr NewInt(int64_t value);
NodePtr NewBool(bool value);
NodePtr NewNull();
// A float written as Go's strconv.FormatFloat(v, 'g', -1, 64), with ".inf",
// "-.inf" and ".nan" for the special values.
NodePtr NewFloat(double value);
// Empty collections tagged "!!map" / "!!seq", in block form.
NodePtr NewMapping();
NodePtr NewSequence();
// Appends a pair to a mapping; the text key becomes a NewText node.
void AppendPair(Node& mapping, std::string_view key, NodePtr value);
void AppendPair(Node& mapping, NodePtr key, NodePtr value);
void AppendItem(Node& sequence, NodePtr item);
// A generic value as nodes, as yaml.v3 encodes interface{} values: texts as
// EncodeText, object keys sorted with KeyLess.
NodePtr FromJSON(const json::Value& value);

// The order in which yaml.v3 writes the keys of a map: runs of digits
// compare by their numeric value ("a9" before "a10"), letters before other
// characters; the same on every run.
bool KeyLess(std::string_view a, std::string_view b);

}  // namespace modpact::support::yaml
