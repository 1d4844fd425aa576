/*
 * Tests the agent card checks: changedJSONFields and the summary phrasings on case tables,
 * checkAgents against a loopback HTTP server, and readCard on URLs and on files below a cache
 * folder. The CheckAgents fixture builds the server, the jose output and the signed card once per
 * suite in SetUpTestSuite, and frees them in TearDownTestSuite. Each test gets its own temporary
 * root, and that root's ".modpact/cache/lib/cards" folder is the base for file cards and
 * snapshots. Snapshot writes a card where checkAgents reads snapshots and returns the digest map a
 * lock would carry. Requests counts the server's recorded hits, so the offline tests can prove
 * that no card URL was fetched.
 */
#include "internal/cli/status_agents.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/a2a/snapshot.h"
#include "internal/cli/testing.h"
#include "internal/testing/http.h"
#include "internal/testing/jose.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

using support::json::Value;
using clitest::agentOf;

// The pointers escape "/" as "~1" and "~" as "~0": "a/b" gives "/a~1b". The names are sorted by
// byte, so "Z" (0x5A) comes before "a" (0x61). A member set to null differs from one that is
// absent.
TEST(ChangedJSONFields, NamesTheMembersThatDiffer) {
  struct Case {
    std::string name, a, b;
    std::vector<std::string> want;
  };
  // The numbers beyond a double compare by their text: "1e400" against "1e400" is equal, but
  // "1e400" against "2e400" differs. Numbers a double holds compare by value, so 2 equals 2e0.
  const Case cases[] = {
      {"description and one skill",
       R"({"name":"n","description":"old","skills":[{"id":"a"},{"id":"b"}]})",
       R"({"name":"n","description":"new","skills":[{"id":"a"},{"id":"c"}]})",
       {"/description", "/skills"}},
      {"names escaped", R"({"a/b":1,"t~x":1,"same":1})", R"({"a/b":2,"t~x":2,"same":1})", {"/a~1b", "/t~0x"}},
      {"union of names in byte order", R"({"b":1,"Z":1})", R"({"a":1,"b":1})", {"/Z", "/a"}},
      {"nested objects", R"({"capabilities":{"streaming":true,"x":1}})", R"({"capabilities":{"streaming":false,"x":1}})",
       {"/capabilities/streaming"}},
      {"numbers by value, members in any order", R"({"v":1,"o":{"a":1,"b":[1.0]}})", R"({"o":{"b":[1],"a":1.0},"v":1.0})",
       {}},
      {"null is not absent", R"({"a":null})", R"({})", {"/a"}},
      {"not JSON", R"({"a":1})", "{", {"/"}},
      {"empty document", "", R"({"a":1})", {"/"}},
      {"trailing text", R"({"a":1} x)", R"({"a":1})", {"/"}},
      {"documents that are no objects", "[1,2]", "[1,3]", {"/"}},
      {"equal arrays", "[1,2]", "[1.0,2]", {}},
      {"numbers beyond a double, by their text", R"({"a":1e400,"b":1e400,"c":2})", R"({"a":1e400,"b":2e400,"c":2e0})",
       {"/b"}},
  };
  // The vector is compared whole, so both the order of the pointers and their count must match.
  for (const auto& c : cases) EXPECT_EQ(changedJSONFields(c.a, c.b), c.want) << c.name;
}

TEST(AgentSummaries, PhraseTheCount) {
  struct Case {
    std::string summary, own, dependency;
  };
  // A count of 1 takes "agent" and any other count takes "agents", including 0 and 11. The
  // dependency column keeps only the word after the count, and "none" and "unknown" pass
  // unchanged.
  const Case cases[] = {
      {"none", "agents none", "none"},          {"unknown", "agents unknown", "unknown"},
      {"1 up", "1 agent up", "up"},             {"3 up", "3 agents up", "up"},
      {"0 up", "0 agents up", "up"},            {"2 untrusted", "2 agents untrusted", "untrusted"},
      {"1 changed", "1 agent changed", "changed"}, {"11 down", "11 agents down", "down"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ownAgentSummary(c.summary), c.own) << c.summary;
    EXPECT_EQ(dependencyAgentSummary(c.summary), c.dependency) << c.summary;
  }
}

