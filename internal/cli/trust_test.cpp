/*
 * Tests the trust checks that the lifecycle commands run when they lock a dependency.
 * cardVerifyOptions and reconcileCardKeys are checked on plain values, and requiredProblems on a
 * hand-built CardKeys. inspectCardTrust is checked against card snapshots written to a temporary
 * folder. Those cards are signed by a jose helper, and their key set is served from a loopback
 * HTTPS server that the whole suite shares. repositoryRelativeFile and verifyCommitTrust are
 * checked against a git repository whose commits and tag are signed with an SSH key; the fixture's
 * runner records each git subcommand, so a test can tell which check ran.
 */
#include "internal/cli/trust.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/a2a/snapshot.h"
#include "internal/cli/app.h"
#include "internal/cli/commit_trust.h"
#include "internal/cli/testing.h"
#include "internal/fetch/fetch.h"
#include "internal/testing/git.h"
#include "internal/testing/http.h"
#include "internal/testing/jose.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

using namespace std::chrono_literals;
using support::json::Value;
using clitest::agentOf;

// Builds a trust block from the signature flag, the key-set URLs and the allowed origins; its
// other fields keep their defaults.
manifest::Trust trustOf(bool signatures, std::vector<std::string> jwks = {}, std::vector<std::string> origins = {}) {
  manifest::Trust t;
  t.Signatures = signatures;
  t.JWKS = std::move(jwks);
  t.Origins = std::move(origins);
  return t;
}

// An agent with no trust block gives empty key sets and keys and a zero max age, while the root,
// the offline flag and the card URL are copied as given.
TEST(CardVerifyOptions, TakesTheAgentsTrustBlock) {
  manifest::Agent plain = agentOf("a", "https://x/card.json");
  a2a::VerifyOptions o = cardVerifyOptions({}, "/repo", true, "cards/a.json", plain);
  EXPECT_EQ(o.Root, "/repo");
  EXPECT_TRUE(o.Offline);
  EXPECT_EQ(o.CardURL, "cards/a.json");
  EXPECT_FALSE(o.Client);
  EXPECT_TRUE(o.JWKS.empty());
  EXPECT_TRUE(o.Keys.empty());
  EXPECT_EQ(o.MaxAge, support::Duration::zero());

  manifest::Agent pinned = agentOf("a", "", trustOf(true, {"https://keys/jwks.json"}));
  pinned.Trust->Keys = {"thumb"};
  struct Case {
    std::string age;
    support::Duration want;
  };
  // The max age is read as a duration with units: "1h30m" gives 90 minutes and "90s" gives 90
  // seconds. An empty value, an unreadable one such as "soon", and a bare number with no unit such
  // as "10" all give zero.
  for (const Case& c : {Case{"1h30m", 90min}, Case{"90s", 90s}, Case{"", 0s}, Case{"soon", 0s}, Case{"10", 0s}}) {
    pinned.Trust->JWKSMaxAge = c.age;
    o = cardVerifyOptions({}, "", false, "https://x/card.json", pinned);
    EXPECT_EQ(o.JWKS, std::vector<std::string>{"https://keys/jwks.json"});
    EXPECT_EQ(o.Keys, std::vector<std::string>{"thumb"});
    EXPECT_EQ(o.MaxAge, c.want) << c.age;
    // Offline follows the argument, which is false here, even though the first call passed true.
    EXPECT_FALSE(o.Offline);
  }
}

// The fifth member, the extension keys, starts empty, so any extension a result shows must have
// come from a pin.
manifest::LockedCardKey keyOf(std::string kid, std::string thumbprint, std::string jwks, std::string firstSeen) {
  return manifest::LockedCardKey{std::move(kid), std::move(thumbprint), std::move(jwks), std::move(firstSeen), {}};
}

// The first-seen commits of an earlier lock and of the lock being made; they differ, so each check
// can tell which of the two a pin kept.
const std::string kOld = std::string(40, 'a');
const std::string kNew = std::string(40, 'b');

