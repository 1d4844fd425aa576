// Manifest edits on the YAML node tree. Every operation takes the tree of
// the bytes (the one their load parsed, when it is still kept), changes only
// the nodes it concerns and replaces the bytes of those nodes alone; a
// layout that cannot be changed in place has the whole tree written again.
// The new bytes are read back and compared with the tree before they are
// returned: an edit can drop an anchor that an alias still names, and a
// fault of the writer would change the data; such bytes must never reach
// the file.
#include "internal/manifest/edit.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/manifest/encode.h"
#include "internal/manifest/kept.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/patch.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::manifest {

namespace yaml = support::yaml;
using support::Error;
using support::Fail;
using support::Result;
using support::Status;
using yaml::Kind;
using yaml::Node;
using yaml::NodePtr;

namespace {

// ---- the tree ----

// The writer's output, which ends in one line feed (or in those of a last
// "|+" block scalar); an empty document is one line feed.
std::string finish(std::string out) {
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

Result<NodePtr> parse(std::string_view bytes) {
  if (NodePtr kept = TakeKept(bytes)) return kept;
  auto doc = yaml::Parse(bytes);
  if (!doc) return Fail(doc.error());
  return std::move(*doc);
}

Result<Node*> rootMapping(Node& doc) {
  if (doc.content.size() != 1 || !doc.content[0] || doc.content[0]->kind != Kind::Mapping) {
    return Fail("manifest root must be a mapping");
  }
  return doc.content[0].get();
}

constexpr size_t npos = static_cast<size_t>(-1);

// The index of the first key node whose text is key, among the key
// positions that a value follows; npos when there is none or m is not a
// mapping.
size_t lookup(const Node& m, std::string_view key) {
  if (m.kind != Kind::Mapping) return npos;
  for (size_t i = 0; i + 1 < m.content.size(); i += 2) {
    if (m.content[i] && m.content[i]->value == key) return i;
  }
  return npos;
}

Node* valueOf(const Node& m, std::string_view key) {
  size_t i = lookup(m, key);
  return i == npos ? nullptr : m.content[i + 1].get();
}

// Whether the tree node a holds the same value as the new node b, whatever
// their styles and comments: kinds, tags, texts and children alike. An alias
// in a stands for the node it names (kept alive by the Editor even when an
// edit took it out of the tree).
bool sameValue(const Node* a, const Node* b) {
  if (a && a->kind == Kind::Alias) a = a->alias;
  if (!a || !b) return a == b;
  if (a->kind != b->kind || a->kind == Kind::Alias || a->kind == Kind::Document) return false;
  if (a->ShortTag() != b->ShortTag()) return false;
  if (a->kind == Kind::Scalar) return a->value == b->value;
  if (a->content.size() != b->content.size()) return false;
  for (size_t i = 0; i < a->content.size(); ++i) {
    if (!sameValue(a->content[i].get(), b->content[i].get())) return false;
  }
  return true;
}

// One edit run: what it changed, for writing only that back. Nodes taken
// out of the tree are kept until the run ends, since an alias elsewhere in
// the tree may still point at them.
class Editor {
 public:
  void removeAt(Node& m, size_t keyIndex) {
    changes.Touch(m);
    dropped_.push_back(std::move(m.content[keyIndex]));
    dropped_.push_back(std::move(m.content[keyIndex + 1]));
    m.content.erase(m.content.begin() + static_cast<std::ptrdiff_t>(keyIndex),
                    m.content.begin() + static_cast<std::ptrdiff_t>(keyIndex) + 2);
  }
  void removeKey(Node& m, std::string_view key) {
    if (size_t i = lookup(m, key); i != npos) removeAt(m, i);
  }
  void drop(NodePtr n) { dropped_.push_back(std::move(n)); }
  void appendPair(Node& m, std::string_view key, NodePtr value) {
    changes.Touch(m);
    yaml::AppendPair(m, key, std::move(value));
  }
  void appendItem(Node& seq, NodePtr item) {
    changes.Touch(seq);
    yaml::AppendItem(seq, std::move(item));
  }

  yaml::Changes changes;

 private:
  std::vector<NodePtr> dropped_;
};

// The bytes of an edited tree: those of the input with only the changed
// nodes replaced, once they read back to the tree's data (an edit can take
// away an anchor that an alias elsewhere still names, and the bytes would
// then not parse). When the changes cannot be made in place, or such bytes
// would not read back, the whole tree is written in the canonical layout
// and checked in the same way. The check reads the lines of the root
// pairs that the edit changed, not the whole text, where it can (a large
// manifest's other sections are as they were read), which holds since every
// change goes through the Editor's changes. The nodes the edit dropped stay
// alive until the check is done, since an alias may still point at them.
Result<std::string> encodeEdited(std::string_view bytes, NodePtr doc, Editor ed) {
  std::string out;
  if (auto patched = yaml::Patch(bytes, *doc, ed.changes, 2);
      patched && yaml::SameDataAfterEdit(*doc, bytes, *patched, ed.changes)) {
    out = std::move(*patched);
  } else {
    out = finish(yaml::Emit(*doc, 2, bytes.size() + bytes.size() / 8));
    if (auto st = yaml::SameDataAfterEdit(*doc, bytes, out, ed.changes); !st) {
      return Fail(Error::Wrap("edited manifest would not read back", st.error()));
    }
  }
  ed = Editor();
  yaml::Release(std::move(doc));
  return out;
}

// A key written with no value ("agents:" alone on its line) holds a null
// scalar, which the records read as empty.
bool isNullScalar(const Node& v) { return v.kind == Kind::Scalar && v.ShortTag() == "!!null"; }

// The null value becomes the empty node n in place, keeping its anchor and
// comments ("dependencies:  # none yet" keeps its comment).
void fillNull(Editor& ed, Node& v, NodePtr n) {
  ed.changes.Rewrite(v);
  yaml::NotesBox notes = std::move(v.notes);
  v = *n;
  v.notes = std::move(notes);
}

Result<Node*> ensureKind(Editor& ed, Node& m, std::string_view key, Kind kind) {
  auto empty = [kind] { return kind == Kind::Mapping ? yaml::NewMapping() : yaml::NewSequence(); };
  Node* v = valueOf(m, key);
  if (!v) {
    NodePtr n = empty();
    v = n.get();
    ed.appendPair(m, key, std::move(n));
  } else if (isNullScalar(*v)) {
    fillNull(ed, *v, empty());
  }
  if (v->kind != kind) {
    return Fail(fmt::format("{} must be a {}", key, kind == Kind::Mapping ? "mapping" : "sequence"));
  }
  return v;
}

Result<Node*> ensureMapping(Editor& ed, Node& m, std::string_view key) {
  return ensureKind(ed, m, key, Kind::Mapping);
}
Result<Node*> ensureSequence(Editor& ed, Node& m, std::string_view key) {
  return ensureKind(ed, m, key, Kind::Sequence);
}

// The value of key becomes the text t, keeping its style, anchor and
// comments; a scalar that already holds t (and is not null) is left exactly
// as it is, so an unchanged entry keeps its bytes.
void setScalarNode(Editor& ed, Node& m, std::string_view key, const std::string& t) {
  Node* v = valueOf(m, key);
  if (!v) {
    ed.appendPair(m, key, yaml::NewText(t));
    return;
  }
  if (v->kind == Kind::Scalar && v->value == t && v->ShortTag() != "!!null") return;
  ed.changes.Rewrite(*v);
  v->kind = Kind::Scalar;
  v->tag = "!!str";
  v->value = t;
  v->alias = nullptr;
  v->content.clear();
}

// Replaces the value of key with the encoded node n. The old value keeps
// its style (flow stays flow, block stays block) and, with keepComments,
// its own head, line and foot comments; its anchor goes. A value that
// already equals n is left as it is.
void replaceValue(Editor& ed, Node& m, std::string_view key, NodePtr n, bool keepComments) {
  Node* v = valueOf(m, key);
  if (!v) {
    ed.appendPair(m, key, std::move(n));
    return;
  }
  if (sameValue(v, n.get())) return;
  ed.changes.Rewrite(*v);
  unsigned style = v->style;
  yaml::NotesBox old = std::move(v->notes);
  *v = *n;
  v->style = style;
  if (keepComments && old.Get()) {
    yaml::Notes& notes = v->MutableNotes();
    notes.headComment = std::move(old.Mutable().headComment);
    notes.lineComment = std::move(old.Mutable().lineComment);
    notes.footComment = std::move(old.Mutable().footComment);
  } else if (keepComments && v->notes.Get()) {
    yaml::Notes& notes = v->MutableNotes();
    notes.headComment.clear();
    notes.lineComment.clear();
    notes.footComment.clear();
  }
}

void setEncodedNode(Editor& ed, Node& m, std::string_view key, NodePtr n) {
  replaceValue(ed, m, key, std::move(n), false);
}

void setOrRemove(Editor& ed, Node& item, std::string_view key, const std::string& v) {
  if (v.empty()) {
    ed.removeKey(item, key);
  } else {
    setScalarNode(ed, item, key, v);
  }
}

// Whether v already holds the list as EncodeTextList would write it, by
// sameValue's rules (aliases followed, texts compared with their tags), so
// that the common unchanged list needs no encoding to be recognised.
bool holdsTexts(const Node* v, const std::vector<std::string>& list) {
  if (v && v->kind == Kind::Alias) v = v->alias;
  if (!v || v->kind != Kind::Sequence || v->content.size() != list.size() || v->ShortTag() != "!!seq") {
    return false;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const Node* c = v->content[i].get();
    if (c && c->kind == Kind::Alias) c = c->alias;
    if (!c || c->kind != Kind::Scalar || c->value != list[i] || c->ShortTag() != "!!str") return false;
  }
  return true;
}

void updateDependencyNode(Editor& ed, Node& item, const Dependency& d) {
  setOrRemove(ed, item, "id", d.ID);
  setScalarNode(ed, item, "git", d.Git);
  setOrRemove(ed, item, "ref", d.Ref);
  setOrRemove(ed, item, "path", d.Path);
  setOrRemove(ed, item, "track", d.Track);
  if (d.Wire) {
    if (!holdsTexts(valueOf(item, "wire"), *d.Wire)) replaceValue(ed, item, "wire", EncodeTextList(*d.Wire), true);
  } else {
    ed.removeKey(item, "wire");
  }
  if (d.Vendor) {
    replaceValue(ed, item, "vendor", Encode(*d.Vendor), true);
  } else {
    ed.removeKey(item, "vendor");
  }
}

// The frame of the edits that change the root mapping in place.
template <typename F>
Result<std::string> editDocument(std::string_view bytes, F&& edit) {
  auto doc = parse(bytes);
  if (!doc) return Fail(doc.error());
  auto root = rootMapping(**doc);
  if (!root) return Fail(root.error());
  Editor ed;
  if (Status st = edit(ed, **root); !st) return Fail(st.error());
  return encodeEdited(bytes, std::move(*doc), std::move(ed));
}

}  // namespace

// ---- public operations ----

Result<std::string> Marshal(const Manifest& m) {
  NodePtr n = Encode(m);
  return finish(yaml::Emit(*n, 2));
}

Result<std::string> Format(std::string_view bytes) {
  auto doc = parse(bytes);
  if (!doc) return Fail(doc.error());
  return FormatDocument(**doc, bytes);
}

Result<std::string> FormatDocument(const Node& doc, std::string_view bytes) {
  std::string out = finish(yaml::Emit(doc, 2, bytes.size() + bytes.size() / 8));
  // Bytes that come out as they went in read as they did; others must read
  // back to what the tree holds.
  if (out == bytes) return out;
  if (auto st = yaml::SameDataAfterEdit(doc, bytes, out, yaml::Changes()); !st) {
    return Fail(Error::Wrap("formatted manifest would not read back", st.error()));
  }
  return out;
}

Result<std::string> UpdateDependencies(std::string_view bytes, const std::vector<Dependency>& deps,
                                       const std::map<std::string, std::string>& renamed) {
  auto doc = parse(bytes);
  if (!doc) return Fail(doc.error());
  return UpdateDependencies(bytes, std::move(*doc), deps, renamed);
}

Result<std::string> UpdateDependencies(std::string_view bytes, NodePtr doc, const std::vector<Dependency>& deps,
                                       const std::map<std::string, std::string>& renamed) {
  auto rootr = rootMapping(*doc);
  if (!rootr) return Fail(rootr.error());
  Node& root = **rootr;
  Editor ed;

  size_t at = lookup(root, "dependencies");
  if (at == npos) {
    if (deps.empty()) return std::string(bytes);
    ed.appendPair(root, "dependencies", yaml::NewSequence());
    at = root.content.size() - 2;
  }
  if (isNullScalar(*root.content[at + 1])) {
    if (deps.empty()) return std::string(bytes);
    fillNull(ed, *root.content[at + 1], yaml::NewSequence());
  }
  Node& seq = *root.content[at + 1];
  if (seq.kind != Kind::Sequence) return Fail("dependencies must be a sequence");
  if (deps.empty()) {
    ed.removeAt(root, at);
    return encodeEdited(bytes, std::move(doc), std::move(ed));
  }

  std::unordered_map<std::string_view, const Dependency*> byID;
  byID.reserve(deps.size());
  for (const Dependency& d : deps) {
    if (!d.ID.empty()) byID[d.ID] = &d;
  }
  std::unordered_map<std::string_view, bool> written;
  size_t nextAnon = 0;  // the next id-less entry to pair with an id-less item
  auto nextAnonymous = [&]() -> const Dependency* {
    while (nextAnon < deps.size() && !deps[nextAnon].ID.empty()) ++nextAnon;
    return nextAnon < deps.size() ? &deps[nextAnon++] : nullptr;
  };

  ed.changes.Touch(seq);
  std::vector<NodePtr> kept;
  kept.reserve(std::max(seq.content.size(), deps.size()));
  for (NodePtr& item : seq.content) {
    if (!item) continue;
    std::string_view id;
    if (item->kind == Kind::Mapping) {
      if (const Node* v = valueOf(*item, "id")) id = v->value;
    }
    const Dependency* entry = nullptr;
    if (!id.empty()) {
      // The item of a renamed entry stands for its new id, unless the list
      // still holds an entry of the old id as well.
      if (auto r = renamed.find(std::string(id)); r != renamed.end() && !byID.contains(id)) id = r->second;
      if (auto it = byID.find(id); it != byID.end()) {
        entry = it->second;
        written[it->second->ID] = true;
      }
    } else {
      entry = nextAnonymous();
    }
    if (!entry) {
      ed.drop(std::move(item));
      continue;
    }
    if (item->kind == Kind::Mapping) {
      updateDependencyNode(ed, *item, *entry);
    } else {
      // An item that is no mapping (a null one, say) cannot be edited in
      // place; the entry takes its position instead.
      ed.drop(std::move(item));
      item = Encode(*entry);
    }
    kept.push_back(std::move(item));
  }
  for (const Dependency& d : deps) {
    if (d.ID.empty()) continue;
    if (!written[d.ID]) {
      kept.push_back(Encode(d));
      written[d.ID] = true;
    }
  }
  for (const Dependency* d = nextAnonymous(); d; d = nextAnonymous()) kept.push_back(Encode(*d));
  seq.content = std::move(kept);
  return encodeEdited(bytes, std::move(doc), std::move(ed));
}

Result<std::string> AppendAgent(std::string_view bytes, const Agent& agent) {
  return editDocument(bytes, [&](Editor& ed, Node& root) -> Status {
    auto agents = ensureSequence(ed, root, "agents");
    if (!agents) return Fail(agents.error());
    ed.appendItem(**agents, Encode(agent));
    return {};
  });
}

Result<std::string> RemoveAgent(std::string_view bytes, std::string_view name) {
  return editDocument(bytes, [&](Editor& ed, Node& root) -> Status {
    Node* agents = valueOf(root, "agents");
    if (!agents || agents->kind != Kind::Sequence) return Fail("agents must be a sequence");
    ed.changes.Touch(*agents);
    std::vector<NodePtr> rest;
    rest.reserve(agents->content.size());
    for (NodePtr& item : agents->content) {
      const Node* n = item && item->kind == Kind::Mapping ? valueOf(*item, "name") : nullptr;
      if (n && n->value == name) {
        ed.drop(std::move(item));
      } else {
        rest.push_back(std::move(item));
      }
    }
    agents->content = std::move(rest);
    return {};
  });
}

Result<std::string> AppendExport(std::string_view bytes, const Export& exp) {
  return editDocument(bytes, [&](Editor& ed, Node& root) -> Status {
    Node* module = valueOf(root, "module");
    if (!module || module->kind != Kind::Mapping) return Fail("module must be a mapping");
    auto exports = ensureSequence(ed, *module, "exports");
    if (!exports) return Fail(exports.error());
    ed.appendItem(**exports, Encode(exp));
    return {};
  });
}

Result<std::string> UpdatePolicy(std::string_view bytes,
                                 const std::vector<std::pair<std::string, std::string>>& intents,
                                 const std::optional<std::vector<std::string>>& may,
                                 const std::optional<std::vector<std::string>>& mayNot,
                                 const std::optional<std::string>& notes) {
  return editDocument(bytes, [&](Editor& ed, Node& root) -> Status {
    auto policy = ensureMapping(ed, root, "policy");
    if (!policy) return Fail(policy.error());
    if (!intents.empty()) {
      auto in = ensureMapping(ed, **policy, "intents");
      if (!in) return Fail(in.error());
      for (const auto& [intent, role] : intents) setScalarNode(ed, **in, intent, role);
    }
    if (may || mayNot) {
      auto consumers = ensureMapping(ed, **policy, "consumers");
      if (!consumers) return Fail(consumers.error());
      if (may) setEncodedNode(ed, **consumers, "may", EncodeTextList(*may));
      if (mayNot) setEncodedNode(ed, **consumers, "may-not", EncodeTextList(*mayNot));
    }
    if (notes) setScalarNode(ed, **policy, "notes", *notes);
    return {};
  });
}

}  // namespace modpact::manifest
