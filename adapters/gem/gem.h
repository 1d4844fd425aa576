// The Gem adapter: one gem line per export in the "Gemfile" of the
// repository root, pointing Bundler at the dependency's Git repository and
// the locked commit (or a branch).
#pragma once

#include <string>
#include <vector>

#include "internal/adapter/adapter.h"

namespace modpact::adapters::gem {

class Adapter final : public adapter::Adapter {
 public:
  support::Result<adapter::Detection> Detect(const std::string& root) const override;
  support::Result<std::vector<adapter::Finding>> Drift(const support::Context& ctx, const std::string& root,
                                                       const manifest::Dependency& dep,
                                                       const manifest::Export& exp,
                                                       const manifest::LockedDependency& locked) const override;
  std::string Ecosystem() const override { return "gem"; }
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

}  // namespace modpact::adapters::gem
