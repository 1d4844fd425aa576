// The pypi adapter: the exports of a dependency in "pyproject.toml" in the
// repository root, for uv, Poetry, PDM and plain PEP 621 projects: a direct
// reference in the [project] dependencies, the bare name there with a source
// in [tool.uv.sources], or an entry of [tool.poetry.dependencies].
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/adapter.h"

namespace modpact::adapters::pypi {

class Adapter final : public adapter::Adapter {
 public:
  support::Result<adapter::Detection> Detect(const std::string& root) const override;
  support::Result<std::vector<adapter::Finding>> Drift(const support::Context& ctx, const std::string& root,
                                                       const manifest::Dependency& dep,
                                                       const manifest::Export& exp,
                                                       const manifest::LockedDependency& locked) const override;
  std::string Ecosystem() const override { return "pypi"; }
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

}  // namespace modpact::adapters::pypi
