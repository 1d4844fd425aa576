/*
 * Tests for Export and Marshal. They cover building a card from contacts, the description
 * fallback, the module extension's params, and keeping a given card's members, including one
 * module extension and the shortest-form numbers. They also check protocol-version stamping, the
 * validation errors, and Marshal's sorted, escaped layout. ContactOf and Input build a shared
 * starting input.
 */
#include "internal/a2a/export.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/a2a/detail.h"

namespace modpact::a2a {
namespace {

namespace json = support::json;

manifest::Contact ContactOf(std::string kind, std::string url) {
  manifest::Contact c;
  // Every test contact accepts any intent.
  c.Intents = {"*"};
  c.Kind = std::move(kind);
  c.URL = std::move(url);
  return c;
}

ExportInput Input() {
  ExportInput in;
  in.ModuleID = "payments";
  in.Repository = "https://git.example.com/acme/payments";
  in.Ref = "main";
  in.Agent.Name = "Owner Bot";
  in.Agent.Role = "maintainer";
  in.Agent.Scope = {"src/**", "docs/*"};
  // Of these, only the middle contact is an "a2a" contact with a URL, so the card gets exactly one
  // interface.
  in.Agent.Contacts = {ContactOf("email", ""), ContactOf("a2a", "https://agents.example.com/rpc"),
                       ContactOf("a2a", "")};
  in.ModuleDescription = "Payments module";
  return in;
}

TEST(Export, FromContacts) {
  ExportInput in = Input();
  in.Agent.Description = "Owns <payments> & billing";
  auto card = Export(std::nullopt, in);
  ASSERT_TRUE(card) << card.error().Text();
  EXPECT_EQ(Marshal(*card), R"({
  "capabilities": {
    "extensions": [
      {
        "params": {
          "module": "payments",
          "ref": "main",
          "repository": "https://git.example.com/acme/payments",
          "role": "maintainer",
          "scope": [
            "src/**",
            "docs/*"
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
  "description": "Owns \u003cpayments\u003e \u0026 billing",
  "name": "Owner Bot",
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
)");
}

TEST(Export, DescriptionFallsBackAndParamsFollowTheInput) {
  ExportInput in = Input();
  // Input sets no agent description, so the module's description is used.
  EXPECT_EQ((*Export(std::nullopt, in))["description"], "Payments module");
  in.ModuleDescription.clear();
  in.Agent.Scope.clear();
  in.Ref.clear();
  in.Repository.clear();
  in.Agent.Role.clear();
  auto card = Export(std::nullopt, in);
  ASSERT_TRUE(card);
  EXPECT_EQ((*card)["description"], "Owner Bot agent");
  // module, repository and role stay even when empty; ref only when set.
  EXPECT_EQ(json::Marshal((*card)["capabilities"]["extensions"][0]["params"]),
            R"({"module":"payments","repository":"","role":"","scope":["**"]})");

  // An a2a contact with an empty URL does not count, so no interface can be built and Export
  // fails.
  in.Agent.Contacts = {ContactOf("email", ""), ContactOf("a2a", "")};
  auto none = Export(std::nullopt, in);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "agent Owner Bot has neither a card nor an a2a contact");
}

TEST(Export, FromACardKeepsItsMembersAndOneModuleExtension) {
  const std::string raw = R"({"name":"Owner Bot","description":"d","version":"2","url":"https://agents.example.com/rpc",
    "preferredTransport":"http+json","capabilities":{"streaming":true,"extensions":[
      {"uri":"https://modpact.dev/ext/module/v1","params":{"module":"old"}},
      "odd",
      {"uri":"https://other.example/ext","required":true},
      {"uri":"https://modpact.dev/ext/module/v1"}]},
    "defaultInputModes":["text/plain"],"defaultOutputModes":["application/json"],"skills":[],
    "x-vendor":{"price":1.50,"count":1e3,"big":12345678901234567890123,"tiny":1e-7}})";
  auto source = detail::decodeCard(raw);
  ASSERT_TRUE(source) << source.error().Text();
  const json::Value before = *source;
  // The extensions list holds two earlier module extensions, one without params, plus "odd" and
  // another URI. Both module ones are dropped, and a fresh one is appended third.
  auto card = Export(*source, Input());
  ASSERT_TRUE(card) << card.error().Text();
  EXPECT_EQ(*source, before);  // the given card is not changed

  EXPECT_EQ(json::Marshal((*card)["supportedInterfaces"]),
            R"([{"url":"https://agents.example.com/rpc","protocolBinding":"HTTP+JSON","protocolVersion":"1.0"}])");
  EXPECT_FALSE(card->contains("url"));
  EXPECT_FALSE(card->contains("preferredTransport"));
  const json::Value& ext = (*card)["capabilities"]["extensions"];
  ASSERT_EQ(ext.size(), 3u);
  EXPECT_EQ(ext[0], "odd");
  EXPECT_EQ(ext[1]["uri"], "https://other.example/ext");
  EXPECT_EQ(ext[2]["uri"], ModuleExtensionURI);
  EXPECT_EQ(ext[2]["params"]["module"], "payments");
  EXPECT_EQ((*card)["capabilities"]["streaming"], true);
  // Members the system does not declare survive; numbers in shortest form.
  EXPECT_EQ(json::Marshal((*card)["x-vendor"]), R"({"price":1.5,"count":1000,"big":1.2345678901234568e+22,"tiny":1e-7})");
}

TEST(Export, ProtocolVersionCapabilitiesAndValidation) {
  auto source = detail::decodeCard(R"({"name":"n","description":"d","version":"1","capabilities":[],
    "supportedInterfaces":[{"url":"https://a.example","protocolBinding":"JSONRPC","protocolVersion":"0.3"},
                           {"url":"https://b.example","protocolBinding":"GRPC"}],
    "defaultInputModes":["a"],"defaultOutputModes":["b"],"skills":[]})");
  ASSERT_TRUE(source);
  auto card = Export(*source, Input());
  ASSERT_TRUE(card) << card.error().Text();
  EXPECT_EQ((*card)["supportedInterfaces"][0]["protocolVersion"], "1.0");
  EXPECT_EQ((*card)["supportedInterfaces"][1]["protocolVersion"], "1.0");
  // The capabilities array was replaced, so only extensions remains in it.
  EXPECT_EQ((*card)["capabilities"].size(), 1u);  // replaced by an object holding the extension

  source->erase("skills");
  (*source)["supportedInterfaces"][1] = 5;  // elements of other kinds are left alone
  auto bad = Export(*source, Input());
  ASSERT_FALSE(bad);
  // The element 5 gets no version stamp and fails as "must be an object". The missing skills
  // follow, in member order.
  EXPECT_EQ(bad.error().Text(), "supportedInterfaces[1]: must be an object\nskills: required array");
}

TEST(Marshal, SortsMembersAndKeepsLiterals) {
  auto card = detail::decodeCard(R"({"z":[{"b":1.50,"a":"<&>"}],"a":{},"m":[],"u":"\u2028"})");
  ASSERT_TRUE(card);
  EXPECT_EQ(Marshal(*card), "{\n  \"a\": {},\n  \"m\": [],\n  \"u\": \"\\u2028\",\n  \"z\": [\n    {\n      \"a\": "
                            "\"\\u003c\\u0026\\u003e\",\n      \"b\": 1.50\n    }\n  ]\n}\n");
}

}  // namespace
}  // namespace modpact::a2a
