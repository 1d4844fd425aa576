// modpact card and catalog as a user runs them: exporting an agent's A2A
// card and the module's catalog (with the repository and ref taken from
// real git), validating and verifying cards (signed by the jose package,
// key sets on a loopback server), listing card snapshots, and a real A2A
// client and server reading what these commands read and write.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/testing/http.h"
#include "internal/testing/jose.h"
#include "internal/testing/testing.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using Json = nlohmann::ordered_json;
using testkit::ReadFile;
using testkit::WriteFile;

RunOptions noProxy() { return RunOptions{.env = kNoProxy}; }

// A module whose agents cover the three ways to a card: a2a contacts only,
// neither card nor a2a contact, and a card file of the repository.
const std::string kModule = R"(schema: 1
module:
  id: acme-lib
  description: Parsing helpers
  repository: https://alice:s3cret@github.com/acme/lib.git
  release: {channel: stable}
agents:
  - name: lib-owner
    role: owner
    scope: ["src/**"]
    contacts:
      - {intents: ["*"], kind: a2a, url: "https://agents.acme.example/a2a"}
  - name: quiet
    role: owner
    contacts:
      - {intents: ["*"], kind: email, address: quiet@example.com}
  - name: carded
    role: bot
    card: cards/bot.json
)";

// A valid A2A 1.0 card; the name is the only part that varies.
std::string cardText(const std::string& name, const std::string& version = "2.0") {
  return R"({"name": ")" + name + R"(", "description": "answers questions", "version": ")" + version + R"(",
  "supportedInterfaces": [{"url": "https://agents.acme.example/bot", "protocolBinding": "JSONRPC", "protocolVersion": "1.0"}],
  "capabilities": {"streaming": false, "extensions": [{"uri": "https://example.com/ext/x", "required": false}]},
  "defaultInputModes": ["text/plain"], "defaultOutputModes": ["text/plain"],
  "skills": [{"id": "a", "name": "a", "description": "a", "tags": []}, {"id": "b", "name": "b", "description": "b", "tags": []}]}
)";
}

// The params of the module extension of an exported card.
Json moduleParams(const std::string& exported) {
  const Json card = Json::parse(exported);
  const Json& ext = card.at("capabilities").at("extensions").back();
  EXPECT_EQ(ext.at("uri"), "https://modpact.dev/ext/module/v1");
  return ext.at("params");
}

// Every JSON document of a stream of them, in order.
std::vector<Json> documents(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  while ((in >> std::ws).peek() != std::char_traits<char>::eof()) {
    Json doc;
    in >> doc;
    out.push_back(std::move(doc));
  }
  return out;
}

