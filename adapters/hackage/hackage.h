// The Hackage adapter: one block framed by marker lines per export, an item
// of the extra-deps list of "stack.yaml" or a source-repository-package
// stanza at the end of "cabal.project", in the repository root.
#pragma once

#include <string>
#include <vector>

#include "internal/adapter/adapter.h"

namespace modpact::adapters::hackage {

class Adapter final : public adapter::Adapter {
 public:
  support::Result<adapter::Detection> Detect(const std::string& root) const override;
  support::Result<std::vector<adapter::Finding>> Drift(const support::Context& ctx, const std::string& root,
                                                       const manifest::Dependency& dep,
                                                       const manifest::Export& exp,
                                                       const manifest::LockedDependency& locked) const override;
  std::string Ecosystem() const override { return "hackage"; }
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

}  // namespace modpact::adapters::hackage