// A valid card of the agent whose interface is at the URL.
std::string cardText(const std::string& name, const std::string& iface, const std::string& description = "d") {
  // The doubled braces are fmt's escape for a literal brace. The card has one interface whose url
  // is iface, and one skill.
  return fmt::format(
      R"({{"name":"{}","description":"{}","version":"1","supportedInterfaces":[{{"url":"{}","protocolBinding":"JSONRPC","protocolVersion":"1.0"}}],"capabilities":{{}},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[{{"id":"s","name":"s","description":"s","tags":[]}}]}})",
      name, description, iface);
}

// The trust block asks for signatures. Any JWKS URLs given are the key sets pinned for the agent.
manifest::Trust signatures(std::vector<std::string> jwks = {}) {
  manifest::Trust t;
  t.Signatures = true;
  t.JWKS = std::move(jwks);
  return t;
}

// Cards on a loopback server: "/card/NAME" is NAME's card, "/signed" the
// jose-signed card of the agent "signed" (key set at "/jwks.json"), and a
// missing card, a card too big to keep, one that is no JSON, one whose
// interface is elsewhere and one that never answers.
class CheckAgents : public ::testing::Test {
 protected:
  // The handlers are captureless lambdas, so they reach the server and the cards through static
  // pointers. Only the routes that call Record are counted by Requests: "/text", "/huge", "/big"
  // and "/slow" are not counted.
  static void SetUpTestSuite() {
    server_ = new testkit::HttpServer();
    auto& s = server_->Server();
    // The regex capture is the agent name, so "/card/b" serves the card named b whose interface is
    // this server's "/a2a".
    s.Get(R"(/card/(.+))", [](const httplib::Request& r, httplib::Response& w) {
      server_->Record(r);
      w.set_content(cardText(r.matches[1], server_->URL("/a2a")), "application/json");
    });
    s.Get("/signed", [](const httplib::Request& r, httplib::Response& w) {
      server_->Record(r);
      w.set_content(*signedCard_, "application/json");
    });
    s.Get("/jwks.json", [](const httplib::Request& r, httplib::Response& w) {
      server_->Record(r);
      w.set_content((*jose_)["jwks"].dump(), "application/json");
    });
    s.Get("/elsewhere", [](const httplib::Request& r, httplib::Response& w) {
      server_->Record(r);
      w.set_content(cardText("a", "https://elsewhere.example/a2a"), "application/json");
    });
    s.Get("/text", [](const httplib::Request&, httplib::Response& w) { w.set_content("hello", "text/plain"); });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& w) {
      // A number no double holds, and a signature list to be checked.
      std::string card = cardText("h", server_->URL("/a2a"));
      // size() - 1 is the position of the card's closing brace, so the text is inserted as extra
      // members of the top-level object.
      card.insert(card.size() - 1, R"(,"x-huge":1e400,"signatures":[{}])");
      w.set_content(card, "application/json");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& w) {
      // A valid card followed by padding past the 2 MiB that are read.
      std::string card = cardText("a", server_->URL("/a2a"));
      // 3 << 20 is 3 MiB of padding. readCard keeps 2 MiB, so the cut falls inside the "pad"
      // string and the bytes kept are no longer JSON.
      card.insert(card.size() - 1, R"(,"pad":")" + std::string(3 << 20, 'x') + "\"");
      w.set_content(card, "application/json");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& w) {
      // Stall holds the answer, so a reader gives up only through its own time-out.
      server_->Stall();
      w.set_content("{}", "application/json");
    });
    // The unsigned card and its signature are made after Start, since both embed the running
    // server's URLs.
    server_->Start();
    unsignedCard_ = new std::string(cardText("signed", server_->URL("/a2a")));
    // The signer takes named keys and the cards to sign. Its result is read here under "jwks",
    // "signatures" and "thumbprints". The jku header points each signature at the key set served
    // at "/jwks.json".
    jose_ = new Value(testkit::RunJoseSigner(Value::object({
        {"keys", Value::array({Value::object({{"name", "ec"}, {"alg", "ES256"}, {"kid", "ec-1"}})})},
        {"sign", Value::array({Value::object(
                     {{"key", "ec"}, {"card", *unsignedCard_}, {"header", Value::object({{"jku", JKU()}})}})})},
    })));
    // The signed card is the unsigned text with the signer's signatures attached.
    signedCard_ = new std::string(testkit::WithSignatures(*unsignedCard_, (*jose_)["signatures"]));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete jose_;
    delete signedCard_;
    delete unsignedCard_;
  }

  static std::string JKU() { return server_->URL("/jwks.json"); }
  static std::string Thumbprint() { return (*jose_)["thumbprints"]["ec"]; }
  // This is the lock's cards-keys map for the agent "signed": a kid, a thumbprint and the key set
  // URL it was taken from.
  static std::map<std::string, manifest::LockedCardKey> Key(std::string kid, std::string thumbprint) {
    return {{"signed", manifest::LockedCardKey{std::move(kid), std::move(thumbprint), JKU(), "", {}}}};
  }

  manifest::Manifest module(std::vector<manifest::Agent> agents) const {
    manifest::Manifest m;
    m.Module.ID = "lib";
    m.Module.Repository = "https://127.0.0.1/acme/lib";
    m.Agents = std::move(agents);
    return m;
  }
  // Writes the snapshot of the agent and gives its digest.
  std::map<std::string, std::string> Snapshot(const std::string& agent, const std::string& bytes) const {
    // This is the path that checkAgents reads a snapshot from. The "snapshot gone" case relies on
    // it.
    testkit::WriteFile(base_ + "/" + a2a::FileName(agent), bytes);
    return {{agent, a2a::Digest(bytes)}};
  }
  size_t Requests() const { return server_->Requests().size(); }

  static testkit::HttpServer* server_;
  static Value* jose_;
  static std::string* signedCard_;
  static std::string* unsignedCard_;
  // Members are initialised in declaration order, so tmp_ exists before root_ and base_ are
  // derived from its path.
  testkit::TempDir tmp_{"modpact-agents-"};
  std::string root_ = tmp_.path();
  std::string base_ = tmp_ / ".modpact/cache/lib/cards";
};