TEST(ReconcileCardKeys, KeepsPinsAndRefusesChangedKeys) {
  // The pin carries an extension key, so the test can check that reconciling keeps extensions that
  // only the lock holds.
  manifest::LockedCardKey pin = keyOf("k1", "t1", "https://a/jwks.json", kOld);
  auto note = std::make_shared<support::yaml::Node>();
  note->value = "reviewed";
  pin.Extensions["x-note"] = note;
  // "gone" is in none of the seen maps below, so it checks that the pin of an agent no longer seen
  // is carried over.
  const std::map<std::string, manifest::LockedCardKey> pinned{{"kept", pin}, {"gone", keyOf("g", "tg", "", kOld)}};

  // The same key through another key set: the new set, the first sighting
  // and what the lock added to the pin stay.
  auto same = reconcileCardKeys(pinned, {{"kept", keyOf("k1", "t1", "https://b/jwks.json", kNew)}}, false);
  EXPECT_TRUE(same.Problems.empty());
  EXPECT_FALSE(same.Failed());
  ASSERT_EQ(same.Keys.size(), 2u);
  // The key-set URL follows the new sighting, while the first-seen commit and the extensions stay
  // with the pin.
  EXPECT_EQ(same.Keys["kept"].JWKS, "https://b/jwks.json");
  EXPECT_EQ(same.Keys["kept"].FirstSeen, kOld);
  ASSERT_EQ(same.Keys["kept"].Extensions.count("x-note"), 1u);
  EXPECT_EQ(same.Keys["kept"].Extensions["x-note"]->value, "reviewed");
  EXPECT_EQ(same.Keys["gone"].KeyID, "g");  // an agent that disappeared keeps its pin

  // Another kid or thumbprint leaves the pin and fails the lock.
  for (const auto& changed : {keyOf("k2", "t1", "", kNew), keyOf("k1", "t2", "", kNew)}) {
    // A brand-new agent is seen next to the changed key: it is pinned with the current commit even
    // though the other agent's change fails the lock.
    auto got = reconcileCardKeys(pinned, {{"kept", changed}, {"new", keyOf("n", "tn", "", kNew)}}, false);
    ASSERT_EQ(got.Problems.size(), 1u);
    // The problem names the agent and the command that accepts the change.
    EXPECT_EQ(got.Problems[0].Err.Text(), "kept: trust: key changed; run modpact update --accept-keys");
    EXPECT_TRUE(got.Problems[0].Required);
    EXPECT_TRUE(got.Failed());
    // Refused, the old pin stays whole, with its kid and its first sighting.
    EXPECT_EQ(got.Keys["kept"].KeyID, "k1");
    EXPECT_EQ(got.Keys["kept"].FirstSeen, kOld);
    EXPECT_EQ(got.Keys["new"].FirstSeen, kNew);
  }

  // Accepting changes nothing of the same key: it was first seen earlier.
  auto again = reconcileCardKeys(pinned, {{"kept", keyOf("k1", "t1", "https://a/jwks.json", kNew)}}, true);
  EXPECT_EQ(again.Keys["kept"].FirstSeen, kOld);
  EXPECT_EQ(again.Keys["kept"].Extensions.count("x-note"), 1u);

  // Accepted, the seen key replaces the pin whole.
  auto accepted = reconcileCardKeys(pinned, {{"kept", keyOf("k2", "t2", "", kNew)}}, true);
  EXPECT_TRUE(accepted.Problems.empty());
  EXPECT_EQ(accepted.Keys["kept"].KeyID, "k2");
  EXPECT_EQ(accepted.Keys["kept"].FirstSeen, kNew);
  EXPECT_TRUE(accepted.Keys["kept"].Extensions.empty());

  // Nothing pinned and nothing seen gives no keys and no problems.
  EXPECT_TRUE(reconcileCardKeys({}, {}, false).Keys.empty());
}