TEST(CardCommands, UsageAndRefusals) {
  Sandbox sb;
  WriteFile(sb.Dir() + "/pactmodule.yml", kModule);
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {{"card"}, "card: expected export, validate, verify, or show\n"},
      {{"card", "list"}, "card: unknown command list\n"},
      {{"card", "--json"}, "card: unknown command --json\n"},
      {{"card", "validate"}, "card validate: expected one file or URL\n"},
      {{"card", "validate", "a.json", "b.json"}, "card validate: expected one file or URL\n"},
      {{"card", "verify"}, "card verify: expected one file or URL\n"},
      {{"card", "verify", "a.json", "b.json"}, "card verify: expected one file or URL\n"},
      {{"card", "verify", "a.json", "--jwks"}, "card verify: --jwks needs a value\n"},
      {{"card", "verify", "--key"}, "card verify: --key needs a value\n"},
      {{"card", "verify", "--jwks=http://127.0.0.1/k", "a.json"}, "card verify: unknown option --jwks=http://127.0.0.1/k\n"},
      {{"card", "export"}, "card export: agent name is required\n"},
      {{"card", "export", "--out", "x.json"}, "card export: agent name is required\n"},
      {{"card", "export", "lib-owner", "--out"}, "card export: --out needs a file\n"},
      {{"card", "export", "--out=x.json", "lib-owner"}, "card export: unknown option --out=x.json\n"},
      {{"card", "export", "nobody"}, "card export: unknown agent nobody\n"},
      {{"card", "export", "Lib-Owner"}, "card export: unknown agent Lib-Owner\n"},
      {{"card", "show", "a", "b", "c"}, "card show: expected [ID] [AGENT]\n"},
      {{"card", "show", "--all"}, "card show: unknown option --all\n"},
      {{"card", "show", "lib"}, "card show: no card snapshots for lib\n"},
      {{"card", "show"}, "card show: no card snapshots for acme-lib\n"},
      // The id becomes a path below the cache, so only a dependency id may.
      {{"card", "show", "../../x"}, "card show: invalid dependency id \"../../x\"\n"},
      {{"card", "show", "Lib"}, "card show: invalid dependency id \"Lib\"\n"},
      {{"catalog"}, "catalog: expected export\n"},
      {{"catalog", "list"}, "catalog: expected export\n"},
      {{"catalog", "--out", "x", "export"}, "catalog: expected export\n"},
      {{"catalog", "export", "stray"}, "catalog export: unknown argument stray\n"},
      {{"catalog", "export", "--out=x.json"}, "catalog export: unknown argument --out=x.json\n"},
      {{"catalog", "export", "--out"}, "catalog export: --out needs a file\n"},
  };
  for (const auto& c : cases) {
    Result r = sb.Run(c.words);
    const std::string line = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.code, 2) << line;
    EXPECT_EQ(r.out, "") << line;
    EXPECT_EQ(r.err, c.err) << line;
  }
  // Nothing was written by any of them.
  EXPECT_FALSE(testkit::Exists(sb.Dir() + "/x.json"));
  EXPECT_FALSE(testkit::Exists(sb.Dir() + "/.modpact"));
}

TEST(CardCommands, AManifestThatDoesNotLoad) {
  Sandbox sb;
  for (const std::string& manifest : std::vector<std::string>{"", "schema: 1\nmodule: {id: Not_Valid}\n"}) {
    if (!manifest.empty()) WriteFile(sb.Dir() + "/pactmodule.yml", manifest);
    const std::vector<std::vector<std::string>> lines = {
        {"card", "export", "lib-owner"}, {"card", "show"}, {"catalog", "export"}};
    for (const auto& words : lines) {
      Result r = sb.Run(words);
      const std::string prefix = words[0] == "catalog" ? "catalog export: " : words[0] + " " + words[1] + ": ";
      EXPECT_EQ(r.code, 2) << words[1] << " " << manifest;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
      EXPECT_NE(r.err.find(manifest.empty() ? "no such file or directory" : "module.id"), std::string::npos) << r.err;
    }
  }
}

