/*
 * Turns a manifest::Lock into YAML text and stores it. Encode builds a node tree: the schema, then
 * the dependencies sorted with yaml::KeyLess, each through encodeEntry, which nests encodeCardKey
 * and encodeVendor, with extensions appended last at every level. yaml::Emit then prints it with
 * four-space indentation. Write first passes the bytes through Check, which parses, decodes and
 * validates them as a reader would, and only then hands them to WriteFileAtomic, so text that
 * Check refuses never replaces the file.
 */
#include "internal/lock/write.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "internal/manifest/encode.h"
#include "internal/manifest/lock_validate.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::lock {

namespace yaml = support::yaml;
using manifest::AppendExtensions;
using yaml::Node;
using yaml::NodePtr;

namespace {

// putAlways writes the key even for an empty value, which is how an incomplete entry shows as ref:
// "" in the layout test. putText leaves empty optional fields out.
void putAlways(Node& m, std::string_view key, const std::string& v) { yaml::AppendPair(m, key, yaml::EncodeText(v)); }
void putText(Node& m, std::string_view key, const std::string& v) {
  if (!v.empty()) putAlways(m, key, v);
}

// The entries of a map in natural key order.
template <typename V>
std::vector<const std::pair<const std::string, V>*> sorted(const std::map<std::string, V>& m) {
  std::vector<const std::pair<const std::string, V>*> out;
  out.reserve(m.size());
  for (const auto& e : m) out.push_back(&e);
  // A std::map iterates in byte order ("a10" before "a9"); KeyLess reorders to a9, a10. The stable
  // sort keeps map order for keys KeyLess ranks equal. The pointers stay valid only while the map
  // is unchanged.
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return yaml::KeyLess(a->first, b->first); });
  return out;
}

// Keys go out in the order the decoder lists them (kid, thumbprint, jwks, first-seen), with
// unknown keys kept in Extensions after them.
NodePtr encodeCardKey(const manifest::LockedCardKey& k) {
  NodePtr m = yaml::NewMapping();
  putAlways(*m, "kid", k.KeyID);
  putAlways(*m, "thumbprint", k.Thumbprint);
  putText(*m, "jwks", k.JWKS);
  putAlways(*m, "first-seen", k.FirstSeen);
  AppendExtensions(*m, k.Extensions);
  return m;
}

NodePtr encodeVendor(const manifest::LockedVendor& v) {
  NodePtr m = yaml::NewMapping();
  putAlways(*m, "mode", v.Mode);
  putAlways(*m, "path", v.Path);
  putText(*m, "tree", v.Tree);
  AppendExtensions(*m, v.Extensions);
  return m;
}

NodePtr encodeEntry(const manifest::LockedDependency& d) {
  NodePtr m = yaml::NewMapping();
  putAlways(*m, "git", d.Git);
  putAlways(*m, "ref", d.Ref);
  putAlways(*m, "path", d.Path);
  putAlways(*m, "commit", d.Commit);
  putAlways(*m, "manifest", d.Manifest);
  // Empty cards and cards-keys maps are left out entirely rather than written as {}. The layout
  // test shows EncodeTextMap putting owner9 before owner10.
  if (!d.Cards.empty()) yaml::AppendPair(*m, "cards", manifest::EncodeTextMap(d.Cards));
  if (!d.CardsKeys.empty()) {
    NodePtr keys = yaml::NewMapping();
    // Map keys also go through EncodeText, so a key whose plain form reads as another type is
    // quoted.
    for (const auto* e : sorted(d.CardsKeys)) yaml::AppendPair(*keys, yaml::EncodeText(e->first), encodeCardKey(e->second));
    yaml::AppendPair(*m, "cards-keys", std::move(keys));
  }
  putText(*m, "verified", d.Verified);
  putText(*m, "surface", d.Surface);
  // An absent Vendor writes no vendor key at all.
  if (d.Vendor) yaml::AppendPair(*m, "vendor", encodeVendor(*d.Vendor));
  AppendExtensions(*m, d.Extensions);
  return m;
}

}  // namespace

std::string Encode(const manifest::Lock& lock) {
  NodePtr root = yaml::NewMapping();
  yaml::AppendPair(*root, "schema", yaml::NewInt(lock.Schema));
  NodePtr deps = yaml::NewMapping();
  for (const auto* e : sorted(lock.Dependencies)) yaml::AppendPair(*deps, yaml::EncodeText(e->first), encodeEntry(e->second));
  // dependencies is always written, so even an empty lock gives "dependencies: {}", which the
  // reader needs.
  yaml::AppendPair(*root, "dependencies", std::move(deps));
  AppendExtensions(*root, lock.Extensions);
  // The writer ends the text in one line feed; a last value that keeps its
  // line feeds ("|+") keeps them too.
  return yaml::Emit(*root, 4);
}

// Mirrors the read path, returning the first failure: the parse error, then decoding problems,
// then Validate's checks.
support::Status Check(std::string_view bytes) {
  auto doc = yaml::Parse(bytes);
  if (!doc) return support::Fail(doc.error());
  manifest::Lock decoded;
  if (auto st = manifest::Decode(**doc, decoded); !st) return st;
  return manifest::Validate(decoded);
}

support::Status Write(std::string_view root, const manifest::Lock& lock) {
  const std::string bytes = Encode(lock);
  // What the readers would refuse is never written: the old lock stays.
  if (auto st = Check(bytes); !st) {
    // The Check error is wrapped with "refusing to write invalid pactmodule.lock" so callers see
    // both the refusal and its cause. Nothing touches the disk on this path.
    return support::Fail(support::Error::Wrap(fmt::format("refusing to write invalid {}", FileName), st.error()));
  }
  // An empty root means the current directory. WriteFileAtomic either replaces the whole file or
  // leaves the old one.
  return support::WriteFileAtomic(support::path::Join(root.empty() ? std::string_view(".") : root, FileName), bytes, 0644);
}

}  // namespace modpact::lock
