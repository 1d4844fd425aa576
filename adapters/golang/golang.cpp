#include "adapters/golang/golang.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "adapters/golang/gomod.h"
#include "internal/adapter/textedit.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::golang {
namespace {

using adapter::Change;
using support::Result;

constexpr std::string_view kFile = "go.mod";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Runs "go mod edit" with the edits and tells whether go.mod changed.
Result<Change> editGoMod(const support::Context& ctx, const std::string& root, const manifest::Export& exp,
                         std::vector<std::string> edits) {
  std::string path = support::path::Join(root, kFile);
  auto before = support::ReadFile(path);
  if (!before) return support::Fail(before.error());
  std::vector<std::string> args{"mod", "edit"};
  args.insert(args.end(), edits.begin(), edits.end());
  if (auto out = adapter::CommandOutput(ctx, root, "go", args); !out) return support::Fail(out.error());
  auto after = support::ReadFile(path);
  if (!after) return support::Fail(after.error());
  return Change{std::string(kFile), exp.Name, "", *after != *before};
}

// A module of its own in a fresh temporary folder, removed with the object.
// The go tool answers a version query there without the root's go.mod and
// go.sum: in the root, a module that go.mod already requires cannot be
// queried until go.sum holds its checksums, and the query must never write
// either file.
class QueryModule {
 public:
  static Result<QueryModule> Make() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec) base = "/tmp";
    std::string pattern = support::path::Join(base, "modpact-go-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return support::Fail(support::PathError("mkdtemp", pattern, errno));
    QueryModule q(pattern);
    if (auto st = support::WriteFile(support::path::Join(pattern, "go.mod"), "module modpact.invalid/query\n"); !st) {
      return support::Fail(st.error());
    }
    return q;
  }
  QueryModule(QueryModule&& o) noexcept : dir_(std::exchange(o.dir_, "")) {}
  QueryModule(const QueryModule&) = delete;
  ~QueryModule() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  explicit QueryModule(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "go");
}

Result<std::string> Adapter::resolveVersion(const support::Context& ctx, const std::string& root,
                                            const std::string& module, const std::string& commit) const {
  if (ResolveVersion) return ResolveVersion(ctx, root, module, commit);
  auto query = QueryModule::Make();
  if (!query) return support::Fail(support::Error::Wrap("golang: resolve " + module, query.error()));
  auto out = adapter::CommandOutput(ctx, query->dir(), "go", {"list", "-m", "-json", module + "@" + commit});
  if (!out) {
    return support::Fail(support::Error::WithCause(
        fmt::format("golang: resolve {} at {} with Go: {}", module, commit, out.error().Text()), out.error()));
  }
  auto doc = support::json::Parse(*out);
  if (!doc || !doc->is_object()) {
    support::Error cause = doc ? support::Error("the answer is not a JSON object") : doc.error();
    return support::Fail(
        support::Error::WithCause(fmt::format("golang: decode resolved module version: {}", cause.Text()), cause));
  }
  auto it = doc->find("Version");
  std::string version = it != doc->end() && it->is_string() ? it->get<std::string>() : "";
  if (version.empty()) return support::Fail(fmt::format("golang: Go returned no version for {} at {}", module, commit));
  return version;
}

Result<Change> Adapter::Wire(const support::Context& ctx, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  // The name and the module paths become arguments of the go tool.
  if (auto st = adapter::CheckExport(exp); !st) return support::Fail(st.error());
  if (auto st = adapter::CheckArgument("Go module path", exp.Name); !st) return support::Fail(st.error());
  if (locked.Vendor) {
    return editGoMod(ctx, root, exp,
                     {"-require=" + exp.Name + "@v0.0.0",
                      "-replace=" + exp.Name + "=./" + adapter::VendorSourcePath(exp, locked)});
  }
  auto source = detail::sourceModule(dep.Git, exp.Path);
  if (!source) return support::Fail(adapter::NotWirable(source.error().Text()));
  if (auto st = adapter::CheckArgument("Go module source", *source); !st) return support::Fail(st.error());
  if (locked.Commit.size() != 40) return support::Fail("golang: locked commit must be a 40-character object ID");
  auto version = resolveVersion(ctx, root, *source, locked.Commit);
  if (!version) return support::Fail(version.error());
  if (*source == exp.Name) {
    return editGoMod(ctx, root, exp, {"-require=" + exp.Name + "@" + *version, "-dropreplace=" + exp.Name});
  }
  return editGoMod(ctx, root, exp,
                   {"-require=" + exp.Name + "@v0.0.0", "-replace=" + exp.Name + "=" + *source + "@" + *version});
}

Result<Change> Adapter::Unwire(const support::Context& ctx, const std::string& root, const manifest::Dependency&,
                               const manifest::Export& exp) const {
  if (auto st = adapter::CheckArgument("Go module path", exp.Name); !st) return Change{std::string(kFile), exp.Name, "", false};
  return editGoMod(ctx, root, exp, {"-droprequire=" + exp.Name, "-dropreplace=" + exp.Name});
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context& ctx, const std::string& root,
                                                     const manifest::Dependency&, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto text = support::ReadFile(support::path::Join(root, kFile));
  if (!text) return support::Fail(text.error());
  std::vector<adapter::Finding> findings;
  auto finding = [&](std::string want, std::string_view line) {
    findings.push_back({std::string(kFile), exp.Name, std::move(want), std::string(support::text::TrimSpace(line))});
  };

  if (locked.Vendor) {
    std::string found = detail::findLine(*text, "replace", exp.Name);
    std::string want = "./" + adapter::VendorSourcePath(exp, locked);
    if (found.find(want) == std::string::npos) finding(want, found);
    return findings;
  }

  std::string prefix = locked.Commit.substr(0, 12);
  std::string found = detail::findLine(*text, "replace", exp.Name);
  if (found.empty()) found = detail::findLine(*text, "require", exp.Name);
  auto source = detail::sourceModule(locked.Git, exp.Path);
  std::string module = source ? *source : "";
  bool sourceMatches = module.empty() || lower(found).find(lower(module)) != std::string::npos;
  if (found.empty() || !sourceMatches) {
    finding(prefix, found);
    return findings;
  }
  // A pseudo-version holds the commit's prefix; a tagged commit is written
  // as its tag, so the line then names the version the commit resolves to.
  if (found.find(prefix) != std::string::npos) return findings;
  if (module.empty()) {
    finding(prefix, found);
    return findings;
  }
  auto version = resolveVersion(ctx, root, module, locked.Commit);
  if (!version) return support::Fail(version.error());
  if (detail::lineVersion(found) != *version) finding(*version, found);
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "golang", "go");
}

}  // namespace modpact::adapters::golang