// These stay null until SetUpTestSuite runs. TearDownTestSuite deletes them again.
testkit::HttpServer* CheckAgents::server_ = nullptr;
Value* CheckAgents::jose_ = nullptr;
std::string* CheckAgents::signedCard_ = nullptr;
std::string* CheckAgents::unsignedCard_ = nullptr;

struct Want {
  std::string summary;
  bool unhealthy;
  std::vector<std::string> details;
};

// Details are compared as a whole vector, so the order of the lines counts as well as their text.
void expectCheck(const AgentsCheck& got, const Want& want, const std::string& name) {
  EXPECT_EQ(got.Summary, want.summary) << name;
  EXPECT_EQ(got.Unhealthy, want.unhealthy) << name;
  EXPECT_EQ(got.Details, want.details) << name;
}

TEST_F(CheckAgents, ReadsJudgesAndCountsUnsignedCards) {
  testkit::WriteFile(base_ + "/cards/a.json", cardText("a", server_->URL("/a2a")));
  testkit::WriteFile(tmp_ / "outside.json", cardText("a", server_->URL("/a2a")));
  manifest::Require cardOrigin;
  cardOrigin.CardOrigin = true;
  manifest::Require signedCards;
  signedCards.Cards = "signed";
  // base_ is TMP/.modpact/cache/lib/cards. Climbing four levels (cards, lib, cache, .modpact)
  // reaches TMP, so "../../../../outside.json" names the real file written above and is refused
  // only for leaving the base.
  const std::string outside = fmt::format("card path \"../../../../outside.json\" must stay inside {}", base_);
  struct Case {
    std::string name;
    std::vector<manifest::Agent> agents;
    std::optional<manifest::Require> require;
    Want want;
  };
  // In "404" agent a is up but the summary counts only the failing agent: "1 down". The origin
  // mismatch is only a detail when the origin rule is not required. Under CardOrigin the same card
  // makes the module "untrusted". When signed cards are required, a card that cannot be read is
  // reported as "signature unavailable" and counted untrusted, not down.
  const Case cases[] = {
      {"no cards", {agentOf("a", "")}, std::nullopt, {"none", false, {}}},
      {"up", {agentOf("a", server_->URL("/card/a")), agentOf("b", server_->URL("/card/b"))}, std::nullopt,
       {"2 up", false, {}}},
      {"404",
       {agentOf("a", server_->URL("/card/a")), agentOf("b", server_->URL("/missing"))},
       std::nullopt,
       {"1 down", true, {"agent b down: HTTP 404"}}},
      {"another agent's card",
       {agentOf("b", server_->URL("/card/a"))},
       std::nullopt,
       {"1 down", true, {"agent b returned an invalid or mismatched card"}}},
      {"not JSON",
       {agentOf("a", server_->URL("/text"))},
       std::nullopt,
       {"1 down", true, {"agent a returned an invalid or mismatched card"}}},
      {"cut at 2 MiB",
       {agentOf("a", server_->URL("/big"))},
       std::nullopt,
       {"1 down", true, {"agent a returned an invalid or mismatched card"}}},
      {"origin mismatch only noted",
       {agentOf("a", server_->URL("/elsewhere"))},
       std::nullopt,
       {"1 up", false, {"agent a trust: origin mismatch: https://elsewhere.example/a2a does not match module.repository"}}},
      {"origin mismatch required",
       {agentOf("a", server_->URL("/elsewhere"))},
       cardOrigin,
       {"1 untrusted",
        true,
        {"agent a trust: origin mismatch: https://elsewhere.example/a2a does not match module.repository"}}},
      {"file below the base", {agentOf("a", "cards/a.json")}, std::nullopt, {"1 up", false, {}}},
      {"file outside the base",
       {agentOf("a", "../../../../outside.json")},
       std::nullopt,
       {"1 down", true, {"agent a down: " + outside}}},
      {"absolute path",
       {agentOf("a", tmp_ / "outside.json")},
       std::nullopt,
       {"1 down", true, {fmt::format("agent a down: card path \"{}\" must stay inside {}", tmp_ / "outside.json", base_)}}},
      {"required and outside",
       {agentOf("a", "../../../../outside.json")},
       signedCards,
       {"1 untrusted", true, {"agent a signature unavailable: " + outside}}},
      {"required and unsigned",
       {agentOf("a", server_->URL("/card/a"))},
       signedCards,
       {"1 untrusted", true, {"agent a signature invalid: card is unsigned"}}},
  };
  for (const auto& c : cases) {
    // With no digests and no keys, every card is read from its location and nothing is compared
    // with a snapshot.
    expectCheck(checkAgents({}, module(c.agents), {}, {}, base_, root_, false, c.require, "", false), c.want, c.name);
  }
}

