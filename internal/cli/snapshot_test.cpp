#include "internal/cli/snapshot.h"

#include <sys/stat.h>

#include <filesystem>
#include <type_traits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"
#include "internal/testing/undeletable.h"

namespace modpact::cli {
namespace {

using testkit::Exists;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

constexpr size_t kFixed = 38;

TEST(AdapterFileNames, FixedPartThenRootProjectFilesInNameOrder) {
  TempDir root;
  WriteFile(root / "Lib.fsproj", "");
  WriteFile(root / "App.csproj", "");
  WriteFile(root / ".csproj", "");
  WriteFile(root / "src/Other.csproj", "");
  WriteFile(root / "notes.txt", "");
  std::filesystem::create_directory(root / "Folder.csproj");

  const auto names = adapterFileNames(root.path());
  ASSERT_EQ(names.size(), kFixed + 3);
  EXPECT_EQ(names.front(), "package.json");
  EXPECT_EQ(names[kFixed - 1], "deps/modpact/meson.build");
  EXPECT_EQ(std::vector<std::string>(names.begin() + kFixed, names.end()),
            (std::vector<std::string>{".csproj", "App.csproj", "Lib.fsproj"}));
  for (const char* want : {"Gemfile", "go.sum", "cabal.project", "stack.yaml", "deps/modpact.targets",
                           "deps/modpact.maven/pom.xml", "deps/modpact.settings.gradle.kts", ".yarnrc.yml"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }

  // A root that cannot be listed gives the fixed part alone.
  EXPECT_EQ(adapterFileNames(root / "missing").size(), kFixed);
}

TEST(CopyAdapterFiles, CopiesTheListedFilesThatExist) {
  TempDir root, tmp;
  WriteFile(root / "Gemfile", "source 'https://rubygems.org'\n");
  WriteFile(root / "deps/modpact.cmake", "# generated\n");
  WriteFile(root / "App.csproj", "<Project/>");
  WriteFile(root / "README.md", "not a package-manager file");
  const std::string preflight = tmp / "work/preflight";

  copyAdapterFiles(root.path(), preflight);

  EXPECT_EQ(ReadFile(preflight + "/Gemfile"), "source 'https://rubygems.org'\n");
  EXPECT_EQ(ReadFile(preflight + "/deps/modpact.cmake"), "# generated\n");
  EXPECT_EQ(ReadFile(preflight + "/App.csproj"), "<Project/>");
  EXPECT_FALSE(Exists(preflight + "/README.md"));
  EXPECT_FALSE(Exists(preflight + "/package.json"));
}

TEST(AdapterSnapshot, RestoreUndoesEveryKindOfChange) {
  TempDir root;
  WriteFile(root / "package.json", "{\"dependencies\": {}}\n");
  WriteFile(root / "Cargo.toml", "[package]\n");
  WriteFile(root / "go.sum", "");  // exists and is empty
  WriteFile(root / "CMakeLists.txt", "project(x)\n");
  ::chmod((root / "Cargo.toml").c_str(), 0600);

  const auto snap = snapshotAdapterFiles(root.path());
  ASSERT_TRUE(snap.contains("go.sum"));
  ASSERT_TRUE(snap.at("go.sum").has_value());
  EXPECT_EQ(*snap.at("go.sum"), "");
  ASSERT_TRUE(snap.contains("deps/modpact.cmake"));
  EXPECT_FALSE(snap.at("deps/modpact.cmake").has_value());

  // What a failed wiring might leave behind.
  WriteFile(root / "package.json", "{\"dependencies\": {\"lib\": \"git+x\"}}\n");
  WriteFile(root / "Cargo.toml", "[package]\n[dependencies]\nlib = {}\n");
  WriteFile(root / "go.sum", "lib v1 h1:abc\n");
  WriteFile(root / "deps/modpact.cmake", "# generated\n");
  std::filesystem::remove(root / "CMakeLists.txt");
  WriteFile(root / "Gemfile", "gem 'lib'\n");  // created by an adapter after the snapshot

  ASSERT_TRUE(restoreAdapterFiles(root.path(), snap));

  EXPECT_EQ(ReadFile(root / "package.json"), "{\"dependencies\": {}}\n");
  EXPECT_EQ(ReadFile(root / "Cargo.toml"), "[package]\n");
  EXPECT_EQ(ReadFile(root / "go.sum"), "");
  EXPECT_EQ(ReadFile(root / "CMakeLists.txt"), "project(x)\n");
  EXPECT_FALSE(Exists(root / "deps/modpact.cmake"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "deps"));
  EXPECT_FALSE(Exists(root / "Gemfile"));
  EXPECT_FALSE(Exists(root / "pom.xml"));

  struct stat st {};
  ASSERT_EQ(::stat((root / "Cargo.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // rewritten in place, mode kept
}

TEST(AdapterSnapshot, UnreadableEntryIsNeitherRecordedNorDeleted) {
  TempDir root;
  // A listed name that exists but cannot be read as a file.
  std::filesystem::create_directory(root / "go.mod");
  WriteFile(root / "go.mod/keep", "x");

  const auto snap = snapshotAdapterFiles(root.path());
  EXPECT_FALSE(snap.contains("go.mod"));
  ASSERT_TRUE(restoreAdapterFiles(root.path(), snap));
  EXPECT_EQ(ReadFile(root / "go.mod/keep"), "x");
}

TEST(CacheStaging, LivesInTheRepositoryAndGoesAwayWithTheObject) {
  TempDir root;
  std::string path;
  {
    auto staging = cacheStaging(root.path());
    ASSERT_TRUE(staging) << staging.error().Text();
    path = staging->Path();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(root / ".modpact"));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(staging->Folder("lib"), path + "/.modpact/cache/lib");

    auto moved = std::move(*staging);
    WriteFile(moved.Folder("lib") + "/pactmodule.yml", "new\n");
    ASSERT_TRUE(replaceCache(root.path(), "lib", moved));
    EXPECT_EQ(ReadFile(root / ".modpact/cache/lib/pactmodule.yml"), "new\n");
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(root / ".modpact/cache/lib/pactmodule.yml"));
}

// Only a staging folder that cacheStaging made, in the repository itself,
// can be swapped in: no caller can name a folder on another file system.
template <typename... Args>
concept ReplaceCacheTakes = requires(Args... args) { replaceCache(args...); };
static_assert(ReplaceCacheTakes<std::string, std::string, const CacheStaging&>);
static_assert(!ReplaceCacheTakes<std::string, std::string, std::string, std::string>);
static_assert(!std::is_constructible_v<CacheStaging, support::TempFolder>);

TEST(ReplaceCache, SwapsWholeOrLeavesTheOldCache) {
  struct Case {
    const char* name;
    bool oldCache;
    bool staged;
    bool asideFree;  // false: the previous cache's place is taken, so it cannot be moved aside
    bool ok;
    const char* cacheAfter;  // content of the cache manifest, or nullptr for no cache
  };
  const std::vector<Case> cases = {
      {"replaces an existing cache", true, true, true, true, "new\n"},
      {"first cache of the dependency", false, true, true, true, "new\n"},
      {"staged cache missing: old cache moved back", true, false, true, false, "old\n"},
      {"staged cache missing and no old cache", false, false, true, false, nullptr},
      {"old cache cannot be moved aside", true, true, false, false, "old\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    auto staging = cacheStaging(root.path());
    ASSERT_TRUE(staging) << staging.error().Text();
    if (!c.asideFree) WriteFile(staging->Path() + "/previous-cache/taken", "x");
    if (c.oldCache) {
      WriteFile(root / ".modpact/cache/lib/pactmodule.yml", "old\n");
      WriteFile(root / ".modpact/cache/lib/cards/a.json", "{}");
    }
    if (c.staged) WriteFile(staging->Folder("lib") + "/pactmodule.yml", "new\n");

    auto s = replaceCache(root.path(), "lib", *staging);
    EXPECT_EQ(static_cast<bool>(s), c.ok);
    if (!s) {
      // A staged cache that is not there is not found; one that cannot
      // be moved fails its rename.
      EXPECT_TRUE(s.error().Text().starts_with("rename ") || s.error().Text().starts_with("open ")) << s.error().Text();
    }

    const std::string manifest = root / ".modpact/cache/lib/pactmodule.yml";
    if (c.cacheAfter) {
      EXPECT_EQ(ReadFile(manifest), c.cacheAfter);
    } else {
      EXPECT_FALSE(Exists(root / ".modpact/cache/lib"));
    }
    // The old cache is never mixed into the new one.
    EXPECT_EQ(Exists(root / ".modpact/cache/lib/cards/a.json"), c.oldCache && !c.ok);
    // The previous cache is kept aside only after a successful swap of an old one.
    EXPECT_EQ(Exists(staging->Path() + "/previous-cache/pactmodule.yml"), c.oldCache && c.ok);
  }
}

// A cache folder goes whole or not at all: it is moved out of the cache
// before its files are deleted, so a deletion that fails part of the way
// leaves no half cache where the dependency's cache was, and says so.
TEST(DropCache, MovesTheCacheAsideBeforeDeletingIt) {
  TempDir root;
  WriteFile(root / ".modpact/cache/lib/pactmodule.yml", "old\n");
  WriteFile(root / ".modpact/cache/lib/cards/a.json", "{}");
  WriteFile(root / ".modpact/cache/other/pactmodule.yml", "kept\n");
  ASSERT_TRUE(dropCache(root.path(), "lib"));
  EXPECT_FALSE(Exists(root / ".modpact/cache/lib"));
  EXPECT_EQ(ReadFile(root / ".modpact/cache/other/pactmodule.yml"), "kept\n");
  ASSERT_TRUE(dropCache(root.path(), "lib"));  // nothing there: no error

  WriteFile(root / ".modpact/cache/lib/pactmodule.yml", "old\n");
  WriteFile(root / ".modpact/cache/lib/cards/a.json", "{}");
  testkit::Undeletable stuck(root / ".modpact/cache/lib/cards/a.json");
  if (!stuck.Works()) GTEST_SKIP() << "no file can be made undeletable here";
  auto dropped = dropCache(root.path(), "lib");
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().Text().starts_with("unlinkat ")) << dropped.error().Text();
  EXPECT_FALSE(Exists(root / ".modpact/cache/lib"));
}

}  // namespace
}  // namespace modpact::cli