// Card snapshots signed by the jose package, with the key set on a
// loopback HTTPS server.
class InspectCardTrust : public ::testing::Test {
 protected:
  // Runs once for the suite. The server is started before signing, because each signature's jku
  // header carries the server's key-set URL. The handler reads signed_ only when a request comes,
  // which is after signed_ has been assigned.
  static void SetUpTestSuite() {
    ca_ = new testkit::TestCA();
    server_ = new testkit::HttpServer(*ca_);
    server_->Server().Get("/jwks.json", [](const httplib::Request&, httplib::Response& w) {
      w.set_content((*signed_)["jwks"].dump(), "application/json");
    });
    server_->Start();
    auto sign = [](const std::string& card) {
      return Value::object({{"key", "ec"}, {"card", card}, {"header", Value::object({{"jku", JKU()}})}});
    };
    // One ES256 key, "ec" with kid "ec-1", signs two cards: index 0 has its interface on the
    // server and index 1 on elsewhere.example. The result's "jwks", "signatures" and "thumbprints"
    // members are what the handler and the tests use.
    signed_ = new Value(testkit::RunJoseSigner(Value::object({
        {"keys", Value::array({Value::object({{"name", "ec"}, {"alg", "ES256"}, {"kid", "ec-1"}})})},
        {"sign", Value::array({sign(Card("/a2a")), sign(Card("https://elsewhere.example/a2a"))})},
    })));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete ca_;
    delete signed_;
  }

  static std::string JKU() { return server_->URL("/jwks.json"); }
  static std::string Origin() { return server_->URL(""); }
  // A card whose interface is at the path on the server, or at a URL.
  static std::string Card(const std::string& iface) {
    // A path starting with "/" is placed on the loopback server, so its origin is the server's.
    // Anything else is used as a full URL.
    const std::string url = iface.starts_with("/") ? server_->URL(iface) : iface;
    return fmt::format(
        R"({{"name":"n","description":"d","version":"1","supportedInterfaces":[{{"url":"{}","protocolBinding":"JSONRPC","protocolVersion":"1.0"}}],"capabilities":{{}},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]}})",
        url);
  }
  // Attaches signature number signature to the card for iface. The index must match the card that
  // was signed: 0 for "/a2a" and 1 for the elsewhere.example URL.
  static std::string Signed(const std::string& iface, size_t signature) {
    return testkit::WithSignatures(Card(iface), Value::array({(*signed_)["signatures"][signature]}));
  }

  // Writes the bytes where inspectCardTrust looks for the agent's snapshot, under the name
  // a2a::FileName gives. For the agent "missing" that name is "missing.json", as the expected
  // error text shows.
  void Snapshot(const std::string& agent, const std::string& bytes) const {
    testkit::WriteFile(cards_ + "/" + a2a::FileName(agent), bytes);
  }

  static testkit::TestCA* ca_;
  static testkit::HttpServer* server_;
  static Value* signed_;
  // Points SSL_CERT_FILE at the test CA's root, so that fetching the key set from the loopback
  // server over HTTPS verifies.
  testkit::EnvGuard roots_{"SSL_CERT_FILE", ca_->RootFile()};
  testkit::TempDir tmp_{"modpact-trust-"};
  // The cards folder lies below tmp_, and tmp_ is also passed as the root, so the key-set cache is
  // created next to it.
  std::string cards_ = tmp_ / "cards";
};

testkit::TestCA* InspectCardTrust::ca_ = nullptr;
testkit::HttpServer* InspectCardTrust::server_ = nullptr;
Value* InspectCardTrust::signed_ = nullptr;

