#include "adapters/gem/gem.h"

#include "adapters/gem/edit.h"
#include "internal/adapter/textedit.h"
#include "internal/support/file.h"
#include "internal/gitx/refs.h"
#include "internal/support/path/path.h"

namespace modpact::adapters::gem {
namespace {

using adapter::Change;
using support::Result;

constexpr std::string_view kFile = "Gemfile";

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "bundler");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  if (auto st = adapter::CheckExport(exp); !st) return support::Fail(st.error());
  std::string entry = detail::entryFor(dep, exp, locked);
  return adapter::EditFile(root, kFile, exp.Name,
                            [&](std::string_view text) { return detail::upsert(text, exp.Name, entry); });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency&,
                               const manifest::Export& exp) const {
  return adapter::EditFile(root, kFile, exp.Name,
                            [&](std::string_view text) { return detail::remove(text, exp.Name); });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto text = adapter::ReadRootFile(root, kFile);
  if (!text) return support::Fail(text.error());
  std::string found = detail::foundLine(*text, exp.Name);
  static const auto gitRe = adapter::Compile(R"re(git:\s*["']([^"']+)["'])re");
  std::string url = adapter::FirstGroup(*gitRe, found);
  bool clean = !found.empty() && gitx::NormalizeURL(url) == gitx::NormalizeURL(locked.Git) &&
               (adapter::Floating(dep) || found.find(locked.Commit) != std::string::npos);
  std::vector<adapter::Finding> findings;
  if (!clean) findings.push_back({std::string(kFile), exp.Name, locked.Commit, found});
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "gem", "bundler");
}

}  // namespace modpact::adapters::gem
