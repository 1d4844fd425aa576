// Helpers shared by this package's tests.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml::yamltest {

// Parses text, failing the test on an error.
inline NodePtr MustParse(std::string_view text) {
  auto r = Parse(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text()) << "\nin:\n" << text;
  if (!r) return std::make_shared<Node>();
  return *r;
}

// The node at a path below a document: segments separated by "/", a key
// name selects that key's value, "#name" the key node itself, a number an
// item of a sequence. nullptr when the path does not exist.
inline const Node* At(const Node& doc, std::string_view path) {
  const Node* n = &doc;
  if (n->kind == Kind::Document) n = n->content.empty() ? nullptr : n->content[0].get();
  while (n && !path.empty()) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (n->kind == Kind::Sequence) {
      size_t i = std::stoul(std::string(seg));
      n = i < n->content.size() ? n->content[i].get() : nullptr;
      continue;
    }
    if (n->kind != Kind::Mapping) return nullptr;
    bool wantKey = seg.starts_with("#");
    if (wantKey) seg.remove_prefix(1);
    const Node* found = nullptr;
    for (size_t i = 0; i + 1 < n->content.size(); i += 2) {
      if (n->content[i]->value == seg) {
        found = wantKey ? n->content[i].get() : n->content[i + 1].get();
        break;
      }
    }
    n = found;
  }
  return n;
}

// The tree without comments and positions: kinds, tags, styles, anchors,
// aliases and values, so two trees can be compared for what they hold;
// without scalarStyles the quoting of scalars is left out and a null is
// "null" however it was written.
inline std::string Shape(const Node& n, bool scalarStyles = true) {
  static const char* kKinds[] = {"doc", "map", "seq", "scalar", "alias"};
  // An empty null root is written as nothing, which reads as no root.
  if (!scalarStyles && n.kind == Kind::Document && n.content.size() == 1 &&
      n.content[0]->kind == Kind::Scalar && n.content[0]->tag == "!!null" && n.content[0]->value.empty() &&
      n.content[0]->Anchor().empty() && !(n.content[0]->style & StyleTagged)) {
    return "doc(,0)";
  }
  std::string s = kKinds[static_cast<int>(n.kind)];
  unsigned style = n.style;
  if (!scalarStyles && n.kind == Kind::Scalar) style &= StyleTagged;
  s += "(" + n.tag.str() + "," + std::to_string(style);
  if (!n.Anchor().empty()) s += ",&" + n.Anchor();
  if (n.kind == Kind::Alias) s += ",*" + n.value + (n.alias ? "" : "?");
  if (n.kind == Kind::Scalar) {
    bool null = !scalarStyles && n.tag == "!!null";
    s += ",'" + (null ? std::string("null") : n.value) + "'";
  }
  s += ")";
  if (!n.content.empty()) {
    s += "[";
    for (const auto& c : n.content) s += Shape(*c, scalarStyles) + " ";
    s += "]";
  }
  return s;
}

// All comment text of a tree as a sorted multiset of its non-blank
// characters: equal for two trees when no comment was lost or repeated,
// however comments were joined or moved.
inline std::string CommentChars(const Node& n) {
  std::string out;
  auto add = [&](const std::string& c) {
    for (char ch : c) {
      if (ch != ' ' && ch != '\n' && ch != '\t') out += ch;
    }
  };
  auto walk = [&](auto& self, const Node& x) -> void {
    add(x.HeadComment());
    add(x.LineComment());
    add(x.FootComment());
    for (const auto& c : x.content) self(self, *c);
  };
  walk(walk, n);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace modpact::support::yaml::yamltest
