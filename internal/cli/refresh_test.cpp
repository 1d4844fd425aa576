// The roster refresh after a change: nothing without a block in AGENTS.md,
// the full form spliced in when there is one, and errors passed back.
#include "internal/cli/refresh.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/support/testutil/testutil.h"

namespace modpact::cli {
namespace {

const std::string kManifest = "schema: 1\nmodule: {id: app}\n";

TEST(RefreshExistingManagedBlock, OnlyWhereTheBlockIs) {
  testutil::TempDir root;
  testutil::WriteFile(root / "pactmodule.yml", kManifest);
  // No AGENTS.md, or one without markers: nothing written, no error, even
  // with a lock that could not be read.
  testutil::WriteFile(root / "pactmodule.lock", "schema: [1\n");
  ASSERT_TRUE(refreshExistingManagedBlock(root.path()).has_value());
  EXPECT_FALSE(testutil::Exists(root / "AGENTS.md"));
  testutil::WriteFile(root / "AGENTS.md", "# Notes\n");
  ASSERT_TRUE(refreshExistingManagedBlock(root.path()).has_value());
  EXPECT_EQ(testutil::ReadFile(root / "AGENTS.md"), "# Notes\n");

  // With a block, the lock error comes back and the file stays.
  const std::string stale = "# Notes\n<!-- modpact:begin -->\nold\n<!-- modpact:end -->\ntail";
  testutil::WriteFile(root / "AGENTS.md", stale);
  auto failed = refreshExistingManagedBlock(root.path());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Text().starts_with("yaml: line ")) << failed.error().Text();
  EXPECT_EQ(testutil::ReadFile(root / "AGENTS.md"), stale);

  // A readable lock: the full block replaces the old one, the rest stays.
  testutil::WriteFile(root / "pactmodule.lock", "schema: 1\ndependencies: {}\n");
  ASSERT_TRUE(refreshExistingManagedBlock(root.path()).has_value());
  const std::string got = testutil::ReadFile(root / "AGENTS.md");
  EXPECT_TRUE(got.starts_with("# Notes\n<!-- modpact:begin -->\n## modpact module roster\n\n### This module: `app`\n"))
      << got;
  EXPECT_TRUE(got.ends_with("<!-- modpact:end -->\ntail")) << got;

  // Malformed markers are reported, not repaired.
  testutil::WriteFile(root / "AGENTS.md", "<!-- modpact:end -->\n");
  failed = refreshExistingManagedBlock(root.path());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "managed block has only one delimiter");
}

}  // namespace
}  // namespace modpact::cli
