// The canonical form of a card that its signatures are made over: the JSON
// Canonicalization Scheme (RFC 8785) of the card without "signatures" and
// without the empty lists that stand for defaults.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/detail.h"
#include "internal/a2a/signature.h"
#include "internal/support/json/json.h"
#include "internal/support/text/text.h"

namespace modpact::a2a {

using support::Errorf;
using support::Fail;
using support::Status;
namespace json = support::json;
namespace text = support::text;

namespace {

constexpr char kHex[] = "0123456789abcdef";

// A member that the canonical form leaves out of one object.
struct Pruned {
  const Card* object;
  std::string key;
};

void pruneEmptyList(const Card& object, std::string_view key, std::vector<Pruned>& out) {
  const Card* v = detail::member(object, key);
  if (v != nullptr && v->is_array() && v->empty()) out.push_back({&object, std::string(key)});
}

// The places of the card where an empty list means the same as no list, so
// that a signer that writes the default and one that leaves it out sign
// the same payload; and the signatures themselves.
std::vector<Pruned> pruneCardDefaults(const Card& card) {
  std::vector<Pruned> out{{&card, "signatures"}};
  pruneEmptyList(card, "securityRequirements", out);
  if (const Card* caps = detail::member(card, "capabilities"); caps != nullptr && caps->is_object()) {
    pruneEmptyList(*caps, "extensions", out);
  }
  if (const Card* skills = detail::member(card, "skills"); skills != nullptr && skills->is_array()) {
    for (const Card& skill : *skills) {
      if (!skill.is_object()) continue;
      for (const char* key : {"examples", "inputModes", "outputModes", "securityRequirements"}) {
        pruneEmptyList(skill, key, out);
      }
    }
  }
  return out;
}

bool isPruned(const std::vector<Pruned>& pruned, const Card* object, const std::string& key) {
  return std::any_of(pruned.begin(), pruned.end(), [&](const Pruned& p) { return p.object == object && p.key == key; });
}

// The UTF-16 code units of a text; a byte that is not valid UTF-8 counts as
// U+FFFD.
std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const text::Rune r = text::DecodeRune(s, i);
    i += r.Width;
    if (r.Value >= 0x10000) {
      const char32_t v = r.Value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(r.Value));
    }
  }
  return out;
}

Status appendJSONString(std::string& out, std::string_view s) {
  if (!text::ValidUTF8(s)) return Fail("invalid UTF-8 string");
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return {};
}

// Every number is an IEEE 754 double: zero of either sign is "0", any
// other the shortest text that reads back as the same double.
void appendJSONFloat(std::string& out, double f) { out += f == 0 ? "0" : json::FormatFloat(f); }

Status appendJSONNumber(std::string& out, const Card& v) {
  double f = 0;
  if (json::IsNumberLiteral(v)) {
    const std::string literal(json::LiteralText(v));
    f = std::strtod(literal.c_str(), nullptr);
    if (!std::isfinite(f)) return Fail(Errorf("number {} is not an IEEE 754 value", text::Quote(literal)));
  } else {
    f = v.get<double>();
    if (!std::isfinite(f)) return Fail(Errorf("number {} is not an IEEE 754 value", text::Quote(json::FormatFloat(f))));
  }
  appendJSONFloat(out, f);
  return {};
}

Status appendLeaf(std::string& out, const Card& v) {
  switch (v.type()) {
    case Card::value_t::null: out += "null"; return {};
    case Card::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return {};
    case Card::value_t::string: return appendJSONString(out, v.get_ref<const std::string&>());
    case Card::value_t::number_integer:
    case Card::value_t::number_unsigned:
    case Card::value_t::number_float: return appendJSONNumber(out, v);
    case Card::value_t::binary:
      if (json::IsNumberLiteral(v)) return appendJSONNumber(out, v);
      return Fail("unsupported JSON value binary");
    default: return Fail(Errorf("unsupported JSON value {}", v.type_name()));
  }
}

// One open object or list of the walk: its members in the order they are
// written.
struct Open {
  bool object = false;
  std::vector<std::pair<const std::string*, const Card*>> items;
  size_t next = 0;
};

Open open(const Card& v, const std::vector<Pruned>& pruned) {
  Open o;
  o.object = v.is_object();
  if (!o.object) {
    for (const Card& item : v) o.items.push_back({nullptr, &item});
    return o;
  }
  std::vector<std::u16string> names;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (isPruned(pruned, &v, it.key())) continue;
    o.items.push_back({&it.key(), &it.value()});
    names.push_back(utf16(it.key()));
  }
  std::vector<size_t> order(o.items.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  std::vector<std::pair<const std::string*, const Card*>> sorted;
  for (size_t i : order) sorted.push_back(o.items[i]);
  o.items = std::move(sorted);
  return o;
}

// Writes the value with a stack of its own rather than by recursion, so a
// deeply nested card from another repository cannot exhaust the stack.
Status appendValue(std::string& out, const Card& root, const std::vector<Pruned>& pruned) {
  std::vector<Open> stack;
  const Card* pending = &root;
  for (;;) {
    if (pending != nullptr) {
      if (pending->is_object() || pending->is_array()) {
        out += pending->is_object() ? '{' : '[';
        stack.push_back(open(*pending, pruned));
      } else if (auto st = appendLeaf(out, *pending); !st) {
        return st;
      }
      pending = nullptr;
    }
    if (stack.empty()) return {};
    Open& top = stack.back();
    if (top.next == top.items.size()) {
      out += top.object ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ',';
    const auto [name, value] = top.items[top.next++];
    if (name != nullptr) {
      if (auto st = appendJSONString(out, *name); !st) return st;
      out += ':';
    }
    pending = value;
  }
}

}  // namespace

namespace detail {

Status appendCanonical(std::string& out, const Card& value) { return appendValue(out, value, {}); }

bool utf16Less(std::string_view a, std::string_view b) { return utf16(a) < utf16(b); }

}  // namespace detail

support::Result<std::string> CanonicalPayload(const Card& card) {
  std::string out;
  if (auto st = appendValue(out, card, pruneCardDefaults(card)); !st) return Fail(st.error());
  return out;
}

}  // namespace modpact::a2a
