// A dependency's agent card signed again with a new key, as a consumer meets
// it: the card and its key set on a loopback HTTPS server, the signatures
// made by the jose package. The way back to a healthy status at the same
// commit (update --accept-keys), and moves of such a dependency (set, pin,
// unpin, update --follow-moves), which keep the old pin with a warning
// unless the new key is accepted.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "internal/testing/git.h"
#include "internal/testing/http.h"
#include "internal/testing/jose.h"
#include "internal/testing/testing.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using Json = nlohmann::ordered_json;
using testkit::ReadFile;
using testkit::WriteFile;

constexpr const char* kAgent = "signed-bot";

// The card's server: the card of agent signed-bot signed by the old key,
// with a key set that already publishes the new key beside it, as a key's
// owner rotates it; or, once rotated, the card signed by the new key and a
// key set of that key alone.
class CardServer {
 public:
  CardServer() : server_(ca_) {
    server_.Server().Get("/card.json", [this](const httplib::Request&, httplib::Response& w) {
      std::lock_guard<std::mutex> hold(mu_);
      w.set_content(card_, "application/json");
    });
    server_.Server().Get("/other.json", [this](const httplib::Request&, httplib::Response& w) {
      std::lock_guard<std::mutex> hold(mu_);
      if (otherUp_) {
        w.set_content(cardOf("other"), "application/json");
      } else {
        w.status = 404;
      }
    });
    server_.Server().Get("/jwks.json", [this](const httplib::Request&, httplib::Response& w) {
      std::lock_guard<std::mutex> hold(mu_);
      w.set_content(jwks_, "application/json");
    });
    server_.Start();
    const std::string card = cardOf(kAgent);
    const Json jku = {{"jku", JKU()}};
    signer_ = testkit::RunJoseSigner({{"keys",
                                        {{{"name", "old"}, {"alg", "ES256"}, {"kid", "dep-1"}},
                                         {{"name", "new"}, {"alg", "ES256"}, {"kid", "dep-2"}}}},
                                       {"sign",
                                        {{{"key", "old"}, {"card", card}, {"header", jku}},
                                         {{"key", "new"}, {"card", card}, {"header", jku}}}}});
    for (const auto& [name, index] : {std::pair{"old", 0}, std::pair{"new", 1}}) {
      cards_[name] = testkit::WithSignatures(card, Json::array({signer_["signatures"][index]}));
    }
    Use("old");
  }

  // Serves the card signed by the key, "old" or "new", and the card of
  // agent other.
  void Use(const std::string& key) {
    std::lock_guard<std::mutex> hold(mu_);
    otherUp_ = true;
    card_ = cards_.at(key);
    jwks_ = key == "old" ? signer_["jwks"].dump() : Json{{"keys", Json::array({signer_["jwk"]["new"]})}}.dump();
  }
  // The card of agent other answers 404 until the next Use.
  void OtherDown() {
    std::lock_guard<std::mutex> hold(mu_);
    otherUp_ = false;
  }
  // The unsigned card of an agent, whose interface is on this server.
  std::string cardOf(const std::string& name) const {
    return R"({"name":")" + name + R"(","description":"d","version":"1","supportedInterfaces":[{"url":")" +
           server_.URL("/a2a") +
           R"(","protocolBinding":"JSONRPC","protocolVersion":"1.0"}],"capabilities":{},)"
           R"("defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]})";
  }
  std::string Thumbprint(const std::string& key) const { return signer_["thumbprints"][key]; }
  std::string JKU() const { return server_.URL("/jwks.json"); }
  std::string URL(const std::string& path) const { return server_.URL(path); }
  std::string RootFile() const { return ca_.RootFile(); }

 private:
  testkit::TestCA ca_;
  testkit::HttpServer server_;
  Json signer_;
  std::map<std::string, std::string> cards_;
  std::mutex mu_;
  std::string card_;
  std::string jwks_;
  bool otherUp_ = true;
};

// A consumer repository app that added the dependency signed from its
// home, and that home.
struct Consumer {
  Sandbox sb;
  testkit::IsolatedGit git{sb.Home()};
  std::string app = sb.Dir() + "/app";
  testkit::GitRepo home{sb.Dir() + "/src/signed", sb.Dir() + "/remotes/signed.git"};
  std::string added;  // the commit that add locked
};

