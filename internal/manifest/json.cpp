// JSON forms of the records: declared members in field order with their
// omit-when-empty rules; only a contact writes its extension values.
#include <utility>

#include <fmt/format.h>

#include "internal/manifest/records.h"
#include "internal/support/json/json.h"
#include "internal/support/yaml/decode.h"

namespace modpact::manifest {

using support::json::Value;

namespace {

// Members of a record under construction, in the order they are added.
class Object {
 public:
  Object() : v_(Value::object()) {}

  // Writes even an empty string, for members the form requires.
  Object& Text(const char* key, const std::string& s) {
    v_[key] = s;
    return *this;
  }
  Object& TextOmit(const char* key, const std::string& s) {
    if (!s.empty()) v_[key] = s;
    return *this;
  }
  Object& FlagOmit(const char* key, bool b) {
    if (b) v_[key] = true;
    return *this;
  }
  Object& ListOmit(const char* key, const std::vector<std::string>& l) {
    if (!l.empty()) v_[key] = List(l);
    return *this;
  }
  Object& MapOmit(const char* key, const std::map<std::string, std::string>& m) {
    if (!m.empty()) v_[key] = TextMap(m);
    return *this;
  }
  // Needs a ToJSON overload for T that returns a plain Value. A sub-record that is present but
  // empty is still written, as {}.
  template <typename T>
  Object& RecordOmit(const char* key, const std::optional<T>& r) {
    if (r) v_[key] = ToJSON(*r);
    return *this;
  }
  Object& Set(const char* key, Value v) {
    v_[key] = std::move(v);
    return *this;
  }
  // MarshalJSON uses this so that an extension entry never replaces a member already written.
  bool Has(const std::string& key) const { return v_.contains(key); }
  // Moves the built object out, leaving the builder empty, so it is the last call made on an
  // Object.
  Value Take() { return std::move(v_); }

  // An empty vector gives [], used where a present empty list must stay visible.
  static Value List(const std::vector<std::string>& l) {
    Value a = Value::array();
    for (const auto& s : l) a.push_back(s);
    return a;
  }
  // std::map iterates in byte order of its keys, the order maps are written in.
  static Value TextMap(const std::map<std::string, std::string>& m) {
    Value o = Value::object();
    for (const auto& [k, s] : m) o[k] = s;
    return o;
  }

