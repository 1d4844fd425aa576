/*
 * Checks the build metadata against the source tree and against the settings of this test build.
 * The version must equal the VERSION file read from MODPACT_SOURCE_DIR. The commit, channel and
 * platform must have the forms this build is configured with.
 */
#include "internal/version/version.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace modpact::version {
namespace {

TEST(Current, VersionIsTheTrimmedVersionFile) {
  std::ifstream in(std::string(MODPACT_SOURCE_DIR) + "/internal/version/VERSION");
  ASSERT_TRUE(in) << "VERSION file not readable";
  std::stringstream file;
  file << in.rdbuf();
  std::string want = file.str();
  while (!want.empty() && (want.back() == '\n' || want.back() == ' ' || want.back() == '\r')) want.pop_back();
  EXPECT_EQ(Current().Version, want);
  EXPECT_EQ(Current().Version, "1.6.0");
  EXPECT_EQ(UserAgent(), "modpact/" + want);
}

TEST(Current, BuildValues) {
  const Info& info = Current();
  // A full commit id: exactly 40 characters, each a digit or a lower-case a to f.
  EXPECT_EQ(info.Commit.size(), 40u) << info.Commit;
  EXPECT_TRUE(std::all_of(info.Commit.begin(), info.Commit.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      << info.Commit;
  // This test build is configured with the channel "source".
  EXPECT_EQ(info.Channel, "source");
#if defined(__linux__) && defined(__x86_64__)
  // The platform string is checked only where its two words are known at compile time.
  EXPECT_EQ(info.Platform, "linux/amd64");
#endif
}

}  // namespace
}  // namespace modpact::version
