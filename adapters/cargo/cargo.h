// The Cargo adapter: one line per export in the [dependencies] table of
// "Cargo.toml" in the repository root, taking the dependency from its Git
// repository at the locked commit, from a branch, or from a vendored folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/adapter.h"

namespace modpact::adapters::cargo {

class Adapter final : public adapter::Adapter {
 public:
  support::Result<adapter::Detection> Detect(const std::string& root) const override;
  support::Result<std::vector<adapter::Finding>> Drift(const support::Context& ctx, const std::string& root,
                                                       const manifest::Dependency& dep,
                                                       const manifest::Export& exp,
                                                       const manifest::LockedDependency& locked) const override;
  std::string Ecosystem() const override { return "cargo"; }
  support::Status Refresh(const support::Context& ctx, const std::string& root, const manifest::Dependency& dep,
                          const manifest::Export& exp,
                          const manifest::LockedDependency& locked) const override;
  support::Result<adapter::Change> Unwire(const support::Context& ctx, const std::string& root,
                                          const manifest::Dependency& dep,
                                          const manifest::Export& exp) const override;
  support::Result<adapter::Change> Wire(const support::Context& ctx, const std::string& root,
                                        const manifest::Dependency& dep, const manifest::Export& exp,
                                        const manifest::LockedDependency& locked) const override;
};

}  // namespace modpact::adapters::cargo