TEST_F(InspectCardTrust, PinsSignedCardsAndGradesEveryProblem) {
  const std::string cardURL = server_->URL("/card.json");
  manifest::Manifest dep;
  dep.Module.ID = "lib";
  // The repository's host is the loopback server's. Cards whose interface is on the server raise
  // no origin problem in any case, while the elsewhere.example card does.
  dep.Module.Repository = "https://127.0.0.1/acme/lib";
  // The six agents cover each case. unpinned asks for signatures with no key set, pinned names the
  // server's key set, and no-card has no card URL and is skipped. unsigned has an unsigned
  // snapshot, missing has no snapshot file at all, and elsewhere has no trust block while its
  // signed card points to another origin.
  dep.Agents = {
      agentOf("unpinned", cardURL, trustOf(true, {}, {Origin()})),
      agentOf("pinned", cardURL, trustOf(true, {JKU()}, {Origin()})),
      agentOf("no-card", ""),
      agentOf("unsigned", cardURL, trustOf(true, {}, {Origin()})),
      agentOf("missing", cardURL),
      agentOf("elsewhere", cardURL),
  };
  Snapshot("unpinned", Signed("/a2a", 0));
  Snapshot("pinned", Signed("/a2a", 0));
  Snapshot("unsigned", Card("/a2a"));
  Snapshot("elsewhere", Signed("https://elsewhere.example/a2a", 1));
  // The missing snapshot is reported as the failed open, prefixed by its agent.
  const std::string missing = "missing: open " + cards_ + "/missing.json: no such file or directory";
  const std::string mismatch =
      "elsewhere: trust: origin mismatch: https://elsewhere.example/a2a does not match module.repository";

  auto require = [](std::string cards, bool origin) {
    manifest::Require r;
    r.Cards = std::move(cards);
    r.CardOrigin = origin;
    return std::optional(r);
  };
  struct Problem {
    std::string text;
    bool required;
  };
  struct Case {
    std::string name;
    std::optional<manifest::Require> require;
    std::vector<std::string> pinned;
    std::vector<Problem> problems;
  };
  // The require decides which problems are Required. Without it, or with "any", every problem is a
  // warning. Under "signed", the unsigned and missing cards fail the lock, and elsewhere is
  // checked and pinned too, with two warnings. Under card-origin, only elsewhere's origin mismatch
  // fails. "unpinned key source" is never Required.
  const Case cases[] = {
      {"nothing required",
       std::nullopt,
       {"pinned", "unpinned"},
       {{"unpinned: unpinned key source", false}, {"unsigned: card is unsigned", false}, {missing, false}}},
      {"cards any",
       require("any", false),
       {"pinned", "unpinned"},
       {{"unpinned: unpinned key source", false}, {"unsigned: card is unsigned", false}, {missing, false}}},
      {"signed cards required",
       require("signed", false),
       {"elsewhere", "pinned", "unpinned"},
       {{"unpinned: unpinned key source", false},
        {"unsigned: card is unsigned", true},
        {missing, true},
        {"elsewhere: unpinned key source", false},
        {mismatch, false}}},
      {"origins required",
       require("", true),
       {"pinned", "unpinned"},
       {{"unpinned: unpinned key source", false},
        {"unsigned: card is unsigned", false},
        {missing, false},
        {mismatch, true}}},
  };
  // Every case runs on the same snapshots and the same root, so the key-set cache is shared across
  // the cases.
  for (const auto& c : cases) {
    CardKeys got = inspectCardTrust({}, dep, cards_, tmp_.path(), "https://example.com/acme/lib.git", kNew, c.require);
    std::vector<std::string> names;
    // std::map iterates in key order, so the expected pinned names are listed alphabetically.
    // Every pin is the one "ec" key, found through the server's key set and first seen at the
    // commit passed in, whether or not the agent named that key set.
    for (const auto& [name, key] : got.Keys) {
      names.push_back(name);
      EXPECT_EQ(key.KeyID, "ec-1") << c.name;
      EXPECT_EQ(key.Thumbprint, (*signed_)["thumbprints"]["ec"]) << c.name;
      EXPECT_EQ(key.JWKS, JKU()) << c.name;
      EXPECT_EQ(key.FirstSeen, kNew) << c.name;
    }
    EXPECT_EQ(names, c.pinned) << c.name;
    // Problems come in the manifest's agent order, and an agent's signature problem comes before
    // its origin problem.
    ASSERT_EQ(got.Problems.size(), c.problems.size()) << c.name;
    bool failed = false;
    for (size_t i = 0; i < c.problems.size(); ++i) {
      EXPECT_EQ(got.Problems[i].Err.Text(), c.problems[i].text) << c.name;
      EXPECT_EQ(got.Problems[i].Required, c.problems[i].required) << c.name << ": " << c.problems[i].text;
      failed = failed || c.problems[i].required;
    }
    // Failed is true exactly when at least one listed problem is Required.
    EXPECT_EQ(got.Failed(), failed) << c.name;
  }
  // The key sets were cached below the root.
  EXPECT_TRUE(testkit::Exists(tmp_ / ".modpact/jwks"));
}

