#include "adapters/all/all.h"

#include <array>

#include "adapters/cargo/cargo.h"
#include "adapters/cmake/cmake.h"
#include "adapters/gradle/gradle.h"
#include "adapters/maven/maven.h"
#include "adapters/meson/meson.h"
#include "adapters/msbuild/msbuild.h"

namespace modpact::adapters {
namespace {

template <typename A>
std::shared_ptr<const adapter::Adapter> make() {
  return std::make_shared<const A>();
}

// The order never changes. An adapter that lands fills its own position by
// replacing the nullptr there with make<its Adapter>; nothing else moves.
constexpr std::array<detail::Slot, 18> kSlots{{
    {"npm", "npm", nullptr},
    {"pypi", "pypi", nullptr},
    {"golang", "golang", nullptr},
    {"cargo", "cargo", &make<cargo::Adapter>},
    {"swift", "swift", nullptr},
    {"pub", "pub", nullptr},
    {"gem", "gem", nullptr},
    {"composer", "composer", nullptr},
    {"hex", "hex", nullptr},
    {"hackage", "hackage", nullptr},
    {"zig", "zig", nullptr},
    {"clojure", "clojure", nullptr},
    {"nix", "nix", nullptr},
    {"cmake", "cmake", &make<cmake::Adapter>},
    {"gradle", "maven", &make<gradle::Adapter>},
    {"msbuild", "nuget", &make<msbuild::Adapter>},
    {"maven", "maven", &make<maven::Adapter>},
    {"meson", "meson", &make<meson::Adapter>},
}};

}  // namespace

namespace detail {
std::span<const Slot> Slots() { return kSlots; }
}  // namespace detail

AdapterList All() {
  AdapterList list;
  for (const auto& slot : kSlots) {
    if (slot.Make) list.push_back(slot.Make());
  }
  return list;
}

std::string Verification(std::string_view ecosystem) {
  // The keys are those of the positions, whether or not their adapter is
  // built yet, so the answer does not change as adapters land.
  for (const auto& slot : kSlots) {
    if (slot.Ecosystem == ecosystem) return "verified";
  }
  return "form-verified";
}

}  // namespace modpact::adapters