TEST_F(CheckAgents, OfflineRequestsNoCardURL) {
  const size_t before = Requests();
  manifest::Require signedCards;
  signedCards.Cards = "signed";
  struct Case {
    std::string name;
    std::vector<manifest::Agent> agents;
    std::optional<manifest::Require> require;
    Want want;
  };
  // An offline card URL is passed over: the summary is "unknown" and the row stays healthy. A card
  // with no location is still "none".
  const Case cases[] = {
      {"no cards", {agentOf("a", "")}, std::nullopt, {"none", false, {}}},
      {"not required", {agentOf("a", server_->URL("/card/a"))}, std::nullopt, {"unknown", false, {}}},
      // Without digests (the own module) a required card would be read
      // from its URL: offline, it is passed over as well.
      {"required, no snapshot", {agentOf("signed", server_->URL("/signed"))}, signedCards, {"unknown", false, {}}},
      {"trust signatures, no snapshot",
       {agentOf("signed", server_->URL("/signed"), signatures())},
       std::nullopt,
       {"unknown", false, {}}},
  };
  for (const auto& c : cases) {
    // verbose is on, so any detail line that offline checking made would show in the expected
    // vector.
    expectCheck(checkAgents({}, module(c.agents), {}, {}, base_, root_, true, c.require, "", true), c.want, c.name);
  }
  // Every route these cases name records its hits, so an unchanged count means that no card URL
  // was requested.
  EXPECT_EQ(Requests(), before);
}

