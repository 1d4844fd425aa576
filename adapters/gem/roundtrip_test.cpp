// Random Gemfiles: Wire then Unwire gives back every byte.
#include <gtest/gtest.h>

#include "adapters/gem/gem.h"
#include "internal/adapter/testing.h"

namespace modpact::adapters::gem {
namespace {

using namespace adapter::adaptertest::edit;

// Each random Gemfile, built from these lines with an export named by r.Name(), must come back
// byte for byte after Wire and then Unwire.
TEST(GemRoundTrip, RandomFiles) {
  const std::vector<std::string> lines{"gem \"rails-x\", \"~> 7.1\"\n", "gem 'puma-srv'\n", "# servers\n", "\n",
                                       "group :test do\n  gem \"rspec-x\"\nend\n", "ruby \"3.2.0\"\n"};
  Adapter gem;
  ExpectRandomRoundTrips(gem, "Gemfile", 7080, 150, [&](Random& r) {
    // Every file starts with a source line, followed by lines that r.Some picks from the list.
    std::string text = "source \"https://rubygems.org\"\n" + r.Some(lines, 5);
    return RandomCase{text, Exp("gem", r.Name())};
  });
}

}  // namespace
}  // namespace modpact::adapters::gem
