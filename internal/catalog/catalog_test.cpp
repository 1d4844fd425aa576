/*
 * Tests catalog building, validation and JSON output. AgentWith and ModuleWith build minimal
 * manifests, and BuildError reduces a Build result to its error text, or "" on success. The cases
 * trace repository text to identifiers, each of the three card sources to its marshaled entry,
 * each agent failure to its message, and each Validate rule to the first problem it reports.
 */
#include "internal/catalog/catalog.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/json/json.h"
#include "internal/testing/testing.h"

namespace modpact::catalog {
namespace {

// Only a non-empty a2aURL adds a contact, of kind "a2a" for every intent; an agent with neither
// this nor a card cannot be exported.
manifest::Agent AgentWith(std::string name, std::string card, std::string a2aURL = "") {
  manifest::Agent a;
  a.Name = std::move(name);
  a.Role = "maintainer";
  a.Card = std::move(card);
  if (!a2aURL.empty()) {
    manifest::Contact c;
    c.Intents = {"*"};
    c.Kind = "a2a";
    c.URL = std::move(a2aURL);
    a.Contacts.push_back(std::move(c));
  }
  return a;
}

// The description "Payments" reaches exported cards, and the id "pay" becomes the display name
// when Name is empty.
manifest::Manifest ModuleWith(std::vector<manifest::Agent> agents) {
  manifest::Manifest m;
  m.Schema = 1;
  m.Module.ID = "pay";
  m.Module.Description = "Payments";
  m.Agents = std::move(agents);
  return m;
}

// Success maps to "", so each case compares a single string either way.
std::string BuildError(const manifest::Manifest& m, const std::string& base, const std::string& repo) {
  auto c = Build(m, base, repo, "");
  return c ? "" : c.error().Text();
}

TEST(Build, IdentifiersFromTheRepository) {
  // One agent with a remote card keeps card handling out of the way, so each case judges the
  // repository alone.
  const auto m = ModuleWith({AgentWith("Owner Bot", "https://agents.example.com/card.json")});
  struct Case {
    std::string repo;
    // A value that starts with "urn:" is the expected identifier; anything else is the expected
    // error text.
    std::string want;  // the identifier, or the error
  };
  const std::vector<Case> cases = {
      {"https://Git.Example.COM/OWNER/REPO.git", "urn:air:git.example.com:owner-repo:owner-bot"},
      {"git@git.example.com:OWNER/REPO.git", "urn:air:git.example.com:owner-repo:owner-bot"},
      {"  ssh://git@git.example.com:2222/owner/repo/  ", "urn:air:git.example.com:owner-repo:owner-bot"},
      {"https://git.example.com/a/b.git/", "urn:air:git.example.com:a-b.git:owner-bot"},
      {"https://git.example.com/item", "urn:air:git.example.com:item:owner-bot"},
      {"git.example.com:OWNER/REPO", "module repository must have a verifiable DNS host for ARD identifiers"},
      {"https://intranet/owner/repo", "module repository must have a verifiable DNS host for ARD identifiers"},
      {"https://localhost/owner/repo", "module repository must have a verifiable DNS host for ARD identifiers"},
      {"https://[2001:db8::1]/owner/repo", "module repository must have a verifiable DNS host for ARD identifiers"},
      {"https://-bad.example.com/o/r", "module repository must have a verifiable DNS host for ARD identifiers"},
      {"", "module repository must have a verifiable DNS host for ARD identifiers"},
      {"https://git.example.com", "module repository path is required for ARD identifiers"},
      {"https://git.example.com///", "module repository path is required for ARD identifiers"},
      {"https://my_host.example.com/o/r", "entries[0] identifier is not an ARD urn:air identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repo);
    // The base is never read, because every card in these cases is remote.
    auto cat = Build(m, "/unused", c.repo, "");
    if (c.want.starts_with("urn:")) {
      ASSERT_TRUE(cat) << cat.error().Text();
      EXPECT_EQ(cat->Entries.at(0).Identifier, c.want);
      // Every success case has the same host, so the host identifier is checked too.
      EXPECT_EQ(cat->Host.Identifier, "git.example.com");
    } else {
      ASSERT_FALSE(cat);
      EXPECT_EQ(cat.error().Text(), c.want);
    }
  }
  // The repository is judged before the agents.
  EXPECT_EQ(BuildError(ModuleWith({}), "/unused", "https://intranet/x"),
            "module repository must have a verifiable DNS host for ARD identifiers");
  // With a valid repository, the empty agent list is the only failure left.
  EXPECT_EQ(BuildError(ModuleWith({}), "/unused", "https://git.example.com/o/r"), "module has no agents");
}

TEST(Build, EntriesReferenceEmbedOrExport) {
  testkit::TempDir dir;
  // The card file holds the literal 1.50, a 23-digit integer and the characters "<", ">" and "&",
  // so the expected output shows number literals kept as written and those characters escaped.
  testkit::WriteFile(dir / "cards/legacy.json",
                      R"({"name":"Legacy","description":"d <b>","version":"1","url":"https://agents.example.com/rpc",
  "capabilities":{"x":1.50},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[],"big":12345678901234567890123})");
  // The three agents cover the three card sources: a remote address, a local file and an export
  // from an a2a contact; "!!!" has no allowed character, so its segment falls back to "item".
  auto m = ModuleWith({AgentWith("Remote", "https://agents.example.com/remote.json"),
                       AgentWith("Legacy", "/cards/legacy.json"),  // an absolute path lies below the base too
                       AgentWith("!!!", "", "https://agents.example.com/rpc")});
  m.Module.Name = "Payments & Co";
  // The ref "v1" reaches the module extension of the exported card.
  auto c = Build(m, dir.path(), "https://git.example.com/acme/pay", "v1");
  ASSERT_TRUE(c) << c.error().Text();
  auto out = Marshal(*c);
  ASSERT_TRUE(out) << out.error().Text();
  // The expected output has the catalog fields in the order Marshal sets them and embedded card
  // members sorted by name. The parsed legacy card shows supportedInterfaces with protocol version
  // 0.3 built from its url, while the exported card uses 1.0.
  EXPECT_EQ(*out, R"({
  "specVersion": "1.0",
  "host": {
    "displayName": "Payments \u0026 Co",
    "identifier": "git.example.com"
  },
  "entries": [
    {
      "identifier": "urn:air:git.example.com:acme-pay:remote",
      "displayName": "Remote",
      "type": "application/a2a-agent-card+json",
      "url": "https://agents.example.com/remote.json"
    },
    {
      "identifier": "urn:air:git.example.com:acme-pay:legacy",
      "displayName": "Legacy",
      "type": "application/a2a-agent-card+json",
      "data": {
        "big": 12345678901234567890123,
        "capabilities": {
          "x": 1.50
        },
        "defaultInputModes": [
          "text/plain"
        ],
        "defaultOutputModes": [
          "text/plain"
        ],
        "description": "d \u003cb\u003e",
        "name": "Legacy",
        "skills": [],
        "supportedInterfaces": [
          {
            "protocolBinding": "JSONRPC",
            "protocolVersion": "0.3",
            "url": "https://agents.example.com/rpc"
          }
        ],
        "version": "1"
      }
    },
    {
      "identifier": "urn:air:git.example.com:acme-pay:item",
      "displayName": "!!!",
      "type": "application/a2a-agent-card+json",
      "data": {
        "capabilities": {
          "extensions": [
            {
              "params": {
                "module": "pay",
                "ref": "v1",
                "repository": "https://git.example.com/acme/pay",
                "role": "maintainer",
                "scope": [
                  "**"
                ]
              },
              "required": false,
              "uri": "https://modpact.dev/ext/module/v1"
            }
          ]
        },
        "defaultInputModes": [
          "text/plain"
        ],
        "defaultOutputModes": [
          "text/plain"
        ],
        "description": "Payments",
        "name": "!!!",
        "skills": [],
        "supportedInterfaces": [
          {
            "protocolBinding": "JSONRPC",
            "protocolVersion": "1.0",
            "url": "https://agents.example.com/rpc"
          }
        ],
        "version": "1.0.0"
      }
    }
  ]
}
)");
  // Without a name the module's id stands for the publisher.
  m.Module.Name.clear();
  // Build is run again because the display name is fixed when the catalog is built.
  EXPECT_EQ(Build(m, dir.path(), "https://git.example.com/acme/pay", "")->Host.DisplayName, "pay");
}

TEST(Build, AgentFailures) {
  testkit::TempDir dir;
  // A card with only a name fails card validation, which lists every missing field, one per line,
  // rather than only the first.
  testkit::WriteFile(dir / "bad.json", R"({"name":"x"})");
  const std::string repo = "https://git.example.com/acme/pay";
  struct Case {
    manifest::Agent agent;
    std::string want;
  };
  // The first four addresses fail the remote check through a user part (even an empty one), a
  // missing host, or a host with a space. "missing.json" resolves below the base and keeps the
  // platform's open error.
  const std::vector<Case> cases = {
      {AgentWith("a", "https://user@agents.example.com/c.json"), "agent a card is not a public HTTP(S) URL"},
      {AgentWith("a", "https://@agents.example.com/c.json"), "agent a card is not a public HTTP(S) URL"},
      {AgentWith("a", "https:///c.json"), "agent a card is not a public HTTP(S) URL"},
      {AgentWith("a", "http://a b/"), "agent a card is not a public HTTP(S) URL"},
      {AgentWith("a", "missing.json"), "agent a card: open " + (dir / "missing.json") + ": no such file or directory"},
      {AgentWith("a", "bad.json"), "agent a card: description: required non-empty string\nversion: required "
                                   "non-empty string\nsupportedInterfaces: at least one interface is required\n"
                                   "capabilities: required object\ndefaultInputModes: required array\n"
                                   "defaultOutputModes: required array\nskills: required array"},
      {AgentWith("a", ""), "agent a has no exportable A2A card: agent a has neither a card nor an a2a contact"},
  };
  // A valid agent comes first in each module, which shows that one later failing agent still fails
  // the whole build.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The first failing agent ends the build; the agents before it count.
    EXPECT_EQ(BuildError(ModuleWith({AgentWith("ok", "https://agents.example.com/ok.json"), c.agent}), dir.path(), repo),
              c.want);
  }
  // Two agents whose names give one segment share the identifier.
  auto twins = Build(ModuleWith({AgentWith("Owner Bot", "https://a.example.com/1"), AgentWith("owner-bot", "https://a.example.com/2")}),
                     dir.path(), repo, "");
  // Both names give the segment "owner-bot", and Build keeps both entries with the same
  // identifier.
  ASSERT_TRUE(twins);
  EXPECT_EQ(twins->Entries[0].Identifier, twins->Entries[1].Identifier);
}

