// The Hex adapter: one dependency tuple per export in the deps list of
// "mix.exs" in the repository root, in a block between marker comments,
// placed by a bracket scanner; a tuple the user wrote is taken over in place.
#pragma once

#include <string>
#include <vector>

#include "internal/adapter/adapter.h"

namespace modpact::adapters::hex {

class Adapter final : public adapter::Adapter {
 public:
  support::Result<adapter::Detection> Detect(const std::string& root) const override;
  support::Result<std::vector<adapter::Finding>> Drift(const support::Context& ctx, const std::string& root,
                                                       const manifest::Dependency& dep,
                                                       const manifest::Export& exp,
                                                       const manifest::LockedDependency& locked) const override;
  std::string Ecosystem() const override { return "hex"; }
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

}  // namespace modpact::adapters::hex