TEST_F(CheckAgents, ComparesWithTheSnapshot) {
  const std::string url = server_->URL("/card/a");
  const std::string iface = server_->URL("/a2a");
  std::string old = cardText("a", iface, "old");
  // The 8 characters of "id":"s" are replaced at their first occurrence, which is the skill's id.
  // The snapshot therefore differs from the served card in /description and in /skills.
  old.replace(old.find(R"("id":"s")"), 8, R"("id":"t")");
  const auto digests = Snapshot("a", old);
  const auto agents = std::vector{agentOf("a", url)};

  // Without verbose, a changed card gives one detail line. Verbose adds one line per pointer from
  // changedJSONFields, and the skills array counts as one field because arrays are compared whole.
  expectCheck(checkAgents({}, module(agents), digests, {}, base_, root_, false, std::nullopt, "", false),
              {"1 changed", true, {"agent a card changed since snapshot"}}, "changed");
  expectCheck(checkAgents({}, module(agents), digests, {}, base_, root_, false, std::nullopt, "", true),
              {"1 changed",
               true,
               {"agent a card changed since snapshot", "agent a card field changed: /description",
                "agent a card field changed: /skills"}},
              "changed, verbose");
  // An unreadable snapshot reads as empty, which is no JSON.
  std::filesystem::remove(base_ + "/" + a2a::FileName("a"));
  expectCheck(checkAgents({}, module(agents), digests, {}, base_, root_, false, std::nullopt, "", true),
              {"1 changed", true, {"agent a card changed since snapshot", "agent a card field changed: /"}},
              "snapshot gone, verbose");

  expectCheck(checkAgents({}, module(agents), Snapshot("a", cardText("a", iface)), {}, base_, root_, false, std::nullopt,
                          "", true),
              {"1 up", false, {}}, "unchanged");
  // With digests, a card that is a file is read from its snapshot; an agent
  // whose digest is empty is not compared.
  expectCheck(checkAgents({}, module({agentOf("a", "cards/elsewhere.json")}), Snapshot("a", cardText("a", iface)), {},
                          base_, root_, false, std::nullopt, "", false),
              {"1 up", false, {}}, "file card read from its snapshot");
  // The empty digest for "a" is skipped, so the served card is judged on its own and is up.
  expectCheck(checkAgents({}, module(agents), {{"a", ""}}, {}, base_, root_, false, std::nullopt, "", false),
              {"1 up", false, {}}, "empty digest");
}

// Each case reads the card signed with the "ec" key, whose kid is "ec-1". The keys map stands for
// the lock's cards-keys. A key recorded under another agent's name is "not recorded". A different
// kid or thumbprint for this agent is "changed". A pinned key set in the agent's trust block
// leaves no "unpinned key source" note.
TEST_F(CheckAgents, SignedCardsAndTheirPinnedKeys) {
  manifest::Require signedCards;
  signedCards.Cards = "signed";
  const std::string url = server_->URL("/signed");
  struct Case {
    std::string name;
    manifest::Agent agent;
    std::map<std::string, manifest::LockedCardKey> keys;
    Want want;
  };
  const Case cases[] = {
      {"own module: same-origin key set", agentOf("signed", url), {}, {"1 up", false, {"agent signed trust: unpinned key source"}}},
      {"pinned key set", agentOf("signed", url, signatures({JKU()})), {}, {"1 up", false, {}}},
      {"recorded key", agentOf("signed", url), Key("ec-1", Thumbprint()), {"1 up", false, {"agent signed trust: unpinned key source"}}},
      {"key not recorded",
       agentOf("signed", url),
       {{"other", manifest::LockedCardKey{"ec-1", Thumbprint(), "", "", {}}}},
       {"1 untrusted", true, {"agent signed trust: key not recorded; run modpact update --accept-keys"}}},
      {"kid changed",
       agentOf("signed", url),
       Key("ec-2", Thumbprint()),
       {"1 untrusted", true, {"agent signed trust: key changed; run modpact update --accept-keys"}}},
      {"thumbprint changed",
       agentOf("signed", url),
       Key("ec-1", "elsewhere"),
       {"1 untrusted", true, {"agent signed trust: key changed; run modpact update --accept-keys"}}},
      {"missing",
       agentOf("signed", server_->URL("/missing")),
       {},
       {"1 untrusted", true, {"agent signed signature unavailable: HTTP 404"}}},
  };
  for (const auto& c : cases) {
    expectCheck(checkAgents({}, module({c.agent}), {}, c.keys, base_, root_, false, signedCards, "", false), c.want,
                c.name);
  }
  // The agent's own trust block asks for signatures just as the consumer.
  expectCheck(checkAgents({}, module({agentOf("signed", url, signatures())}), {}, {}, base_, root_, false, std::nullopt, "",
                          false),
              {"1 up", false, {"agent signed trust: unpinned key source"}}, "trust.signatures");
  // The trust block alone asks for a signature here, so an unsigned card is untrusted even with no
  // requirement from the consumer.
  expectCheck(checkAgents({}, module({agentOf("a", server_->URL("/card/a"), signatures())}), {}, {}, base_, root_, false,
                          std::nullopt, "", false),
              {"1 untrusted", true, {"agent a signature invalid: card is unsigned"}}, "trust.signatures, unsigned");
}

