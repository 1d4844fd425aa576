// The repository text that exported cards and catalogs publish: user
// information (a token, a password) never goes out with it.
#include <string>

#include <gtest/gtest.h>

#include "internal/cli/card_detail.h"

namespace modpact::cli {
namespace {

TEST(StripURLUserinfo, DropsOnlyTheUserOfAURL) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"https://alice:s3cret@github.com/acme/lib.git", "https://github.com/acme/lib.git"},
      {"https://ghp_token@github.com/acme/lib", "https://github.com/acme/lib"},
      {"https://alice:@git.example.com:8443/acme/lib?x=1#top", "https://git.example.com:8443/acme/lib?x=1#top"},
      {"https://@github.com/acme/lib", "https://github.com/acme/lib"},
      {"ssh://git@github.com/acme/lib.git", "ssh://github.com/acme/lib.git"},
      // Written back in the URL writer's form: the scheme in lower case,
      // the path's escapes as they were written.
      {"HTTPS://u:p@GitHub.com/acme/a%2Fb", "https://GitHub.com/acme/a%2Fb"},
      {"https://u:p@github.com/acme/%6Cib", "https://github.com/acme/%6Cib"},
      // No user information, or no URL: unchanged.
      {"https://github.com/acme/lib.git", "https://github.com/acme/lib.git"},
      {"HTTPS://github.com/acme/%6Cib", "HTTPS://github.com/acme/%6Cib"},
      {"git@github.com:acme/lib.git", "git@github.com:acme/lib.git"},
      {"github.com:acme/lib", "github.com:acme/lib"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::stripURLUserinfo(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace modpact::cli
