#include "internal/support/yaml/decode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "internal/support/json/json.h"
#include "internal/support/text/text.h"
#include "internal/support/yaml/compound.h"
#include "internal/support/yaml/resolve.h"
#include "internal/support/yaml/scalar.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {

namespace {

// Alias expansion may make up most of a small document and a shrinking
// share of a large one; beyond that the document has "excessive aliasing".
constexpr long kAliasRatioRangeLow = 400000;
constexpr long kAliasRatioRangeHigh = 4000000;

double AllowedAliasRatio(long decodeCount) {
  if (decodeCount <= kAliasRatioRangeLow) return 0.99;
  if (decodeCount >= kAliasRatioRangeHigh) return 0.10;
  double range = static_cast<double>(kAliasRatioRangeHigh - kAliasRatioRangeLow);
  return 0.99 - 0.89 * (static_cast<double>(decodeCount - kAliasRatioRangeLow) / range);
}


detail::ScalarView View(const Node& n) { return {n.tag.view(), n.style, n.value}; }

bool IndicatedString(const Node& n) { return n.kind == Kind::Scalar && detail::IndicatedString(View(n)); }

bool IsMergeKey(const Node& n) {
  if (n.kind != Kind::Scalar || n.value.size() != 2 || n.value[0] != '<' || n.value[1] != '<' ||
      IndicatedString(n)) {
    return false;
  }
  return n.tag.empty() || n.tag == "!" || detail::TagIs(n.tag, "merge");
}

const Node& ValueAt(const Node& m, size_t keyIndex) {
  static const Node kNull = [] {
    Node n;
    n.tag = "!!null";
    return n;
  }();
  return keyIndex + 1 < m.content.size() && m.content[keyIndex + 1] ? *m.content[keyIndex + 1] : kNull;
}

}  // namespace

// One step of decoding: counts the node for the alias
// budget and follows documents and aliases while it lives, so that
// everything decoded under an alias counts as expanded.
class Decoder::Visit {
 public:
  Visit(Decoder& d, const Node& n) : d_(d) {
    const Node* cur = &n;
    while (true) {
      if (d_.Stopped()) return;
      ++d_.decodeCount_;
      if (d_.aliasDepth_ > 0) ++d_.aliasCount_;
      if (d_.aliasCount_ > 100 && d_.decodeCount_ > 1000 &&
          static_cast<double>(d_.aliasCount_) / static_cast<double>(d_.decodeCount_) >
              AllowedAliasRatio(d_.decodeCount_)) {
        d_.Fail("document contains excessive aliasing");
        return;
      }
      if (cur->kind == Kind::Document) {
        if (cur->content.empty() || !cur->content[0]) return;
        cur = cur->content[0].get();
        continue;
      }
      if (cur->kind == Kind::Alias) {
        if (!cur->alias) return;
        if (!d_.activeAliases_.insert(cur).second) {
          d_.Fail("anchor '" + cur->value + "' value contains itself");
          return;
        }
        pushed_.push_back(cur);
        ++d_.aliasDepth_;
        cur = cur->alias;
        continue;
      }
      node_ = cur;
      return;
    }
  }
  ~Visit() {
    for (const Node* a : pushed_) {
      d_.activeAliases_.erase(a);
      --d_.aliasDepth_;
    }
  }
  Visit(const Visit&) = delete;
  Visit& operator=(const Visit&) = delete;

  // The node to decode, or nullptr for nothing (an empty document, a
  // dangling alias, or a stopped run).
  const Node* node() const { return node_; }

 private:
  Decoder& d_;
  const Node* node_ = nullptr;
  std::vector<const Node*> pushed_;
};

