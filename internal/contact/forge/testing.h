// For the tests of the contact drivers, besides the general helpers of
// internal/testing (which this namespace takes in): an environment held in a
// map and a search path that is one temporary folder, installed as a
// driver's Getenv and LookPath hooks.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/support/error.h"
#include "internal/testing/testing.h"

namespace modpact::forge::forgetest {

using namespace ::modpact::testkit;

struct DriverHooks {
  testkit::TempDir tmp{"modpact-driver-"};
  std::map<std::string, std::string> env;

  // Installs the hooks; the driver must not outlive this object.
  template <class D>
  void Install(D& driver) {
    driver.Getenv = [this](std::string_view k) {
      auto it = env.find(std::string(k));
      return it == env.end() ? std::string() : it->second;
    };
    driver.LookPath = [this](std::string_view name) -> support::Result<std::string> {
      const std::string p = tmp / std::string(name);
      if (testkit::Exists(p)) return p;
      return support::Fail("not found");
    };
  }
};

}  // namespace modpact::forge::forgetest