// Checks that each snapshot is decoded at most once although both checks read it, and that a card
// that does not decode is one problem, not one per check.
TEST_F(InspectCardTrust, DecodesEachSnapshotOnceAndReportsABrokenOneOnce) {
  manifest::Manifest dep;
  dep.Module.ID = "lib";
  dep.Module.Repository = "https://127.0.0.1/acme/lib";
  const std::string cardURL = server_->URL("/card.json");
  dep.Agents = {agentOf("given", cardURL, trustOf(true, {JKU()}, {Origin()})),
                agentOf("read", cardURL, trustOf(true, {JKU()}, {Origin()})), agentOf("broken", cardURL)};
  // "given" was decoded by the snapshot step and is not read again, even
  // though its file says otherwise.
  Snapshot("given", "not a card");
  Snapshot("read", Signed("/a2a", 0));
  // A valid signed card with "{}" after it, which fails to decode as trailing JSON.
  Snapshot("broken", Signed("/a2a", 0) + "{}");
  std::map<std::string, a2a::DecodedCard> decoded;
  // The caller's decoded card for "given" is valid and signed, unlike the file on disk.
  decoded.emplace("given", a2a::Decode(Signed("/a2a", 0)).value());

  manifest::Require require;
  require.Cards = "signed";
  require.CardOrigin = true;
  // Signatures and origins are both required, so every agent's card is needed by both checks.
  a2a::DecodeCounter decodes;
  CardKeys got = inspectCardTrust({}, dep, cards_, tmp_.path(), "https://example.com/acme/lib.git", kNew, require, decoded);
  EXPECT_EQ(decodes.Count(), 2);  // read and broken, from their files
  std::vector<std::string> names;
  for (const auto& [name, key] : got.Keys) names.push_back(name);
  // "given" is pinned from the caller's decoded card; "broken" is not pinned.
  EXPECT_EQ(names, (std::vector<std::string>{"given", "read"}));
  ASSERT_EQ(got.Problems.size(), 1u);
  // Reported once and Required, because signed cards are required.
  EXPECT_EQ(got.Problems[0].Err.Text(), "broken: card contains trailing JSON");
  EXPECT_TRUE(got.Problems[0].Required);

  // Not asked for signatures or origins, a broken snapshot is nobody's
  // problem.
  got = inspectCardTrust({}, dep, cards_, tmp_.path(), "https://example.com/acme/lib.git", kNew, std::nullopt, decoded);
  for (const auto& p : got.Problems) EXPECT_FALSE(p.Err.Text().starts_with("broken")) << p.Err.Text();
}

// The warning "b" is left out. The two lines of "a" are joined with "; " like the problems
// themselves, and the wrapped error of "c" keeps its NotExist kind.
TEST(RequiredProblems, OneLineThatKeepsEachProblem) {
  CardKeys keys;
  keys.Problems = {{support::Error("a: name: required non-empty string\nversion: required non-empty string"), true},
                   {support::Error("b: unpinned key source"), false},
                   {support::Error::Wrap("c", support::Error("gone", support::ErrorKind::NotExist)), true}};
  const support::Error joined = requiredProblems(keys);
  EXPECT_EQ(joined.Text(), "a: name: required non-empty string; version: required non-empty string; c: gone");
  EXPECT_TRUE(joined.Is(support::ErrorKind::NotExist));
  // No problems give an empty error, which tests false.
  EXPECT_FALSE(requiredProblems(CardKeys{}));
}

