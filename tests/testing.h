// The end-to-end tests' own helpers: the consumer of the lifecycle tests, a
// module with a real Cargo project, and the dependency acme that exports one
// crate to it.
#pragma once

#include <string>

#include "internal/testing/testing.h"

namespace modpact::e2e {

inline const std::string kConsumer = "# the app\nschema: 1\nmodule:\n  id: app # ours\n";
inline const std::string kCargo =
    "[package]\nname = \"app\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n";
inline const std::string kAcme =
    "schema: 1\nmodule:\n  id: acme\n  description: Parsing helpers\n  exports:\n"
    "    - {ecosystem: cargo, name: acme}\n";

// A Git repository at dir with the consumer's manifest and Cargo project,
// committed.
inline void MakeCargoConsumer(const std::string& dir) {
  testing::Git("", {"init", "-q", dir});
  testing::WriteFile(dir + "/pactmodule.yml", kConsumer);
  testing::WriteFile(dir + "/Cargo.toml", kCargo);
  testing::WriteFile(dir + "/src/main.rs", "fn main() {}\n");
  testing::Git(dir, {"add", "."});
  testing::Git(dir, {"commit", "-q", "-m", "app"});
}

// An agent card that names its agent.
inline std::string cardJSON(const std::string& name) {
  return R"({"name":")" + name +
         R"(","description":"d","version":"1","supportedInterfaces":[{"url":"https://agents.example.com/a2a","protocolBinding":"JSONRPC","protocolVersion":"1.0"}],"capabilities":{},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]})";
}

}  // namespace modpact::e2e
