/*
 * Reads, decodes and validates manifests, and keeps the YAML tree of each manifest that Parse
 * accepts so that a following edit of the same bytes can take it instead of parsing again. Parse
 * hands its tree to Keep on success, and TakeKept hands it out once from the two-slot KeptTrees
 * store, which one mutex guards. LoadRecords and ParseRecords build a tree only when event
 * decoding fails, and never keep it.
 */
#include "internal/manifest/load.h"

#include <array>
#include <mutex>
#include <string>

#include "internal/manifest/kept.h"
#include "internal/manifest/validate.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/rootfolder.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::manifest {

support::Result<std::string> ReadFile(std::string_view path) {
  return support::ReadInside(support::path::Dir(path), support::path::Base(path), MaxFileBytes);
}

support::Result<Manifest> Load(std::string_view path) {
  auto bytes = ReadFile(path);
  if (!bytes) return support::Fail(bytes.error());
  return Parse(*bytes);
}

support::Result<Manifest> Parse(std::string_view bytes) {
  auto doc = support::yaml::Parse(bytes);
  if (!doc) return support::Fail(doc.error());
  // Only a tree whose manifest both decoded and validated is kept. A rejected tree is released
  // here, so an edit never receives a tree for bytes that Parse refused.
  auto m = FromDocument(**doc);
  if (m) {
    Keep(bytes, std::move(*doc));
  } else {
    support::yaml::Release(std::move(*doc));
  }
  return m;
}

support::Result<Manifest> LoadRecords(std::string_view path) {
  auto bytes = ReadFile(path);
  if (!bytes) return support::Fail(bytes.error());
  return ParseRecords(*bytes);
}

support::Result<Manifest> ParseRecords(std::string_view bytes) {
  Manifest m;
  // When event decoding declines the text, the partly filled m is dropped and FromDocument starts
  // from a new Manifest, so the tree path words the problems.
  if (!DecodeEvents(bytes, m)) {
    auto doc = support::yaml::Parse(bytes);
    if (!doc) return support::Fail(doc.error());
    auto parsed = FromDocument(**doc);
    support::yaml::Release(std::move(*doc));
    return parsed;
  }
  if (auto st = Validate(m); !st) return support::Fail(st.error());
  return m;
}

namespace {

// A command edits the manifest it read before, and may read one other (a
// dependency's) in between: two are kept. The slots live to the exit and
// are never destroyed, so a tree still kept then is left to it as well.
struct KeptTrees {
  std::mutex mu;
  std::array<std::string, 2> bytes;
  std::array<support::yaml::NodePtr, 2> docs;
  size_t next = 0;
};

KeptTrees& kept() {
  static KeptTrees* k = new KeptTrees;
  return *k;
}

}  // namespace

void Keep(std::string_view bytes, support::yaml::NodePtr doc) {
  KeptTrees& k = kept();
  support::yaml::NodePtr old;
  {
    std::lock_guard lock(k.mu);
    // Slots fill in turn: with next at 0 the tree goes to slot 0 and next becomes 1, so a third
    // Keep overwrites slot 0, the oldest.
    size_t i = k.next;
    k.next = (k.next + 1) % k.docs.size();
    old = std::move(k.docs[i]);
    k.bytes[i].assign(bytes);
    k.docs[i] = std::move(doc);
  }
  // The displaced tree is released after the lock's scope has ended, so the mutex is not held
  // during that work.
  support::yaml::Release(std::move(old));
}

support::yaml::NodePtr TakeKept(std::string_view bytes) {
  KeptTrees& k = kept();
  std::lock_guard lock(k.mu);
  for (size_t i = 0; i < k.docs.size(); ++i) {
    if (k.docs[i] && k.bytes[i] == bytes) {
      // Clearing the bytes and moving the tree out empties the slot, so a second TakeKept of the
      // same bytes returns nullptr and the caller holds the only reference.
      k.bytes[i].clear();
      return std::move(k.docs[i]);
    }
  }
  return nullptr;
}

support::Result<Manifest> FromDocument(const support::yaml::Node& doc) {
  Manifest m;
  if (auto st = Decode(doc, m); !st) return support::Fail(st.error());
  if (auto st = Validate(m); !st) return support::Fail(st.error());
  return m;
}

}  // namespace modpact::manifest
