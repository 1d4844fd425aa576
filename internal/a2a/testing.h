// Helpers that the card tests share, besides the general ones of
// internal/testing (which this namespace takes in, its loopback HTTP and
// HTTPS servers among them).
#pragma once

#include <string>

#include <fmt/format.h>

#include "internal/testing/http.h"
#include "internal/testing/testing.h"

namespace modpact::a2a::a2atest {

using namespace ::modpact::testkit;

// A valid card of the current layout for the agent name.
inline std::string ValidCard(const std::string& name = "bot", const std::string& url = "https://agents.example.com/a2a") {
  return fmt::format(
      R"({{"name":"{}","description":"d","version":"1","supportedInterfaces":[{{"url":"{}","protocolBinding":"JSONRPC","protocolVersion":"1.0"}}],"capabilities":{{}},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]}})",
      name, url);
}

}  // namespace modpact::a2a::a2atest
