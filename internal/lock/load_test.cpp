/*
 * Tests Load against a temporary root. A missing lock file, or a missing folder on its path, gives
 * an empty lock of schema 1. A folder where the file should be, unparsable YAML, a lock without
 * its dependencies map and a newer schema each come back as errors. A complete lock reads back its
 * entry.
 */
#include "internal/lock/load.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::lock {
namespace {

TEST(Load, MissingLockIsEmpty) {
  testkit::TempDir dir;
  // The file is missing, and so is a folder on its path.
  for (const std::string& root : {dir.path(), dir / "no/such/folder"}) {
    auto l = Load(root);
    ASSERT_TRUE(l.has_value()) << root << ": " << l.error().Text();
    EXPECT_EQ(l->Schema, 1);
    EXPECT_TRUE(l->Dependencies.empty());
    EXPECT_TRUE(l->Extensions.empty());
    // HasDependencies is set although nothing was decoded: an absent lock counts as one with an
    // empty map, unlike the text without the key that the "invalid" case below rejects.
    EXPECT_TRUE(l->HasDependencies);
  }
}

TEST(Load, OtherFailuresAreErrors) {
  struct Case {
    std::string name;
    std::string text;  // written as pactmodule.lock; empty: a folder instead
    std::string want;
  };
  // "{}" in want stands for the temporary root and is filled in before comparing. An empty want
  // checks only the parser's "yaml: line " prefix.
  const Case cases[] = {
      {"a folder", "", "read {}/pactmodule.lock: is a directory"},
      {"malformed", "schema: [1\n", ""},
      {"invalid", "schema: 1\n", "dependencies: required"},
      {"newer schema", "schema: 2\ndependencies: {}\n",
       "schema 2 is newer than this tool supports (1); upgrade modpact"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    if (c.text.empty()) {
      // A directory at the lock's path exists but cannot be read as a file, so this must be an
      // error and not an empty lock.
      std::filesystem::create_directory(dir / "pactmodule.lock");
    } else {
      testkit::WriteFile(dir / "pactmodule.lock", c.text);
    }
    auto l = Load(dir.path());
    ASSERT_FALSE(l.has_value()) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(l.error().Text().starts_with("yaml: line ")) << c.name << ": " << l.error().Text();
    } else {
      std::string want = c.want;
      // Only the first "{}" is replaced; each expected text holds at most one.
      if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, dir.path());
      EXPECT_EQ(l.error().Text(), want) << c.name;
    }
  }
}

TEST(Load, ReadsAValidLock) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "pactmodule.lock",
                      "schema: 1\ndependencies:\n  lib:\n    git: https://example.com/lib.git\n    ref: main\n"
                      "    path: .\n    commit: " + std::string(40, 'a') + "\n    manifest: sha256:" +
                          std::string(64, 'b') + "\n");
  auto l = Load(dir.path());
  ASSERT_TRUE(l.has_value()) << l.error().Text();
  EXPECT_EQ(l->Dependencies.at("lib").Ref, "main");
}

}  // namespace
}  // namespace modpact::lock
