// The registry of ecosystem adapters: every caller walks them in this one
// fixed order.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/adapter.h"

namespace modpact::adapters {

using AdapterList = std::vector<std::shared_ptr<const adapter::Adapter>>;

// A new list of the adapters in registry order: npm, pypi, golang, cargo,
// swift, pub, gem, composer, hex, hackage, zig, clojure, nix, cmake, gradle,
// msbuild, maven, meson. A position without an adapter is left out; the
// others keep their relative order.
AdapterList All();

// "verified" for each of the seventeen ecosystem keys that an adapter
// serves, "form-verified" for any other text.
std::string Verification(std::string_view ecosystem);

namespace detail {

// One fixed position of the registry: the adapter's package, the ecosystem
// key it serves, and how to build it.
struct Slot {
  std::string_view Package;
  std::string_view Ecosystem;
  std::shared_ptr<const adapter::Adapter> (*Make)();
};

// The eighteen positions in their fixed order.
std::span<const Slot> Slots();

}  // namespace detail

}  // namespace modpact::adapters
