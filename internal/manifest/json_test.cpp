/*
 * Checks the JSON forms of the manifest and lock records byte for byte after Marshal. A contact's
 * form is a sorted generic map that also carries its undeclared keys, while every other record
 * keeps its declared field order and drops its extensions. The table test covers the
 * omit-when-empty rules, sub-records that are present but empty, and the two ways a lock can lack
 * dependencies. Records are either parsed from YAML through Decode or filled in field by field.
 */
#include <string>

#include <gtest/gtest.h>

#include "internal/manifest/records.h"
#include "internal/support/json/json.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::manifest {
namespace {

using support::json::Marshal;
using support::json::Value;

// A failed result is only recorded as a non-fatal failure and gives an empty string, so the
// EXPECT_EQ that follows also fails and the test keeps running.
std::string MustJSON(const support::Result<Value>& v) {
  EXPECT_TRUE(v) << v.error().Text();
  return v ? Marshal(*v) : "";
}

// A contact of a kind the system does not know keeps its undeclared keys,
// with or without the "x-" prefix, and its JSON form holds them next to the
// declared members, every object's keys sorted.
TEST(ContactJSON, UnknownKindKeepsUndeclaredKeysSorted) {
  // The contact's kind is not a known one, "zone" has no "x-" prefix, and "x-team" holds a nested
  // mapping with a list, so both undeclared shapes reach MarshalJSON as extension values.
  auto doc = support::yaml::Parse(R"(agents:
  - name: a
    role: r
    contacts:
      - kind: pager
        intents: [ask, "*"]
        zone: eu
        url: https://example.com
        x-team: {size: 3, name: core, tags: [b, a], active: true}
)");
  ASSERT_TRUE(doc) << doc.error().Text();
  Manifest m;
  ASSERT_TRUE(Decode(**doc, m));
  const Contact& c = m.Agents.at(0).Contacts.at(0);
  // Sorting reaches into the nested object (active, name, size, tags), but the list keeps its
  // order b, a. "zone" comes after "x-team" because keys are compared as bytes.
  EXPECT_EQ(MustJSON(MarshalJSON(c)),
            R"({"intents":["ask","*"],"kind":"pager","url":"https://example.com",)"
            R"("x-team":{"active":true,"name":"core","size":3,"tags":["b","a"]},"zone":"eu"})");
}

TEST(ContactJSON, DeclaredMembersWinAndEmptyIntentsAreNull) {
  Contact c;
  // Byte order puts "A" before "b", since uppercase letters sort before lowercase ones.
  c.Headers = {{"b", "2"}, {"A", "1"}};
  // Only code can put declared names among the extensions: a member that is
  // written keeps its value, one that is left out makes room for the entry.
  c.Extensions["kind"] = support::yaml::NewText("other");
  c.Extensions["url"] = support::yaml::NewText("u");
  c.Extensions["n"] = support::yaml::NewInt(7);
  // "kind" is always written, even as "", so its extension entry is dropped. "url" is empty and
  // left out, so the entry "u" fills it. Empty intents become null, and the unrelated "n" is added
  // as 7.
  EXPECT_EQ(MustJSON(MarshalJSON(c)), R"({"headers":{"A":"1","b":"2"},"intents":null,"kind":"","n":7,"url":"u"})");
}

TEST(RecordJSON, AgentKeepsFieldOrderAndSortsItsContacts) {
  Agent a;
  a.Name = "a";
  a.Role = "r";
  // Agent extensions are never written, so "x-hidden" must not appear in the output.
  a.Extensions["x-hidden"] = support::yaml::NewText("no");
  Contact c;
  c.Kind = "k";
  c.Intents = {"x"};
  c.Note = "n";
  a.Contacts = {c};
  a.Trust.emplace().Signatures = true;
  // The agent's members stay in field order (name, role, contacts, trust), while the contact
  // inside is sorted.
  EXPECT_EQ(MustJSON(ToJSON(a)),
            R"({"name":"a","role":"r","contacts":[{"intents":["x"],"kind":"k","note":"n"}],)"
            R"("trust":{"signatures":true}})");
}

TEST(RecordJSON, OmitRulesAndFieldOrder) {
  Manifest empty;

  // A policy that is present but empty must still appear as {}, and the module's extension must
  // not appear at all.
  Manifest withPolicy;
  withPolicy.Schema = 1;
  withPolicy.Module.ID = "m";
  withPolicy.Module.Extensions["x-a"] = support::yaml::NewText("never written");
  withPolicy.Policy.emplace();
  withPolicy.Dependencies.emplace_back().Git = "g";

  Module module;
  module.ID = "m";
  module.Name = "n";
  module.Description = "d";
  module.Languages = {"go"};
  module.Surface = "s";
  module.Repository = "r";
  // An empty MovedTo still writes "git":"" because git is required, while an empty Release gives
  // {}.
  module.MovedTo.emplace();
  module.Docs = "doc";
  module.Release.emplace();
  Export& e = module.Exports.emplace_back();
  e.Ecosystem = "e";
  e.Name = "x";

  Dependency dep;
  dep.ID = "i";
  dep.Git = "g";
  dep.Ref = "r";
  dep.Path = "p";
  dep.Track = "t";
  dep.Wire = std::vector<std::string>{"cargo"};
  dep.Vendor.emplace();
  dep.Vendor->Mode = "copy";
  dep.Vendor->Path = "v";
  dep.Vendor->Recursive = true;
  dep.Require.emplace();
  dep.Require->Commits = "signed";
  dep.Require->Signers = "s";
  dep.Require->Cards = "any";
  dep.Require->CardOrigin = true;

  Settings settings;
  settings.VendorDir = "d";
  settings.Contact.emplace();

  Trust trust;
  trust.JWKS = {"https://j"};
  trust.JWKSMaxAge = "1h";

  Policy policy;
  // The map is given z before a and must come out as a, z.
  policy.Intents = {{"z", "owner"}, {"a", "dev"}};
  policy.Consumers.emplace().May = {"read"};
  policy.Notes = "n";

  LockedDependency full;
  full.Git = "g";
  full.Ref = "r";
  full.Path = "p";
  full.Commit = "c";
  full.Manifest = "m";
  full.Cards = {{"bot", "d"}};
  LockedCardKey& key = full.CardsKeys["bot"];
  key.KeyID = "k";
  key.Thumbprint = "t";
  key.FirstSeen = "f";
  full.Verified = "signed";
  full.Surface = "s";
  full.Vendor.emplace();
  full.Vendor->Mode = "copy";
  full.Vendor->Path = "p";
  full.Vendor->Tree = "t";
  Lock lock;
  lock.Schema = 1;
  // A default LockedDependency writes its five required members as empty strings. The entries are
  // written as "a" then "b", in map order, not in insertion order.
  lock.Dependencies["b"] = LockedDependency{};
  lock.Dependencies["a"] = full;

  Lock noMap;
  // Only a cleared HasDependencies together with an empty map yields null. A default Lock{} gives
  // an empty object instead.
  noMap.HasDependencies = false;

  struct Case {
    const char* name;
    Value got;
    const char* want;
  };
  const Case cases[] = {
      {"empty manifest", *ToJSON(empty), R"({"schema":0,"module":{"id":""}})"},
      {"present empty policy", *ToJSON(withPolicy),
       R"({"schema":1,"module":{"id":"m"},"policy":{},"dependencies":[{"git":"g"}]})"},
      {"module", ToJSON(module),
       R"({"id":"m","name":"n","description":"d","languages":["go"],"surface":"s","repository":"r",)"
       R"("moved-to":{"git":""},"docs":"doc","release":{},"exports":[{"ecosystem":"e","name":"x"}]})"},
      {"dependency", ToJSON(dep),
       R"({"id":"i","git":"g","ref":"r","path":"p","track":"t","wire":["cargo"],)"
       R"("vendor":{"mode":"copy","path":"v","recursive":true},)"
       R"("require":{"commits":"signed","signers":"s","cards":"any","card-origin":true}})"},
      {"empty vendor", ToJSON(Vendor{}), "{}"},
      {"settings", ToJSON(settings), R"({"vendor-dir":"d","contact":{}})"},
      {"trust", ToJSON(trust), R"({"jwks":["https://j"],"jwks-max-age":"1h"})"},
      {"policy", ToJSON(policy), R"({"intents":{"a":"dev","z":"owner"},"consumers":{"may":["read"]},"notes":"n"})"},
      {"release without tags", ToJSON(Release{}), "{}"},
      {"lock", ToJSON(lock),
       R"({"schema":1,"dependencies":{"a":{"git":"g","ref":"r","path":"p","commit":"c","manifest":"m",)"
       R"("cards":{"bot":"d"},"cards-keys":{"bot":{"kid":"k","thumbprint":"t","first-seen":"f"}},)"
       R"("verified":"signed","surface":"s","vendor":{"mode":"copy","path":"p","tree":"t"}},)"
       R"("b":{"git":"","ref":"","path":"","commit":"","manifest":""}}})"},
      {"empty lock", ToJSON(Lock{}), R"({"schema":0,"dependencies":{}})"},
      {"lock read without a map", ToJSON(noMap), R"({"schema":0,"dependencies":null})"},
  };
  // The case name is streamed into the failure message so a mismatch names its row.
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.got), c.want) << c.name;
}

}  // namespace
}  // namespace modpact::manifest
