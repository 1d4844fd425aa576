// The text edits of the user's root "pom.xml" behind the Maven adapter: the
// reactor block in the project's modules, one dependency block per
// dependency in the project's dependencies, and the containers the adapter
// creates when the project has no such element.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/error.h"

namespace modpact::adapters::maven::detail {

// A Maven coordinate, group and artifact.
using Coordinate = std::pair<std::string, std::string>;

// "group:artifact", exactly two non-empty parts; else the error "maven export
// name NAME must be group:artifact", the name quoted as `text::Quote` does.
support::Result<Coordinate> parseCoordinate(std::string_view name);

// The reactor block, which lists the owned aggregator as a module.
extern const std::string_view kReactorBlock;

// The dependency block of the id: one dependency element per coordinate,
// in the given order, group and artifact XML-escaped.
std::string dependencyBlock(std::string_view id, const std::vector<Coordinate>& coordinates);

// The coordinates that the dependency blocks of the id hold, in file order.
std::vector<Coordinate> blockCoordinates(std::string_view text, std::string_view id);

// Where an element that is a direct child of the root element stands: the
// first of its name, with the offsets of its content and closing tag.
struct ChildElement {
  size_t ContentBegin = 0;  // just after the opening tag's ">"
  size_t Close = 0;         // the "<" of the closing tag
  bool Empty = false;       // written as one empty-element tag, "<name/>"
};

// The shape of a POM as far as the adapter needs it: the root's closing
// tag and its direct "modules" and "dependencies" children. Comments,
// CDATA sections, processing instructions and the document type are
// skipped, so a tag inside them counts for nothing; elements nested deeper
// (a dependencyManagement's or a profile's) are not the project's own.
struct PomShape {
  std::optional<size_t> RootClose;
  std::optional<ChildElement> Modules, Dependencies, Packaging;
};
PomShape scanPom(std::string_view text);

// The project's own packaging, trimmed; Maven's default "jar" when the
// project names none.
std::string packaging(std::string_view text);

// Maven takes modules only in a root whose packaging is "pom": a
// NotWirableError saying so for any other root.
support::Status checkPackaging(std::string_view text);

// Whether the project's own dependencies declare the coordinate outside
// the dependency blocks of the id: the consumer's own declaration, or
// another dependency's block, beside which a block of the id would be a
// second declaration of the same dependency.
bool declaresElsewhere(std::string_view text, std::string_view id, const Coordinate& coordinate);

// Whether the block stands inside the project's own element of that name.
bool holdsBlock(std::string_view text, std::string_view element, std::string_view block);

// Wire's edit: the reactor block in the project's modules and the id's
// dependency block, holding the coordinate and those of the dependency's
// other exports, in its dependencies; each inside the project's own element
// when there is one, else in a container of the adapter's own before the
// root's closing tag. A block of the id found anywhere else, or outdated,
// is taken out first.
support::Result<std::string> upsertRoot(std::string_view text, std::string_view id, const Coordinate& coordinate);

// Unwire's edit: every dependency block of the id out and the adapter's
// dependencies container with it once empty; with last, the reactor block
// and the emptied modules container as well.
std::string removeRoot(std::string_view text, std::string_view id, bool last);

}  // namespace modpact::adapters::maven::detail
