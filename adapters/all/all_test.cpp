#include "adapters/all/all.h"

#include <gtest/gtest.h>

namespace modpact::adapters {
namespace {

TEST(Registry, FixedOrderOfEighteenPositions) {
  const std::vector<std::pair<std::string, std::string>> want = {
      {"npm", "npm"},         {"pypi", "pypi"},   {"golang", "golang"},   {"cargo", "cargo"},
      {"swift", "swift"},     {"pub", "pub"},     {"gem", "gem"},         {"composer", "composer"},
      {"hex", "hex"},         {"hackage", "hackage"}, {"zig", "zig"},     {"clojure", "clojure"},
      {"nix", "nix"},         {"cmake", "cmake"}, {"gradle", "maven"},    {"msbuild", "nuget"},
      {"maven", "maven"},     {"meson", "meson"},
  };
  auto slots = detail::Slots();
  ASSERT_EQ(slots.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(slots[i].Package, want[i].first) << i;
    EXPECT_EQ(slots[i].Ecosystem, want[i].second) << i;
  }
}

TEST(Registry, AllBuildsTheExistingAdaptersInSlotOrder) {
  std::vector<std::string> want;
  for (const auto& slot : detail::Slots()) {
    if (slot.Make) want.emplace_back(slot.Ecosystem);
  }
  AdapterList list = All();
  std::vector<std::string> got;
  for (const auto& a : list) got.push_back(a->Ecosystem());
  EXPECT_EQ(got, want);
  for (const char* key : {"cargo", "cmake", "maven", "nuget", "meson"}) {
    EXPECT_NE(std::find(got.begin(), got.end(), key), got.end()) << key;
  }
  EXPECT_EQ(std::count(got.begin(), got.end(), "maven"), 2) << "gradle and maven";

  // Every call gives a new list.
  AdapterList again = All();
  ASSERT_EQ(again.size(), list.size());
  if (!list.empty()) {
    EXPECT_NE(again.front().get(), list.front().get());
  }
}

TEST(Registry, Verification) {
  for (const char* key : {"npm", "pypi", "golang", "cargo", "swift", "pub", "gem", "composer", "hex", "hackage",
                          "zig", "clojure", "nix", "cmake", "maven", "nuget", "meson"}) {
    EXPECT_EQ(Verification(key), "verified") << key;
  }
  for (const char* key : {"gradle", "msbuild", "", "Cargo", "conda"}) {
    EXPECT_EQ(Verification(key), "form-verified") << key;
  }
}

}  // namespace
}  // namespace modpact::adapters
