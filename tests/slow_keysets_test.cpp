// A key-set server that drips one byte a second, named by every signature
// of a card that carries hundreds of them: card verify, status and add end
// within their --timeout plus a margin, say why the key sets failed, and
// SIGTERM ends them at once.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/support/proc/proc.h"
#include "internal/support/text/text.h"
#include "internal/testing/http.h"
#include "internal/testing/jose.h"
#include "tests/testing.h"

namespace modpact::e2e {
namespace {

using namespace std::chrono_literals;
using testkit::WriteFile;

constexpr int kSignatures = 200;

class SlowKeySets : public LockedConsumer {
 protected:
  void SetUp() override {
    LockedConsumer::SetUp();
    server_.Server().Get("/drip", [](const httplib::Request&, httplib::Response& w) {
      w.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
        std::this_thread::sleep_for(1s);
        if (offset >= 60 || !sink.is_writable()) return false;
        return sink.write(" ", 1);
      });
    });
    server_.Server().Get("/card.json", [this](const httplib::Request&, httplib::Response& w) {
      w.set_content(card_, "application/json");
    });
    server_.Start();
    // Signatures that name a distinct key set each: none can be checked
    // before its key set arrives.
    nlohmann::ordered_json signatures = nlohmann::ordered_json::array();
    for (int i = 0; i < kSignatures; ++i) {
      const nlohmann::ordered_json header = {
          {"alg", "ES256"}, {"kid", "k"}, {"jku", server_.URL("/drip?set=" + std::to_string(i))}};
      signatures.push_back({{"protected", support::text::EncodeBase64(header.dump(), support::text::Base64::RawURL)},
                            {"signature", "AAAA"}});
    }
    card_ = testkit::WithSignatures(cardJSON("bot"), signatures);
    WriteFile(sb_.Dir() + "/card.json", card_);
  }

  // A manifest agent whose card must be signed by a pinned key.
  std::string agent() const {
    return "agents:\n  - name: bot\n    role: owner\n    card: \"" + server_.URL("/card.json") +
           "\"\n    trust: {signatures: true, keys: [x]}\n";
  }

  RunOptions opts(const std::string& dir) const { return RunOptions{.env = kNoProxy, .dir = dir}; }

  testkit::HttpServer server_;
  std::string card_;
};

TEST_F(SlowKeySets, CommandsEndWithinTheirTimeout) {
  const std::string module = "schema: 1\nmodule:\n  id: signed\n" + agent();
  WriteFile(app_ + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n" + agent());
  dep("signed").CommitFiles({{"pactmodule.yml", module.c_str()}}, "signed");
  struct Case {
    std::vector<std::string> words;
    std::string dir;
  };
  const Case cases[] = {
      {{"card", "verify", "--key", "x", "card.json"}, ""},
      {{"status"}, "app"},
      {{"add", url("signed"), "--no-refresh"}, "app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    std::vector<std::string> words = {"--timeout", "5s"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto start = std::chrono::steady_clock::now();
    Result r = sb_.Run(words, opts(c.dir));
    const auto took = std::chrono::steady_clock::now() - start;
    // Generous: the deadline and one key-set request past it, on a busy machine.
    EXPECT_LT(took, 30s) << r.err;
    EXPECT_NE(r.code, 0) << r.err;
    if (c.words.front() == "card") {
      // The key sets fail with their cause, and the signatures left over
      // are named once, not one by one.
      EXPECT_NE(r.err.find("JWKS fetch failed and no cache is available: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(" to 200 not tried: "), std::string::npos) << r.err;
    }
  }
}

TEST_F(SlowKeySets, SigtermEndsACheck) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"card", "verify", "--key", "x", sb_.Dir() + "/card.json"}}) {
    support::proc::Command cmd;
    cmd.program = MODPACT_BINARY;
    cmd.args = words;
    cmd.dir = sb_.Dir();
    cmd.env = support::proc::Environ();
    for (const std::string& e : kNoProxy) {
      const size_t eq = e.find('=');
      cmd.env = support::proc::WithEnv(*cmd.env, e.substr(0, eq), e.substr(eq + 1));
    }
    auto p = support::proc::Start(support::Context::Background().WithTimeout(100s), cmd);
    ASSERT_TRUE(p) << p.error().Text();
    std::this_thread::sleep_for(1500ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(p->Pid(), SIGTERM), 0);
    auto done = p->Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_NE(done.output.exitCode, 0) << done.output.err;
  }
}

}  // namespace
}  // namespace modpact::e2e
