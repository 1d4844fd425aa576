// The text edits of "composer.json" behind the Composer adapter. A small
// scanner finds the members of the top-level object and of the objects and
// arrays inside it, so that only the values the adapter manages change and
// every other byte of the file stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/adapter/textedit.h"
#include "internal/manifest/records.h"
#include "internal/support/json/value.h"

namespace modpact::adapters::composer::detail {

using adapter::Edited;

// The position just after the string, object or array that starts at pos:
// "composer.json: missing value" at the end of the text, "composer.json:
// unsupported or unterminated value" for any other kind or one that does
// not end.
support::Result<size_t> jsonValueEnd(std::string_view text, size_t pos);

// The positions of the opening and closing bracket of the value of a member
// of the top-level object, when that value is an object ("{") or an array ("[").
struct Range {
  size_t open = 0, close = 0;
};
std::optional<Range> objectRange(std::string_view text, std::string_view key);
std::optional<Range> arrayRange(std::string_view text, std::string_view key);

// The member of the top-level object named key set to the JSON value: the
// old value replaced, or the member added last in the object, or the object
// created before the top-level object's closing brace.
support::Result<Edited> setObjectEntry(std::string_view text, std::string_view key, std::string_view name,
                                       std::string_view value);
// The member taken out of the object, with its comma.
support::Result<Edited> removeObjectEntry(std::string_view text, std::string_view key, std::string_view name);
// The top-level member key taken out when its value is an object holding
// only white space.
std::string removeEmptyObject(std::string_view text, std::string_view key);
// The repository appended to the top-level "repositories" array unless an
// entry of its type with the same URL (in the Git URL normal form) is there.
support::Result<Edited> setArrayRepository(std::string_view text, std::string_view type, std::string_view url,
                                           std::string_view repository);
// The first entry of the type with the same URL taken out of the array.
support::Result<Edited> removeArrayRepository(std::string_view text, std::string_view type, std::string_view url);

// The repository of the export in the decoded "repositories" value: the
// member named by the export in the object form, the first entry with the
// URL in the array form.
struct Repository {
  std::string Type, URL;
};
Repository repositoryFor(const support::json::Value& repositories, std::string_view name, std::string_view url);

// The branch of the "dev-" constraint: the dependency's ref without
// "refs/heads/"; when that is no branch (empty, a commit id, or another
// kind of ref such as "refs/tags/..."), the branch the lock entry resolved;
// "main" when neither names one.
std::string branchName(const manifest::Dependency& dep, const manifest::LockedDependency& locked);

// The version that Composer reads from a tag of the ref's name (without
// "refs/tags/"), as its vcs repository does: "v1.0.0", "1.2", "2.0.0-RC1";
// nothing for a name that is no version. A "dev-" constraint never names a
// tag, so a tag is required as its version.
std::optional<std::string> tagVersion(std::string_view ref);

// Whether the name is a Composer package name: lower-case "vendor/name" as
// Composer validates it.
bool isPackageName(std::string_view name);

}  // namespace modpact::adapters::composer::detail
