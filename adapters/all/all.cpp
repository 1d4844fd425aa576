/*
 * Builds the adapter registry from one fixed table of eighteen slots, each pairing a package name,
 * the ecosystem key it serves and a factory function. All walks the table in order and calls each
 * factory, so every call yields new adapter objects, while Verification scans the same table's
 * ecosystem keys. Two slots serve a key other than their package name: gradle serves "maven" and
 * msbuild serves "nuget".
 */
#include "adapters/all/all.h"

#include <array>

#include "adapters/cargo/cargo.h"
#include "adapters/clojure/clojure.h"
#include "adapters/cmake/cmake.h"
#include "adapters/composer/composer.h"
#include "adapters/gem/gem.h"
#include "adapters/golang/golang.h"
#include "adapters/gradle/gradle.h"
#include "adapters/hackage/hackage.h"
#include "adapters/hex/hex.h"
#include "adapters/maven/maven.h"
#include "adapters/meson/meson.h"
#include "adapters/msbuild/msbuild.h"
#include "adapters/nix/nix.h"
#include "adapters/npm/npm.h"
#include "adapters/pub/pub.h"
#include "adapters/pypi/pypi.h"
#include "adapters/swift/swift.h"
#include "adapters/zig/zig.h"

namespace modpact::adapters {
namespace {

// Each call builds a new const adapter, so lists from separate All calls share no objects.
template <typename A>
std::shared_ptr<const adapter::Adapter> make() {
  return std::make_shared<const A>();
}

// The order never changes.
constexpr std::array<detail::Slot, 18> kSlots{{
    {"npm", "npm", &make<npm::Adapter>},
    {"pypi", "pypi", &make<pypi::Adapter>},
    {"golang", "golang", &make<golang::Adapter>},
    {"cargo", "cargo", &make<cargo::Adapter>},
    {"swift", "swift", &make<swift::Adapter>},
    {"pub", "pub", &make<pub::Adapter>},
    {"gem", "gem", &make<gem::Adapter>},
    {"composer", "composer", &make<composer::Adapter>},
    {"hex", "hex", &make<hex::Adapter>},
    {"hackage", "hackage", &make<hackage::Adapter>},
    {"zig", "zig", &make<zig::Adapter>},
    {"clojure", "clojure", &make<clojure::Adapter>},
    {"nix", "nix", &make<nix::Adapter>},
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
  // One factory call per slot in table order, so the list holds eighteen entries.
  for (const auto& slot : kSlots) list.push_back(slot.Make());
  return list;
}

std::string Verification(std::string_view ecosystem) {
  // The keys are those of the positions.
  for (const auto& slot : kSlots) {
    // Compares the ecosystem key exactly, not the package name: "gradle" and "msbuild" fall
    // through to "form-verified", and so does "Cargo", since the match is case-sensitive.
    if (slot.Ecosystem == ecosystem) return "verified";
  }
  return "form-verified";
}

}  // namespace modpact::adapters
