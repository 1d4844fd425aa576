// Reading and writing back: canonical documents come out byte for byte,
// other layouts settle after one write, and no comment or value is lost.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/yaml/testing.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {
namespace {

using yamltest::CommentChars;
using yamltest::MustParse;
using yamltest::Shape;

// Manifests in the writer's own 2-space layout, with comments in every
// position a person puts them.
const char* const kCanonical[] = {
    // Document head and foot, heads before keys and items, line comments on
    // scalars and flow lists, foots at every depth, blank line after foots.
    R"yaml(# Module manifest for acme.
# Second line of the document head.

# Head of schema.
schema: 1 # line on schema
module:
  # Head of id, indented.
  id: acme
  name: Acme Widgets
  description: |
    Widgets for everyone.
    Second line.
  languages: [go, rust] # flow list
  exports:
    # Head of the first export.
    - ecosystem: npm # npm line
      name: "@acme/widgets"
      # Foot of the name key.
    - ecosystem: cargo
      name: acme-widgets
  # Foot of module's last key.
agents:
  - name: owner
    role: owner
    contacts:
      - intents: ["*"]
        kind: email
        address: owner@example.com
policy:
  intents:
    security: owner
    'true': owner
  consumers:
    may: []
dependencies:
  # Head of the first dependency.
  - id: lib
    git: https://example.com/lib.git
    ref: v1.2.3
    wire: [npm] # only npm
  # Foot of the first dependency.

  - id: tool
    git: git@example.com:tool.git
    vendor: {}
x-extra: &shared
  key: value
x-copy: *shared
# Foot of the last top-level key.

# Document foot.
)yaml",
    // Comment after a key whose value is a block; head before the first
    // line; a foot of a nested block and of its parent together.
    R"yaml(# Only a head for the first key.
settings: # line on a key with a block value
  vendor-dir: deps
  sync-targets:
    - AGENTS.md # first target
    # between the targets
    - CLAUDE.md
    # foot of the last target
  # foot of sync-targets
# foot of settings

dependencies:
  - git: https://example.com/a.git
)yaml",
    // Scalar styles, tags, anchors, aliases and merge keys.
    R"yaml(base: &base
  a: 1
  b: two
derived:
  <<: *base
  b: three
tags:
  int: !!int "42"
  str: !!str 42
  custom: !thing {x: 1}
  binary: !!binary aGVsbG8=
  verbatim: !<tag:example.com,2024:v> text
nested:
  - - a
    - &item b
  - - *item
styles:
  plain: text
  single: 'single'
  double: "double"
  literal: |-
    no trailing newline
  keep: |+
    keep trailing

  folded: >
    folded text
  multi: 'first

    second'
empty:
nulls: ~
flow: {a: [1, 2], b: {c: d}, e: []}
)yaml",
    // A document that is a comment only.
    "# nothing but a comment\n",
    // A root scalar with comments.
    "# head\ntrue # line\n# foot\n",
    // A root sequence.
    "- a\n- b: c\n  d: e\n- - f\n",
};

TEST(RoundTrip, CanonicalDocumentsComeOutByteForByte) {
  for (const char* in : kCanonical) {
    auto doc = MustParse(in);
    EXPECT_EQ(Emit(*doc, 2), in);
  }
}

// A lock-like document in the 4-space layout.
TEST(RoundTrip, FourSpaceLayoutComesOutByteForByte) {
  const std::string in = R"yaml(schema: 1
dependencies:
    lib:
        git: https://example.com/lib.git
        ref: main
        path: .
        commit: 0123456789abcdef0123456789abcdef01234567
        cards:
            owner: sha256:00
        vendor:
            mode: copy
            path: deps/lib
x-list:
    - one
    -   name: two
        value: 2
    -   - three
x-text: |
    four spaces
)yaml";
  EXPECT_EQ(Emit(*MustParse(in), 4), in);
}

// The comment texts of a document in order (none of the inputs below has
// a "#" inside a value).
std::vector<std::string> CommentsOf(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = text.find('#', pos)) != std::string_view::npos) {
    size_t end = text.find_first_of("\r\n", pos);
    std::string c(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    while (!c.empty() && c.back() == ' ') c.pop_back();
    out.push_back(c);
    pos = end == std::string_view::npos ? text.size() : end;
  }
  return out;
}

