// Random stack.yaml and cabal.project files: Wire then Unwire gives back
// every byte.
#include <gtest/gtest.h>

#include "adapters/hackage/hackage.h"
#include "internal/adapter/testing.h"

namespace modpact::adapters::hackage {
namespace {

using namespace adapter::adaptertest::edit;

// Two random generators build files for each variant, and ExpectRandomRoundTrips wires and unwires
// a random export in each and expects the original bytes back.
TEST(HackageRoundTrip, RandomFiles) {
  Adapter hackage;
  ExpectRandomRoundTrips(hackage, "stack.yaml", 5060, 120, [](Random& r) {
    std::string text = r.Some({"resolver: lts-22.0\n", "# stack settings\n", "packages:\n- .\n"}, 3);
    // When present, extra-deps has an optional trailing comment and a mix of plain items, indented
    // items, comments and blank lines, with other keys after it.
    if (r.Chance(60)) {
      text += "extra-deps:" + r.Pick(std::vector<std::string>{"", " # pinned"}) + "\n" +
              r.Some({"- acme-1.0\n", "  - other-2.1\n", "# a comment\n", "\n"}, 3);
    }
    text += r.Some({"flags: {}\n", "nix:\n  enable: false\n"}, 2);
    return RandomCase{text, Exp("hackage", r.Name(), r.Pick(std::vector<std::string>{"", ".", "sub/pkg"}))};
  });
  ExpectRandomRoundTrips(hackage, "cabal.project", 5061, 120, [](Random& r) {
    std::string text = r.Some({"packages: .\n", "-- local settings\n", "\n", "tests: True\n", "package app\n  ghc-options: -O2\n"}, 4);
    // Some cabal.project files end without a final line feed, which Unwire must restore exactly.
    if (r.Chance(40)) text += "allow-newer: base";  // no final line feed
    return RandomCase{text, Exp("hackage", r.Name(), r.Pick(std::vector<std::string>{"", "sub/pkg"}))};
  });
}

}  // namespace
}  // namespace modpact::adapters::hackage
