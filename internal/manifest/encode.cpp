// The YAML form of the manifest's records, as new block-form nodes: what
// Marshal writes, what the edits insert, and what the lock writer builds its
// entries from.
#include "internal/manifest/encode.h"

#include <algorithm>
#include <vector>

#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::manifest {

namespace yaml = support::yaml;
using yaml::Node;
using yaml::NodePtr;

namespace {

// A deep copy of a node tree (aliases keep pointing at the original targets).
NodePtr Clone(const Node& n) {
  // Copy-constructing the Node copies its content vector of shared pointers, so the new node at
  // first shares its children with the source. The loop then swaps each non-null child for its own
  // recursive copy, so later edits to the produced document never reach the record's held tree.
  // Null children stay null.
  auto c = std::make_shared<Node>(n);
  for (auto& child : c->content) {
    if (child) child = Clone(*child);
  }
  return c;
}

// Optional text key: an empty string counts as absent, so the key is not written at all. For
// example, Notes "" leaves out "notes".
void putText(Node& m, std::string_view key, const std::string& v) {
  if (!v.empty()) yaml::AppendPair(m, key, yaml::EncodeText(v));
}
// Required text key: it is written even when empty, so a Module with ID "" still gets an "id" pair
// holding empty text.
void putAlways(Node& m, std::string_view key, const std::string& v) {
  yaml::AppendPair(m, key, yaml::EncodeText(v));
}
void putList(Node& m, std::string_view key, const std::vector<std::string>& v) {
  if (!v.empty()) yaml::AppendPair(m, key, EncodeTextList(v));
}
// Only true is written. False is the absent default, so "false" never appears for these keys.
void putBool(Node& m, std::string_view key, bool v) {
  if (v) yaml::AppendPair(m, key, yaml::NewBool(true));
}
void putMap(Node& m, std::string_view key, const std::map<std::string, std::string>& v) {
  if (!v.empty()) yaml::AppendPair(m, key, EncodeTextMap(v));
}
// An empty vector writes no key, not an empty sequence. Each element goes through the Encode
// overload for T, which must exist for Export, Agent and Dependency.
template <typename T>
void putRecords(Node& m, std::string_view key, const std::vector<T>& v) {
  if (v.empty()) return;
  NodePtr s = yaml::NewSequence();
  for (const T& r : v) yaml::AppendItem(*s, Encode(r));
  yaml::AppendPair(m, key, std::move(s));
}

NodePtr encodeMovedTo(const MovedTo& r) {
  NodePtr m = yaml::NewMapping();
  // git is required and always written. path and notes appear only when set, and extension keys
  // follow the declared ones.
  putAlways(*m, "git", r.Git);
  putText(*m, "path", r.Path);
  putText(*m, "notes", r.Notes);
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr encodeRelease(const Release& r) {
  NodePtr m = yaml::NewMapping();
  putText(*m, "channel", r.Channel);
  putBool(*m, "tags", r.Tags);
  putText(*m, "notes", r.Notes);
  AppendExtensions(*m, r.Extensions);
  return m;
}

// Keys are appended in this order, which is the written order. moved-to and release appear
// whenever the sub-record is set, even if it encodes to an empty mapping.
NodePtr encodeModule(const Module& r) {
  NodePtr m = yaml::NewMapping();
  putAlways(*m, "id", r.ID);
  putText(*m, "name", r.Name);
  putText(*m, "description", r.Description);
  putList(*m, "languages", r.Languages);
  putText(*m, "surface", r.Surface);
  putText(*m, "repository", r.Repository);
  if (r.MovedTo) yaml::AppendPair(*m, "moved-to", encodeMovedTo(*r.MovedTo));
  putText(*m, "docs", r.Docs);
  if (r.Release) yaml::AppendPair(*m, "release", encodeRelease(*r.Release));
  putRecords(*m, "exports", r.Exports);
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr encodeContact(const Contact& r) {
  NodePtr m = yaml::NewMapping();
  // Unlike the other lists, intents is written unconditionally, so an empty list becomes an empty
  // sequence instead of being left out.
  yaml::AppendPair(*m, "intents", EncodeTextList(r.Intents));
  putAlways(*m, "kind", r.Kind);
  putText(*m, "note", r.Note);
  putText(*m, "url", r.URL);
  putText(*m, "skill", r.Skill);
  putText(*m, "address", r.Address);
  putText(*m, "subject-prefix", r.SubjectPrefix);
  putText(*m, "repo", r.Repo);
  putList(*m, "labels", r.Labels);
  putText(*m, "template", r.Template);
  putText(*m, "project", r.Project);
  putText(*m, "organization", r.Organization);
  putText(*m, "issue-type", r.IssueType);
  putText(*m, "channel", r.Channel);
  putText(*m, "handle", r.Handle);
  putText(*m, "server", r.Server);
  putText(*m, "method", r.Method);
  putMap(*m, "headers", r.Headers);
  putText(*m, "content-type", r.ContentType);
  putText(*m, "body", r.Body);
  putList(*m, "command", r.Command);
  putList(*m, "args", r.Args);
  putText(*m, "stdin", r.Stdin);
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr encodeTrust(const Trust& r) {
  NodePtr m = yaml::NewMapping();
  putBool(*m, "signatures", r.Signatures);
  // Unlike putBool, this writes the held value when set, so an explicit false is kept apart from
  // not set.
  if (r.AcceptsExternal) yaml::AppendPair(*m, "accepts-external", yaml::NewBool(*r.AcceptsExternal));
  putList(*m, "jwks", r.JWKS);
  putList(*m, "keys", r.Keys);
  putList(*m, "origins", r.Origins);
  putText(*m, "jwks-max-age", r.JWKSMaxAge);
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr encodeConsumers(const Consumers& r) {
  NodePtr m = yaml::NewMapping();
  putList(*m, "may", r.May);
  putList(*m, "may-not", r.MayNot);
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr encodePolicy(const Policy& r) {
  NodePtr m = yaml::NewMapping();
  putMap(*m, "intents", r.Intents);
  if (r.Consumers) yaml::AppendPair(*m, "consumers", encodeConsumers(*r.Consumers));
  putMap(*m, "contact-budget", r.ContactBudget);
  putText(*m, "notes", r.Notes);
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr encodeContactSettings(const ContactSettings& r) {
  NodePtr m = yaml::NewMapping();
  putList(*m, "allow-http", r.AllowHTTP);
  putList(*m, "allow-exec", r.AllowExec);
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr encodeSettings(const Settings& r) {
  NodePtr m = yaml::NewMapping();
  putText(*m, "vendor-dir", r.VendorDir);
  putList(*m, "sync-targets", r.SyncTargets);
  putList(*m, "organisation", r.Organisation);
  if (r.Contact) yaml::AppendPair(*m, "contact", encodeContactSettings(*r.Contact));
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr encodeRequire(const Require& r) {
  NodePtr m = yaml::NewMapping();
  putText(*m, "commits", r.Commits);
  putText(*m, "signers", r.Signers);
  putText(*m, "cards", r.Cards);
  putBool(*m, "card-origin", r.CardOrigin);
  AppendExtensions(*m, r.Extensions);
  return m;
}

}  // namespace

// Each string becomes one item, so reserving the list's size avoids regrowth. An empty list gives
// an empty sequence, which the callers for "intents" and "wire" write as is.
NodePtr EncodeTextList(const std::vector<std::string>& list) {
  NodePtr s = yaml::NewSequence();
  s->content.reserve(list.size());
  for (const auto& t : list) yaml::AppendItem(*s, yaml::EncodeText(t));
  return s;
}

// ecosystem and name are both required; path and notes are optional.
NodePtr Encode(const Export& r) {
  NodePtr m = yaml::NewMapping();
  putAlways(*m, "ecosystem", r.Ecosystem);
  putAlways(*m, "name", r.Name);
  putText(*m, "path", r.Path);
  putText(*m, "notes", r.Notes);
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr Encode(const Agent& r) {
  NodePtr m = yaml::NewMapping();
  putAlways(*m, "name", r.Name);
  putAlways(*m, "role", r.Role);
  putList(*m, "scope", r.Scope);
  putText(*m, "card", r.Card);
  putText(*m, "description", r.Description);
  // Contacts are encoded inline rather than through putRecords, because encodeContact is not an
  // Encode overload that the template could find.
  if (!r.Contacts.empty()) {
    NodePtr s = yaml::NewSequence();
    for (const Contact& c : r.Contacts) yaml::AppendItem(*s, encodeContact(c));
    yaml::AppendPair(*m, "contacts", std::move(s));
  }
  if (r.Trust) yaml::AppendPair(*m, "trust", encodeTrust(*r.Trust));
  AppendExtensions(*m, r.Extensions);
  return m;
}

// Every key here is optional, so a default Vendor encodes to a mapping holding only its
// extensions.
NodePtr Encode(const Vendor& r) {
  NodePtr m = yaml::NewMapping();
  putText(*m, "mode", r.Mode);
  putText(*m, "path", r.Path);
  putBool(*m, "recursive", r.Recursive);
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr Encode(const Dependency& r) {
  NodePtr m = yaml::NewMapping();
  // On a dependency id is optional while git is required.
  putText(*m, "id", r.ID);
  putAlways(*m, "git", r.Git);
  putText(*m, "ref", r.Ref);
  putText(*m, "path", r.Path);
  putText(*m, "track", r.Track);
  // A set but empty wire list is still written as an empty sequence, which keeps it apart from no
  // wire list.
  if (r.Wire) yaml::AppendPair(*m, "wire", EncodeTextList(*r.Wire));
  if (r.Vendor) yaml::AppendPair(*m, "vendor", Encode(*r.Vendor));
  if (r.Require) yaml::AppendPair(*m, "require", encodeRequire(*r.Require));
  AppendExtensions(*m, r.Extensions);
  return m;
}

NodePtr Encode(const Manifest& r) {
  NodePtr m = yaml::NewMapping();
  // schema is always written as an integer, and module is always present because it is not
  // optional on Manifest.
  yaml::AppendPair(*m, "schema", yaml::NewInt(r.Schema));
  yaml::AppendPair(*m, "module", encodeModule(r.Module));
  putRecords(*m, "agents", r.Agents);
  if (r.Policy) yaml::AppendPair(*m, "policy", encodePolicy(*r.Policy));
  if (r.Settings) yaml::AppendPair(*m, "settings", encodeSettings(*r.Settings));
  putRecords(*m, "dependencies", r.Dependencies);
  AppendExtensions(*m, r.Extensions);
  return m;
}

void AppendExtensions(Node& mapping, const ExtensionMap& ext) {
  if (ext.empty()) return;
  // The map's own iteration order may differ from KeyLess order, so pointers to its entries are
  // sorted instead of copying the keys and trees. stable_sort keeps map order among keys that
  // KeyLess treats as equal.
  std::vector<const ExtensionMap::value_type*> entries;
  entries.reserve(ext.size());
  for (const auto& e : ext) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return yaml::KeyLess(a->first, b->first); });
  for (const auto* e : entries) {
    // A held null pointer becomes an explicit null node. Any other tree is cloned so the record
    // and the document never share nodes.
    yaml::AppendPair(mapping, yaml::EncodeText(e->first), e->second ? Clone(*e->second) : yaml::NewNull());
  }
}

// Uses the same pointer sort as AppendExtensions, so text maps follow KeyLess order rather than
// std::map's byte order.
NodePtr EncodeTextMap(const std::map<std::string, std::string>& m) {
  std::vector<const std::pair<const std::string, std::string>*> entries;
  entries.reserve(m.size());
  for (const auto& e : m) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return yaml::KeyLess(a->first, b->first); });
  NodePtr n = yaml::NewMapping();
  for (const auto* e : entries) yaml::AppendPair(*n, yaml::EncodeText(e->first), yaml::EncodeText(e->second));
  return n;
}

}  // namespace modpact::manifest
