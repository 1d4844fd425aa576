#include "adapters/msbuild/msbuild.h"

#include "adapters/msbuild/edit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include <re2/re2.h>

#include "internal/adapter/owned.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::msbuild {
namespace {

using adapter::Change;
using support::Fail;
using support::Result;

constexpr std::string_view kOwned = "deps/modpact.targets";
// What MSBuild expands in an item's Include or Remove value: properties and
// property functions "$(…)", item lists "@(…)", metadata "%(…)", list
// separators and wildcards. XML escaping stops none of it.
constexpr std::string_view kMSBuildSpecial = "$@%;*?";

const adapter::OwnedFormat& format() {
  static const RE2 block(adapter::MarkerBlockPattern("  <!-- ", " -->"));
  static const adapter::OwnedFormat f{kOwned, "<Project>\n", "</Project>\n", block};
  return f;
}

bool isProjectName(std::string_view name) { return name.ends_with(".csproj") || name.ends_with(".fsproj"); }

// The names of the entries of the folder that are not folders themselves
// and end in ".csproj" or ".fsproj", in byte order.
Result<std::vector<std::string>> projectFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(support::PathError("open", dir, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!isProjectName(name)) continue;
    struct stat st{};
    std::string path = support::path::Join(dir, name);
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The consumer project: the first project file of the root, if any.
Result<std::optional<std::string>> consumerProject(const std::string& root) {
  auto names = projectFiles(root);
  if (!names) return Fail(names.error());
  if (names->empty()) return std::optional<std::string>();
  return std::optional<std::string>(names->front());
}

// The vendored project of the export, relative to the root: the vendor
// source path itself when it names a project file, else the one project
// file in that folder.
Result<std::string> vendoredProject(const std::string& root, const manifest::Export& exp,
                                    const manifest::LockedDependency& locked) {
  std::string source = adapter::VendorSourcePath(exp, locked);
  if (isProjectName(source)) return source;
  std::string full = support::path::Join(root, source);
  struct stat st{};
  if (::stat(full.c_str(), &st) != 0) {
    support::Error cause = support::PathError("stat", full, errno);
    return Fail(support::Error::WithCause(
        fmt::format("nuget export {}: vendored project path: {}", exp.Name, cause.Text()), cause));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(fmt::format("nuget export {}: {} is not an MSBuild project", exp.Name, source));
  auto names = projectFiles(full);
  if (!names) return Fail(names.error());
  if (names->size() != 1) {
    return Fail(fmt::format("nuget export {}: {} must contain exactly one .csproj or .fsproj", exp.Name, source));
  }
  return support::path::Join(source, names->front());
}

// The dependency's item group: the whole vendored tree out of the consumer's
// default compile items (a tests folder beside the project would otherwise
// be compiled into the consumer), and one project reference per export, in
// byte order. The references of the dependency's other exports are kept
// from the stored block while they lie in its vendor folder.
std::string block(const std::string& id, std::string_view stored, const std::string& project,
                  const std::string& vendorRoot) {
  static const RE2 reference(R"re(    <ProjectReference Include="([^"]*)" />)re");
  std::set<std::string> projects{project};
  for (std::string_view l : adapter::BlockLines(stored)) {
    std::string include;
    if (!RE2::FullMatch(l, reference, &include)) continue;
    include = adapter::XMLUnescape(include);
    if (adapter::PathWithin(include, vendorRoot)) projects.insert(include);
  }
  std::string tree = support::path::Clean(vendorRoot);
  std::string out = fmt::format("  <!-- modpact:begin {} -->\n  <ItemGroup>\n    <Compile Remove=\"{}\" />\n", id,
                                adapter::XMLEscape(fmt::format("{0}/**/*.cs;{0}/**/*.fs", tree)));
  for (const auto& p : projects) out += fmt::format("    <ProjectReference Include=\"{}\" />\n", adapter::XMLEscape(p));
  out += fmt::format("  </ItemGroup>\n  <!-- modpact:end {} -->\n", id);
  return out;
}

adapter::BlockFor blockFor(const manifest::Dependency& dep, const std::string& project,
                           const manifest::LockedDependency& locked) {
  return [&dep, &project, &locked](std::string_view stored) {
    return block(dep.ID, stored, project, locked.Vendor->Path);
  };
}

adapter::OwnedReference importOf(const std::string& project) {
  return {project, "modpact import", std::string(detail::kImport), detail::hasImport, detail::ensureImport,
          detail::removeImport};
}

std::string variantOf(const std::string& project) {
  return project.ends_with(".fsproj") ? "msbuild-fsharp" : "msbuild-csharp";
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  auto consumer = consumerProject(root);
  if (!consumer) return Fail(consumer.error());
  if (!*consumer) return adapter::Detection{};
  return adapter::Detection{true, variantOf(**consumer)};
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  if (auto st = adapter::CheckExport(exp); !st) return Fail(st.error());
  // The id goes into the marker comments of the owned file.
  if (auto st = adapter::CheckXMLComment("dependency id", dep.ID); !st) return Fail(st.error());
  if (!adapter::IsVendored(dep, locked)) {
    return Fail(adapter::NotWirable("MSBuild project integration requires an explicitly vendored dependency"));
  }
  auto consumer = consumerProject(root);
  if (!consumer) return Fail(consumer.error());
  if (!*consumer) return Change{};
  // The export path and the project's file name come from the dependency
  // and end up in Include values, which MSBuild evaluates.
  if (auto st = adapter::CheckLiteral("export path", exp.Path, kMSBuildSpecial, "MSBuild"); !st) {
    return Fail(st.error());
  }
  auto project = vendoredProject(root, exp, locked);
  if (!project) return Fail(project.error());
  std::string file = support::path::Base(*project);
  if (auto st = adapter::CheckText("vendored project file name", file); !st) return Fail(st.error());
  if (auto st = adapter::CheckLiteral("vendored project file name", file, kMSBuildSpecial, "MSBuild"); !st) {
    return Fail(st.error());
  }
  return adapter::WireOwned(root, format(), importOf(**consumer), dep.ID, blockFor(dep, *project, locked));
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export&) const {
  auto consumer = consumerProject(root);
  if (!consumer) return Fail(consumer.error());
  if (!*consumer) return Change{};
  return adapter::UnwireOwned(root, format(), importOf(**consumer), dep.ID);
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  if (auto st = adapter::CheckXMLComment("dependency id", dep.ID); !st) return Fail(st.error());
  if (!adapter::IsVendored(dep, locked)) {
    return std::vector<adapter::Finding>{
        {std::string(kOwned), dep.ID, "vendored MSBuild integration", "not vendored"}};
  }
  auto consumer = consumerProject(root);
  if (!consumer) return Fail(consumer.error());
  if (!*consumer) return std::vector<adapter::Finding>{};
  auto project = vendoredProject(root, exp, locked);
  if (!project) return Fail(project.error());
  return adapter::DriftOwned(root, format(), importOf(**consumer), dep.ID, blockFor(dep, *project, locked));
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string& root, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  auto consumer = consumerProject(root);
  if (!consumer) return Fail(consumer.error());
  if (!*consumer) return {};
  if (auto st = adapter::RequireTool(ctx, "nuget", variantOf(**consumer)); !st) return st;
  auto out = adapter::CommandOutput(ctx, root, "dotnet", {"build", **consumer, "--nologo"});
  if (!out) return Fail(out.error());
  return {};
}

}  // namespace modpact::adapters::msbuild