 private:
  Value v_;
};

// A contact whose JSON form failed, named by its place in the agent.
support::Error ContactFailed(size_t index, const support::Error& cause) {
  // Prefixes the cause with the contact's position, so a failure at index 2 reads as "contacts[2]"
  // wrapping the original error.
  return support::Error::Wrap(fmt::format("contacts[{}]", index), cause);
}

}  // namespace

Value ToJSON(const MovedTo& v) {
  return Object().Text("git", v.Git).TextOmit("path", v.Path).TextOmit("notes", v.Notes).Take();
}

Value ToJSON(const Release& v) {
  return Object()
      .TextOmit("channel", v.Channel)
      .FlagOmit("tags", v.Tags)
      .TextOmit("notes", v.Notes)
      .Take();
}

Value ToJSON(const Export& v) {
  return Object()
      .Text("ecosystem", v.Ecosystem)
      .Text("name", v.Name)
      .TextOmit("path", v.Path)
      .TextOmit("notes", v.Notes)
      .Take();
}

// exports is built by hand because RecordOmit takes only one optional record. Module extensions
// are never written.
Value ToJSON(const Module& v) {
  Object o;
  o.Text("id", v.ID)
      .TextOmit("name", v.Name)
      .TextOmit("description", v.Description)
      .ListOmit("languages", v.Languages)
      .TextOmit("surface", v.Surface)
      .TextOmit("repository", v.Repository)
      .RecordOmit("moved-to", v.MovedTo)
      .TextOmit("docs", v.Docs)
      .RecordOmit("release", v.Release);
  if (!v.Exports.empty()) {
    Value a = Value::array();
    for (const auto& e : v.Exports) a.push_back(ToJSON(e));
    o.Set("exports", std::move(a));
  }
  return o.Take();
}

// Empty intents are written as null, not [], and kind is always written. Extension entries are
// added after the declared members, and the final SortKeys discards the field order.
support::Result<Value> MarshalJSON(const Contact& c) {
  Object o;
  o.Set("intents", c.Intents.empty() ? Value(nullptr) : Object::List(c.Intents))
      .Text("kind", c.Kind)
      .TextOmit("note", c.Note)
      .TextOmit("url", c.URL)
      .TextOmit("skill", c.Skill)
      .TextOmit("address", c.Address)
      .TextOmit("subject-prefix", c.SubjectPrefix)
      .TextOmit("repo", c.Repo)
      .ListOmit("labels", c.Labels)
      .TextOmit("template", c.Template)
      .TextOmit("project", c.Project)
      .TextOmit("organization", c.Organization)
      .TextOmit("issue-type", c.IssueType)
      .TextOmit("channel", c.Channel)
      .TextOmit("handle", c.Handle)
      .TextOmit("server", c.Server)
      .TextOmit("method", c.Method)
      .MapOmit("headers", c.Headers)
      .TextOmit("content-type", c.ContentType)
      .TextOmit("body", c.Body)
      .ListOmit("command", c.Command)
      .ListOmit("args", c.Args)
      .TextOmit("stdin", c.Stdin);
  // Declared members win over an extension entry of the same key.
  for (const auto& [key, node] : c.Extensions) {
    // A declared member that was written keeps its value. One that was left out as empty lets the
    // entry through. For example, an empty url is omitted, so an extension "url" fills it, but
    // "kind" is always present, so an extension "kind" is dropped.
    if (o.Has(key)) continue;
    // A null tree in the extension map becomes a JSON null.
    if (!node) {
      o.Set(key.c_str(), nullptr);
      continue;
    }
    // The value as a generic one, as it was decoded from the manifest.
    support::yaml::Decoder d;
    Value v;
    d.Value(*node, v);
    if (auto st = d.Finish(); !st) return std::unexpected(st.error());
    o.Set(key.c_str(), std::move(v));
  }
  // The whole form is a generic map, so every object in it is sorted.
  return support::json::SortKeys(o.Take());
}

// Returns a Result, unlike most ToJSON overloads, because converting extension values can fail.
support::Result<Value> ToJSON(const Contact& v) { return MarshalJSON(v); }

Value ToJSON(const Trust& v) {
  Object o;
  o.FlagOmit("signatures", v.Signatures);
  // accepts-external is written whenever it is set, false included.
  if (v.AcceptsExternal) o.Set("accepts-external", *v.AcceptsExternal);
  return o.ListOmit("jwks", v.JWKS)
      .ListOmit("keys", v.Keys)
      .ListOmit("origins", v.Origins)
      .TextOmit("jwks-max-age", v.JWKSMaxAge)
      .Take();
}

// Returns a Result only because its contacts can fail. Agent extensions are never written.
support::Result<Value> ToJSON(const Agent& v) {
  Object o;
  o.Text("name", v.Name)
      .Text("role", v.Role)
      .ListOmit("scope", v.Scope)
      .TextOmit("card", v.Card)
      .TextOmit("description", v.Description);
  if (!v.Contacts.empty()) {
    Value a = Value::array();
    for (size_t i = 0; i < v.Contacts.size(); ++i) {
      auto j = MarshalJSON(v.Contacts[i]);
      // The first failing contact stops the agent, and its index is added to the error.
      if (!j) return std::unexpected(ContactFailed(i, j.error()));
      a.push_back(std::move(*j));
    }
    o.Set("contacts", std::move(a));
  }
  return o.RecordOmit("trust", v.Trust).Take();
}

Value ToJSON(const Consumers& v) {
  return Object().ListOmit("may", v.May).ListOmit("may-not", v.MayNot).Take();
}

Value ToJSON(const Policy& v) {
  return Object()
      .MapOmit("intents", v.Intents)
      .RecordOmit("consumers", v.Consumers)
      .MapOmit("contact-budget", v.ContactBudget)
      .TextOmit("notes", v.Notes)
      .Take();
}

Value ToJSON(const ContactSettings& v) {
  return Object().ListOmit("allow-http", v.AllowHTTP).ListOmit("allow-exec", v.AllowExec).Take();
}

Value ToJSON(const Settings& v) {
  return Object()
      .TextOmit("vendor-dir", v.VendorDir)
      .ListOmit("sync-targets", v.SyncTargets)
      .ListOmit("organisation", v.Organisation)
      .RecordOmit("contact", v.Contact)
      .Take();
}

Value ToJSON(const Vendor& v) {
  return Object()
      .TextOmit("mode", v.Mode)
      .TextOmit("path", v.Path)
      .FlagOmit("recursive", v.Recursive)
      .Take();
}

Value ToJSON(const Require& v) {
  return Object()
      .TextOmit("commits", v.Commits)
      .TextOmit("signers", v.Signers)
      .TextOmit("cards", v.Cards)
      .FlagOmit("card-origin", v.CardOrigin)
      .Take();
}

// id is optional here while git is always written, even as "".
Value ToJSON(const Dependency& v) {
  Object o;
  o.TextOmit("id", v.ID)
      .Text("git", v.Git)
      .TextOmit("ref", v.Ref)
      .TextOmit("path", v.Path)
      .TextOmit("track", v.Track);
  // A present wire list is written even when empty: it means "wire nothing".
  if (v.Wire) o.Set("wire", Object::List(*v.Wire));
  return o.RecordOmit("vendor", v.Vendor).RecordOmit("require", v.Require).Take();
}

// schema and module are always present. An agent's error is passed up as is, and dependencies
// cannot fail.
support::Result<Value> ToJSON(const Manifest& v) {
  Object o;
  o.Set("schema", v.Schema).Set("module", ToJSON(v.Module));
  if (!v.Agents.empty()) {
    Value a = Value::array();
    for (const auto& agent : v.Agents) {
      auto j = ToJSON(agent);
      if (!j) return std::unexpected(j.error());
      a.push_back(std::move(*j));
    }
    o.Set("agents", std::move(a));
  }
  o.RecordOmit("policy", v.Policy).RecordOmit("settings", v.Settings);
  if (!v.Dependencies.empty()) {
    Value a = Value::array();
    for (const auto& d : v.Dependencies) a.push_back(ToJSON(d));
    o.Set("dependencies", std::move(a));
  }
  return o.Take();
}

// mode and path are required in the lock; tree is optional.
Value ToJSON(const LockedVendor& v) {
  return Object().Text("mode", v.Mode).Text("path", v.Path).TextOmit("tree", v.Tree).Take();
}

// kid, thumbprint and first-seen are required; jwks is optional.
Value ToJSON(const LockedCardKey& v) {
  return Object()
      .Text("kid", v.KeyID)
      .Text("thumbprint", v.Thumbprint)
      .TextOmit("jwks", v.JWKS)
      .Text("first-seen", v.FirstSeen)
      .Take();
}

// The five identifying members are always written, even empty.
Value ToJSON(const LockedDependency& v) {
  Object o;
  o.Text("git", v.Git)
      .Text("ref", v.Ref)
      .Text("path", v.Path)
      .Text("commit", v.Commit)
      .Text("manifest", v.Manifest)
      .MapOmit("cards", v.Cards);
  // The keys are written as an object keyed by agent name, in the map's iteration order, and only
  // when there is at least one.
  if (!v.CardsKeys.empty()) {
    Value keys = Value::object();
    for (const auto& [agent, key] : v.CardsKeys) keys[agent] = ToJSON(key);
    o.Set("cards-keys", std::move(keys));
  }
  return o.TextOmit("verified", v.Verified)
      .TextOmit("surface", v.Surface)
      .RecordOmit("vendor", v.Vendor)
      .Take();
}

Value ToJSON(const Lock& v) {
  Object o;
  o.Set("schema", v.Schema);
  // null is written only when the flag is cleared and there are no entries. A lock holding entries
  // writes them whatever the flag says.
  if (!v.HasDependencies && v.Dependencies.empty()) {
    // The file had no map at all, which is written as null.
    o.Set("dependencies", nullptr);
  } else {
    Value deps = Value::object();
    // Dependency ids come out in the map's iteration order, so "a" is written before "b".
    for (const auto& [id, d] : v.Dependencies) deps[id] = ToJSON(d);
    o.Set("dependencies", std::move(deps));
  }
  return o.Take();
}

}  // namespace modpact::manifest
