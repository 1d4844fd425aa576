/*
 * Reports the schema a manifest or lock declares and the key paths it uses beyond a fixed
 * baseline. SchemaReport parses the bytes, requires a single mapping root and decodes only the
 * "schema" value. collect then walks the whole tree and puts every key path into a set. Paths in
 * the baseline for that kind of file are dropped, and the rest come back in the set's order.
 */
#include "internal/manifest/schema_report.h"

#include <set>

#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::manifest {
namespace {

using support::yaml::Node;

// Paths that every schema-1 file of its kind has, so they tell nothing.
const std::set<std::string, std::less<>> kManifestBaseline = {
    "schema",
    "module",
    "module.id",
    "module.moved-to.git",
    "module.exports[].ecosystem",
    "module.exports[].name",
    "agents[].name",
    "agents[].role",
    "agents[].contacts[].intents",
    "agents[].contacts[].kind",
    "dependencies[].git",
};
const std::set<std::string, std::less<>> kLockBaseline = {
    "schema",
    "dependencies",
    "dependencies{}.git",
    "dependencies{}.ref",
    "dependencies{}.path",
    "dependencies{}.commit",
    "dependencies{}.manifest",
};

// Maps whose keys are names chosen by the user (intents, headers, agents),
// not parts of the format, so nothing below them is a feature.
bool userKeyed(std::string_view path) {
  // For example "dependencies{}.cards" in a lock ends with ".cards", so the agent names under it
  // are not recorded.
  return path == "policy.intents" || path.ends_with(".headers") || path.ends_with(".cards");
}

void collect(const Node& n, const std::string& prefix, bool isLock, std::set<std::string>& paths) {
  if (n.IsSequence()) {
    // Every item gets the same "[]" prefix, whatever its index. The set then merges repeats such
    // as each agent's "agents[].name".
    for (const auto& item : n.content) collect(*item, prefix + "[]", isLock, paths);
    return;
  }
  if (!n.IsMapping()) return;
  // Mapping content alternates key and value. The i + 1 bound skips a trailing key that has no
  // value.
  for (size_t i = 0; i + 1 < n.content.size(); i += 2) {
    const Node& key = *n.content[i];
    const Node& value = *n.content[i + 1];
    std::string path = prefix.empty() ? key.value : prefix + "." + key.value;
    paths.insert(path);
    // The path is inserted before this check, so "policy.intents" itself counts while the keys
    // under it do not.
    if (userKeyed(path)) continue;
    if (isLock && path == "dependencies" && value.IsMapping()) {
      // Dependency ids are names too; only what an entry holds counts.
      for (size_t j = 1; j < value.content.size(); j += 2) {
        collect(*value.content[j], "dependencies{}", isLock, paths);
      }
      continue;
    }
    collect(value, path, isLock, paths);
  }
}

}  // namespace

support::Result<SchemaReportResult> SchemaReport(std::string_view bytes, bool isLock) {
  auto doc = support::yaml::Parse(bytes);
  if (!doc) return support::Fail(doc.error());
  const Node& d = **doc;
  // An empty document has no child, so it also gets this error.
  if (d.content.size() != 1 || !d.content[0]->IsMapping()) {
    return support::Fail("document: must be an object");
  }
  const Node& top = *d.content[0];

  SchemaReportResult result;
  for (size_t i = 0; i + 1 < top.content.size(); i += 2) {
    // Only the first "schema" key is decoded. When there is none, Schema stays 0.
    if (top.content[i]->value != "schema") continue;
    support::yaml::Decoder dec("schema");
    dec.Int(*top.content[i + 1], result.Schema);
    if (auto st = dec.Finish(); !st) return support::Fail(st.error());
    break;
  }

  std::set<std::string> paths;
  collect(top, "", isLock, paths);
  // In a manifest "dependencies" is a list, so it takes the generic path and gives
  // "dependencies[].git".
  const auto& baseline = isLock ? kLockBaseline : kManifestBaseline;
  // The std::set iterates in byte order, so Features comes out sorted with no duplicates.
  for (const std::string& p : paths) {
    if (!baseline.contains(p)) result.Features.push_back(p);
  }
  return result;
}

}  // namespace modpact::manifest