TEST(CardValidate, FilesAndURLs) {
  testkit::HttpServer server;
  server.Server().Get("/card.json", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(cardText("served"), "application/json");
  });
  server.Start();
  Sandbox sb;
  WriteFile(sb.Dir() + "/card.json", cardText("bot"));
  WriteFile(sb.Dir() + "/-dash.json", cardText("bot"));
  WriteFile(sb.Dir() + "/sub/card.json", cardText("bot"));
  WriteFile(sb.Dir() + "/notjson.json", "name: bot\n");
  WriteFile(sb.Dir() + "/trailing.json", cardText("bot") + "{}\n");
  WriteFile(sb.Dir() + "/empty.json", "{}\n");

  for (const std::string& location : {std::string("card.json"), std::string("-dash.json"), sb.Dir() + "/sub/card.json",
                                      server.URL("/card.json")}) {
    Result r = sb.Run({"card", "validate", location}, noProxy());
    EXPECT_EQ(r.code, 0) << location << ": " << r.err;
    EXPECT_EQ(r.out, location + ": valid\n");
    EXPECT_EQ(r.err, "card valid\n");
  }

  const std::string unreachable = "http://127.0.0.1:" + std::to_string(testkit::FreePort()) + "/card.json";
  struct Bad {
    std::string location;
    std::string errStart;
  };
  const Bad bad[] = {
      {"missing.json", "card invalid: missing.json: "},
      {"notjson.json", "card invalid: "},
      {"trailing.json", "card invalid: "},
      {unreachable, "card invalid: " + unreachable + ": "},
      {server.URL("/absent.json"), "card invalid: " + server.URL("/absent.json") + ": "},
  };
  for (const auto& c : bad) {
    Result r = sb.Run({"card", "validate", c.location}, noProxy());
    EXPECT_EQ(r.code, 1) << c.location;
    EXPECT_EQ(r.out, "") << c.location;
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
  }
  // Every problem of an empty card is reported, each on its own line.
  Result r = sb.Run({"card", "validate", "empty.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("card invalid: ")) << r.err;
  EXPECT_GE(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
}

// A card signed by jose with an ES256 key whose key set the loopback server
// publishes; the card is served there too, next to a path that answers 404.
class CardVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Server().Get("/jwks.json", [this](const httplib::Request&, httplib::Response& w) {
      w.set_content(jwks_, "application/json");
    });
    server_.Server().Get("/card.json", [this](const httplib::Request&, httplib::Response& w) {
      w.set_content(signed_, "application/json");
    });
    server_.Start();
    const std::string jku = server_.URL("/jwks.json");
    const std::string card = cardText("bot");
    Json signer = testkit::RunJoseSigner(
        {{"keys",
          {{{"name", "ec"}, {"alg", "ES256"}, {"kid", "ec-1"}},
           {{"name", "other"}, {"alg", "EdDSA"}, {"kid", "ed-1"}},
           {{"name", "escape"}, {"alg", "ES256"}, {"kid", "esc\u001b[2J-1"}}}},
         {"sign",
          {{{"key", "ec"}, {"card", card}, {"header", {{"jku", jku}}}},
           {{"key", "escape"}, {"card", card}, {"header", {{"jku", jku}}}}}}});
    thumbprint_ = signer["thumbprints"]["ec"];
    otherThumbprint_ = signer["thumbprints"]["other"];
    escapeThumbprint_ = signer["thumbprints"]["escape"];
    signed_ = testkit::WithSignatures(card, Json::array({signer["signatures"][0]}));
    jwks_ = signer["jwks"].dump();
    WriteFile(sb_.Dir() + "/escape.json", testkit::WithSignatures(card, Json::array({signer["signatures"][1]})));
    WriteFile(sb_.Dir() + "/signed.json", signed_);
    WriteFile(sb_.Dir() + "/unsigned.json", card);
    WriteFile(sb_.Dir() + "/notjson.json", "not a card\n");
  }

  testkit::HttpServer server_;
  Sandbox sb_;
  std::string signed_;
  std::string jwks_;
  std::string thumbprint_;
  std::string otherThumbprint_;
  std::string escapeThumbprint_;
};

TEST_F(CardVerify, PinnedOrOnTheCardsOrigin) {
  const std::string verified = "verified ES256 signature with key ec-1 (" + thumbprint_ + ")\n";
  struct Case {
    std::vector<std::string> words;
    std::string location;
  };
  const Case cases[] = {
      {{"card", "verify", "signed.json", "--key", thumbprint_}, "signed.json"},
      {{"card", "verify", "--key", otherThumbprint_, "--key", thumbprint_, "signed.json"}, "signed.json"},
      {{"card", "verify", "--jwks", server_.URL("/jwks.json"), "signed.json"}, "signed.json"},
      // Fetched from the key set's own origin, the card needs no pin.
      {{"card", "verify", server_.URL("/card.json")}, server_.URL("/card.json")},
  };
  for (const auto& c : cases) {
    Result r = sb_.Run(c.words, noProxy());
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(c.words) << ": " << r.err;
    EXPECT_EQ(r.out, c.location + ": " + verified);
    EXPECT_EQ(r.err, "card signature verified\n");
  }

  // The signer's key id reaches the terminal without its control characters.
  Result r = sb_.Run({"card", "verify", "escape.json", "--key", escapeThumbprint_}, noProxy());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "escape.json: verified ES256 signature with key esc [2J-1 (" + escapeThumbprint_ + ")\n");
}

