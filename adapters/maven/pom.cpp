/*
 * Edits the text of a root pom.xml without parsing it as XML. scanPom walks the tags once to find
 * the root's direct modules, dependencies and packaging children and the root's closing tag. Each
 * edit rescans afterwards because every insert or erase shifts those offsets. upsertRoot places
 * the reactor block, then rebuilds the id's dependency block, and placeBlock puts each block
 * inside the project's element or in a marked container. removeRoot deletes the blocks and any
 * owned container they leave with only white space.
 */
#include "adapters/maven/pom.h"

#include <algorithm>
#include <set>

#include <re2/re2.h>

#include "internal/adapter/owned.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::maven::detail {

using support::Fail;
using support::Result;

// holdsBlock, the reactor regex in upsertRoot and the find in removeRoot all compare against these
// exact bytes, including the indentation and the final line feed.
const std::string_view kReactorBlock =
    "    <!-- modpact:begin reactor -->\n    <module>deps/modpact.maven</module>\n    <!-- modpact:end reactor -->\n";

// "org.x:lib" gives {"org.x", "lib"}, while "a:b:c" fails on the second find and ":b" fails on
// colon == 0.
Result<Coordinate> parseCoordinate(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size() ||
      name.find(':', colon + 1) != std::string_view::npos) {
    return Fail(fmt::format("maven export name {} must be group:artifact", support::text::Quote(name)));
  }
  return Coordinate{std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

// The id goes into the markers unescaped, and dependencyBlockPattern quotes it the same way to
// find it again; the doubled braces are fmt escapes that produce the literal ${project.version}.
std::string dependencyBlock(std::string_view id, const std::vector<Coordinate>& coordinates) {
  std::string out = fmt::format("    <!-- modpact:begin dependency {} -->\n", id);
  for (const auto& [group, artifact] : coordinates) {
    out += fmt::format(
        "    <dependency>\n      <groupId>{}</groupId>\n      <artifactId>{}</artifactId>\n"
        "      <version>${{project.version}}</version>\n    </dependency>\n",
        adapter::XMLEscape(group), adapter::XMLEscape(artifact));
  }
  out += fmt::format("    <!-- modpact:end dependency {} -->\n", id);
  return out;
}

namespace {

// A dependency block of the id: from its begin marker, wherever that stands
// on its line, to the first later line that begins with its end marker.
std::string dependencyBlockPattern(std::string_view id) {
  // QuoteMeta makes dots or other regex characters in the id match only themselves; the optional
  // final line feed lets a block that ends the file still match.
  std::string quoted = RE2::QuoteMeta(id);
  return fmt::format("(?ms)    <!-- modpact:begin dependency {0} -->\\n.*?^    <!-- modpact:end dependency {0} -->\\n?",
                     quoted);
}

std::string replaceAll(std::string_view text, const std::string& pattern) {
  std::string out(text);
  RE2 re(pattern);
  RE2::GlobalReplace(&out, re, "");
  return out;
}

std::string removeDependencyBlocks(std::string_view text, std::string_view id) {
  return replaceAll(text, dependencyBlockPattern(id));
}

// A container of the adapter's own for the element, around the block.
std::string container(std::string_view element, std::string_view block) {
  // This layout must stay byte for byte what removeEmptyOwnedContainer matches; the block brings
  // its own indentation and final line feed.
  return fmt::format("  <!-- modpact:begin {0}-container -->\n  <{0}>\n{1}  </{0}>\n  <!-- modpact:end {0}-container -->\n",
                     element, block);
}

std::string removeEmptyOwnedContainer(std::string_view text, std::string_view element) {
  // The run between the tags matches only white space, so a container goes only once all its
  // blocks are gone, and an element without these markers is never touched.
  return replaceAll(text, fmt::format("  <!-- modpact:begin {0}-container -->\\n  <{0}>\\n\\s*  </{0}>\\n"
                                      "  <!-- modpact:end {0}-container -->\\n?",
                                      element));
}

const std::optional<ChildElement>& childOf(const PomShape& shape, std::string_view element) {
  // Every element other than "modules" maps to the dependencies child, so Packaging is never
  // returned here.
  return element == "modules" ? shape.Modules : shape.Dependencies;
}

// The block inside the project's own element, in place of an older block
// of the same kind (oldBlocks) that stands there, or else before the
// element's closing tag, or in a container of the adapter's own before the
// root's closing tag when the project has no such element. Older blocks
// anywhere else are taken out.
Result<std::string> placeBlock(std::string_view text, std::string_view element, std::string_view block,
                               const RE2& oldBlocks) {
  PomShape shape = scanPom(text);
  const auto& child = childOf(shape, element);
  // A self-closing element has no content range to insert into, so placing fails with the rewrite
  // the file needs.
  if (child && child->Empty) {
    return Fail(fmt::format("pom.xml: cannot add to the empty element <{0}/>; write it as <{0}></{0}>", element));
  }
  std::vector<std::pair<size_t, size_t>> old;  // offset and length of each older block
  re2::StringPiece m;
  // Collects every match in file order; stepping at least one byte keeps a zero-length match from
  // looping forever.
  for (size_t pos = 0; pos < text.size() && oldBlocks.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1);) {
    size_t at = static_cast<size_t>(m.data() - text.data());
    old.emplace_back(at, m.size());
    pos = at + std::max<size_t>(m.size(), 1);
  }
  std::optional<size_t> inPlace;
  // Only the first older block lying wholly inside the element's content is overwritten; every
  // other one, even a second inside the element, is erased.
  for (size_t i = 0; i < old.size() && child; i++) {
    if (old[i].first >= child->ContentBegin && old[i].first + old[i].second <= child->Close) {
      inPlace = i;
      break;
    }
  }
  std::string out(text);
  // Going from the last match to the first keeps the offsets of the earlier matches valid after
  // each edit.
  for (size_t i = old.size(); i-- > 0;) {
    if (inPlace && *inPlace == i) {
      out.replace(old[i].first, old[i].second, block);
    } else {
      out.erase(old[i].first, old[i].second);
    }
  }
  if (inPlace) return out;
  // Rescans because the erasures shifted every offset the first scan gave.
  shape = scanPom(out);
  const auto& target = childOf(shape, element);
  if (target) {
    // A closing tag on a line of its own keeps its indentation: the block
    // goes in at the start of that line.
    size_t at = target->Close;
    // Example: on the line "  </dependencies>" the first non-blank byte is the tag, so at moves
    // back to the line start and the tag keeps its two spaces after the block; with
    // "<x/></dependencies>" at stays on the tag.
    const size_t newline = at == 0 ? std::string::npos : out.rfind('\n', at - 1);
    const size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
    if (out.find_first_not_of(" \t", lineStart) == at) at = lineStart;
    return out.insert(at, block);
  }
  if (!shape.RootClose) return Fail("pom.xml has no closing </project>");
  // The container's element is a direct child of the root, so later scans find it as the project's
  // own element and further blocks go inside it.
  return out.insert(*shape.RootClose, container(element, block));
}

bool isNameChar(char c) { return c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n'; }

}  // namespace

std::vector<Coordinate> blockCoordinates(std::string_view text, std::string_view id) {
  static const RE2 dependency(R"(<groupId>([^<]*)</groupId>\s*<artifactId>([^<]*)</artifactId>)");
  const RE2 block("(" + dependencyBlockPattern(id) + ")");
  std::vector<Coordinate> out;
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece found;
  // Each whole block is captured and then searched for dependencies; duplicates across blocks are
  // kept, and upsertRoot removes them with a set.
  while (RE2::FindAndConsume(&rest, block, &found)) {
    re2::StringPiece inner = found;
    std::string group, artifact;
    while (RE2::FindAndConsume(&inner, dependency, &group, &artifact)) {
      out.emplace_back(adapter::XMLUnescape(group), adapter::XMLUnescape(artifact));
    }
  }
  return out;
}

PomShape scanPom(std::string_view text) {
  PomShape shape;
  // The root's content sits at depth 1, so a tag opened while depth is 1 is a direct child of the
  // root.
  int depth = 0;
  std::optional<ChildElement>* open = nullptr;  // the direct child being read, when it is one we keep
  // An unterminated comment, CDATA section or processing instruction jumps to the end of the text,
  // which ends the scan.
  auto skipTo = [&](size_t from, std::string_view end) {
    size_t at = text.find(end, from);
    return at == std::string_view::npos ? text.size() : at + end.size();
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      i++;
      continue;
    }
    std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = skipTo(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skipTo(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skipTo(i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      // A document type declaration, whose internal subset may hold ">".
      int brackets = 0;
      size_t j = i + 2;
      for (; j < text.size(); j++) {
        if (text[j] == '[') brackets++;
        if (text[j] == ']') brackets--;
        if (text[j] == '>' && brackets <= 0) break;
      }
      i = j + 1;
    } else if (rest.starts_with("</")) {
      size_t end = skipTo(i + 2, ">");
      // The closing tag's name is not read: a closing tag that brings depth back to 1 ends the
      // tracked child, and the first one that reaches 0 is taken as the root's.
      depth--;
      if (depth == 1 && open) {
        (*open)->Close = i;
        open = nullptr;
      } else if (depth == 0 && !shape.RootClose) {
        shape.RootClose = i;
      }
      i = end;
    } else {
      size_t n = i + 1;
      while (n < text.size() && isNameChar(text[n])) n++;
      std::string_view name = text.substr(i + 1, n - i - 1);
      // The tag ends at the first ">" outside a quoted attribute value.
      char quote = 0;
      size_t j = n;
      for (; j < text.size(); j++) {
        if (quote) {
          if (text[j] == quote) quote = 0;
        } else if (text[j] == '"' || text[j] == '\'') {
          quote = text[j];
        } else if (text[j] == '>') {
          break;
        }
      }
      const bool empty = j < text.size() && j > i && text[j - 1] == '/';
      if (depth == 1 && (name == "modules" || name == "dependencies" || name == "packaging")) {
        auto& slot = name == "modules" ? shape.Modules : name == "dependencies" ? shape.Dependencies : shape.Packaging;
        // Only the first child of each name is recorded; later ones still count toward depth.
        if (!slot) {
          // Close starts equal to ContentBegin, so an empty element has a zero-length content
          // range.
          slot = ChildElement{j + 1, j + 1, empty};
          if (!empty) open = &slot;
        }
      }
      // Empty-element tags open and close at once, so they leave depth unchanged.
      if (!empty) depth++;
      i = j + 1;
    }
  }
  // An element left open has no closing tag to insert before.
  if (open) open->reset();
  return shape;
}

std::string packaging(std::string_view text) {
  PomShape shape = scanPom(text);
  if (!shape.Packaging || shape.Packaging->Empty) return "jar";
  const auto& p = *shape.Packaging;
  // The content is trimmed before it is unescaped, so "<packaging> pom </packaging>" reads as
  // "pom".
  return adapter::XMLUnescape(support::text::TrimSpace(text.substr(p.ContentBegin, p.Close - p.ContentBegin)));
}

support::Status checkPackaging(std::string_view text) {
  std::string kind = packaging(text);
  if (kind == "pom") return {};
  return Fail(adapter::NotWirable(fmt::format(
      "pom.xml has packaging {}: Maven takes modules only in a root with <packaging>pom</packaging>",
      support::text::Quote(kind))));
}

bool holdsBlock(std::string_view text, std::string_view element, std::string_view block) {
  PomShape shape = scanPom(text);
  const auto& child = childOf(shape, element);
  if (!child || child->Empty) return false;
  return text.substr(child->ContentBegin, child->Close - child->ContentBegin).find(block) != std::string_view::npos;
}

bool declaresElsewhere(std::string_view text, std::string_view id, const Coordinate& coordinate) {
  static const RE2 dependency(R"(<groupId>\s*([^<]*?)\s*</groupId>\s*<artifactId>\s*([^<]*?)\s*</artifactId>)");
  // The id's own blocks are removed first, so they never count as a declaration elsewhere.
  const std::string rest = removeDependencyBlocks(text, id);
  PomShape shape = scanPom(rest);
  const auto& child = childOf(shape, "dependencies");
  if (!child || child->Empty) return false;
  re2::StringPiece inner(rest.data() + child->ContentBegin, child->Close - child->ContentBegin);
  std::string group, artifact;
  while (RE2::FindAndConsume(&inner, dependency, &group, &artifact)) {
    if (Coordinate{adapter::XMLUnescape(group), adapter::XMLUnescape(artifact)} == coordinate) return true;
  }
  return false;
}

Result<std::string> upsertRoot(std::string_view text, std::string_view id, const Coordinate& coordinate) {
  // QuoteMeta makes the regex match the block's exact text, so placeBlock treats every literal
  // copy of it as an older block.
  static const RE2 reactor(RE2::QuoteMeta(kReactorBlock));
  std::string out(text);
  if (!holdsBlock(out, "modules", kReactorBlock)) {
    auto placed = placeBlock(out, "modules", kReactorBlock, reactor);
    if (!placed) return placed;
    out = std::move(*placed);
  }
  // The set sorts and de-duplicates: if the id's blocks hold b:y and a:x is added, the block lists
  // a:x then b:y, and adding b:y again changes nothing.
  std::set<Coordinate> all{coordinate};
  for (auto& c : blockCoordinates(out, id)) all.insert(std::move(c));
  std::string block = dependencyBlock(id, {all.begin(), all.end()});
  if (!holdsBlock(out, "dependencies", block)) {
    auto placed = placeBlock(out, "dependencies", block, RE2(dependencyBlockPattern(id)));
    if (!placed) return placed;
    out = std::move(*placed);
  }
  return out;
}

std::string removeRoot(std::string_view text, std::string_view id, bool last) {
  // The dependency blocks go first, so the owned container holds only white space when its removal
  // is tried.
  std::string out = removeEmptyOwnedContainer(removeDependencyBlocks(text, id), "dependencies");
  if (last) {
    if (size_t at = out.find(kReactorBlock); at != std::string::npos) out.erase(at, kReactorBlock.size());
    out = removeEmptyOwnedContainer(out, "modules");
  }
  return out;
}

}  // namespace modpact::adapters::maven::detail
