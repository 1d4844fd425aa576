#include "adapters/composer/composer.h"

#include <optional>

#include "adapters/composer/edit.h"
#include "internal/adapter/owned.h"
#include "internal/gitx/refs.h"
#include "internal/adapter/textedit.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::composer {
namespace {

namespace json = support::json;
using adapter::Change;
using support::Fail;
using support::Result;

constexpr std::string_view kFile = "composer.json";

std::string entryName(const manifest::Export& exp) { return "require." + exp.Name; }

// The file decoded as an object of members.
Result<json::Value> decode(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail("composer.json: the top-level value is not an object");
  return doc;
}

bool isArray(const json::Value& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_array();
}

// Where this dependency's entries say the package comes from: its Git URL,
// or the vendored folder.
struct Source {
  std::string git;
  std::string folder;  // empty when not vendored
  std::string id;      // names the folder the dependency is vendored to by default
};

// The "require" value of the vendor form: any version of the path package,
// which Composer versions as a branch ("dev-main"), so that its default
// minimum stability takes it.
constexpr std::string_view kVendorConstraint = "*@dev";

// The constraint that Wire writes (Data model), with a tag ref required as
// the version Composer reads from the tag.
std::string constraint(const manifest::Dependency& dep, const manifest::LockedDependency& locked) {
  if (locked.Vendor) return std::string(kVendorConstraint);
  if (auto version = detail::tagVersion(dep.Ref)) return *version;
  std::string value = "dev-" + detail::branchName(dep, locked);
  if (!adapter::Floating(dep)) value += "#" + locked.Commit;
  return value;
}

bool ourRepository(const detail::Repository& r, const Source& s) {
  if (r.Type == "vcs") return gitx::NormalizeURL(r.URL) == gitx::NormalizeURL(s.git);
  if (r.Type != "path") return false;
  return (!s.folder.empty() && r.URL == s.folder) || adapter::PathWithin(r.URL, "deps/" + s.id);
}

// Whether a "require" value has a form that Wire writes: a branch ("dev-"),
// a tag's version, or the vendor form (or its earlier "*").
bool ourConstraint(const std::string& value) {
  return value.starts_with("dev-") || value == kVendorConstraint || value == "*" || detail::tagVersion(value);
}

// Whether what composer.json holds for the export is what modpact writes
// for this source: the repository of that name (object form) or a
// repository of the source (array form), and a require value of one of its
// forms beside such a repository. Anything else is the consumer's, or
// another dependency's, and is never replaced or removed.
support::Status checkOwned(const json::Value& doc, const std::string& name, const Source& source) {
  bool ours = false;
  auto repositories = doc.find("repositories");
  if (repositories != doc.end() && repositories->is_object()) {
    if (auto it = repositories->find(name); it != repositories->end()) {
      if (!ourRepository(detail::repositoryFor(*repositories, name, ""), source)) {
        return Fail(adapter::NotWirable(fmt::format(
            "composer.json already declares the repository {}; remove it so that modpact can write its own", name)));
      }
      ours = true;
    }
  } else if (repositories != doc.end() && repositories->is_array()) {
    for (const auto& entry : *repositories) {
      if (!entry.is_object()) continue;
      auto member = [&](const char* key) {
        auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      ours = ours || ourRepository({member("type"), member("url")}, source);
    }
  }
  auto require = doc.find("require");
  if (require == doc.end() || !require->is_object()) return {};
  auto value = require->find(name);
  if (value == require->end() || !value->is_string()) return {};
  if (ours && ourConstraint(value->get<std::string>())) return {};
  return Fail(adapter::NotWirable(
      fmt::format("composer.json already requires {}; remove it so that modpact can write its own", name)));
}

// Whether composer.json holds anything for the export that Wire may have
// written: a require value that is a string, a repository of its name, or
// a repositories array.
bool holds(const json::Value& doc, const std::string& name) {
  auto require = doc.find("require");
  if (require != doc.end() && require->is_object()) {
    auto value = require->find(name);
    if (value != require->end() && value->is_string()) return true;
  }
  auto repositories = doc.find("repositories");
  return repositories != doc.end() &&
         (repositories->is_array() || (repositories->is_object() && repositories->contains(name)));
}

// The checks of a name that becomes a key of composer.json.
support::Status checkName(const manifest::Export& exp) {
  if (auto st = adapter::CheckExport(exp); !st) return st;
  if (auto st = adapter::CheckNoBidiOrZeroWidth("export name", exp.Name); !st) return st;
  if (!detail::isPackageName(exp.Name)) {
    return Fail(adapter::NotWirable(fmt::format(
        "export name {} is not a Composer package name (lower-case vendor/name)", support::text::Quote(exp.Name))));
  }
  return {};
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "composer");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  bool subfolder = !exp.Path.empty() && exp.Path != ".";
  if (!locked.Vendor && subfolder) {
    return Fail(adapter::NotWirable("Composer VCS repositories require composer.json at the repository root"));
  }
  if (auto st = checkName(exp); !st) return Fail(st.error());
  const Source source{dep.Git, locked.Vendor ? adapter::VendorSourcePath(exp, locked) : "", dep.ID};
  json::Value repository = json::Value::object();
  repository["type"] = locked.Vendor ? "path" : "vcs";
  repository["url"] = locked.Vendor ? source.folder : dep.Git;
  std::string repositoryJSON = json::Marshal(repository);
  std::string requireJSON = json::Marshal(json::Value(constraint(dep, locked)));

  return adapter::EditFile(root, kFile, entryName(exp), [&](std::string_view text) -> Result<adapter::Edited> {
    auto doc = decode(text);
    if (!doc) return Fail(doc.error());
    if (auto st = checkOwned(*doc, exp.Name, source); !st) return Fail(st.error());
    auto repo = isArray(*doc, "repositories")
                    ? detail::setArrayRepository(text, repository["type"].get<std::string>(),
                                                 repository["url"].get<std::string>(), repositoryJSON)
                    : detail::setObjectEntry(text, "repositories", exp.Name, repositoryJSON);
    if (!repo) return Fail(repo.error());
    auto req = detail::setObjectEntry(repo->Text, "require", exp.Name, requireJSON);
    if (!req) return Fail(req.error());
    req->Changed = req->Changed || repo->Changed;
    return req;
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  const Source source{dep.Git, adapter::DependencyVendorPath(exp, dep), dep.ID};
  // A name that Wire refuses it never wrote.
  if (!checkName(exp)) return Change{std::string(kFile), entryName(exp), "", false};
  return adapter::EditFile(root, kFile, entryName(exp), [&](std::string_view text) -> Result<adapter::Edited> {
    // What cannot be read, or is not this dependency's, stays as it is.
    auto doc = decode(text);
    if (!doc || !holds(*doc, exp.Name) || !checkOwned(*doc, exp.Name, source)) {
      return adapter::Edited{std::string(text), false};
    }
    auto req = detail::removeObjectEntry(text, "require", exp.Name);
    if (!req) return Fail(req.error());
    Result<adapter::Edited> repo = adapter::Edited{};
    if (isArray(*doc, "repositories")) {
      std::string url = dep.Vendor ? source.folder : dep.Git;
      repo = detail::removeArrayRepository(req->Text, dep.Vendor ? "path" : "vcs", url);
    } else {
      repo = detail::removeObjectEntry(req->Text, "repositories", exp.Name);
    }
    if (!repo) return Fail(repo.error());
    if (!repo->Changed) return adapter::Edited{std::move(req->Text), req->Changed};
    return adapter::Edited{detail::removeEmptyObject(repo->Text, "repositories"), true};
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  if (!locked.Vendor && !exp.Path.empty() && exp.Path != ".") {
    return Fail(adapter::NotWirable("Composer VCS repositories require composer.json at the repository root"));
  }
  if (auto st = checkName(exp); !st) return Fail(st.error());
  auto text = adapter::ReadRootFile(root, kFile);
  if (!text) return Fail(text.error());
  auto doc = decode(*text);
  if (!doc) return Fail(doc.error());
  const std::string folder = adapter::VendorSourcePath(exp, locked);
  if (auto st = checkOwned(*doc, exp.Name, {locked.Git, folder, dep.ID}); !st) return Fail(st.error());
  std::string required;
  if (auto it = doc->find("require"); it != doc->end() && !it->is_null()) {
    if (!it->is_object()) return Fail("composer.json: require is not an object");
    if (auto r = it->find(exp.Name); r != it->end()) {
      if (!r->is_string()) return Fail(fmt::format("composer.json: require of {} is not a string", exp.Name));
      required = r->get<std::string>();
    }
  }
  json::Value repositories = doc->contains("repositories") ? (*doc)["repositories"] : json::Value();

  std::vector<adapter::Finding> findings;
  if (locked.Vendor) {
    auto repo = detail::repositoryFor(repositories, exp.Name, folder);
    if (repo.Type != "path" || repo.URL != folder || required != kVendorConstraint) {
      findings.push_back({std::string(kFile), exp.Name, "path " + folder, repo.URL + " " + required});
    }
    return findings;
  }
  auto repo = detail::repositoryFor(repositories, exp.Name, locked.Git);
  const auto tag = detail::tagVersion(dep.Ref);
  bool clean = repo.Type == "vcs" && gitx::NormalizeURL(repo.URL) == gitx::NormalizeURL(locked.Git) &&
               !required.empty() &&
               (adapter::Floating(dep) || required.find(locked.Commit) != std::string::npos || required == tag);
  if (!clean) findings.push_back({std::string(kFile), exp.Name, locked.Commit, repo.URL + " " + required});
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "composer", "composer");
}

}  // namespace modpact::adapters::composer
