// The Go modules adapter: the go tool writes a require directive for the
// export's module path into "go.mod" of the repository root and, when the
// module lives under another path or in a vendored folder, a replace
// directive; the go tool also tells which module version stands for the
// locked commit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/adapter/adapter.h"

namespace modpact::adapters::golang {

class Adapter final : public adapter::Adapter {
 public:
  // Resolves the module version of a commit (context, root, module path,
  // commit); unset, the go tool resolves it.
  using Resolver = std::function<support::Result<std::string>(const support::Context&, const std::string&,
                                                              const std::string&, const std::string&)>;
  Resolver ResolveVersion;

  support::Result<adapter::Detection> Detect(const std::string& root) const override;
  support::Result<std::vector<adapter::Finding>> Drift(const support::Context& ctx, const std::string& root,
                                                       const manifest::Dependency& dep,
                                                       const manifest::Export& exp,
                                                       const manifest::LockedDependency& locked) const override;
  std::string Ecosystem() const override { return "golang"; }
  support::Status Refresh(const support::Context& ctx, const std::string& root, const manifest::Dependency& dep,
                          const manifest::Export& exp,
                          const manifest::LockedDependency& locked) const override;
  support::Result<adapter::Change> Unwire(const support::Context& ctx, const std::string& root,
                                          const manifest::Dependency& dep,
                                          const manifest::Export& exp) const override;
  support::Result<adapter::Change> Wire(const support::Context& ctx, const std::string& root,
                                        const manifest::Dependency& dep, const manifest::Export& exp,
                                        const manifest::LockedDependency& locked) const override;

  // The module version of the commit: ResolveVersion when it is set,
  // otherwise the go tool's answer for module@commit.
  support::Result<std::string> resolveVersion(const support::Context& ctx, const std::string& root,
                                              const std::string& module, const std::string& commit) const;
};

}  // namespace modpact::adapters::golang