// A repository whose commits and tags are signed with SSH keys, and a
// consumer that lists the allowed key in files inside and outside itself.
class CommitTrust : public testkit::GitTest {
 protected:
  // The allowed key is listed both in a file inside the consumer and in one outside it. A relative
  // link inside points to the inside file and a link inside points to the outside file. The signed
  // commit is made, then an unsigned commit on top of it, and then a signed tag.
  void SetUp() override {
    testkit::SshKey allowed = testkit::MakeSshKey(tmp_ / "allowed", "allowed");
    testkit::WriteFile(root_ + "/keys/allowed", "signer@example.invalid " + allowed.publicKey + "\n");
    testkit::WriteFile(tmp_ / "outside-signers", "signer@example.invalid " + allowed.publicKey + "\n");
    ASSERT_EQ(::symlink("keys/allowed", (root_ + "/link-in").c_str()), 0);
    ASSERT_EQ(::symlink((tmp_ / "outside-signers").c_str(), (root_ + "/link-out").c_str()), 0);

    testkit::GitRepo repo(tmp_ / "work", tmp_ / "remote.git");
    signed_ = repo.Commit("signed", allowed.SignArgs());
    // The branch is created before the unsigned commit, so "signed" keeps pointing at the signed
    // commit.
    testkit::Git(repo.Work(), {"branch", "signed"});
    unsigned_ = repo.Commit("unsigned");
    // The tag is made after the unsigned commit, so a signed tag sits on an unsigned commit and a
    // tag check and a commit check give different results.
    repo.Tag("v1", "release", allowed.SignArgs());
    repo.Push();
    url_ = repo.URL();
    app_.Out = &out_;
    app_.Err = &err_;
    app_.Runner = runner_;
  }

  // Builds a dependency on the fixture repository whose require has the given commits and signers
  // values.
  manifest::Dependency dep(std::string commits, std::string signers) const {
    manifest::Dependency d;
    d.ID = "lib";
    d.Git = url_;
    d.Require = manifest::Require{};
    d.Require->Commits = std::move(commits);
    d.Require->Signers = std::move(signers);
    return d;
  }
  // Gives each check a fresh scratch folder, numbered by a counter that counts up from 1.
  std::string scratch() { return tmp_ / ("scratch-" + std::to_string(++checks_)); }

  std::string root_ = tmp_ / "consumer";
  std::string signed_, unsigned_, url_;
  std::ostringstream out_, err_;
  App app_;
  int checks_ = 0;
};

// Covers a path that is cleaned lexically, a link whose path is returned as given, and an empty
// path. It also covers an absolute path, paths that climb out of the root, a link whose target
// lies outside, and a file that does not exist.
TEST_F(CommitTrust, RepositoryRelativeFile) {
  struct Case {
    std::string signers;
    std::string want;  // the path, or the error
    bool ok;
  };
  const Case cases[] = {
      {"keys/allowed", root_ + "/keys/allowed", true},
      {"./keys//../keys/allowed", root_ + "/keys/allowed", true},
      {"link-in", root_ + "/link-in", true},  // the link, not where it leads
      {"", "require.signers is required when require.commits is signed", false},
      {"/etc/allowed", "require.signers must be repository-relative", false},
      {"../outside-signers", "require.signers must stay inside the repository", false},
      {"keys/../../outside-signers", "require.signers must stay inside the repository", false},
      {"link-out", "require.signers must stay inside the repository", false},
      {"missing",
       "commit signature: allowed signers file " + root_ + "/missing: lstat " + root_ + "/missing: no such file or directory",
       false},
  };
  for (const auto& c : cases) {
    auto got = repositoryRelativeFile(root_, c.signers);
    if (c.ok) {
      ASSERT_TRUE(got) << c.signers << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.signers;
    } else {
      ASSERT_FALSE(got) << c.signers;
      EXPECT_EQ(got.error().Text(), c.want) << c.signers;
    }
  }
  // A relative root is taken from the working folder.
  testkit::CwdGuard cwd(tmp_.path());
  // A relative root is resolved from the working folder, and the path returned is absolute.
  EXPECT_EQ(repositoryRelativeFile("consumer", "keys/allowed").value(), root_ + "/keys/allowed");
}

