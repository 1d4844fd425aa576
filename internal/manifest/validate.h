// The checks of schema 1 on a decoded manifest, and the shared rules that the
// lock's checks reuse. Every rule appends its problems to the caller's list;
// each problem is its own error value whose text begins with the path of the
// field in the file.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::manifest {

using Problems = std::vector<support::Error>;

// Appends the problem that the format gives.
template <typename... Args>
void addProblem(Problems& problems, fmt::format_string<Args...> f, Args&&... args) {
  problems.push_back(support::Errorf(f, std::forward<Args>(args)...));
}

// Validate checks the manifest against every rule of schema 1 and gives no
// error, or one joined error with every problem (an UnsupportedSchemaError
// among them when the schema is newer).
support::Status Validate(const Manifest& m);

// The kind-specific keys that a contact of a known kind may carry, or
// nullptr for a kind the system does not know.
const std::set<std::string_view>* ContactKindKeys(std::string_view kind);

// The unknown-key rule: "PATH.KEY: unknown key" (bare "KEY" for an empty
// path) for each extension key that does not begin with "x-".
void validateExtensions(Problems& problems, std::string_view path, const ExtensionMap& ext);
// The relative-path rule: an empty text passes; backslashes count as "/";
// an absolute or drive path, or one with a ".." element, fails.
void validateRelative(Problems& problems, std::string_view label, std::string_view text);
// The vendor-path rule: the relative-path rule, then refuses paths inside
// ".git" or ".modpact".
void validateVendorPath(Problems& problems, std::string_view label, std::string_view text);
// Whether two paths are equal or one contains the other, after cleaning;
// false when either is empty.
bool overlapsPath(std::string_view a, std::string_view b);
// Where a dependency is materialised: its own vendor path, cleaned, or the
// vendor folder setting ("deps" by default) joined with its id.
std::string resolvedVendorPath(const Manifest& m, const Dependency& d);

// The checks of one contact under its label: the kind table's key rules and
// then the kind's requirements. A kind the system does not know passes.
void validateContact(Problems& problems, const Contact& c, std::string_view label);
void validateContactRequirements(Problems& problems, const Contact& c, std::string_view label);
// The template rule: text must expand over "intent", "module" and "origin",
// and also "message" when allowMessage is set.
void validateTemplate(Problems& problems, std::string_view label, std::string_view text,
                      bool allowMessage);

}  // namespace modpact::manifest
