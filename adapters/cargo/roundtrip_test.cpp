// Random Cargo.toml files: Wire then Unwire gives back every byte.
#include <gtest/gtest.h>

#include "adapters/cargo/cargo.h"
#include "internal/adapter/testing.h"

namespace modpact::adapters::cargo {
namespace {

using namespace adapter::adaptertest::edit;

TEST(CargoRoundTrip, RandomFiles) {
  // A body of one empty line, or a header directly followed by another,
  // reads the same once wired as an empty body that Wire gave its line
  // feed: both are left out.
  const std::vector<std::string> entries{"serde-json-lib = \"1\"\n", "# pinned for now\n", "\n# later\n",
                                         "rand-crate-x = { version = \"0.8\", features = [\"std\"] }\n",
                                         "  tokio-runtime = \"1.0\" # indented\n", "\"quoted-crate\" = \"2\"\n"};
  const std::vector<std::string> tables{"\n[dev-dependencies]\nproptest-crate = \"1\"\n", "\n[features]\ndefault = []\n",
                                        "\n[[bin]]\nname = \"tool\"\n", "\n[target.'cfg(unix)'.dependencies]\nlibc-x = \"0.2\"\n"};
  Adapter cargo;
  ExpectRandomRoundTrips(cargo, "Cargo.toml", 1020, 150, [&](Random& r) {
    std::string text = "[package]\nname = \"app\"\nversion = \"0.1.0\"\n" + r.Some({"\n", "# comment\n"}, 2);
    if (r.Chance(75)) {
      std::string header = r.Pick(std::vector<std::string>{"[dependencies]", "[dependencies] # ours", "  [dependencies]"});
      text += header + "\n" + r.Some(entries, 4);
    }
    text += r.Some(tables, 2);
    return RandomCase{text, Exp("cargo", r.Name())};
  });
}

}  // namespace
}  // namespace modpact::adapters::cargo