// When nothing asks for signed commits, the result is an empty word. When the check is skipped, it
// is "skipped", even when the signers are outside the root or absent.
TEST_F(CommitTrust, NothingRequiredOrWaived) {
  manifest::Dependency none = dep("", "");
  none.Require.reset();
  const fetch::FetchedFile fetched{"", unsigned_, "refs/heads/main", "archive"};
  struct Case {
    std::string name;
    manifest::Dependency dep;
    bool skip;
    std::string want;
  };
  const Case cases[] = {
      {"no require", none, false, ""},
      {"any, with signers", dep("any", "keys/allowed"), false, ""},
      {"empty", dep("", "keys/allowed"), false, ""},
      {"skipped", dep("signed", "../outside-signers"), true, "skipped"},
      {"skipped without signers", dep("signed", ""), true, "skipped"},
  };
  for (const auto& c : cases) {
    auto got = verifyCommitTrust(app_.context(), app_.runner(), root_, "", c.skip, scratch(), c.dep, fetched);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // In none of these cases was a git subcommand run.
  EXPECT_TRUE(runner_->calls.empty());
}

TEST_F(CommitTrust, VerifiesTheCommitOrTheTag) {
  const std::string signers = root_ + "/keys/allowed";
  // The error gives the commit's first 7 characters and the absolute path of the allowed-signers
  // file.
  const std::string notSigned =
      "lib: commit " + unsigned_.substr(0, 7) + " is not signed; allowed signers: " + signers;
  struct Case {
    std::string name;
    std::string signersFile;
    std::string kind;
    fetch::FetchedFile fetched;
    std::string want;  // the word, or the error
    std::string verifies;
  };
  // The kind argument picks the check. With an empty kind, a tag ref is verified as a tag and
  // anything else as a commit, while "branch" forces a commit check even on a tag ref. Each
  // signers error is prefixed with the dependency's id, and no git subcommand runs for it.
  const Case cases[] = {
      {"signed commit", "keys/allowed", "", {"", signed_, "refs/heads/signed", "archive"}, "signed", "verify-commit"},
      {"through a link inside", "link-in", "commit", {"", signed_, "", "sparse"}, "signed", "verify-commit"},
      {"unsigned commit", "keys/allowed", "", {"", unsigned_, "refs/heads/main", "archive"}, notSigned,
       "verify-commit"},
      // A signed tag on an unsigned commit: the tag is checked for a tag
      // ref, the commit when the resolution says branch.
      {"tag", "keys/allowed", "", {"", unsigned_, "refs/tags/v1", "archive"}, "signed", "verify-tag"},
      {"tag ref as a branch", "keys/allowed", "branch", {"", unsigned_, "refs/tags/v1", "archive"}, notSigned,
       "verify-commit"},
      {"no signers", "", "", {"", signed_, "", ""}, "lib: require.signers is required when require.commits is signed",
       ""},
      {"absolute signers", "/etc/allowed", "", {"", signed_, "", ""}, "lib: require.signers must be repository-relative",
       ""},
      {"signers outside", "link-out", "", {"", signed_, "", ""}, "lib: require.signers must stay inside the repository",
       ""},
      {"signers missing", "missing", "", {"", signed_, "", ""},
       "lib: commit signature: allowed signers file " + root_ + "/missing: lstat " + root_ +
           "/missing: no such file or directory",
       ""},
  };
  for (const auto& c : cases) {
    runner_->calls.clear();
    auto got = verifyCommitTrust(app_.context(), app_.runner(), root_, c.kind, false, scratch(), dep("signed", c.signersFile), c.fetched);
    // On success, the result is the word "signed"; on failure, it is the error's text.
    EXPECT_EQ(got ? *got : got.error().Text(), c.want) << c.name;
    const auto subs = runner_->Subcommands();
    if (c.verifies.empty()) {
      EXPECT_TRUE(subs.empty()) << c.name;
    } else {
      // This only checks that the expected subcommand was among those run.
      EXPECT_NE(std::find(subs.begin(), subs.end(), c.verifies), subs.end()) << c.name;
    }
  }
  // The checks write nothing to the command's output or error stream.
  EXPECT_TRUE(out_.str().empty());
  EXPECT_TRUE(err_.str().empty());
}

}  // namespace
}  // namespace modpact::cli
