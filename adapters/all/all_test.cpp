/*
 * Checks that All follows the slot table's order and serves every ecosystem key, and that
 * Verification accepts exactly those keys.
 */
#include "adapters/all/all.h"

#include <gtest/gtest.h>

namespace modpact::adapters {
namespace {

TEST(Registry, AllBuildsEveryAdapterInSlotOrder) {
  std::vector<std::string> want;
  for (const auto& slot : detail::Slots()) want.emplace_back(slot.Ecosystem);
  AdapterList list = All();
  std::vector<std::string> got;
  for (const auto& a : list) got.push_back(a->Ecosystem());
  EXPECT_EQ(got, want);
  for (const char* key : {"npm", "pypi", "golang", "cargo", "swift", "pub", "gem", "composer", "hex", "hackage", "zig", "clojure", "nix", "cmake", "maven", "nuget", "meson"}) {
    EXPECT_NE(std::find(got.begin(), got.end(), key), got.end()) << key;
  }
  // Two slots serve "maven", so it is the one key that appears twice.
  EXPECT_EQ(std::count(got.begin(), got.end(), "maven"), 2) << "gradle and maven";

  // Every call gives a new list.
  AdapterList again = All();
  ASSERT_EQ(again.size(), list.size());
  if (!list.empty()) {
    // Different addresses for the first adapter show that All builds new objects rather than
    // reusing them.
    EXPECT_NE(again.front().get(), list.front().get());
  }
}

TEST(Registry, Verification) {
  for (const char* key : {"npm", "pypi", "golang", "cargo", "swift", "pub", "gem", "composer", "hex", "hackage",
                          "zig", "clojure", "nix", "cmake", "maven", "nuget", "meson"}) {
    EXPECT_EQ(Verification(key), "verified") << key;
  }
  // Package names that serve another key, an empty string, a case variant and an unknown ecosystem
  // all fall back.
  for (const char* key : {"gradle", "msbuild", "", "Cargo", "conda"}) {
    EXPECT_EQ(Verification(key), "form-verified") << key;
  }
}

}  // namespace
}  // namespace modpact::adapters
