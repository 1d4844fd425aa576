// Decoding of the manifest and lock records from a YAML node tree: each
// record lists its declared keys, everything else lands in its Extensions.
#include "internal/manifest/records.h"
#include <functional>
#include <span>

#include "internal/support/json/json.h"
#include "internal/support/yaml/decode.h"

namespace modpact::manifest {

namespace {

namespace yaml = support::yaml;
using support::yaml::Decoder;
using support::yaml::Node;

// One declared key of a record and how its value is decoded.
struct Field {
  std::string_view key;
  std::function<void(const Node&)> decode;
};

// A mapping into a record: declared keys through
// their fields, each at most once; every other key, with its value decoded
// as a generic value and held as a standalone node, into extensions.
bool Record(Decoder& d, const Node& n, std::span<const Field> fields, ExtensionMap& extensions) {
  std::vector<bool> done(fields.size(), false);
  return d.Mapping(n, [&](const std::string& key, const Node& keyNode, const Node& value) {
    size_t f = 0;
    while (f < fields.size() && fields[f].key != key) ++f;
    if (f == fields.size()) {
      support::json::Value v;
      d.Value(value, v);
      extensions.insert_or_assign(key, yaml::FromJSON(v));
      return;
    }
    if (done[f]) {
      // Two keys that read as the same text (a !!binary one and a plain
      // one, say).
      d.AddError(keyNode.line, "key already defined");
      return;
    }
    done[f] = true;
    fields[f].decode(value);
  });
}

// A sequence into a list of records; items that give no record (nulls) are
// left out.
template <typename T, typename F>
bool List(Decoder& d, const Node& n, std::vector<T>& out, F&& item) {
  std::vector<T> items;
  if (n.IsSequence()) items.reserve(n.content.size());
  bool good = d.Sequence(n, [&](const Node& c) {
    T v{};
    if (item(c, v)) items.push_back(std::move(v));
  });
  if (good) out = std::move(items);
  return good;
}

// A mapping into a map of records; a null value gives an empty record.
template <typename T, typename F>
bool Map(Decoder& d, const Node& n, std::map<std::string, T>& out, F&& item) {
  return d.Mapping(n, [&](const std::string& key, const Node&, const Node& value) {
    T v{};
    if (item(value, v) || d.IsNull(value)) out.insert_or_assign(key, std::move(v));
  });
}

// An optional value: null leaves it absent, anything else is decoded into a
// new value (which stays also when its decoding found a problem).
template <typename T, typename F>
bool Optional(Decoder& d, const Node& n, std::optional<T>& out, F&& decode) {
  if (d.IsNull(n)) {
    out.reset();
    return true;
  }
  out.emplace();
  return decode(n, *out);
}

// Each decoder below stores into its record and reports whether the node
// held one (false for a null or a wrong type).

bool DecodeMovedTo(Decoder& d, const Node& n, MovedTo& r) {
  const Field fields[] = {
      {"git", [&](const Node& v) { d.Text(v, r.Git); }},
      {"path", [&](const Node& v) { d.Text(v, r.Path); }},
      {"notes", [&](const Node& v) { d.Text(v, r.Notes); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeRelease(Decoder& d, const Node& n, Release& r) {
  const Field fields[] = {
      {"channel", [&](const Node& v) { d.Text(v, r.Channel); }},
      {"tags", [&](const Node& v) { d.Bool(v, r.Tags); }},
      {"notes", [&](const Node& v) { d.Text(v, r.Notes); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeExport(Decoder& d, const Node& n, Export& r) {
  const Field fields[] = {
      {"ecosystem", [&](const Node& v) { d.Text(v, r.Ecosystem); }},
      {"name", [&](const Node& v) { d.Text(v, r.Name); }},
      {"path", [&](const Node& v) { d.Text(v, r.Path); }},
      {"notes", [&](const Node& v) { d.Text(v, r.Notes); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeModule(Decoder& d, const Node& n, Module& r) {
  const Field fields[] = {
      {"id", [&](const Node& v) { d.Text(v, r.ID); }},
      {"name", [&](const Node& v) { d.Text(v, r.Name); }},
      {"description", [&](const Node& v) { d.Text(v, r.Description); }},
      {"languages", [&](const Node& v) { d.TextList(v, r.Languages); }},
      {"surface", [&](const Node& v) { d.Text(v, r.Surface); }},
      {"repository", [&](const Node& v) { d.Text(v, r.Repository); }},
      {"moved-to",
       [&](const Node& v) {
         Optional(d, v, r.MovedTo, [&](const Node& m, MovedTo& o) { return DecodeMovedTo(d, m, o); });
       }},
      {"docs", [&](const Node& v) { d.Text(v, r.Docs); }},
      {"release",
       [&](const Node& v) {
         Optional(d, v, r.Release, [&](const Node& m, Release& o) { return DecodeRelease(d, m, o); });
       }},
      {"exports",
       [&](const Node& v) {
         List(d, v, r.Exports, [&](const Node& m, Export& o) { return DecodeExport(d, m, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeContact(Decoder& d, const Node& n, Contact& r) {
  auto text = [&](std::string& s) { return [&d, &s](const Node& v) { d.Text(v, s); }; };
  auto list = [&](std::vector<std::string>& l) { return [&d, &l](const Node& v) { d.TextList(v, l); }; };
  const Field fields[] = {
      {"intents", list(r.Intents)},
      {"kind", text(r.Kind)},
      {"note", text(r.Note)},
      {"url", text(r.URL)},
      {"skill", text(r.Skill)},
      {"address", text(r.Address)},
      {"subject-prefix", text(r.SubjectPrefix)},
      {"repo", text(r.Repo)},
      {"labels", list(r.Labels)},
      {"template", text(r.Template)},
      {"project", text(r.Project)},
      {"organization", text(r.Organization)},
      {"issue-type", text(r.IssueType)},
      {"channel", text(r.Channel)},
      {"handle", text(r.Handle)},
      {"server", text(r.Server)},
      {"method", text(r.Method)},
      {"headers", [&](const Node& v) { d.TextMap(v, r.Headers); }},
      {"content-type", text(r.ContentType)},
      {"body", text(r.Body)},
      {"command", list(r.Command)},
      {"args", list(r.Args)},
      {"stdin", text(r.Stdin)},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeTrust(Decoder& d, const Node& n, Trust& r) {
  const Field fields[] = {
      {"signatures", [&](const Node& v) { d.Bool(v, r.Signatures); }},
      {"accepts-external", [&](const Node& v) { Optional(d, v, r.AcceptsExternal, [&](const Node& m, bool& b) { return d.Bool(m, b); }); }},
      {"jwks", [&](const Node& v) { d.TextList(v, r.JWKS); }},
      {"keys", [&](const Node& v) { d.TextList(v, r.Keys); }},
      {"origins", [&](const Node& v) { d.TextList(v, r.Origins); }},
      {"jwks-max-age", [&](const Node& v) { d.Text(v, r.JWKSMaxAge); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeAgent(Decoder& d, const Node& n, Agent& r) {
  const Field fields[] = {
      {"name", [&](const Node& v) { d.Text(v, r.Name); }},
      {"role", [&](const Node& v) { d.Text(v, r.Role); }},
      {"scope", [&](const Node& v) { d.TextList(v, r.Scope); }},
      {"card", [&](const Node& v) { d.Text(v, r.Card); }},
      {"description", [&](const Node& v) { d.Text(v, r.Description); }},
      {"contacts",
       [&](const Node& v) {
         List(d, v, r.Contacts,
                [&](const Node& m, Contact& o) { return DecodeContact(d, m, o); });
       }},
      {"trust",
       [&](const Node& v) { Optional(d, v, r.Trust, [&](const Node& m, Trust& o) { return DecodeTrust(d, m, o); }); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeConsumers(Decoder& d, const Node& n, Consumers& r) {
  const Field fields[] = {
      {"may",
       [&](const Node& v) {
         d.TextList(v, r.May);
         r.MayGiven = !d.IsNull(v);
       }},
      {"may-not",
       [&](const Node& v) {
         d.TextList(v, r.MayNot);
         r.MayNotGiven = !d.IsNull(v);
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodePolicy(Decoder& d, const Node& n, Policy& r) {
  const Field fields[] = {
      {"intents", [&](const Node& v) { d.TextMap(v, r.Intents); }},
      {"consumers",
       [&](const Node& v) {
         Optional(d, v, r.Consumers, [&](const Node& m, Consumers& o) { return DecodeConsumers(d, m, o); });
       }},
      {"contact-budget", [&](const Node& v) { d.TextMap(v, r.ContactBudget); }},
      {"notes", [&](const Node& v) { d.Text(v, r.Notes); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeContactSettings(Decoder& d, const Node& n, ContactSettings& r) {
  const Field fields[] = {
      {"allow-http", [&](const Node& v) { d.TextList(v, r.AllowHTTP); }},
      {"allow-exec", [&](const Node& v) { d.TextList(v, r.AllowExec); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeSettings(Decoder& d, const Node& n, Settings& r) {
  const Field fields[] = {
      {"vendor-dir", [&](const Node& v) { d.Text(v, r.VendorDir); }},
      {"sync-targets", [&](const Node& v) { d.TextList(v, r.SyncTargets); }},
      {"organisation", [&](const Node& v) { d.TextList(v, r.Organisation); }},
      {"contact",
       [&](const Node& v) {
         Optional(d, v, r.Contact,
                    [&](const Node& m, ContactSettings& o) { return DecodeContactSettings(d, m, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeVendor(Decoder& d, const Node& n, Vendor& r) {
  const Field fields[] = {
      {"mode", [&](const Node& v) { d.Text(v, r.Mode); }},
      {"path", [&](const Node& v) { d.Text(v, r.Path); }},
      {"recursive", [&](const Node& v) { d.Bool(v, r.Recursive); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeRequire(Decoder& d, const Node& n, Require& r) {
  const Field fields[] = {
      {"commits", [&](const Node& v) { d.Text(v, r.Commits); }},
      {"signers", [&](const Node& v) { d.Text(v, r.Signers); }},
      {"cards", [&](const Node& v) { d.Text(v, r.Cards); }},
      {"card-origin", [&](const Node& v) { d.Bool(v, r.CardOrigin); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeDependency(Decoder& d, const Node& n, Dependency& r) {
  const Field fields[] = {
      {"id", [&](const Node& v) { d.Text(v, r.ID); }},
      {"git", [&](const Node& v) { d.Text(v, r.Git); }},
      {"ref", [&](const Node& v) { d.Text(v, r.Ref); }},
      {"path", [&](const Node& v) { d.Text(v, r.Path); }},
      {"track", [&](const Node& v) { d.Text(v, r.Track); }},
      {"wire", [&](const Node& v) { Optional(d, v, r.Wire, [&](const Node& m, std::vector<std::string>& l) { return d.TextList(m, l); }); }},
      {"vendor",
       [&](const Node& v) { Optional(d, v, r.Vendor, [&](const Node& m, Vendor& o) { return DecodeVendor(d, m, o); }); }},
      {"require",
       [&](const Node& v) {
         Optional(d, v, r.Require, [&](const Node& m, Require& o) { return DecodeRequire(d, m, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeManifest(Decoder& d, const Node& n, Manifest& r) {
  const Field fields[] = {
      {"schema", [&](const Node& v) { d.Int(v, r.Schema); }},
      {"module", [&](const Node& v) { DecodeModule(d, v, r.Module); }},
      {"agents",
       [&](const Node& v) {
         List(d, v, r.Agents, [&](const Node& m, Agent& o) { return DecodeAgent(d, m, o); });
       }},
      {"policy",
       [&](const Node& v) { Optional(d, v, r.Policy, [&](const Node& m, Policy& o) { return DecodePolicy(d, m, o); }); }},
      {"settings",
       [&](const Node& v) {
         Optional(d, v, r.Settings, [&](const Node& m, Settings& o) { return DecodeSettings(d, m, o); });
       }},
      {"dependencies",
       [&](const Node& v) {
         List(d, v, r.Dependencies,
                [&](const Node& m, Dependency& o) { return DecodeDependency(d, m, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeLockedVendor(Decoder& d, const Node& n, LockedVendor& r) {
  const Field fields[] = {
      {"mode", [&](const Node& v) { d.Text(v, r.Mode); }},
      {"path", [&](const Node& v) { d.Text(v, r.Path); }},
      {"tree", [&](const Node& v) { d.Text(v, r.Tree); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeLockedCardKey(Decoder& d, const Node& n, LockedCardKey& r) {
  const Field fields[] = {
      {"kid", [&](const Node& v) { d.Text(v, r.KeyID); }},
      {"thumbprint", [&](const Node& v) { d.Text(v, r.Thumbprint); }},
      {"jwks", [&](const Node& v) { d.Text(v, r.JWKS); }},
      {"first-seen", [&](const Node& v) { d.Text(v, r.FirstSeen); }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeLockedDependency(Decoder& d, const Node& n, LockedDependency& r) {
  const Field fields[] = {
      {"git", [&](const Node& v) { d.Text(v, r.Git); }},
      {"ref", [&](const Node& v) { d.Text(v, r.Ref); }},
      {"path", [&](const Node& v) { d.Text(v, r.Path); }},
      {"commit", [&](const Node& v) { d.Text(v, r.Commit); }},
      {"manifest", [&](const Node& v) { d.Text(v, r.Manifest); }},
      {"cards", [&](const Node& v) { d.TextMap(v, r.Cards); }},
      {"cards-keys",
       [&](const Node& v) {
         Map(d, v, r.CardsKeys,
               [&](const Node& m, LockedCardKey& o) { return DecodeLockedCardKey(d, m, o); });
       }},
      {"verified", [&](const Node& v) { d.Text(v, r.Verified); }},
      {"surface", [&](const Node& v) { d.Text(v, r.Surface); }},
      {"vendor",
       [&](const Node& v) {
         Optional(d, v, r.Vendor, [&](const Node& m, LockedVendor& o) { return DecodeLockedVendor(d, m, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

bool DecodeLock(Decoder& d, const Node& n, Lock& r) {
  const Field fields[] = {
      {"schema", [&](const Node& v) { d.Int(v, r.Schema); }},
      {"dependencies",
       [&](const Node& v) {
         // A null map is the same as none; an empty one is a map.
         r.HasDependencies = !d.IsNull(v);
         Map(d, v, r.Dependencies,
             [&](const Node& e, LockedDependency& o) { return DecodeLockedDependency(d, e, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

// Runs one document's decoding into a new record, which replaces out only
// when there was no problem.
template <typename T, typename F>
support::Status Run(const Node& doc, T& out, F&& decode) {
  T record{};
  Decoder d;
  decode(d, doc, record);
  if (auto st = d.Finish(); !st) return st;
  out = std::move(record);
  return {};
}

}  // namespace

support::Status Decode(const Node& doc, Manifest& out) { return Run(doc, out, DecodeManifest); }

support::Status Decode(const Node& doc, Lock& out) {
  return Run(doc, out, [](Decoder& d, const Node& n, Lock& r) {
    // An empty document has no map either.
    r.HasDependencies = false;
    DecodeLock(d, n, r);
  });
}

}  // namespace modpact::manifest
