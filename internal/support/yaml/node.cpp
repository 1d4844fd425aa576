#include "internal/support/yaml/node.h"

#include "internal/support/yaml/resolve.h"

#include <atomic>

#include "internal/support/yaml/yaml.h"


namespace modpact::support::yaml {

namespace {

constexpr size_t kStandardTagCount = 11;

// The tags held without a text of their own.
const std::string* StandardTags() {
  static const std::string tags[kStandardTagCount] = {"!!str",   "!!int",       "!!bool",   "!!float",
                                                      "!!null",  "!!map",       "!!seq",    "!!merge",
                                                      "!!timestamp", "!!binary", "!"};
  return tags;
}

bool IsStandard(const std::string* t) {
  const std::string* first = StandardTags();
  return t >= first && t < first + kStandardTagCount;
}

}  // namespace

void Tag::Set(std::string_view t) {
  // The new text is found or made before the old one goes: t may view it.
  const std::string* next = nullptr;
  if (!t.empty()) {
    const std::string* standard = StandardTags();
    for (size_t i = 0; i < kStandardTagCount && !next; ++i) {
      if (standard[i] == t) next = &standard[i];
    }
    if (!next) next = new std::string(t);
  }
  Release();
  text_ = next;
}

void Tag::Release() {
  if (text_ && !IsStandard(text_)) delete text_;
  text_ = nullptr;
}

// Constant-initialised, so reading it needs no first-use check.
constinit const std::string kNoText;

const std::string& Node::NoText() { return kNoText; }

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

namespace {
std::atomic<bool> leaveToExit{false};
}  // namespace

void LeaveTreesToExit(bool on) { leaveToExit.store(on, std::memory_order_relaxed); }

void Release(NodePtr doc) {
  if (doc && leaveToExit.load(std::memory_order_relaxed)) {
    // Never deleted: the exit takes the memory back in one piece.
    static_cast<void>(new NodePtr(std::move(doc)));
  }
}

}  // namespace modpact::support::yaml
