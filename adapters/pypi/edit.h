// The text edits of "pyproject.toml" behind the pypi adapter, on text whose
// lines end in a line feed: items of the [project] dependencies array and
// lines of the [tool.uv.sources] and [tool.poetry.dependencies] tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/textedit.h"
#include "internal/support/error.h"

namespace modpact::adapters::pypi::detail {

using adapter::Edited;

// The body of a table: from just after the "]" of its header line (a line
// that begins, after blanks or tabs, with "[", the name and "]") to the start
// of the line of the next header, blank lines before it excluded.
struct Body {
  size_t begin = 0, end = 0;
};
std::optional<Body> section(std::string_view text, std::string_view table);

// The `dependencies = [ ... ]` array of a table body: where its line's
// match begins, and the positions of "[" and of the "]" that closes it.
struct ArrayRange {
  size_t start = 0, open = 0, close = 0;
};
std::optional<ArrayRange> dependencyArrayRange(std::string_view text, Body body);

// One quoted string of an array body, with offsets into the text given to
// quotedItems.
struct QuotedItem {
  size_t start = 0, end = 0;
  std::string value;
};
std::vector<QuotedItem> quotedItems(std::string_view body, size_t offset = 0);

// The name of a PEP 508 requirement, and the normal form project names are
// compared in.
std::string_view requirementName(std::string_view requirement);
std::string normalizeProjectName(std::string_view name);

// The requirement as an item of the [project] dependencies array: the item
// of the same project replaced, or a new item added, or the array created in
// a block framed by marker comments.
support::Result<Edited> ensureProjectDependency(std::string_view text, std::string_view requirement,
                                                std::string_view name);
// The export's items taken out of the [project] dependencies array, or the
// block that ensureProjectDependency created for it when that holds nothing
// else.
Edited removeDependency(std::string_view text, std::string_view name);

// The line "KEY = value" of the name in the table, replaced or appended.
support::Result<Edited> upsertTableEntry(std::string_view text, std::string_view table, std::string_view name,
                                         std::string_view value);
Edited removeTableEntry(std::string_view text, std::string_view table, std::string_view name);
// The same for [tool.uv.sources], whose key is always quoted and whose
// table is created, and removed again with its last source.
Edited upsertUVSource(std::string_view text, std::string_view name, std::string_view source);
Edited removeUVSource(std::string_view text, std::string_view name);

// The alternatives of a pattern that match the name's key in any of its
// written forms: double-quoted, single-quoted, and bare when it can be.
std::string tomlKeyPattern(std::string_view name);

// The value of the first item of the [project] dependencies array whose
// requirement names the project (in the normal form of project names).
std::optional<std::string> projectDependency(std::string_view text, std::string_view name);
// The first line of the table's body that sets the name's key, trimmed.
std::optional<std::string> tableEntry(std::string_view text, std::string_view table, std::string_view name);
// Whether the [project] table's `dynamic` array names "dependencies": the
// project's build backend then computes them, and a static array is refused.
bool dynamicDependencies(std::string_view text);

}  // namespace modpact::adapters::pypi::detail
