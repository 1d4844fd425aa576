// The text edits of "package.json" behind the npm adapter: one member of the
// top-level "dependencies" object set or removed, every other byte kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/adapter/textedit.h"
#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::adapters::npm::detail {

using adapter::Edited;

// The specifier of the export for the variant: "file:" and the vendor source
// path when vendored, else the Git URL ("git+" in front unless it has it or
// is a git:// URL, an scp-like address as ssh://) with the revision and,
// for pnpm and Yarn, the export subdirectory.
std::string dependencyURL(std::string_view variant, const manifest::Dependency& dep, const manifest::Export& exp,
                          const manifest::LockedDependency& locked);

// Whether a member's text value is one that Wire writes for this
// dependency's export, at whatever commit, branch or vendor folder: a Git
// specifier of the dependency's repository (compared in the Git URL normal
// form), or "file:" and the folder at which the dependency's vendor
// settings put the export. Any other value is someone else's.
bool ownsSpecifier(std::string_view value, const manifest::Dependency& dep, const manifest::Export& exp);

// The object that is the value of the member `key` of the document's
// top-level object: where the key's string begins, and the positions of the
// object's opening and closing brace. Members of nested objects are not
// looked at.
struct Range {
  size_t key = 0, open = 0, close = 0;
};
std::optional<Range> objectRange(std::string_view text, std::string_view key);

// The member name: specifier set in the top-level "dependencies" object,
// which is created when there is none; an empty "{}" gets it as npm lays
// out an object of one member.
support::Result<Edited> setDependency(std::string_view text, std::string_view name, std::string_view specifier);
// The member taken out of it, and the object with it when nothing is left,
// unless the object was "{}" before setDependency put the member in.
Edited removeDependency(std::string_view text, std::string_view name);
// The top-level member `key` removed when its object holds only white space.
std::string removeEmptyTopLevelObject(std::string_view text, std::string_view key);

}  // namespace modpact::adapters::npm::detail