// Other layouts: 4-space and indentless input, blank lines, comments
// separated from their keys, deeper and shallower comments, CRLF, "---",
// a second document.
const char* const kOtherLayouts[] = {
    R"yaml(# head of the document, separated by blank lines


schema: 1


# head of module after blank lines

module:
    id: acme    # line comment after spaces
    exports:
    - ecosystem: npm
      name: x
      # deeper than the next item
    - ecosystem: go
      name: y
        # deeper still
# shallow comment before a key
dependencies:

  # head with a blank line after it

  - id: a
    git: x


# the end



)yaml",
    "---\n# after the start line\na: 1\r\nb: 2 # crlf line\r\n# crlf foot\r\n",
    "a: 1 # kept\n--- # second document\nb: 2 # dropped with it\n",
    "key:\n  # before a scalar value\n  value\nother: # line on the key\n  value2\n",
    "- # on the dash\n  id: x\n-\n  # before the mapping\n  id: y\n",
    "list:\n- a # indentless\n# between\n- b\nnext: c\n",
};

TEST(RoundTrip, OtherLayoutsSettleAfterOneWriteAndKeepEverything) {
  for (const char* in : kOtherLayouts) {
    auto doc = MustParse(in);
    std::string once = Emit(*doc, 2);
    auto again = MustParse(once);
    EXPECT_EQ(Emit(*again, 2), once) << in;
    EXPECT_EQ(Shape(*again), Shape(*doc)) << in;
    // Every comment of the first document is kept, in order.
    std::string firstDoc = in;
    if (auto sep = firstDoc.find("---", 3); sep != std::string::npos) firstDoc.resize(sep);
    std::vector<std::string> want = CommentsOf(firstDoc);
    std::vector<std::string> got = CommentsOf(once);
    EXPECT_EQ(got, want) << "in:\n" << in << "out:\n" << once;
  }
}

TEST(RoundTrip, CommentsInsideFlowCollectionsMoveOutOfTheLine) {
  const char* in = "key: [a, # after a\n  # own line\n  b] # after the list\nnext: {x: 1, # after x\n  y: 2}\n";
  auto doc = MustParse(in);
  std::string out = Emit(*doc, 2);
  EXPECT_EQ(out,
            "# own line\n"
            "key: [a, b] # after the list # after a\n"
            "next: {x: 1, y: 2} # after x\n");
  EXPECT_EQ(Emit(*MustParse(out), 2), out);
}

// Whatever the reader accepts, the writer's output reads back to the same
// tree and is stable: checked on many damaged variants of the corpus.
TEST(RoundTrip, DamagedInputEitherFailsOrRoundTrips) {
  std::mt19937 rng(20240611);
  const std::string alphabet = " \n#:-[]{},'\"|>&*!?%@`\tab1~\xc3\xa9";
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = kCanonical[static_cast<size_t>(round) % std::size(kCanonical)];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        default: text.erase(at, 1); break;
      }
    }
    auto doc = Parse(text);
    if (!doc) {
      EXPECT_TRUE(doc.error().Text().starts_with("yaml: ")) << doc.error().Text();
      continue;
    }
    ++accepted;
    for (int indent : {2, 4}) {
      std::string once = Emit(**doc, indent);
      auto again = Parse(once);
      ASSERT_TRUE(again.has_value()) << again.error().Text() << "\nin:\n" << text << "\nout:\n" << once;
      // A plain text that cannot stay plain (a tab in it, say) gets quoted.
      EXPECT_EQ(Shape(**again, false), Shape(**doc, false)) << "in:\n" << text << "\nout:\n" << once;
      EXPECT_EQ(CommentChars(**again), CommentChars(**doc)) << "in:\n" << text << "\nout:\n" << once;
      EXPECT_EQ(Emit(**again, indent), once) << "in:\n" << text;
    }
  }
  EXPECT_GT(accepted, 300);
}

}  // namespace
}  // namespace modpact::support::yaml