TEST_F(CardVerify, Failures) {
  const std::string absent = server_.URL("/absent.json");
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string errStart;
    std::string errHas;
  };
  const Case cases[] = {
      // A file has no origin: without a pin no signature can verify.
      {{"card", "verify", "signed.json"}, 1, "card signature invalid: no signature verified: signature 1: ", ""},
      {{"card", "verify", "signed.json", "--key", otherThumbprint_}, 1, "card signature invalid: no signature verified: ", ""},
      {{"card", "verify", "unsigned.json", "--key", thumbprint_}, 1, "card signature invalid: card is unsigned\n", ""},
      {{"card", "verify", "notjson.json"}, 1, "card signature invalid: ", ""},
      {{"card", "verify", "missing.json"}, 2, "card verify: nothing resolved: missing.json: ", "no such file"},
      {{"card", "verify", absent}, 2, "card verify: nothing resolved: " + absent + ": ", "404"},
  };
  for (const auto& c : cases) {
    Result r = sb_.Run(c.words, noProxy());
    const std::string line = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.code, c.code) << line << ": " << r.err;
    EXPECT_EQ(r.out, "") << line;
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << line << ": " << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << line << ": " << r.err;
  }
}

// A key set that a collaborator committed into the repository's state
// folder, in the place of the cached copy, is no cache: a card signed by
// their key under the genuine key id fails, the genuine card verifies by
// fetching, and the committed file is left as it was.
TEST_F(CardVerify, ACommittedKeySetIsNotTakenForTheCache) {
  testkit::IsolatedGit git(sb_.Home());
  testkit::Git("", {"init", "-q", sb_.Dir()});
  const std::string jku = server_.URL("/jwks.json");
  const std::string card = cardText("bot");
  Json attacker = testkit::RunJoseSigner({{"keys", {{{"name", "mallory"}, {"alg", "ES256"}, {"kid", "ec-1"}}}},
                                          {"sign", {{{"key", "mallory"}, {"card", card}, {"header", {{"jku", jku}}}}}}});
  WriteFile(sb_.Dir() + "/forged.json", testkit::WithSignatures(card, Json::array({attacker["signatures"][0]})));

  // The cache file's name, from a first check; the collaborator's copy
  // then takes its place in a commit.
  Result r = sb_.Run({"card", "verify", "--jwks", jku, "signed.json"}, noProxy());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string listed = testkit::Git(sb_.Dir(), {"ls-files", "-o", "-z", "--", ".modpact/jwks"});
  ASSERT_EQ(std::count(listed.begin(), listed.end(), '\0'), 1) << listed;
  const std::string cache = listed.substr(0, listed.size() - 1);
  const std::string planted = attacker["jwks"].dump();
  WriteFile(sb_.Dir() + "/" + cache, planted);
  testkit::Git(sb_.Dir(), {"add", "-f", cache});
  testkit::Git(sb_.Dir(), {"commit", "-q", "-m", "key set"});

  r = sb_.Run({"card", "verify", "--jwks", jku, "forged.json"}, noProxy());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "card signature invalid: no signature verified: signature 1: ES256 signature is invalid\n");
  r = sb_.Run({"card", "verify", "--jwks", jku, "signed.json"}, noProxy());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "signed.json: verified ES256 signature with key ec-1 (" + thumbprint_ + ")\n");
  EXPECT_EQ(ReadFile(sb_.Dir() + "/" + cache), planted);
  EXPECT_EQ(testkit::Git(sb_.Dir(), {"status", "--porcelain", "--", ".modpact"}), "");
}