class CardRotation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new CardServer(); }
  static void TearDownTestSuite() { delete server_; }
  // The dependency's manifest: its agent's card on the server, whose key
  // set is the one pinned, and further module lines.
  static std::string manifest(const std::string& more = "", const std::string& repository = "",
                              const std::string& moreAgents = "") {
    return "schema: 1\nmodule:\n  id: signed\n  repository: " +
           (repository.empty() ? server_->URL("/signed") : repository) + "\n" + more + "agents:\n  - name: " +
           kAgent + "\n    role: maintainer\n    card: " + server_->URL("/card.json") +
           "\n    trust: {signatures: true, jwks: [\"" + server_->JKU() + "\"]}\n" + moreAgents;
  }

  // A new consumer that added the dependency while its card was signed by
  // the old key.
  void fresh(const std::string& depManifest = manifest()) {
    c_.reset();
    c_ = std::make_unique<Consumer>();
    server_->Use("old");
    testkit::Git("", {"init", "-q", c_->app});
    WriteFile(c_->app + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n");
    c_->added = c_->home.CommitFiles({{"pactmodule.yml", depManifest.c_str()}}, "signed");
    Result r = run({"add", c_->home.URL() + "#main"});
    ASSERT_EQ(r.code, 0) << r.err;
  }

  Result run(const std::vector<std::string>& words, std::optional<int> fileSizeBlocks = std::nullopt) const {
    RunOptions opts{.env = kNoProxy, .dir = "app", .fileSizeBlocks = fileSizeBlocks};
    opts.env.push_back("SSL_CERT_FILE=" + server_->RootFile());
    return c_->sb.Run(words, opts);
  }
  // The key that trust show names for the agent.
  std::string shownKey() const {
    Result r = run({"trust", "show", "signed"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string marker = std::string("  ") + kAgent + ": key ";
    const size_t at = r.out.find(marker);
    if (at == std::string::npos) return "";
    return r.out.substr(at + marker.size(), r.out.find('\n', at) - at - marker.size());
  }
  static std::string key(const std::string& which) {
    return (which == "old" ? "dep-1 " : "dep-2 ") + server_->Thumbprint(which);
  }
  void expectHealthy() const {
    Result r = run({"status"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "1 dependency: clean\n") << r.out;
  }
  // The consumer's files, without its state folder's key-set cache and the
  // clone that the cache keeps of the dependency.
  std::map<std::string, std::string> state() const {
    return testkit::TreeState(c_->app, {".git", ".modpact/jwks", ".modpact/cache/signed/.src"});
  }
  std::string locked(const std::string& field) const {
    const std::string lock = ReadFile(c_->app + "/pactmodule.lock");
    const std::string marker = "        " + field + ": ";
    const size_t at = lock.find(marker);
    if (at == std::string::npos) return "";
    return lock.substr(at + marker.size(), lock.find('\n', at) - at - marker.size());
  }

  static CardServer* server_;
  std::unique_ptr<Consumer> c_;
};

CardServer* CardRotation::server_ = nullptr;

TEST_F(CardRotation, AcceptingKeysAtTheSameCommitMakesTheStatusHealthy) {
  fresh();
  expectHealthy();
  EXPECT_EQ(shownKey(), key("old"));
  server_->Use("new");

  Result r = run({"status", "-v"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("untrusted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("agent ") + kAgent + " trust: key changed; run modpact update --accept-keys"),
            std::string::npos)
      << r.out;

  // A lock that cannot be written (longer than the 1 KiB that the run may
  // write, which the new card snapshot is not) leaves the cards that the
  // cache kept, and everything else, as they were.
  const std::string lock = ReadFile(c_->app + "/pactmodule.lock");
  WriteFile(c_->app + "/pactmodule.lock",
            lock.substr(0, lock.find("        git: ")) + "        x-note: " + std::string(2000, 'x') + "\n" +
                lock.substr(lock.find("        git: ")));
  const auto before = state();
  r = run({"update", "--accept-keys"}, 2);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("update signed accept keys: ")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(state(), before);

  r = run({"update", "--accept-keys"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "signed: accepted card keys\n");
  EXPECT_EQ(r.err, "updated 1 dependency(s)\n");
  EXPECT_NE(ReadFile(c_->app + "/pactmodule.lock").find("x-note: "), std::string::npos);
  expectHealthy();
  EXPECT_EQ(shownKey(), key("new"));
}

}  // namespace
}  // namespace modpact::e2e

namespace modpact::e2e {
namespace {

// An agent whose card cannot be fetched while another agent's new key is
// accepted keeps the snapshot and the digest that it had.
TEST_F(CardRotation, ACardThatCannotBeTakenKeepsItsSnapshot) {
  fresh(manifest("", "", "  - {name: other, role: maintainer, card: \"" + server_->URL("/other.json") + "\"}\n"));
  const std::string snapshot = c_->app + "/.modpact/cache/signed/cards/other.json";
  const std::string kept = ReadFile(snapshot);
  ASSERT_EQ(kept, server_->cardOf("other"));
  const std::string lock = ReadFile(c_->app + "/pactmodule.lock");
  const size_t at = lock.find("            other: sha256:");
  ASSERT_NE(at, std::string::npos) << lock;
  const std::string digest = lock.substr(at, lock.find('\n', at) - at);
  server_->Use("new");
  server_->OtherDown();

  Result r = run({"update", "--accept-keys"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "signed: accepted card keys\n");
  EXPECT_TRUE(r.err.starts_with("updated 1 dependency(s)\nwarning: signed card snapshot: other: ")) << r.err;
  EXPECT_EQ(ReadFile(snapshot), kept);
  EXPECT_NE(ReadFile(c_->app + "/pactmodule.lock").find(digest + "\n"), std::string::npos);
  EXPECT_EQ(shownKey(), key("new"));
}

const std::string kKeyChanged =
    std::string("warning: card snapshot: ") + kAgent + ": trust: key changed; run modpact update --accept-keys\n";

// set, pin and unpin move a dependency whose key rotated: the move is done,
// the old pin stays with a warning, and update --accept-keys then takes
// the new key. What the consumer requires of the cards still fails the
// move before any change.
TEST_F(CardRotation, MovesKeepTheOldPinWithAWarning) {
  struct Case {
    std::string name;
    std::string require;     // the consumer's require block, if any
    std::string repository;  // the module.repository of the new commit
    std::vector<std::string> words;  // NEXT stands for the new commit
    std::string errStart;            // empty: the move is done
  };
  const Case cases[] = {
      {"set", "", "", {"set", "signed", "--ref", "NEXT"}, ""},
      {"pin", "", "", {"pin", "signed", "NEXT"}, ""},
      {"unpin", "", "", {"unpin", "signed", "--ref", "main"}, ""},
      {"signed cards required", "{cards: signed}", "", {"set", "signed", "--ref", "NEXT"}, ""},
      {"origin required", "{card-origin: true}", "https://example.com/signed", {"set", "signed", "--ref", "NEXT"},
       std::string("set: ") + kAgent + ": trust: origin mismatch: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (!c.require.empty()) {
      WriteFile(c_->app + "/pactmodule.yml", ReadFile(c_->app + "/pactmodule.yml") + "    require: " + c.require + "\n");
    }
    const std::string next =
        c_->home.CommitFiles({{"pactmodule.yml", manifest("  docs: x.md\n", c.repository).c_str()}}, "next");
    server_->Use("new");
    std::vector<std::string> words = c.words;
    for (std::string& w : words) {
      if (w == "NEXT") w = next;
    }
    const auto before = state();

    Result r = run(words);
    EXPECT_EQ(r.out, "");
    if (!c.errStart.empty()) {
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.err.starts_with(c.errStart) && r.err.ends_with("; no files changed\n")) << r.err;
      EXPECT_EQ(state(), before);
      continue;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "set signed to " + c_->home.URL() + " at " + next + "\n" + kKeyChanged);
    EXPECT_EQ(locked("commit"), next);
    EXPECT_EQ(shownKey(), key("old"));

    r = run({"update", "--accept-keys"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "signed: accepted card keys\n");
    expectHealthy();
    EXPECT_EQ(shownKey(), key("new"));
  }
}

// update --follow-moves runs the move through set's transaction, which
// takes the new key only when --accept-keys was given.
TEST_F(CardRotation, AFollowedMoveAcceptsTheKeyWhenAsked) {
  struct Case {
    std::vector<std::string> words;
    std::string out;      // after the change line
    std::string warning;  // after set's line
    std::string pinned;
  };
  const Case cases[] = {
      {{"update", "--follow-moves"}, "", kKeyChanged, "old"},
      {{"update", "--follow-moves", "--accept-keys"}, "signed: accepted card keys\n", "", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    fresh();
    testkit::GitRepo moved(c_->sb.Dir() + "/src/moved", c_->sb.Dir() + "/remotes/moved.git");
    const std::string there = moved.CommitFiles({{"pactmodule.yml", manifest().c_str()}}, "new home");
    const std::string left = c_->home.CommitFiles(
        {{"pactmodule.yml", manifest("  moved-to: {git: \"" + moved.URL() + "\"}\n").c_str()}}, "moved");
    server_->Use("new");

    Result r = run(c.words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "signed: " + c_->added.substr(0, 12) + " -> " + left.substr(0, 12) + "\n" + c.out);
    EXPECT_EQ(r.err, "set signed to " + moved.URL() + " at " + there + "\n" + c.warning + "updated 1 dependency(s)\n");
    EXPECT_EQ(locked("git"), moved.URL());
    EXPECT_EQ(shownKey(), key(c.pinned));
    if (c.pinned == "new") expectHealthy();
  }
}

}  // namespace
}  // namespace modpact::e2e
