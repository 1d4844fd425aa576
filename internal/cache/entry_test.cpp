// Reading a cache entry: ids that could lead elsewhere are refused before a
// path is built, and every failure names the file it concerns.
#include "internal/cache/entry.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"
#include "internal/support/text/text.h"

namespace modpact::cache {
namespace {

// Each refused id must fail the same way through CheckID, ManifestPath and LoadManifest, so no
// path is built and no file is read from it.
TEST(Entry, IdsOutsideThePatternAreRefused) {
  testkit::TempDir root;
  // A manifest one folder up, where "../x" would lead.
  testkit::WriteFile(root / ".modpact/x/pactmodule.yml", "schema: 1\nmodule: {id: x}\n");
  // The list covers empty and dot names, separators, an absolute path, an upper-case letter, a
  // trailing newline and an embedded NUL; the NUL string is built with an explicit length so the
  // NUL is kept.
  const std::string ids[] = {"", ".", "..", "../x", "../../x", "a/b", "/etc", "Lib", "lib\n", std::string("a\0b", 3)};
  for (const std::string& id : ids) {
    auto st = CheckID(id);
    ASSERT_FALSE(st.has_value()) << id;
    EXPECT_EQ(st.error().Text(), "invalid dependency id " + support::text::Quote(id));
    EXPECT_FALSE(ManifestPath(root.path(), id).has_value()) << id;
    auto m = LoadManifest(root.path(), id);
    ASSERT_FALSE(m.has_value()) << id;
    // LoadManifest passes CheckID's error through unchanged, even though a readable manifest sits
    // where "../x" would lead.
    EXPECT_EQ(m.error().Text(), st.error().Text());
  }
  EXPECT_TRUE(CheckID("acme-lib.v2_x").has_value());
  EXPECT_EQ(*ManifestPath(".", "acme-lib"), ".modpact/cache/acme-lib/pactmodule.yml");
}

TEST(Entry, LoadManifest) {
  testkit::TempDir root;
  const std::string file = root / ".modpact/cache/lib/pactmodule.yml";

  auto missing = LoadManifest(root.path(), "lib");
  ASSERT_FALSE(missing.has_value());
  // There is no state folder at all here, so readEntry turns the NotExist error into an open error
  // with ENOENT that names the manifest's own path.
  EXPECT_EQ(missing.error().Text(), "open " + file + ": no such file or directory");
  EXPECT_TRUE(missing.error().Is(support::ErrorKind::NotExist));

  testkit::WriteFile(file, "schema: 1\nmodule: {id: Bad_Id}\n");
  auto invalid = LoadManifest(root.path(), "lib");
  ASSERT_FALSE(invalid.has_value());
  // A validation failure is wrapped with the file path and is not NotExist, so callers can tell a
  // bad entry from a missing one.
  EXPECT_TRUE(invalid.error().Text().starts_with(file + ": module.id: must match")) << invalid.error().Text();
  EXPECT_FALSE(invalid.error().Is(support::ErrorKind::NotExist));

  testkit::WriteFile(file, "schema: [1\n");
  auto malformed = LoadManifest(root.path(), "lib");
  ASSERT_FALSE(malformed.has_value());
  // A YAML syntax error gets the same file-path prefix as a validation error.
  EXPECT_TRUE(malformed.error().Text().starts_with(file + ": yaml: line ")) << malformed.error().Text();

  testkit::WriteFile(file, "schema: 1\nmodule: {id: lib, description: d}\n");
  auto good = LoadManifest(root.path(), "lib");
  ASSERT_TRUE(good.has_value()) << good.error().Text();
  EXPECT_EQ(good->Module.Description, "d");
}

}  // namespace
}  // namespace modpact::cache
