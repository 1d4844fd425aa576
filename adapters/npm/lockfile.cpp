/*
 * Reads the resolution that a package manager's lock file records for one dependency, for the npm,
 * pnpm, Yarn Berry and Bun variants. lockedResolution dispatches on the variant to one reader per
 * format: package-lock JSON, pnpm YAML, Yarn's YAML or its older line format, and Bun's JSON with
 * trailing commas. Each reader returns an empty optional when the lock has no entry for the name,
 * an empty string when the entry holds no resolution text, and that text otherwise. A lock that
 * fails to parse gives an error instead.
 */
#include "adapters/npm/lockfile.h"

#include "internal/adapter/textedit.h"
#include "internal/support/json/json.h"
#include "internal/support/text/text.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::adapters::npm::detail {
namespace {

using support::Fail;
using support::Result;
namespace json = support::json;
namespace yaml = support::yaml;

using Resolution = std::optional<std::string>;

// The text member of a JSON object, or nothing.
std::optional<std::string> textMember(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The member of a JSON object, or null.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Wraps parse errors with the file name and refuses a document that is not an object.
Result<json::Value> parseJSON(std::string_view file, std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return Fail(support::Error::Wrap(std::string(file), doc.error()));
  if (!doc->is_object()) return Fail(fmt::format("{}: the document is not a JSON object", file));
  return doc;
}

// Prefers the entry's "resolved" text over its "version" and returns "" when it has neither.
Result<Resolution> fromPackageLock(std::string_view text, std::string_view name) {
  auto doc = parseJSON("package-lock.json", text);
  if (!doc) return Fail(doc.error());
  // A "packages" member keys each entry by its folder, such as "node_modules/lib". Once it is
  // present, the "dependencies" member is never consulted.
  if (const json::Value* packages = member(*doc, "packages")) {
    const json::Value* node = member(*packages, "node_modules/" + std::string(name));
    if (node == nullptr || !node->is_object()) return Resolution{};
    if (auto resolved = textMember(*node, "resolved")) return resolved;
    return textMember(*node, "version").value_or("");
  }
  // A lock of version 1 keeps the resolution as the dependency's version.
  const json::Value* deps = member(*doc, "dependencies");
  const json::Value* node = deps ? member(*deps, name) : nullptr;
  if (node == nullptr || !node->is_object()) return Resolution{};
  return textMember(*node, "version").value_or("");
}

// The value of a mapping's key, or null.
const yaml::Node* child(const yaml::Node* mapping, std::string_view key) {
  if (mapping == nullptr || !mapping->IsMapping()) return nullptr;
  for (size_t i = 0; i + 1 < mapping->content.size(); i += 2) {
    const yaml::Node& k = *mapping->content[i];
    if (k.IsScalar() && k.value == key) return mapping->content[i + 1].get();
  }
  return nullptr;
}

Result<yaml::NodePtr> parseYAML(std::string_view file, std::string_view text) {
  auto doc = yaml::Parse(text);
  if (!doc) return Fail(support::Error::Wrap(std::string(file), doc.error()));
  return doc;
}

// The first node under the document node, or null for an empty document.
const yaml::Node* rootOf(const yaml::NodePtr& doc) { return doc->content.empty() ? nullptr : doc->content[0].get(); }

// The last YAML document of the text: pnpm puts the lock of its own
// configuration dependencies in a document before the project's.
std::string_view lastDocument(std::string_view text) {
  // For example, "a\n---\nb\n" yields "b\n". A final "---" with nothing after it does not move the
  // start.
  size_t start = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (line == "---" && !support::text::TrimSpace(text.substr(next)).empty()) start = next;
    pos = next;
  }
  return text.substr(start);
}

Result<Resolution> fromPnpmLock(std::string_view text, std::string_view name) {
  auto doc = parseYAML("pnpm-lock.yaml", lastDocument(text));
  if (!doc) return Fail(doc.error());
  const yaml::Node* root = rootOf(*doc);
  const yaml::Node* importers = child(root, "importers");
  // With "importers", the project's own dependencies sit under the "." importer; without it, they
  // are at the top.
  const yaml::Node* deps = importers ? child(child(importers, "."), "dependencies") : child(root, "dependencies");
  const yaml::Node* entry = child(deps, name);
  if (entry == nullptr) return Resolution{};
  // An entry that is a plain scalar holds the version itself.
  if (entry->IsScalar()) return entry->value;
  const yaml::Node* version = child(entry, "version");
  return version && version->IsScalar() ? version->value : "";
}

// A token of Yarn 1's lock: double-quoted as JSON strings are, or bare.
std::string yarnToken(std::string_view token) {
  // A quoted token is decoded as a JSON string, so "\"lib@x\"" gives lib@x; a bare or undecodable
  // token is kept trimmed.
  token = support::text::TrimSpace(token);
  if (token.starts_with('"')) {
    auto decoded = json::Parse(token);
    if (decoded && decoded->is_string()) return decoded->get<std::string>();
  }
  return std::string(token);
}

// Yarn 1's lock is no YAML: an entry opens with an unindented line that
// lists its descriptors and ends in ":", and its fields follow, two blanks
// in, as a name, a blank and a value.
Resolution fromYarnClassicLock(std::string_view text, std::string_view want) {
  // inEntry turns true at the header naming the wanted descriptor. The next unindented line ends
  // the search.
  bool inEntry = false;
  Resolution version;
  for (std::string_view line : support::text::Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    if (line[0] != ' ') {
      if (inEntry) break;
      if (line.back() == ':') line.remove_suffix(1);
      for (std::string_view descriptor : support::text::Split(line, ',')) {
        // A header such as "lib@a, \"lib@b\":" splits into two descriptors, each trimmed and
        // unquoted by yarnToken.
        if (yarnToken(descriptor) == want) inEntry = true;
      }
      continue;
    }
    // Lines three or more blanks in belong to nested blocks and are skipped.
    if (!inEntry || line.starts_with("   ")) continue;
    line = support::text::TrimSpace(line);
    // "resolved" wins as soon as it is seen; "version" is kept only as a fallback.
    if (line.starts_with("resolved ")) return yarnToken(line.substr(9));
    if (line.starts_with("version ")) version = yarnToken(line.substr(8));
  }
  if (inEntry) return version.value_or("");
  return Resolution{};
}

Result<Resolution> fromYarnLock(std::string_view text, std::string_view name, std::string_view specifier) {
  const std::string want = std::string(name) + "@" + std::string(specifier);
  // The classic marker is looked for only in the first 200 bytes.
  if (text.substr(0, 200).find("# yarn lockfile v1") != std::string_view::npos) return fromYarnClassicLock(text, want);
  auto doc = parseYAML("yarn.lock", text);
  if (!doc) return Fail(doc.error());
  const yaml::Node* root = rootOf(*doc);
  if (root == nullptr || !root->IsMapping()) return Resolution{};
  // A key lists the descriptors that share the entry, joined by ", "; a
  // folder's descriptor carries its parent's locator after "::".
  for (size_t i = 0; i + 1 < root->content.size(); i += 2) {
    const yaml::Node& key = *root->content[i];
    if (!key.IsScalar()) continue;
    for (std::string_view descriptor : support::text::Split(key.value, ',')) {
      descriptor = support::text::TrimSpace(descriptor);
      // A descriptor matches exactly, or as want followed by "::" and its parent's locator.
      if (descriptor != want && !descriptor.starts_with(want + "::")) continue;
      const yaml::Node* resolution = child(root->content[i + 1].get(), "resolution");
      return resolution && resolution->IsScalar() ? resolution->value : "";
    }
  }
  return Resolution{};
}

// Bun's lock is JSON with a comma after the last member or item; the
// commas before a closing "}" or "]" go, strings kept as they are.
std::string withoutTrailingCommas(std::string_view text) {
  // For example, "[1, 2,\n]" becomes "[1, 2\n]", while a string such as ",}" inside quotes is
  // copied untouched.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '"') {
      // An unterminated string copies the rest of the text as it is.
      const size_t end = adapter::JSONStringEnd(text, i).value_or(text.size());
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (text[i] == ',') {
      size_t next = text.find_first_not_of(" \t\r\n", i + 1);
      if (next != std::string_view::npos && (text[next] == '}' || text[next] == ']')) {
        i++;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

Result<Resolution> fromBunLock(std::string_view text, std::string_view name) {
  auto doc = parseJSON("bun.lock", withoutTrailingCommas(text));
  if (!doc) return Fail(doc.error());
  const json::Value* packages = member(*doc, "packages");
  const json::Value* entry = packages ? member(*packages, name) : nullptr;
  if (entry == nullptr || !entry->is_array()) return Resolution{};
  // An entry whose array is empty, or whose first item is not text, gives "".
  if (entry->empty() || !(*entry)[0].is_string()) return std::string();
  return (*entry)[0].get<std::string>();
}

}  // namespace

// Variants without a readable lock, including an unknown one, get an empty name.
std::string_view lockFileName(std::string_view variant) {
  if (variant == "npm") return "package-lock.json";
  if (variant == "pnpm") return "pnpm-lock.yaml";
  if (variant == "yarn-berry") return "yarn.lock";
  if (variant == "bun") return "bun.lock";
  return {};
}

// Only the Yarn reader needs the specifier, because its keys name descriptors rather than
// packages. Any other variant gets an empty optional, as though nothing were locked.
Result<Resolution> lockedResolution(std::string_view variant, std::string_view text, std::string_view name,
                                    std::string_view specifier) {
  if (variant == "npm") return fromPackageLock(text, name);
  if (variant == "pnpm") return fromPnpmLock(text, name);
  if (variant == "yarn-berry") return fromYarnLock(text, name, specifier);
  if (variant == "bun") return fromBunLock(text, name);
  return Resolution{};
}

}  // namespace modpact::adapters::npm::detail