TEST_F(CheckAgents, OfflineReadsSnapshotsAndTheKeySetCache) {
  manifest::Require signedCards;
  signedCards.Cards = "signed";
  const auto agents = std::vector{agentOf("signed", server_->URL("/signed"))};
  const auto digests = Snapshot("signed", *signedCard_);
  const auto keys = Key("ec-1", Thumbprint());

  // No cached key set yet.
  expectCheck(checkAgents({}, module(agents), digests, keys, base_, root_, true, signedCards, "", false),
              {"1 untrusted",
               true,
               {"agent signed signature invalid: no signature verified: signature 1: JWKS is not cached"}},
              "no cache");

  // A key set cached 90 seconds ago.
  const std::string cache = tmp_ / (".modpact/jwks/" + a2a::Digest(JKU()).substr(7) + ".json");
  testkit::WriteFile(cache, (*jose_)["jwks"].dump());
  // Both the access time and the modification time are set 90 seconds back, so the cache age reads
  // as 1m30s (90 = 60 + 30).
  struct timeval times[2];
  ::gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= 90;
  times[1] = times[0];
  ASSERT_EQ(::utimes(cache.c_str(), times), 0);
  const size_t before = Requests();
  // The key set is read from the cache and the card from its snapshot, yet the summary is
  // "unknown": offline, the card itself was not fetched. The notes still appear.
  expectCheck(checkAgents({}, module(agents), digests, keys, base_, root_, true, signedCards, "", false),
              {"unknown", false, {"agent signed trust: unpinned key source", "agent signed JWKS cache age: 1m30s"}},
              "cached");

  // A snapshot changed on this machine (white space only, so its signature
  // still verifies) no longer matches its digest: that is not unknown.
  testkit::WriteFile(base_ + "/" + a2a::FileName("signed"), *signedCard_ + "\n");
  // The added newline changes the snapshot's digest, so offline reading gives "changed" and fails
  // the module instead of "unknown".
  expectCheck(checkAgents({}, module(agents), digests, keys, base_, root_, true, signedCards, "", true),
              {"1 changed",
               true,
               {"agent signed trust: unpinned key source", "agent signed JWKS cache age: 1m30s",
                "agent signed card changed since snapshot"}},
              "tampered snapshot");
  // No request was made by either offline run, the one with the cache and the one with the changed
  // snapshot.
  EXPECT_EQ(Requests(), before);
}

TEST_F(CheckAgents, DecodesEachCardOnce) {
  const std::string iface = server_->URL("/a2a");
  std::map<std::string, std::string> digests = Snapshot("a", cardText("a", iface, "old"));
  digests.merge(Snapshot("signed", *signedCard_));
  const auto agents = std::vector{agentOf("a", server_->URL("/card/a")),
                                  agentOf("signed", server_->URL("/signed"), signatures({JKU()})),
                                  agentOf("no-card", "")};
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "plain");
    // Read, judged, verified, held to the origin rules and compared with its
    // snapshot: each card is decoded once (the snapshot, another document,
    // is only compared).
    a2a::DecodeCounter decodes;
    // The agent "signed" pins its key set in its trust block, so the recorded key adds no note.
    // Its card matches its snapshot, so only agent a changed. "no-card" has nothing to decode.
    const AgentsCheck got =
        checkAgents({}, module(agents), digests, Key("ec-1", Thumbprint()), base_, root_, false, std::nullopt, "", verbose);
    std::vector<std::string> details{"agent a card changed since snapshot"};
    if (verbose) details.push_back("agent a card field changed: /description");
    expectCheck(got, {"1 changed", true, details}, "two cards");
    // The two decodes are one for each served card: a and signed. The snapshots are compared as
    // JSON and are not decoded as cards.
    EXPECT_EQ(decodes.Count(), 2);
  }
  // A card that fails to decode is reported once, by the one decoding.
  a2a::DecodeCounter decodes;
  manifest::Require both;
  both.Cards = "signed";
  both.CardOrigin = true;
  // The card is held to both the signature and the origin requirement, yet it fails with one
  // detail line, and the counter sees one decode.
  expectCheck(checkAgents({}, module({agentOf("a", server_->URL("/text"))}), {}, {}, base_, root_, false, both, "", true),
              {"1 down", true, {"agent a returned an invalid or mismatched card"}}, "not JSON");
  EXPECT_EQ(decodes.Count(), 1);
}

