// Decoding of the manifest and lock records from a YAML node tree, or
// straight from a text's events where no tree is needed: each record lists
// its declared keys, everything else lands in its Extensions.
#include "internal/manifest/records.h"
#include <algorithm>
#include <cstdint>
#include <functional>

#include "internal/support/json/json.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/event_decoder.h"

namespace modpact::manifest {

namespace {

namespace yaml = support::yaml;
using support::yaml::Decoder;
using support::yaml::EventDecoder;
using support::yaml::Node;

// Every decoder below is written once for both readers: Decoder over a node
// tree, and EventDecoder over the events of a text. Ref<D> is what their
// calls take, a node or the event reader's handle.
template <class D>
using Ref = typename D::Ref;

// One declared key of a record and how its value is decoded.
template <class D>
struct Field {
  std::string_view key;
  std::function<void(const Ref<D>&)> decode;
};

// A mapping into a record: declared keys through
// their fields, each at most once; every other key, with its value decoded
// as a generic value and held as a standalone node, into extensions.
template <class D, size_t N>
bool Record(D& d, const Ref<D>& n, const Field<D> (&fields)[N], ExtensionMap& extensions) {
  static_assert(N <= 64, "the fields done are one bit each");
  uint64_t done = 0;
  return d.Mapping(n, [&](const std::string& key, const Ref<D>& keyNode, const Ref<D>& value) {
    size_t f = 0;
    while (f < N && fields[f].key != key) ++f;
    if (f == N) {
      support::json::Value v;
      d.Value(value, v);
      extensions.insert_or_assign(key, yaml::FromJSON(v));
      return;
    }
    if (done & (uint64_t{1} << f)) {
      // Two keys that read as the same text (a !!binary one and a plain
      // one, say).
      d.AddError(keyNode.line, "key already defined");
      return;
    }
    done |= uint64_t{1} << f;
    fields[f].decode(value);
  });
}

// The room a list of records makes before its items are read: a tree's
// sequence tells its count.
size_t ItemCount(const Node& n) { return n.IsSequence() ? n.content.size() : 0; }
size_t ItemCount(const EventDecoder::Ref&) { return 0; }

// The room a full list of size records makes for more. The tree's count is
// exact, so its list is never full. Events tell the count only at the end:
// from 64 items on, the list grows to the reader's guess of its length
// (with a little to spare), at least by half and at most to 32 times what
// it holds; so a long list is allocated about once and not at every
// doubling, with no records moved and no memory touched in between, and a
// guess too high costs address space that is never touched, not memory.
size_t Room(const Decoder&, const Node&, size_t size) { return 2 * size; }
size_t Room(const EventDecoder& d, const EventDecoder::Ref& n, size_t size) {
  if (size < 64) return std::max<size_t>(2 * size, 4);
  size_t guess = d.ItemsGuess(n, size);
  guess += guess / 64 + 1;
  return std::clamp(guess, size + size / 2, 32 * size);
}

// A sequence into a list of records; items that give no record (nulls) are
// left out.
template <class D, typename T, typename F>
bool List(D& d, const Ref<D>& n, std::vector<T>& out, F&& item) {
  std::vector<T> items;
  items.reserve(ItemCount(n));
  bool good = d.Sequence(n, [&](const Ref<D>& c) {
    if (items.size() == items.capacity()) items.reserve(Room(d, n, items.size()));
    // Decoded in place: a record is large, and most items give one.
    if (!item(c, items.emplace_back())) items.pop_back();
  });
  if (good) out = std::move(items);
  return good;
}

// A mapping into a map of records; a null value gives an empty record.
template <class D, typename T, typename F>
bool Map(D& d, const Ref<D>& n, std::map<std::string, T>& out, F&& item) {
  return d.Mapping(n, [&](const std::string& key, const Ref<D>&, const Ref<D>& value) {
    T v{};
    if (item(value, v) || d.IsNull(value)) out.insert_or_assign(key, std::move(v));
  });
}

// An optional value: null leaves it absent, anything else is decoded into a
// new value (which stays also when its decoding found a problem).
template <class D, typename T, typename F>
bool Optional(D& d, const Ref<D>& n, std::optional<T>& out, F&& decode) {
  if (d.IsNull(n)) {
    out.reset();
    return true;
  }
  out.emplace();
  return decode(n, *out);
}

// Each decoder below stores into its record and reports whether the node
// held one (false for a null or a wrong type).

template <class D>
bool DecodeMovedTo(D& d, const Ref<D>& n, MovedTo& r) {
  const Field<D> fields[] = {
      {"git", [&](const Ref<D>& v) { d.Text(v, r.Git); }},
      {"path", [&](const Ref<D>& v) { d.Text(v, r.Path); }},
      {"notes", [&](const Ref<D>& v) { d.Text(v, r.Notes); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeRelease(D& d, const Ref<D>& n, Release& r) {
  const Field<D> fields[] = {
      {"channel", [&](const Ref<D>& v) { d.Text(v, r.Channel); }},
      {"tags", [&](const Ref<D>& v) { d.Bool(v, r.Tags); }},
      {"notes", [&](const Ref<D>& v) { d.Text(v, r.Notes); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeExport(D& d, const Ref<D>& n, Export& r) {
  const Field<D> fields[] = {
      {"ecosystem", [&](const Ref<D>& v) { d.Text(v, r.Ecosystem); }},
      {"name", [&](const Ref<D>& v) { d.Text(v, r.Name); }},
      {"path", [&](const Ref<D>& v) { d.Text(v, r.Path); }},
      {"notes", [&](const Ref<D>& v) { d.Text(v, r.Notes); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeModule(D& d, const Ref<D>& n, Module& r) {
  const Field<D> fields[] = {
      {"id", [&](const Ref<D>& v) { d.Text(v, r.ID); }},
      {"name", [&](const Ref<D>& v) { d.Text(v, r.Name); }},
      {"description", [&](const Ref<D>& v) { d.Text(v, r.Description); }},
      {"languages", [&](const Ref<D>& v) { d.TextList(v, r.Languages); }},
      {"surface", [&](const Ref<D>& v) { d.Text(v, r.Surface); }},
      {"repository", [&](const Ref<D>& v) { d.Text(v, r.Repository); }},
      {"moved-to",
       [&](const Ref<D>& v) {
         Optional(d, v, r.MovedTo, [&](const Ref<D>& m, MovedTo& o) { return DecodeMovedTo(d, m, o); });
       }},
      {"docs", [&](const Ref<D>& v) { d.Text(v, r.Docs); }},
      {"release",
       [&](const Ref<D>& v) {
         Optional(d, v, r.Release, [&](const Ref<D>& m, Release& o) { return DecodeRelease(d, m, o); });
       }},
      {"exports",
       [&](const Ref<D>& v) {
         List(d, v, r.Exports, [&](const Ref<D>& m, Export& o) { return DecodeExport(d, m, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeContact(D& d, const Ref<D>& n, Contact& r) {
  auto text = [&](std::string& s) { return [&d, &s](const Ref<D>& v) { d.Text(v, s); }; };
  auto list = [&](std::vector<std::string>& l) { return [&d, &l](const Ref<D>& v) { d.TextList(v, l); }; };
  const Field<D> fields[] = {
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
      {"headers", [&](const Ref<D>& v) { d.TextMap(v, r.Headers); }},
      {"content-type", text(r.ContentType)},
      {"body", text(r.Body)},
      {"command", list(r.Command)},
      {"args", list(r.Args)},
      {"stdin", text(r.Stdin)},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeTrust(D& d, const Ref<D>& n, Trust& r) {
  const Field<D> fields[] = {
      {"signatures", [&](const Ref<D>& v) { d.Bool(v, r.Signatures); }},
      {"accepts-external", [&](const Ref<D>& v) { Optional(d, v, r.AcceptsExternal, [&](const Ref<D>& m, bool& b) { return d.Bool(m, b); }); }},
      {"jwks", [&](const Ref<D>& v) { d.TextList(v, r.JWKS); }},
      {"keys", [&](const Ref<D>& v) { d.TextList(v, r.Keys); }},
      {"origins", [&](const Ref<D>& v) { d.TextList(v, r.Origins); }},
      {"jwks-max-age", [&](const Ref<D>& v) { d.Text(v, r.JWKSMaxAge); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeAgent(D& d, const Ref<D>& n, Agent& r) {
  const Field<D> fields[] = {
      {"name", [&](const Ref<D>& v) { d.Text(v, r.Name); }},
      {"role", [&](const Ref<D>& v) { d.Text(v, r.Role); }},
      {"scope", [&](const Ref<D>& v) { d.TextList(v, r.Scope); }},
      {"card", [&](const Ref<D>& v) { d.Text(v, r.Card); }},
      {"description", [&](const Ref<D>& v) { d.Text(v, r.Description); }},
      {"contacts",
       [&](const Ref<D>& v) {
         List(d, v, r.Contacts,
                [&](const Ref<D>& m, Contact& o) { return DecodeContact(d, m, o); });
       }},
      {"trust",
       [&](const Ref<D>& v) { Optional(d, v, r.Trust, [&](const Ref<D>& m, Trust& o) { return DecodeTrust(d, m, o); }); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeConsumers(D& d, const Ref<D>& n, Consumers& r) {
  const Field<D> fields[] = {
      {"may",
       [&](const Ref<D>& v) {
         d.TextList(v, r.May);
         r.MayGiven = !d.IsNull(v);
       }},
      {"may-not",
       [&](const Ref<D>& v) {
         d.TextList(v, r.MayNot);
         r.MayNotGiven = !d.IsNull(v);
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodePolicy(D& d, const Ref<D>& n, Policy& r) {
  const Field<D> fields[] = {
      {"intents", [&](const Ref<D>& v) { d.TextMap(v, r.Intents); }},
      {"consumers",
       [&](const Ref<D>& v) {
         Optional(d, v, r.Consumers, [&](const Ref<D>& m, Consumers& o) { return DecodeConsumers(d, m, o); });
       }},
      {"contact-budget", [&](const Ref<D>& v) { d.TextMap(v, r.ContactBudget); }},
      {"notes", [&](const Ref<D>& v) { d.Text(v, r.Notes); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeContactSettings(D& d, const Ref<D>& n, ContactSettings& r) {
  const Field<D> fields[] = {
      {"allow-http", [&](const Ref<D>& v) { d.TextList(v, r.AllowHTTP); }},
      {"allow-exec", [&](const Ref<D>& v) { d.TextList(v, r.AllowExec); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeSettings(D& d, const Ref<D>& n, Settings& r) {
  const Field<D> fields[] = {
      {"vendor-dir", [&](const Ref<D>& v) { d.Text(v, r.VendorDir); }},
      {"sync-targets", [&](const Ref<D>& v) { d.TextList(v, r.SyncTargets); }},
      {"organisation", [&](const Ref<D>& v) { d.TextList(v, r.Organisation); }},
      {"contact",
       [&](const Ref<D>& v) {
         Optional(d, v, r.Contact,
                    [&](const Ref<D>& m, ContactSettings& o) { return DecodeContactSettings(d, m, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeVendor(D& d, const Ref<D>& n, Vendor& r) {
  const Field<D> fields[] = {
      {"mode", [&](const Ref<D>& v) { d.Text(v, r.Mode); }},
      {"path", [&](const Ref<D>& v) { d.Text(v, r.Path); }},
      {"recursive", [&](const Ref<D>& v) { d.Bool(v, r.Recursive); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeRequire(D& d, const Ref<D>& n, Require& r) {
  const Field<D> fields[] = {
      {"commits", [&](const Ref<D>& v) { d.Text(v, r.Commits); }},
      {"signers", [&](const Ref<D>& v) { d.Text(v, r.Signers); }},
      {"cards", [&](const Ref<D>& v) { d.Text(v, r.Cards); }},
      {"card-origin", [&](const Ref<D>& v) { d.Bool(v, r.CardOrigin); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeDependency(D& d, const Ref<D>& n, Dependency& r) {
  const Field<D> fields[] = {
      {"id", [&](const Ref<D>& v) { d.Text(v, r.ID); }},
      {"git", [&](const Ref<D>& v) { d.Text(v, r.Git); }},
      {"ref", [&](const Ref<D>& v) { d.Text(v, r.Ref); }},
      {"path", [&](const Ref<D>& v) { d.Text(v, r.Path); }},
      {"track", [&](const Ref<D>& v) { d.Text(v, r.Track); }},
      {"wire", [&](const Ref<D>& v) { Optional(d, v, r.Wire, [&](const Ref<D>& m, std::vector<std::string>& l) { return d.TextList(m, l); }); }},
      {"vendor",
       [&](const Ref<D>& v) { Optional(d, v, r.Vendor, [&](const Ref<D>& m, Vendor& o) { return DecodeVendor(d, m, o); }); }},
      {"require",
       [&](const Ref<D>& v) {
         Optional(d, v, r.Require, [&](const Ref<D>& m, Require& o) { return DecodeRequire(d, m, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeManifest(D& d, const Ref<D>& n, Manifest& r) {
  const Field<D> fields[] = {
      {"schema", [&](const Ref<D>& v) { d.Int(v, r.Schema); }},
      {"module", [&](const Ref<D>& v) { DecodeModule(d, v, r.Module); }},
      {"agents",
       [&](const Ref<D>& v) {
         List(d, v, r.Agents, [&](const Ref<D>& m, Agent& o) { return DecodeAgent(d, m, o); });
       }},
      {"policy",
       [&](const Ref<D>& v) { Optional(d, v, r.Policy, [&](const Ref<D>& m, Policy& o) { return DecodePolicy(d, m, o); }); }},
      {"settings",
       [&](const Ref<D>& v) {
         Optional(d, v, r.Settings, [&](const Ref<D>& m, Settings& o) { return DecodeSettings(d, m, o); });
       }},
      {"dependencies",
       [&](const Ref<D>& v) {
         List(d, v, r.Dependencies,
                [&](const Ref<D>& m, Dependency& o) { return DecodeDependency(d, m, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeLockedVendor(D& d, const Ref<D>& n, LockedVendor& r) {
  const Field<D> fields[] = {
      {"mode", [&](const Ref<D>& v) { d.Text(v, r.Mode); }},
      {"path", [&](const Ref<D>& v) { d.Text(v, r.Path); }},
      {"tree", [&](const Ref<D>& v) { d.Text(v, r.Tree); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeLockedCardKey(D& d, const Ref<D>& n, LockedCardKey& r) {
  const Field<D> fields[] = {
      {"kid", [&](const Ref<D>& v) { d.Text(v, r.KeyID); }},
      {"thumbprint", [&](const Ref<D>& v) { d.Text(v, r.Thumbprint); }},
      {"jwks", [&](const Ref<D>& v) { d.Text(v, r.JWKS); }},
      {"first-seen", [&](const Ref<D>& v) { d.Text(v, r.FirstSeen); }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeLockedDependency(D& d, const Ref<D>& n, LockedDependency& r) {
  const Field<D> fields[] = {
      {"git", [&](const Ref<D>& v) { d.Text(v, r.Git); }},
      {"ref", [&](const Ref<D>& v) { d.Text(v, r.Ref); }},
      {"path", [&](const Ref<D>& v) { d.Text(v, r.Path); }},
      {"commit", [&](const Ref<D>& v) { d.Text(v, r.Commit); }},
      {"manifest", [&](const Ref<D>& v) { d.Text(v, r.Manifest); }},
      {"cards", [&](const Ref<D>& v) { d.TextMap(v, r.Cards); }},
      {"cards-keys",
       [&](const Ref<D>& v) {
         Map(d, v, r.CardsKeys,
               [&](const Ref<D>& m, LockedCardKey& o) { return DecodeLockedCardKey(d, m, o); });
       }},
      {"verified", [&](const Ref<D>& v) { d.Text(v, r.Verified); }},
      {"surface", [&](const Ref<D>& v) { d.Text(v, r.Surface); }},
      {"vendor",
       [&](const Ref<D>& v) {
         Optional(d, v, r.Vendor, [&](const Ref<D>& m, LockedVendor& o) { return DecodeLockedVendor(d, m, o); });
       }},
  };
  return Record(d, n, fields, r.Extensions);
}

template <class D>
bool DecodeLock(D& d, const Ref<D>& n, Lock& r) {
  const Field<D> fields[] = {
      {"schema", [&](const Ref<D>& v) { d.Int(v, r.Schema); }},
      {"dependencies",
       [&](const Ref<D>& v) {
         // A null map is the same as none; an empty one is a map.
         r.HasDependencies = !d.IsNull(v);
         Map(d, v, r.Dependencies,
             [&](const Ref<D>& e, LockedDependency& o) { return DecodeLockedDependency(d, e, o); });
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

// The same from a text's events: false, out untouched, where the event
// reader stopped.
template <typename T, typename F>
bool RunEvents(std::string_view text, T& out, F&& decode) {
  T record{};
  EventDecoder d;
  if (!d.Run(text, [&](const EventDecoder::Ref& root) { decode(d, root, record); })) return false;
  out = std::move(record);
  return true;
}

// An empty document has no map either.
template <class D>
void DecodeLockDocument(D& d, const Ref<D>& n, Lock& r) {
  r.HasDependencies = false;
  DecodeLock(d, n, r);
}

}  // namespace

support::Status Decode(const Node& doc, Manifest& out) { return Run(doc, out, DecodeManifest<Decoder>); }

support::Status Decode(const Node& doc, Lock& out) { return Run(doc, out, DecodeLockDocument<Decoder>); }

bool DecodeEvents(std::string_view text, Manifest& out) {
  return RunEvents(text, out, DecodeManifest<EventDecoder>);
}

bool DecodeEvents(std::string_view text, Lock& out) { return RunEvents(text, out, DecodeLockDocument<EventDecoder>); }

}  // namespace modpact::manifest
