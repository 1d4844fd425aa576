/*
 * Runs the Node signer script under tests/node with the request JSON on stdin and parses its
 * stdout, then helps splice the signatures it returns into a card's text.
 */
#include "internal/testing/jose.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::testkit {

nlohmann::ordered_json RunJoseSigner(const nlohmann::ordered_json& request) {
  const std::string node = std::string(MODPACT_SOURCE_DIR) + "/tests/node";
  if (!Exists(node + "/node_modules/jose")) {
    ADD_FAILURE() << "the jose package is missing: run npm ci in tests/node (scripts/test does)";
    return nlohmann::ordered_json::object();
  }
  const std::string out = RunTool("", "node", {node + "/jose-sign.mjs"}, request.dump());
  auto reply = nlohmann::ordered_json::parse(out, nullptr, false);
  if (reply.is_discarded()) {
    ADD_FAILURE() << "the signer's reply is not JSON: " << out;
    return nlohmann::ordered_json::object();
  }
  return reply;
}

std::string WithSignatures(std::string_view card, const nlohmann::ordered_json& signatures) {
  // Cuts the card at its last closing brace and reopens it, so {"a":1} becomes
  // {"a":1,"signatures":[...]}.
  std::string out(card.substr(0, card.rfind('}')));
  out += ",\"signatures\":" + signatures.dump() + "}";
  return out;
}

}  // namespace modpact::testkit