TEST(CardExport, FromContactsToStandardOutput) {
  Sandbox sb;
  WriteFile(sb.Dir() + "/pactmodule.yml", kModule);
  const std::string expected = R"({
  "capabilities": {
    "extensions": [
      {
        "params": {
          "module": "acme-lib",
          "ref": "stable",
          "repository": "https://github.com/acme/lib.git",
          "role": "owner",
          "scope": [
            "src/**"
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
  "description": "Parsing helpers",
  "name": "lib-owner",
  "skills": [],
  "supportedInterfaces": [
    {
      "protocolBinding": "JSONRPC",
      "protocolVersion": "1.0",
      "url": "https://agents.acme.example/a2a"
    }
  ],
  "version": "1.0.0"
}
)";
  // The last agent name wins.
  Result r = sb.Run({"card", "export", "quiet", "lib-owner"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "exported A2A v1.0 card for lib-owner\n");

  r = sb.Run({"card", "export", "quiet"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "card export: agent quiet has neither a card nor an a2a contact\n");
}

TEST(CardExport, OutputFile) {
  Sandbox sb;
  WriteFile(sb.Dir() + "/pactmodule.yml", kModule);
  const std::string card = sb.Run({"card", "export", "lib-owner"}).out;
  ASSERT_FALSE(card.empty());

  Result r = sb.Run({"card", "export", "--out", "agent-card.json", "lib-owner"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "exported A2A v1.0 card for lib-owner\n");
  EXPECT_EQ(ReadFile(sb.Dir() + "/agent-card.json"), card);
  EXPECT_EQ(testkit::ModeOf(sb.Dir() + "/agent-card.json"), 0644u);

  // An absolute path is taken as it is.
  r = sb.Run({"card", "export", "lib-owner", "--out", sb.Home() + "/card.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(sb.Home() + "/card.json"), card);

  // A folder that does not exist: nothing is written.
  r = sb.Run({"card", "export", "lib-owner", "--out", "missing/card.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("card export: ")) << r.err;
  EXPECT_NE(r.err.find("no such file or directory"), std::string::npos) << r.err;
  EXPECT_FALSE(testkit::Exists(sb.Dir() + "/missing"));

  // A write that fails half-way leaves the older file whole.
  WriteFile(sb.Dir() + "/cards/bot.json", cardText("carded"));
  // The catalog needs every agent exportable: quiet is not.
  std::string exportable = kModule;
  const std::string quiet = "  - name: quiet\n    role: owner\n    contacts:\n"
                            "      - {intents: [\"*\"], kind: email, address: quiet@example.com}\n";
  ASSERT_NE(exportable.find(quiet), std::string::npos);
  exportable.erase(exportable.find(quiet), quiet.size());
  WriteFile(sb.Dir() + "/pactmodule.yml", exportable);
  ASSERT_EQ(sb.Run({"catalog", "export"}).code, 0);
  WriteFile(sb.Dir() + "/agent-card.json", "older\n");
  RunOptions limited;
  limited.fileSizeBlocks = 0;
  r = sb.Run({"card", "export", "lib-owner", "--out", "agent-card.json"}, limited);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("card export: ")) << r.err;
  EXPECT_EQ(ReadFile(sb.Dir() + "/agent-card.json"), "older\n");
  r = sb.Run({"catalog", "export", "--out", "agent-card.json"}, limited);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("catalog export: ")) << r.err;
  EXPECT_EQ(ReadFile(sb.Dir() + "/agent-card.json"), "older\n");
}

TEST(CardExport, TheOwnSnapshotComesFirst) {
  Sandbox sb;
  WriteFile(sb.Dir() + "/pactmodule.yml", kModule);
  const std::string snapshot = sb.Dir() + "/.modpact/cache/acme-lib/cards/carded.json";

  // No snapshot and no card file.
  Result r = sb.Run({"card", "export", "carded"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("card export: no valid snapshot: cards/bot.json: ")) << r.err;
  EXPECT_NE(r.err.find("no such file or directory"), std::string::npos) << r.err;

  // The card file of the repository.
  WriteFile(sb.Dir() + "/cards/bot.json", cardText("carded", "2.0"));
  r = sb.Run({"card", "export", "carded"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json card = Json::parse(r.out);
  EXPECT_EQ(card["version"], "2.0");
  // The card's own extension stays, and the module extension comes last.
  ASSERT_EQ(card["capabilities"]["extensions"].size(), 2u);
  EXPECT_EQ(card["capabilities"]["extensions"][0]["uri"], "https://example.com/ext/x");
  EXPECT_EQ(moduleParams(r.out)["role"], "bot");

  // The snapshot, when there is one, wins over the card file.
  WriteFile(snapshot, cardText("carded", "3.0"));
  r = sb.Run({"card", "export", "carded"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["version"], "3.0");

  WriteFile(snapshot, "{\"name\": \"carded\"");
  r = sb.Run({"card", "export", "carded"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("card export: snapshot: ")) << r.err;
}

// Repositories and refs come from real git: the root's remote, a bare
// repository over file:// whose HEAD is a branch, and one whose HEAD is
// detached.
class ExportFromGit : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::Git(sb_.Dir(), {"init", "-q"});
    base_ = sb_.Home() + "/repos";
    testkit::Git("", {"init", "-q", "--bare", "-b", "trunk", base_ + "/lib.git"});
    testkit::Git("", {"init", "-q", "-b", "trunk", base_ + "/work"});
    testkit::Git(base_ + "/work", {"commit", "-q", "--allow-empty", "-m", "first"});
    testkit::Git(base_ + "/work", {"push", "-q", base_ + "/lib.git", "trunk"});
    commit_ = testkit::Git(base_ + "/work", {"rev-parse", "HEAD"});
    testkit::Git("", {"clone", "-q", "--bare", base_ + "/lib.git", base_ + "/detached.git"});
    testkit::Git(base_ + "/detached.git", {"update-ref", "--no-deref", "HEAD", commit_});
  }

  // The module with the repository line (none when empty) and release line.
  void writeModule(const std::string& repository, const std::string& release = "") const {
    std::string yaml = "schema: 1\nmodule:\n  id: acme-lib\n";
    if (!repository.empty()) yaml += "  repository: " + repository + "\n";
    if (!release.empty()) yaml += "  release: " + release + "\n";
    yaml += "agents:\n  - name: lib-owner\n    role: owner\n    contacts:\n"
            "      - {intents: [\"*\"], kind: a2a, url: \"https://agents.acme.example/a2a\"}\n";
    WriteFile(sb_.Dir() + "/pactmodule.yml", yaml);
  }

  Json exportedParams() const {
    Result r = sb_.Run({"card", "export", "lib-owner"});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code == 0 ? moduleParams(r.out) : Json();
  }

  Sandbox sb_;
  testkit::IsolatedGit git_{sb_.Home()};
  std::string base_;
  std::string commit_;
};

TEST_F(ExportFromGit, TheRemotesHeadNamesTheRef) {
  writeModule("file://" + base_ + "/lib.git");
  Json params = exportedParams();
  EXPECT_EQ(params["repository"], "file://" + base_ + "/lib.git");
  EXPECT_EQ(params["ref"], "trunk");

  writeModule("file://" + base_ + "/detached.git");
  EXPECT_EQ(exportedParams()["ref"], "HEAD");

  // A remote that cannot be reached gives no ref, and no failure.
  writeModule("file://" + base_ + "/absent.git");
  params = exportedParams();
  EXPECT_EQ(params["repository"], "file://" + base_ + "/absent.git");
  EXPECT_FALSE(params.contains("ref")) << params.dump();
}

TEST_F(ExportFromGit, WithoutRepositoryOrRemote) {
  writeModule("");
  Json params = exportedParams();
  EXPECT_EQ(params["repository"], "");
  EXPECT_FALSE(params.contains("ref")) << params.dump();
}

TEST_F(ExportFromGit, TheOriginWithoutItsCredentialsAndTheChannelWithoutGit) {
  testkit::Git(sb_.Dir(), {"remote", "add", "origin", "https://alice:s3cret@git.example.com/acme/lib.git"});
  writeModule("", "{channel: stable}");
  // git may run for the root's configuration, never to resolve the ref.
  testkit::FakeBin bin(sb_.Home() + "/bin");
  const std::string asked = sb_.Home() + "/ls-remote-ran";
  bin.WrapGit("if [ \"$sub\" = ls-remote ]; then echo ran >> '" + asked + "'; exit 1; fi");

  Json params = exportedParams();
  EXPECT_EQ(params["repository"], "https://git.example.com/acme/lib.git");
  EXPECT_EQ(params["ref"], "stable");

  Result r = sb_.Run({"catalog", "export"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "exported 1 A2A catalog entry\n");
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
  Json catalog = Json::parse(r.out);
  EXPECT_EQ(catalog["host"]["identifier"], "git.example.com");
  EXPECT_EQ(catalog["entries"][0]["identifier"], "urn:air:git.example.com:acme-lib:lib-owner");
  EXPECT_FALSE(testkit::Exists(asked));
}

TEST_F(ExportFromGit, TheCatalogResolvesTheRefOnceAndOnlyForAgentsWithoutCards) {
  const std::string repository = "file://" + base_ + "/lib.git";
  testkit::FakeBin bin(sb_.Home() + "/bin");
  const std::string asked = sb_.Home() + "/ls-remote-ran";
  bin.WrapGit("if [ \"$sub\" = ls-remote ]; then echo ran >> '" + asked + "'; fi");

  // The catalog needs a DNS host: the identifiers are anchored in it.
  writeModule(repository);
  Result r = sb_.Run({"catalog", "export"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "catalog export: module repository must have a verifiable DNS host for ARD identifiers\n");
  std::remove(asked.c_str());

  WriteFile(sb_.Dir() + "/pactmodule.yml", "schema: 1\nmodule:\n  id: acme-lib\n  name: Acme\n"
                                           "  repository: https://github.com/Acme/Lib.git\nagents:\n"
                                           "  - {name: a, role: owner, contacts: [{intents: [\"*\"], kind: a2a, url: \"https://a.example/a2a\"}]}\n"
                                           "  - {name: b, role: bot, contacts: [{intents: [\"*\"], kind: a2a, url: \"https://b.example/a2a\"}]}\n"
                                           "  - {name: c, role: bot, card: \"https://c.example/card.json\"}\n");
  r = sb_.Run({"catalog", "export", "--out", "ai-catalog.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "exported 3 A2A catalog entries\n");
  EXPECT_EQ(testkit::ModeOf(sb_.Dir() + "/ai-catalog.json"), 0644u);
  // One resolution (of a remote that does not exist: no ref) for a and b.
  EXPECT_EQ(ReadFile(asked), "ran\n");
  Json catalog = Json::parse(ReadFile(sb_.Dir() + "/ai-catalog.json"));
  EXPECT_EQ(catalog["host"], Json({{"displayName", "Acme"}, {"identifier", "github.com"}}));
  ASSERT_EQ(catalog["entries"].size(), 3u);
  EXPECT_EQ(catalog["entries"][2], Json({{"identifier", "urn:air:github.com:acme-lib:c"},
                                         {"displayName", "c"},
                                         {"type", "application/a2a-agent-card+json"},
                                         {"url", "https://c.example/card.json"}}));

  // Every agent with a card of its own: git is not asked.
  std::remove(asked.c_str());
  WriteFile(sb_.Dir() + "/pactmodule.yml", "schema: 1\nmodule:\n  id: acme-lib\n"
                                           "  repository: https://github.com/acme/lib\nagents:\n"
                                           "  - {name: c, role: bot, card: \"https://c.example/card.json\"}\n");
  r = sb_.Run({"catalog", "export"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "exported 1 A2A catalog entry\n");
  EXPECT_FALSE(testkit::Exists(asked));
}

// Snapshots as the cache lays them out: lib is locked, fresh is not; one
// file does not parse, one is no .json file, one is a folder.
class CardShow : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(sb_.Dir() + "/pactmodule.yml", kModule);
    WriteFile(sb_.Dir() + "/pactmodule.lock", "schema: 1\ndependencies:\n    lib:\n"
                                              "        git: https://example.com/lib.git\n        ref: main\n"
                                              "        path: .\n        commit: " + kCommit + "\n"
                                              "        manifest: sha256:" + std::string(64, 'a') + "\n");
    const std::string cards = sb_.Dir() + "/.modpact/cache/lib/cards/";
    WriteFile(cards + "a-bot.json", cardText("a-bot"));
    // A foreign card can carry a terminal escape in its name.
    WriteFile(cards + "lib-owner.json", R"({"name": "lib\u001b[2Jowner", "description": "d", "version": "7",
      "supportedInterfaces": [{"url": "https://lib.example/a2a", "protocolBinding": "JSONRPC", "protocolVersion": "1.0"}],
      "capabilities": {"extensions": "none"}, "defaultInputModes": ["text/plain"], "defaultOutputModes": ["text/plain"],
      "skills": [{"id": "s", "name": "s", "description": "s", "tags": []}]})");
    WriteFile(cards + "broken.json", "{\"name\": ");
    WriteFile(cards + "notes.txt", cardText("notes"));
    WriteFile(cards + "folder.json/inner.json", cardText("inner"));
    WriteFile(sb_.Dir() + "/.modpact/cache/fresh/cards/fresh-owner.json", cardText("fresh-owner"));
    WriteFile(sb_.Dir() + "/.modpact/cache/acme-lib/cards/own.json", cardText("own"));
    WriteFile(sb_.Dir() + "/.modpact/cache/broken/cards/broken.json", "[]");
  }

  const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";
  Sandbox sb_;
};

TEST_F(CardShow, Text) {
  const std::string aBot = "a-bot version 2.0: 1 interface(s), 2 skill(s), 1 extension(s)\n";
  const std::string owner = "lib [2Jowner version 7: 1 interface(s), 1 skill(s), 0 extension(s)\n";
  struct Case {
    std::vector<std::string> words;
    std::string out, err;
  };
  const Case cases[] = {
      {{"card", "show", "lib"}, aBot + owner, "showed 2 card(s)\n"},
      {{"card", "show", "lib", "a-bot"}, aBot, "showed 1 card(s)\n"},
      {{"card", "show"}, "own version 2.0: 1 interface(s), 2 skill(s), 1 extension(s)\n", "showed 1 card(s)\n"},
  };
  for (const auto& c : cases) {
    Result r = sb_.Run(c.words);
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(c.words) << ": " << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"card", "show", "lib", "A-Bot"}, {"card", "show", "broken"}, {"card", "show", "broken", "--json"}}) {
    Result r = sb_.Run(words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "card show: no matching snapshots\n");
  }
}

TEST_F(CardShow, JSON) {
  Result r = sb_.Run({"card", "show", "--json", "lib"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "showed 2 card(s)\n");
  const std::vector<Json> docs = documents(r.out);
  ASSERT_EQ(docs.size(), 2u) << r.out;
  const Json untrusted = {"/description", "/skills", "/supportedInterfaces"};
  for (const Json& doc : docs) {
    EXPECT_EQ(doc["origin"], "lib@0123456");
    EXPECT_EQ(doc["untrustedFields"], untrusted);
  }
  EXPECT_EQ(docs[0]["name"], "a-bot");
  EXPECT_EQ(docs[0]["skills"].size(), 2u);
  EXPECT_EQ(docs[1]["name"], "lib [2Jowner");
  EXPECT_EQ(docs[1]["version"], "7");
  // Indented by two spaces, one document after the other.
  EXPECT_TRUE(r.out.starts_with("{\n  \"capabilities\": {")) << r.out;
  EXPECT_TRUE(r.out.ends_with("}\n")) << r.out;

  r = sb_.Run({"card", "show", "fresh", "fresh-owner", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["origin"], "fresh@unlocked");
}

// The A2A SDK's own server and client: the card the server publishes passes
// card validate, and the card card export builds from an a2a contact is one
// the SDK's client can talk to the server with.
TEST(CardA2APeer, TheSDKReadsWhatWeExport) {
  if (!A2APeer::Installed()) {
    FAIL() << "the A2A peer is not installed: run npm ci in " << A2APeer::Folder() << " (scripts/test does)";
  }
  Sandbox sb;
  A2APeer peer(sb.Home() + "/received.txt");
  ASSERT_EQ(peer.Error(), "");
  const std::string base = peer.URL("");

  Result r = sb.Run({"card", "validate", base + "/.well-known/agent-card.json"}, noProxy());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "card valid\n");

  WriteFile(sb.Dir() + "/pactmodule.yml",
            "schema: 1\nmodule:\n  id: acme-lib\n  repository: https://github.com/acme/lib\n"
            "  release: {channel: main}\nagents:\n  - name: lib-owner\n    role: owner\n    contacts:\n"
            "      - {intents: [\"*\"], kind: a2a, url: \"" + base + "/rpc\"}\n");
  r = sb.Run({"card", "export", "lib-owner", "--out", "card.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testkit::RunTool(A2APeer::Folder(), "node", {A2APeer::Folder() + "/client.mjs", sb.Dir() + "/card.json"}),
            "task TASK_STATE_COMPLETED\n");
  EXPECT_EQ(ReadFile(sb.Home() + "/received.txt"), "hello from the card");
}

}  // namespace
}  // namespace modpact::e2e
