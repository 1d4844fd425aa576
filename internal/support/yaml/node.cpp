#include "internal/support/yaml/node.h"

#include "internal/support/yaml/resolve.h"

#include <iterator>

namespace modpact::support::yaml {

namespace {

// The tags held without a text of their own.
const std::string kStandardTags[] = {"!!str", "!!int",   "!!bool",      "!!float",  "!!null", "!!map",
                                     "!!seq", "!!merge", "!!timestamp", "!!binary", "!"};

bool IsStandard(const std::string* t) {
  return t >= std::begin(kStandardTags) && t < std::end(kStandardTags);
}

}  // namespace

void Tag::Set(std::string_view t) {
  Release();
  if (t.empty()) return;
  for (const std::string& s : kStandardTags) {
    if (s == t) {
      text_ = &s;
      return;
    }
  }
  text_ = new std::string(t);
}

void Tag::Release() {
  if (text_ && !IsStandard(text_)) delete text_;
  text_ = nullptr;
}

const std::string& Node::NoText() {
  static const std::string empty;
  return empty;
}

std::string Node::ShortTag() const {
  constexpr unsigned kQuoted = StyleSingleQuoted | StyleDoubleQuoted | StyleLiteral | StyleFolded;
  bool untagged = tag.empty() || tag == "!";
  if (kind == Kind::Scalar && (detail::TagIs(tag, "str") || (untagged && (style & kQuoted) != 0))) {
    return "!!str";
  }
  if (!untagged) return detail::ShortTag(tag);
  switch (kind) {
    case Kind::Mapping:
      return "!!map";
    case Kind::Sequence:
      return "!!seq";
    case Kind::Alias:
      return alias ? alias->ShortTag() : "";
    case Kind::Scalar:
      return detail::PlainTag(value);
    case Kind::Document:
      return "";
  }
  return "";
}

}  // namespace modpact::support::yaml