TEST_F(CheckAgents, ANumberBeyondTheDoubleRangeFailsOnlyTheSignature) {
  const std::string url = server_->URL("/huge");
  // 1e400 does not stop reading or judging the card, and the empty entry in its signature list is
  // not checked without a signature requirement.
  expectCheck(checkAgents({}, module({agentOf("h", url)}), {}, {}, base_, root_, false, std::nullopt, "", false),
              {"1 up", false, {}}, "read");
  // When a signature is asked for, canonicalizing the card for verification refuses the number.
  expectCheck(checkAgents({}, module({agentOf("h", url, signatures())}), {}, {}, base_, root_, false, std::nullopt, "",
                          false),
              {"1 untrusted",
               true,
               {R"(agent h signature invalid: canonicalize card: number "1e400" is not an IEEE 754 value)"}},
              "signed");
}

TEST_F(CheckAgents, ReadCard) {
  auto got = readCard(server_->URL("/card/a"), base_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, cardText("a", server_->URL("/a2a")));

  got = readCard(server_->URL("/missing"), base_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "HTTP 404");

  got = readCard(server_->URL("/big"), base_);
  ASSERT_TRUE(got) << got.error().Text();
  // 2 << 20 is 2097152 bytes: the oversized body is cut there and no error is given.
  EXPECT_EQ(got->size(), size_t{2} << 20);

  // A card that never answers is given up after its own time limit.
  EXPECT_FALSE(readCard(server_->URL("/slow"), base_));

  testkit::WriteFile(base_ + "/a.json", "card");
  // (2 << 20) + 1 is one byte over the file limit, so this file is refused while a file of exactly
  // 2097152 bytes would not be.
  testkit::WriteFile(base_ + "/big.json", std::string((2 << 20) + 1, ' '));
  testkit::WriteFile(tmp_ / "secret", "secret");
  // A FIFO is not a regular file, so readCard refuses it by its type.
  ASSERT_EQ(::mkfifo((base_ + "/pipe").c_str(), 0644), 0);
  struct Case {
    std::string location, want;  // want: the bytes, or the error
    bool ok;
  };
  // "sub" is never created under the base, so accepting "sub/../a.json" shows that ".." is
  // resolved on the path text. "sub/../../secret" resolves to the base's parent and is refused.
  const Case cases[] = {
      {"a.json", "card", true},
      {"sub/../a.json", "card", true},
      {"./a.json", "card", true},
      {"../secret", fmt::format("card path \"../secret\" must stay inside {}", base_), false},
      {"sub/../../secret", fmt::format("card path \"sub/../../secret\" must stay inside {}", base_), false},
      {tmp_ / "secret", fmt::format("card path \"{}\" must stay inside {}", tmp_ / "secret", base_), false},
      {"pipe", fmt::format("read {}/pipe: not a regular file", base_), false},
      {"big.json", fmt::format("read {}/big.json: file is larger than 2097152 bytes", base_), false},
  };
  for (const auto& c : cases) {
    got = readCard(c.location, base_);
    if (c.ok) {
      ASSERT_TRUE(got) << c.location << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.location;
    } else {
      ASSERT_FALSE(got) << c.location;
      EXPECT_EQ(got.error().Text(), c.want) << c.location;
    }
  }
}

}  // namespace
}  // namespace modpact::cli
