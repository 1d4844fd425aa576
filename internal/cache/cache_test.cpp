// The cache writer: both files written in place, other contents left alone.
#include "internal/cache/cache.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::cache {
namespace {

TEST(Save, WritesManifestAndMeta) {
  testkit::TempDir base;
  const std::string dir = base / ".modpact/cache/acme-lib";
  ASSERT_TRUE(Save(base.path(), "acme-lib", "schema: 1\n", std::string(40, 'a'), "sparse").has_value());
  EXPECT_EQ(testkit::ReadFile(dir + "/pactmodule.yml"), "schema: 1\n");
  EXPECT_EQ(testkit::ReadFile(dir + "/meta.yml"), "commit: " + std::string(40, 'a') + "\nmethod: sparse\n");

  // A second save overwrites both files and leaves other contents alone.
  testkit::WriteFile(dir + "/cards/owner.json", "{}");
  testkit::WriteFile(dir + "/surface/a.txt", "a");
  ASSERT_TRUE(Save(base.path(), "acme-lib", "x", "c2", "lock-archive").has_value());
  EXPECT_EQ(testkit::ReadFile(dir + "/pactmodule.yml"), "x");
  EXPECT_EQ(testkit::ReadFile(dir + "/meta.yml"), "commit: c2\nmethod: lock-archive\n");
  EXPECT_EQ(testkit::ReadFile(dir + "/cards/owner.json"), "{}");
  EXPECT_EQ(testkit::ReadFile(dir + "/surface/a.txt"), "a");
}

TEST(Save, Failures) {
  testkit::TempDir base;
  // A file where a folder must go.
  testkit::WriteFile(base / ".modpact/cache", "not a folder");
  auto st = Save(base.path(), "lib", "x", "c", "archive");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "mkdir " + base.path() + "/.modpact/cache: not a directory");

  // Ids that would lead out of the cache folder.
  testkit::TempDir other;
  for (const char* id : {"", ".", "..", "../escape", "a/b"}) {
    auto bad = Save(other.path(), id, "x", "c", "archive");
    ASSERT_FALSE(bad.has_value()) << id;
    EXPECT_TRUE(bad.error().Text().starts_with("invalid dependency id ")) << bad.error().Text();
  }
  EXPECT_FALSE(testkit::Exists(other / ".modpact"));
}

}  // namespace
}  // namespace modpact::cache
