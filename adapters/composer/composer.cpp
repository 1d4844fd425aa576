#include "adapters/composer/composer.h"

#include "adapters/composer/edit.h"
#include "internal/support/file.h"
#include "internal/gitx/refs.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"

namespace modpact::adapters::composer {
namespace {

namespace json = support::json;
using adapter::Change;
using support::Result;

constexpr std::string_view kFile = "composer.json";

std::string entryName(const manifest::Export& exp) { return "require." + exp.Name; }

// The file decoded as an object of members.
Result<json::Value> decode(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return support::Fail(doc.error());
  if (!doc->is_object()) return support::Fail("composer.json: the top-level value is not an object");
  return doc;
}

bool isArray(const json::Value& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_array();
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "composer");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  bool subfolder = !exp.Path.empty() && exp.Path != ".";
  if (!locked.Vendor && subfolder) {
    return support::Fail(adapter::NotWirable("Composer VCS repositories require composer.json at the repository root"));
  }
  json::Value repository = json::Value::object();
  std::string requireValue;
  if (locked.Vendor) {
    repository["type"] = "path";
    repository["url"] = adapter::VendorSourcePath(exp, locked);
    requireValue = "*";
  } else {
    repository["type"] = "vcs";
    repository["url"] = dep.Git;
    requireValue = "dev-" + detail::branchName(dep, locked);
    if (!adapter::Floating(dep)) requireValue += "#" + locked.Commit;
  }
  std::string repositoryJSON = json::Marshal(repository);
  std::string requireJSON = json::Marshal(json::Value(requireValue));

  return adapter::EditFile(root, kFile, entryName(exp), [&](std::string_view text) -> Result<adapter::Edited> {
    auto doc = decode(text);
    if (!doc) return support::Fail(doc.error());
    auto repo = isArray(*doc, "repositories")
                    ? detail::setArrayRepository(text, repository["type"].get<std::string>(),
                                                 repository["url"].get<std::string>(), repositoryJSON)
                    : detail::setObjectEntry(text, "repositories", exp.Name, repositoryJSON);
    if (!repo) return support::Fail(repo.error());
    auto req = detail::setObjectEntry(repo->Text, "require", exp.Name, requireJSON);
    if (!req) return support::Fail(req.error());
    req->Changed = req->Changed || repo->Changed;
    return req;
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  return adapter::EditFile(root, kFile, entryName(exp), [&](std::string_view text) -> Result<adapter::Edited> {
    auto req = detail::removeObjectEntry(text, "require", exp.Name);
    if (!req) return support::Fail(req.error());
    auto doc = json::Parse(req->Text);
    Result<adapter::Edited> repo = adapter::Edited{};
    if (doc && doc->is_object() && isArray(*doc, "repositories")) {
      std::string url = dep.Vendor ? adapter::DependencyVendorPath(exp, dep) : dep.Git;
      repo = detail::removeArrayRepository(req->Text, dep.Vendor ? "path" : "vcs", url);
    } else {
      repo = detail::removeObjectEntry(req->Text, "repositories", exp.Name);
    }
    if (!repo) return support::Fail(repo.error());
    if (!repo->Changed) return adapter::Edited{std::move(req->Text), req->Changed};
    return adapter::Edited{detail::removeEmptyObject(repo->Text, "repositories"), true};
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto text = support::ReadFile(support::path::Join(root, kFile));
  if (!text) return support::Fail(text.error());
  auto doc = decode(*text);
  if (!doc) return support::Fail(doc.error());
  std::string required;
  if (auto it = doc->find("require"); it != doc->end() && !it->is_null()) {
    if (!it->is_object()) return support::Fail("composer.json: require is not an object");
    if (auto r = it->find(exp.Name); r != it->end()) {
      if (!r->is_string()) return support::Fail(fmt::format("composer.json: require of {} is not a string", exp.Name));
      required = r->get<std::string>();
    }
  }
  json::Value repositories = doc->contains("repositories") ? (*doc)["repositories"] : json::Value();

  std::vector<adapter::Finding> findings;
  if (locked.Vendor) {
    std::string folder = adapter::VendorSourcePath(exp, locked);
    auto repo = detail::repositoryFor(repositories, exp.Name, folder);
    if (repo.Type != "path" || repo.URL != folder || required != "*") {
      findings.push_back({std::string(kFile), exp.Name, "path " + folder, repo.URL + " " + required});
    }
    return findings;
  }
  auto repo = detail::repositoryFor(repositories, exp.Name, locked.Git);
  bool clean = repo.Type == "vcs" && gitx::NormalizeURL(repo.URL) == gitx::NormalizeURL(locked.Git) &&
               !required.empty() &&
               (adapter::Floating(dep) || required.find(locked.Commit) != std::string::npos);
  if (!clean) findings.push_back({std::string(kFile), exp.Name, locked.Commit, repo.URL + " " + required});
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "composer", "composer");
}

}  // namespace modpact::adapters::composer
