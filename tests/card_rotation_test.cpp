// A dependency's agent card signed again with a new key, as a consumer meets
// it: the card and its key set on a loopback HTTPS server, the signatures
// made by the jose package. The way back to a healthy status at the same
// commit (update --accept-keys), and moves of such a dependency (set, pin,
// unpin, update --follow-moves), which keep the old pin with a warning
// unless the new key is accepted.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "internal/support/testutil/git.h"
#include "internal/support/testutil/http.h"
#include "internal/support/testutil/jose.h"
#include "internal/support/testutil/testutil.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using Json = nlohmann::ordered_json;
using testutil::ReadFile;
using testutil::WriteFile;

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
    server_.Server().Get("/jwks.json", [this](const httplib::Request&, httplib::Response& w) {
      std::lock_guard<std::mutex> hold(mu_);
      w.set_content(jwks_, "application/json");
    });
    server_.Start();
    const std::string card = R"({"name":")" + std::string(kAgent) +
                             R"(","description":"d","version":"1","supportedInterfaces":[{"url":")" +
                             server_.URL("/a2a") +
                             R"(","protocolBinding":"JSONRPC","protocolVersion":"1.0"}],"capabilities":{},)"
                             R"("defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]})";
    const Json jku = {{"jku", JKU()}};
    signer_ = testutil::RunJoseSigner({{"keys",
                                        {{{"name", "old"}, {"alg", "ES256"}, {"kid", "dep-1"}},
                                         {{"name", "new"}, {"alg", "ES256"}, {"kid", "dep-2"}}}},
                                       {"sign",
                                        {{{"key", "old"}, {"card", card}, {"header", jku}},
                                         {{"key", "new"}, {"card", card}, {"header", jku}}}}});
    for (const auto& [name, index] : {std::pair{"old", 0}, std::pair{"new", 1}}) {
      cards_[name] = testutil::WithSignatures(card, Json::array({signer_["signatures"][index]}));
    }
    Use("old");
  }

  // Serves the card signed by the key, "old" or "new".
  void Use(const std::string& key) {
    std::lock_guard<std::mutex> hold(mu_);
    card_ = cards_.at(key);
    jwks_ = key == "old" ? signer_["jwks"].dump() : Json{{"keys", Json::array({signer_["jwk"]["new"]})}}.dump();
  }
  std::string Thumbprint(const std::string& key) const { return signer_["thumbprints"][key]; }
  std::string JKU() const { return server_.URL("/jwks.json"); }
  std::string URL(const std::string& path) const { return server_.URL(path); }
  std::string RootFile() const { return ca_.RootFile(); }

 private:
  testutil::TestCA ca_;
  testutil::HttpServer server_;
  Json signer_;
  std::map<std::string, std::string> cards_;
  std::mutex mu_;
  std::string card_;
  std::string jwks_;
};

class CardRotation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new CardServer(); }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override {
    server_->Use("old");
    testutil::Git("", {"init", "-q", app_});
    WriteFile(app_ + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n");
    first_ = signed_.CommitFiles({{"pactmodule.yml", manifest().c_str()}}, "signed");
    Result r = run({"add", signed_.URL() + "#main"});
    ASSERT_EQ(r.code, 0) << r.err;
  }

  // The dependency's manifest: its agent's card on the server, whose key
  // set is the one pinned, and further module lines.
  static std::string manifest(const std::string& more = "") {
    return "schema: 1\nmodule:\n  id: signed\n  repository: " + server_->URL("/signed") + "\n" + more +
           "agents:\n  - name: " + kAgent + "\n    role: maintainer\n    card: " + server_->URL("/card.json") +
           "\n    trust: {signatures: true, jwks: [\"" + server_->JKU() + "\"]}\n";
  }

  Result run(const std::vector<std::string>& words) const {
    RunOptions opts{.env = kNoProxy, .dir = "app"};
    opts.env.push_back("SSL_CERT_FILE=" + server_->RootFile());
    return sb_.Run(words, opts);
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

  static CardServer* server_;
  Sandbox sb_;
  testutil::IsolatedGit git_{sb_.Home()};
  const std::string app_ = sb_.Dir() + "/app";
  testutil::GitRepo signed_{sb_.Dir() + "/src/signed", sb_.Dir() + "/remotes/signed.git"};
  std::string first_;
};

CardServer* CardRotation::server_ = nullptr;

TEST_F(CardRotation, AcceptingKeysAtTheSameCommitMakesTheStatusHealthy) {
  expectHealthy();
  EXPECT_EQ(shownKey(), key("old"));
  server_->Use("new");

  Result r = run({"status", "-v"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("untrusted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("agent ") + kAgent + " trust: key changed; run modpact update --accept-keys"),
            std::string::npos)
      << r.out;

  r = run({"update", "--accept-keys"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "signed: accepted card keys\n");
  EXPECT_EQ(r.err, "updated 1 dependency(s)\n");
  expectHealthy();
  EXPECT_EQ(shownKey(), key("new"));
}

}  // namespace
}  // namespace modpact::e2e