// One level of nesting: the walk into a collection's entries, or into the
// pairs that a merge key brings in. Past kMaxDepth the run stops.
class Decoder::Nest {
 public:
  Nest(Decoder& d, const Node& n) : d_(d) {
    if (++d_.depth_ > kMaxDepth) {
      d_.Fail("line " + std::to_string(n.line) + ": exceeded max depth of " + std::to_string(kMaxDepth));
    }
  }
  ~Nest() { --d_.depth_; }
  Nest(const Nest&) = delete;
  Nest& operator=(const Nest&) = delete;

  bool Ok() const { return !d_.Stopped(); }

 private:
  Decoder& d_;
};

// Puts one part on the key path for as long as it lives.
class Decoder::PathScope {
 public:
  PathScope(Decoder& d, const std::string* key, size_t index = 0) : d_(d) { d_.path_.push_back({key, index}); }
  ~PathScope() { d_.path_.pop_back(); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  Decoder& d_;
};

namespace {

using detail::TextKind;

// For a scalar node: the reader's tag tells a plain scalar's text without
// resolving it again; an explicit tag or a built node takes the full path.
TextKind QuickText(const Node& n) { return detail::QuickText(View(n)); }

}  // namespace

void Decoder::Fail(std::string message) {
  if (fatal_.empty()) fatal_ = std::move(message);
}

std::string Decoder::Path() const {
  std::string path = root_;
  for (const PathPart& part : path_) {
    if (part.key == nullptr) {
      path += '[';
      path += std::to_string(part.index);
      path += ']';
    } else {
      if (!path.empty()) path += '.';
      path += *part.key;
    }
  }
  return path.empty() ? "top level" : path;
}

void Decoder::AddError(int line, std::string_view message) {
  problems_.push_back("line " + std::to_string(line) + ": " + Path() + ": " + std::string(message));
}

namespace {

// A scalar's text in a problem, cut to its first 20 bytes (at a character
// boundary) and "..." when it is longer.
std::string Excerpt(const std::string& value) {
  constexpr size_t kMax = 20;
  if (value.size() <= kMax) return value;
  size_t cut = kMax - 3;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return value.substr(0, cut) + "...";
}

// What a node of the wrong kind is, for "found ...".
std::string Found(const Node& n) {
  if (n.kind == Kind::Mapping) return "a mapping";
  if (n.kind == Kind::Sequence) return "a sequence";
  std::string tag = n.tag.empty() ? n.ShortTag() : detail::ShortTag(n.tag);
  std::string value = Excerpt(n.value);
  if (tag == "!!str") return "the string " + text::Quote(value);
  if (tag == "!!int") return "the integer " + value;
  if (tag == "!!float") return "the number " + value;
  if (tag == "!!bool") return "the boolean " + value;
  if (tag == "!!timestamp") return "the timestamp " + value;
  if (tag == "!!binary") return "binary data";
  return "a value tagged " + tag;
}

}  // namespace

void Decoder::TypeError(const Node& n, std::string_view expected) {
  AddError(n.line, std::string(expected) + " is required, found " + Found(n));
}

Status Decoder::Finish() const {
  if (!fatal_.empty()) return support::Fail("yaml: " + fatal_);
  if (problems_.empty()) return {};
  std::vector<Error> problems;
  problems.reserve(problems_.size());
  for (const auto& p : problems_) problems.emplace_back("yaml: " + p);
  return support::Fail(Error::Join(std::move(problems)));
}

bool Decoder::IsNull(const Node& n) {
  const Node* cur = &n;
  for (int hops = 0; hops < 4; ++hops) {
    if (cur->kind == Kind::Document) {
      if (cur->content.empty() || !cur->content[0]) return true;
      cur = cur->content[0].get();
    } else if (cur->kind == Kind::Alias) {
      if (!cur->alias) return true;
      cur = cur->alias;
    } else {
      break;
    }
  }
  if (cur->kind != Kind::Scalar || IndicatedString(*cur)) return false;
  auto r = detail::Resolve(cur->tag, cur->value, nullptr);
  return r && r->type == detail::Resolved::Type::Null;
}

bool Decoder::CheckDuplicates(const Node& m) {
  // Keys are compared by kind and text; each later repeat is reported
  // against the first one. Small mappings are compared pairwise, larger
  // ones through a hash table.
  constexpr size_t kPairwise = 16;  // pairs
  std::vector<std::pair<size_t, size_t>> dups;
  const auto& c = m.content;
  auto same = [&](size_t a, size_t b) {
    return c[a] && c[b] && c[a]->kind == c[b]->kind && c[a]->value == c[b]->value;
  };
  if (c.size() <= 2 * kPairwise) {
    // A cheap fingerprint (kind, length, first and last byte) rules most
    // pairs out without comparing texts.
    uint64_t prints[kPairwise];
    for (size_t i = 0; i < c.size(); i += 2) {
      const Node* k = c[i].get();
      uint64_t f = 0;
      if (k) {
        const std::string& v = k->value;
        f = (static_cast<uint64_t>(k->kind) << 56) | (static_cast<uint64_t>(v.size() & 0xFFFFFFFF) << 16) |
            (v.empty() ? 0 : (static_cast<uint64_t>(static_cast<unsigned char>(v.front())) << 8 |
                              static_cast<unsigned char>(v.back())));
      }
      prints[i / 2] = f;
    }
    for (size_t j = 2; j < c.size(); j += 2) {
      for (size_t i = 0; i < j; i += 2) {
        if (prints[i / 2] == prints[j / 2] && same(i, j)) {
          dups.emplace_back(i, j);
          break;
        }
      }
    }
  } else {
    std::unordered_map<std::string, size_t> first;
    for (size_t i = 0; i < c.size(); i += 2) {
      const Node* k = c[i].get();
      if (!k) continue;
      std::string id(1, static_cast<char>('0' + static_cast<int>(k->kind)));
      id += k->value;
      auto [it, inserted] = first.emplace(std::move(id), i);
      if (!inserted) dups.emplace_back(it->second, i);
    }
  }
  if (dups.empty()) return true;
  std::sort(dups.begin(), dups.end());
  for (auto [a, b] : dups) {
    const Node& ka = *m.content[a];
    const Node& kb = *m.content[b];
    PathScope key(*this, &kb.value);
    AddError(kb.line, "key already defined at line " + std::to_string(ka.line));
  }
  return false;
}

const std::string* Decoder::KeyText(const Node& key, std::string& scratch) {
  Visit v(*this, key);
  const Node* n = v.node();
  if (!n) return nullptr;
  if (n->kind == Kind::Scalar) {
    switch (QuickText(*n)) {
      case TextKind::Text:
        return &n->value;
      case TextKind::Null:
        return nullptr;
      default:
        break;
    }
    auto r = ResolveOrFail(*n);
    if (!r) return nullptr;
    if (r->type == detail::Resolved::Type::Null) return nullptr;
    if (r->tag == "!!binary") {
      if (!DecodeBinary(*n, scratch)) return nullptr;
      return &scratch;
    }
    return &n->value;
  }
  WrongKind(*n, "a string key");
  return nullptr;
}

bool Decoder::WalkPairs(const Node& m, PairFn fn, std::unordered_set<std::string>* merged) {
  const Node* mergeValue = nullptr;
  bool hasMerge = false;
  for (size_t i = 0; i < m.content.size() && !hasMerge; i += 2) {
    hasMerge = m.content[i] && IsMergeKey(*m.content[i]);
  }
  std::vector<std::string> own;
  for (size_t i = 0; i < m.content.size(); i += 2) {
    const Node* key = m.content[i].get();
    if (!key) continue;
    const Node& value = ValueAt(m, i);
    if (IsMergeKey(*key)) {
      mergeValue = &value;
      continue;
    }
    std::string scratch;
    const std::string* name = KeyText(*key, scratch);
    if (!name) {
      if (Stopped()) return false;
      continue;
    }
    if (merged) {
      if (!merged->insert(*name).second) continue;
    } else if (hasMerge) {
      own.push_back(*name);
    }
    PathScope part(*this, name);
    fn(*name, *key, value);
    if (Stopped()) return false;
  }
  if (!mergeValue) return true;
  if (merged) return Merge(m, *mergeValue, fn, merged);
  // Keys of the mapping itself win over merged ones, whatever their order.
  std::unordered_set<std::string> names(own.begin(), own.end());
  return Merge(m, *mergeValue, fn, &names);
}

bool Decoder::Merge(const Node&, const Node& merge, PairFn fn, std::unordered_set<std::string>* merged) {
  static constexpr const char* kWantMap = "map merge requires map or sequence of maps as the value";
  Visit v(*this, merge);
  const Node* n = v.node();
  if (Stopped()) return false;
  Nest nest(*this, merge);
  if (!nest.Ok()) return false;
  if (n && n->kind == Kind::Mapping) {
    if (!CheckDuplicates(*n)) return false;
    return WalkPairs(*n, fn, merged);
  }
  if (n && n->kind == Kind::Sequence) {
    for (const auto& item : n->content) {
      if (!item) continue;
      Visit iv(*this, *item);
      const Node* m = iv.node();
      if (Stopped()) return false;
      if (!m || m->kind != Kind::Mapping) {
        Fail(kWantMap);
        return false;
      }
      if (!CheckDuplicates(*m)) continue;
      if (!WalkPairs(*m, fn, merged)) return false;
    }
    return true;
  }
  Fail(kWantMap);
  return false;
}

bool Decoder::Mapping(const Node& n0, PairFn fn) {
  Visit v(*this, n0);
  const Node* n = v.node();
  if (!n) return !Stopped();
  if (n->kind == Kind::Mapping) {
    Nest nest(*this, *n);
    if (!nest.Ok()) return false;
    if (!CheckDuplicates(*n)) return false;
    return WalkPairs(*n, fn, nullptr);
  }
  if (n->kind == Kind::Scalar && IsNull(*n)) return true;
  TypeError(*n, "a mapping");
  return false;
}

bool Decoder::Sequence(const Node& n0, ItemFn fn) {
  Visit v(*this, n0);
  const Node* n = v.node();
  if (!n) return !Stopped();
  if (n->kind == Kind::Sequence) {
    Nest nest(*this, *n);
    if (!nest.Ok()) return false;
    for (size_t i = 0; i < n->content.size(); ++i) {
      if (!n->content[i]) continue;
      PathScope part(*this, nullptr, i);
      fn(*n->content[i]);
      if (Stopped()) return false;
    }
    return true;
  }
  if (n->kind == Kind::Scalar && IsNull(*n)) return true;
  return WrongKind(*n, "a sequence");
}

bool Decoder::WrongKind(const Node& n, std::string_view expected) {
  // A mapping's duplicate keys are reported before its type.
  if (n.kind == Kind::Mapping && !CheckDuplicates(n)) return false;
  TypeError(n, expected);
  return false;
}

bool Decoder::DecodeBinary(const Node& n, std::string& out) {
  auto data = text::DecodeBase64(n.value);
  if (!data) {
    Fail("!!binary value contains invalid base64 data");
    return false;
  }
  out = std::move(*data);
  return true;
}

std::optional<detail::Resolved> Decoder::ResolveOrFail(const Node& n) {
  std::string err;
  auto r = detail::ResolveScalar(View(n), &err);
  if (!r) Fail(err);
  return r;
}

bool Decoder::Text(const Node& n0, std::string& out) {
  Visit v(*this, n0);
  const Node* n = v.node();
  if (!n) return false;
  if (n->kind != Kind::Scalar) {
    return WrongKind(*n, "a string");
  }
  switch (QuickText(*n)) {
    case TextKind::Text:
      out = n->value;
      return true;
    case TextKind::Null:
      return false;
    default:
      break;
  }
  auto r = ResolveOrFail(*n);
  if (!r) return false;
  if (r->type == detail::Resolved::Type::Null) return false;
  if (r->tag == "!!binary") {
    if (!DecodeBinary(*n, out)) return false;
    return true;
  }
  out = n->value;
  return true;
}

bool Decoder::Bool(const Node& n0, bool& out) {
  Visit v(*this, n0);
  const Node* n = v.node();
  if (!n) return false;
  if (n->kind != Kind::Scalar) {
    return WrongKind(*n, "a boolean");
  }
  auto r = ResolveOrFail(*n);
  if (!r) return false;
  switch (detail::FillBool(*r, n->value, out)) {
    case detail::Fill::Value:
      return true;
    case detail::Fill::None:
      return false;
    default:
      TypeError(*n, "a boolean");
      return false;
  }
}

bool Decoder::Int(const Node& n0, int64_t& out) {
  Visit v(*this, n0);
  const Node* n = v.node();
  if (!n) return false;
  if (n->kind != Kind::Scalar) {
    return WrongKind(*n, "an integer");
  }
  auto r = ResolveOrFail(*n);
  if (!r) return false;
  switch (detail::FillInt(*r, out)) {
    case detail::Fill::Value:
      return true;
    case detail::Fill::None:
      return false;
    case detail::Fill::OutOfRange:
      AddError(n->line, Found(*n) + " is out of range");
      return false;
    default:
      TypeError(*n, "an integer");
      return false;
  }
}

bool Decoder::TextList(const Node& n, std::vector<std::string>& out) { return detail::TextListOf(*this, n, out); }

bool Decoder::TextMap(const Node& n, std::map<std::string, std::string>& out) {
  return detail::TextMapOf(*this, n, out);
}

bool Decoder::ScalarValue(const Node& n, json::Value& out) {
  auto r = ResolveOrFail(n);
  if (!r) return false;
  if (r->tag == "!!binary") {
    std::string data;
    if (!DecodeBinary(n, data)) return false;
    out = std::move(data);
    return true;
  }
  detail::FillValue(*r, n.value, out);
  return true;
}

bool Decoder::Value(const Node& n0, json::Value& out) {
  Visit v(*this, n0);
  const Node* n = v.node();
  if (!n) {
    if (Stopped()) return false;
    out = nullptr;
    return true;
  }
  switch (n->kind) {
    case Kind::Scalar:
      return ScalarValue(*n, out);
    case Kind::Sequence: {
      Nest nest(*this, *n);
      if (!nest.Ok()) return false;
      json::Value arr = json::Value::array();
      for (size_t i = 0; i < n->content.size(); ++i) {
        if (!n->content[i]) continue;
        PathScope part(*this, nullptr, i);
        json::Value e;
        if (Value(*n->content[i], e)) arr.push_back(std::move(e));
        if (Stopped()) return false;
      }
      out = std::move(arr);
      return true;
    }
    case Kind::Mapping: {
      Nest nest(*this, *n);
      if (!nest.Ok()) return false;
      if (!CheckDuplicates(*n)) return false;
      json::Value obj = json::Value::object();
      // Appended directly: a lookup per key would make large maps quadratic.
      auto& members = static_cast<std::vector<std::pair<const std::string, json::Value>>&>(
          obj.get_ref<json::Value::object_t&>());
      std::unordered_set<std::string> seen;
      bool ok = WalkPairs(*n, [&](const std::string& key, const Node&, const Node& value) {
        json::Value e;
        if (!Value(value, e)) return;
        if (seen.insert(key).second) {
          members.emplace_back(key, std::move(e));
        } else {
          obj[key] = std::move(e);
        }
      }, nullptr);
      if (!ok && Stopped()) return false;
      out = std::move(obj);
      return true;
    }
    default:
      out = nullptr;
      return true;
  }
}

}  // namespace modpact::support::yaml