TEST(Validate, FirstProblem) {
  // Each case starts from a fresh valid catalog with one remote entry and changes one thing.
  auto valid = [] {
    Catalog c;
    c.SpecVersion = "1.0";
    c.Host.DisplayName = "pay";
    c.Entries.push_back(Entry{"urn:air:git.example.com:pay:bot", "bot", "application/a2a-agent-card+json",
                              "https://a.example.com/card.json", std::nullopt});
    return c;
  };
  struct Case {
    std::string name;
    std::function<void(Catalog&)> change;
    std::string want;
  };
  // An empty entry list passes Validate, though Build refuses it; "both url and data" adds an
  // empty object as Data beside the existing URL.
  const std::vector<Case> cases = {
      {"valid", [](Catalog&) {}, ""},
      {"no entries", [](Catalog& c) { c.Entries.clear(); }, ""},
      {"spec version", [](Catalog& c) { c.SpecVersion = "1.1"; }, "catalog specVersion must be 1.0"},
      {"host name", [](Catalog& c) { c.Host.DisplayName.clear(); }, "catalog host displayName is required"},
      {"identifier", [](Catalog& c) { c.Entries[0].Identifier = "urn:air:host"; },
       "entries[0] identifier is not an ARD urn:air identifier"},
      {"display name", [](Catalog& c) { c.Entries[0].DisplayName.clear(); }, "entries[0] displayName and type are required"},
      {"both url and data", [](Catalog& c) { c.Entries[0].Data = support::json::Value::object(); },
       "entries[0] must contain exactly one of url or data"},
      {"neither", [](Catalog& c) { c.Entries[0].URL.clear(); }, "entries[0] must contain exactly one of url or data"},
      {"relative url", [](Catalog& c) { c.Entries[0].URL = "/card.json"; }, "entries[0] url must be an absolute URI"},
      {"second entry", [](Catalog& c) { c.Entries.push_back(c.Entries[0]); c.Entries[1].Type.clear(); },
       "entries[1] displayName and type are required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Catalog cat = valid();
    c.change(cat);
    auto st = Validate(cat);
    // Validate's first message, or "" when the catalog is valid, is compared directly with the
    // expected text.
    EXPECT_EQ(st ? "" : st.error().Text(), c.want);
    auto out = Marshal(cat);
    // Marshal must fail exactly when Validate does, because it validates first.
    EXPECT_EQ(out.has_value(), c.want.empty());
  }
  Catalog noHost = valid();
  noHost.Host.Identifier.clear();
  // With Identifier cleared, the host object holds only displayName, so the key is left out rather
  // than written empty.
  EXPECT_EQ(Marshal(noHost)->find("identifier\": \"git"), std::string::npos);
  EXPECT_NE(Marshal(noHost)->find("\"host\": {\n    \"displayName\": \"pay\"\n  }"), std::string::npos);
}

}  // namespace
}  // namespace modpact::catalog
