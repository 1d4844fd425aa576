/*
 * Builds YAML node trees for output. Scalars carry a tag and, for texts, a style, while
 * collections keep their children in one content vector, with a mapping's children stored as key,
 * value, key, value. FromJSON walks a JSON value into such a tree and writes object keys in
 * KeyLess order. KeyLess is a natural order that compares digit runs as numbers, so k2 comes
 * before k10.
 */
#include <algorithm>
#include <cmath>

#include "internal/support/json/json.h"
#include "internal/support/text/text.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/resolve.h"

namespace modpact::support::yaml {

namespace {

NodePtr Scalar(std::string value, std::string tag) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Scalar;
  n->value = std::move(value);
  n->tag = std::move(tag);
  return n;
}

// The code points of a text (an invalid byte gives one U+FFFD).
std::vector<uint32_t> Runes(std::string_view s) {
  std::vector<uint32_t> out;
  // A text never has more code points than bytes, so this reserve is always enough.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const text::Rune r = text::DecodeRune(s, i);
    out.push_back(r.Value);
    i += r.Width;
  }
  return out;
}

bool IsDigitRune(uint32_t r) { return r >= '0' && r <= '9'; }
// ASCII letters, and every code point beyond ASCII (close enough to the
// letters of Unicode for keys, which are ids and names).
bool IsLetterRune(uint32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r >= 0x80; }

}  // namespace

NodePtr NewText(std::string_view text) { return Scalar(std::string(text), "!!str"); }

NodePtr EncodeText(std::string_view text) {
  NodePtr n = NewText(text);
  // Quoted only when a plain one-line text would resolve to a tag other than !!str, or would read
  // as a YAML 1.1 base-60 float or old boolean. A text with a line break or invalid UTF-8 keeps
  // the default style.
  if (text::ValidUTF8(text) && text.find('\n') == std::string_view::npos &&
      (detail::PlainTag(text) != "!!str" || detail::IsBase60Float(text) || detail::IsOldBool(text))) {
    n->style = StyleDoubleQuoted;
  }
  return n;
}

NodePtr NewInt(int64_t value) { return Scalar(std::to_string(value), "!!int"); }
NodePtr NewBool(bool value) { return Scalar(value ? "true" : "false", "!!bool"); }
NodePtr NewNull() { return Scalar("null", "!!null"); }

NodePtr NewFloat(double value) {
  std::string s = detail::FormatFloat(value);
  if (s == "+Inf") {
    s = ".inf";
  } else if (s == "-Inf") {
    s = "-.inf";
  } else if (s == "NaN") {
    s = ".nan";
  }
  // Tagged as it reads back: a whole number such as 2 is written "2".
  std::string tag = detail::PlainTag(s);
  return Scalar(std::move(s), std::move(tag));
}

NodePtr NewMapping() {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Mapping;
  n->tag = "!!map";
  return n;
}

NodePtr NewSequence() {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Sequence;
  n->tag = "!!seq";
  return n;
}

void AppendPair(Node& mapping, std::string_view key, NodePtr value) {
  AppendPair(mapping, NewText(key), std::move(value));
}

// The content alternates key and value, so pair k sits at indexes 2k and 2k+1.
void AppendPair(Node& mapping, NodePtr key, NodePtr value) {
  mapping.content.push_back(std::move(key));
  mapping.content.push_back(std::move(value));
}

void AppendItem(Node& sequence, NodePtr item) { sequence.content.push_back(std::move(item)); }

NodePtr FromJSON(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::boolean:
      return NewBool(v.get<bool>());
    case json::Value::value_t::number_integer:
      return NewInt(v.get<int64_t>());
    // An unsigned value above the int64 range cannot go through NewInt, so its digits are written
    // as they are, still tagged !!int.
    case json::Value::value_t::number_unsigned:
      return Scalar(std::to_string(v.get<uint64_t>()), "!!int");
    case json::Value::value_t::number_float:
      return NewFloat(v.get<double>());
    case json::Value::value_t::string:
      return EncodeText(v.get_ref<const std::string&>());
    case json::Value::value_t::array: {
      NodePtr s = NewSequence();
      for (const auto& item : v) AppendItem(*s, FromJSON(item));
      return s;
    }
    case json::Value::value_t::object: {
      // These are pointers to the keys inside v, valid while v lives, so sorting moves pointers
      // rather than key texts.
      std::vector<const std::string*> keys;
      for (const auto& [k, _] : v.items()) keys.push_back(&k);
      std::stable_sort(keys.begin(), keys.end(),
                       [](const std::string* a, const std::string* b) { return KeyLess(*a, *b); });
      NodePtr m = NewMapping();
      for (const std::string* k : keys) AppendPair(*m, EncodeText(*k), FromJSON(v.at(*k)));
      return m;
    }
    // Null, and any other JSON type, becomes a null scalar.
    default:
      return NewNull();
  }
}

// Walks both texts code point by code point up to the first difference. When there is none, the
// text that is a prefix of the other sorts first.
bool KeyLess(std::string_view as, std::string_view bs) {
  std::vector<uint32_t> a = Runes(as), b = Runes(bs);
  bool digits = false;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) {
      // Records whether the shared part just before the first difference ends in a digit.
      digits = IsDigitRune(a[i]);
      continue;
    }
    bool al = IsLetterRune(a[i]), bl = IsLetterRune(b[i]);
    if (al && bl) return a[i] < b[i];
    // One letter against a digit or punctuation: after a digit the letter sorts first, because its
    // number has ended (a1x before a12). Elsewhere the non-letter sorts first.
    if (al || bl) return digits ? al : bl;
    // Both are digits or punctuation: compare the digit runs as numbers
    // (a run too long for 64 bits wraps around).
    uint64_t an = 0, bn = 0;
    // A zero inside a number, after a nonzero digit, must count. So both numbers start from 1 in
    // place of the equal digits before them. For 1005 against 19 this compares 1005 with 19, where
    // dropping the zeros would compare 5 with 9.
    if (a[i] == '0' || b[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigitRune(a[j]);) {
        if (a[j] != '0') {
          an = bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < a.size() && IsDigitRune(a[ai]); ++ai) an = an * 10 + (a[ai] - '0');
    for (; bi < b.size() && IsDigitRune(b[bi]); ++bi) bn = bn * 10 + (b[bi] - '0');
    if (an != bn) return static_cast<int64_t>(an) < static_cast<int64_t>(bn);
    // Equal numbers with a different count of leading zeros put the shorter run first, so a5 comes
    // before a05.
    if (ai != bi) return ai < bi;
    // Punctuation on both sides leaves both runs empty, so the comparison falls back to the code
    // points.
    return a[i] < b[i];
  }
  return a.size() < b.size();
}

}  // namespace modpact::support::yaml
