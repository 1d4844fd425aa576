// Random composer.json files: Wire then Unwire gives back every byte.
#include <gtest/gtest.h>

#include "adapters/composer/composer.h"
#include "internal/adapter/testing.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::composer {
namespace {

using namespace adapter::adaptertest::edit;

TEST(ComposerRoundTrip, RandomFiles) {
  const std::vector<std::string> requires_{"\"php\": \"^8.1\"", "\"monolog/monolog-x\": \"^3.0\"", "\"ext-json\": \"*\""};
  const std::vector<std::string> others{"\"name\": \"acme/app\"", "\"type\": \"project\"",
                                        "\"autoload\": {\"psr-4\": {\"App\\\\\": \"src/\"}}",
                                        "\"license\": \"MIT\""};
  const std::vector<std::string> repositories{"\"repositories\": [{\"type\": \"path\", \"url\": \"../x\"}]",
                                              "\"repositories\": {\"packagist.org\": false}",
                                              "\"repositories\": []"};
  Adapter composer;
  ExpectRandomRoundTrips(composer, "composer.json", 8090, 150, [&](Random& r) {
    const bool pretty = r.Chance(60);
    // Unwire leaves a "require" object that Wire created, and takes a
    // created "repositories" out without the white space that stood before
    // the document's closing brace, and an empty "repositories" object
    // that was there before: the files hold both, and no empty object.
    std::vector<std::string> parts;
    for (size_t n = r.Below(3); n > 0; n--) parts.push_back(r.Pick(others));
    parts.push_back(r.Pick(repositories));
    {
      std::string body;
      for (size_t n = r.Below(3); n > 0; n--) body += (body.empty() ? "" : pretty ? ",\n        " : ", ") + r.Pick(requires_);
      parts.push_back("\"require\": " + (body.empty() ? std::string("{}") : pretty ? "{\n        " + body + "\n    }" : "{" + body + "}"));
    }
    std::string text = pretty ? "{\n    " : "{";
    for (size_t i = 0; i < parts.size(); i++) text += (i ? (pretty ? ",\n    " : ", ") : "") + parts[i];
    text += pretty ? "\n}\n" : "}";
    // Composer package names are lower-case.
    return RandomCase{text, Exp("composer", "acme/" + support::text::LowerASCII(r.Name()))};
  });
}

}  // namespace
}  // namespace modpact::adapters::composer
