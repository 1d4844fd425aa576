#include "internal/support/yaml/node.h"

#include "internal/support/yaml/resolve.h"

namespace modpact::support::yaml {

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
