// The Composer adapter: for each export a "require" constraint and a
// repository ("vcs" with the Git URL, or "path" with the vendored folder) in
// "composer.json" of the repository root, edited as text.
#pragma once

#include <string>
#include <vector>

#include "internal/adapter/adapter.h"

namespace modpact::adapters::composer {

class Adapter final : public adapter::Adapter {
 public:
  support::Result<adapter::Detection> Detect(const std::string& root) const override;
  support::Result<std::vector<adapter::Finding>> Drift(const support::Context& ctx, const std::string& root,
                                                       const manifest::Dependency& dep,
                                                       const manifest::Export& exp,
                                                       const manifest::LockedDependency& locked) const override;
  std::string Ecosystem() const override { return "composer"; }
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

}  // namespace modpact::adapters::composer
