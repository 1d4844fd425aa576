// Random package.json files: Wire then Unwire gives back every byte.
#include <gtest/gtest.h>

#include "adapters/npm/npm.h"
#include "internal/adapter/testing.h"

namespace modpact::adapters::npm {
namespace {

using namespace adapter::adaptertest::edit;

TEST(NpmRoundTrip, RandomFiles) {
  const std::vector<std::string> members{"\"version\": \"1.0.0\"", "\"private\": true", "\"scripts\": {\"test\": \"x {y}\"}",
                                         "\"files\": [\"a\", \"b\"]", "\"description\": \"a \\\"quoted\\\" } brace\""};
  const std::vector<std::string> deps{"\"left-pad-lib\": \"^1.0.0\"", "\"react-dom-x\": \"18\"", "\"@scope/pkg-x\": \"*\""};
  Adapter npm;
  ExpectRandomRoundTrips(npm, "package.json", 2030, 150, [&](Random& r) {
    const bool pretty = r.Chance(60);
    const std::string sep = pretty ? ",\n  " : ",";
    std::vector<std::string> parts{"\"name\": \"app\""};
    for (size_t n = r.Below(3); n > 0; n--) parts.push_back(r.Pick(members));
    if (r.Chance(60)) {
      std::string body;
      for (size_t n = r.Below(3); n > 0; n--) {
        body += (body.empty() ? "" : (pretty ? ",\n    " : ",")) + r.Pick(deps);
      }
      std::string object = body.empty() ? "{}" : pretty ? "{\n    " + body + "\n  }" : "{" + body + "}";
      // A "{}" last in a pretty file reads after Wire as the object that Wire
      // creates when there is none, which Unwire then removes; it stands
      // before another member here (its own test covers it).
      const bool notLast = pretty && body.empty();
      parts.insert(parts.begin() + static_cast<long>(r.Below(parts.size() + (notLast ? 0 : 1))),
                   "\"dependencies\": " + object);
    }
    std::string text = pretty ? "{\n  " : "{";
    for (size_t i = 0; i < parts.size(); i++) text += (i ? sep : "") + parts[i];
    text += pretty ? "\n}" : "}";
    if (r.Chance(70)) text += "\n";
    return RandomCase{text, Exp("npm", r.Name())};
  });
}

}  // namespace
}  // namespace modpact::adapters::npm
