/*
 * Reads and validates lock files. LoadLock reads the bytes with ReadFile, decodes them from YAML
 * events where it can and from a parsed tree otherwise, and then runs Validate. Validate walks the
 * top level, each dependency entry, its card keys and its vendor record, and collects every
 * problem into one joined error rather than stopping at the first.
 */
#include "internal/manifest/lock_validate.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/manifest/load.h"
#include "internal/manifest/validate.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::manifest {
namespace {

void validateCardKey(Problems& problems, const LockedCardKey& k, const std::string& label) {
  if (k.KeyID.empty()) addProblem(problems, "{}.kid: required", label);
  if (k.Thumbprint.empty()) addProblem(problems, "{}.thumbprint: required", label);
  // first-seen is checked with MatchCommit, the same 40-hex rule as a dependency's commit.
  if (!MatchCommit(k.FirstSeen)) addProblem(problems, "{}.first-seen: must be 40 lowercase hex characters", label);
  validateExtensions(problems, label, k.Extensions);
}

void validateLockedVendor(Problems& problems, const LockedVendor& v, const std::string& label) {
  // Unlike the manifest, the lock records the mode it used, so an empty one
  // is as wrong as an unknown one.
  if (v.Mode != "submodule" && v.Mode != "copy") {
    addProblem(problems, "{}.vendor.mode: must be submodule or copy", label);
  }
  validateVendorPath(problems, label + ".vendor.path", v.Path);
  if (v.Path.empty()) addProblem(problems, "{}.vendor.path: required", label);
  // The tree checks depend on the mode: copy with an empty tree reports that a tree id is
  // required, submodule with any tree reports that only copy records one, and an unknown mode gets
  // neither.
  if (v.Mode == "copy" && !MatchTreeID(v.Tree)) {
    addProblem(problems, "{}.vendor.tree: copy mode requires a tree id", label);
  }
  if (v.Mode == "submodule" && !v.Tree.empty()) {
    addProblem(problems, "{}.vendor.tree: only copy mode records a tree id", label);
  }
  validateExtensions(problems, label + ".vendor", v.Extensions);
}

void validateEntry(Problems& problems, const std::string& id, const LockedDependency& d) {
  // Problems are labelled by the dependency's key in the lock, as in dependencies.core.git, not by
  // position.
  const std::string label = "dependencies." + id;
  if (!MatchID(id)) addProblem(problems, "{}: invalid dependency id", label);
  if (d.Git.empty()) addProblem(problems, "{}.git: required", label);
  if (d.Ref.empty()) addProblem(problems, "{}.ref: required", label);
  // An empty path reports only that it is required; validateRelative runs on non-empty paths
  // alone.
  if (d.Path.empty()) {
    addProblem(problems, "{}.path: required", label);
  } else {
    validateRelative(problems, label + ".path", d.Path);
  }
  if (!MatchCommit(d.Commit)) addProblem(problems, "{}.commit: must be 40 lowercase hex characters", label);
  if (!MatchDigest(d.Manifest)) addProblem(problems, "{}.manifest: invalid sha256 hash", label);
  for (const auto& [agent, digest] : d.Cards) {
    if (!MatchDigest(digest)) addProblem(problems, "{}.cards.{}: invalid sha256 hash", label, agent);
  }
  for (const auto& [agent, key] : d.CardsKeys) {
    validateCardKey(problems, key, fmt::format("{}.cards-keys.{}", label, agent));
  }
  // An empty verified value is accepted.
  if (!d.Verified.empty() && d.Verified != "signed" && d.Verified != "skipped") {
    addProblem(problems, "{}.verified: must be signed or skipped", label);
  }
  if (!d.Surface.empty() && !MatchTreeID(d.Surface)) addProblem(problems, "{}.surface: invalid tree id", label);
  if (d.Vendor) validateLockedVendor(problems, *d.Vendor, label);
  validateExtensions(problems, label, d.Extensions);
}

}  // namespace

support::Result<Lock> LoadLock(std::string_view path) {
  auto bytes = ReadFile(path);
  if (!bytes) return support::Fail(bytes.error());
  // No tree is kept for a lock, so the record comes from the events
  // wherever the text allows, and from the tree (which words any problem)
  // elsewhere.
  Lock l;
  if (!DecodeEvents(*bytes, l)) {
    auto doc = support::yaml::Parse(*bytes);
    if (!doc) return support::Fail(doc.error());
    if (auto st = Decode(**doc, l); !st) return support::Fail(st.error());
  }
  if (auto st = Validate(l); !st) return support::Fail(st.error());
  return l;
}

support::Status Validate(const Lock& l) {
  Problems problems;
  // A schema above SupportedSchema becomes the typed UnsupportedSchemaError so that callers can
  // find it; any other mismatch is a plain must-equal problem, and the two are never both
  // reported.
  if (l.Schema > SupportedSchema) {
    problems.push_back(NewUnsupportedSchemaError(l.Schema));
  } else if (l.Schema != SupportedSchema) {
    addProblem(problems, "schema: must equal {}", SupportedSchema);
  }
  // The check rests on HasDependencies, not on the map's size, so a lock with no entries can still
  // pass.
  if (!l.HasDependencies) addProblem(problems, "dependencies: required");
  validateExtensions(problems, "", l.Extensions);
  for (const auto& [id, d] : l.Dependencies) validateEntry(problems, id, d);
  if (problems.empty()) return {};
  return support::Fail(support::Error::Join(std::move(problems)));
}

}  // namespace modpact::manifest
