#include "adapters/npm/npm.h"

#include "adapters/npm/edit.h"
#include "adapters/npm/lockfile.h"
#include "internal/adapter/textedit.h"
#include "internal/gitx/refs.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/rootfolder.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::npm {
namespace {

using adapter::Change;
using support::Fail;
using support::Result;
namespace json = support::json;

constexpr std::string_view kFile = "package.json";
// JSON strings read "\u" and its four digits as the character; they have no
// "\x" and no "\U".
constexpr std::string_view kJSONEscapes = "u";

// The document of package.json, which must be an object.
Result<json::Value> decode(std::string_view raw) {
  auto doc = json::Parse(adapter::LineFeedText(raw));
  if (!doc) return Fail(support::Error::Wrap(std::string(kFile), doc.error()));
  if (!doc->is_object()) return Fail("package.json: the document is not a JSON object");
  return doc;
}

bool hasSubdirectory(const manifest::Export& exp) { return !exp.Path.empty() && exp.Path != "."; }

// Package-manager lock files of large projects run to tens of megabytes.
constexpr size_t kLockLimit = 256u << 20;

// The member of the name in the document's top-level "dependencies"
// object, or null.
const json::Value* dependency(const json::Value& doc, const std::string& name) {
  auto deps = doc.find("dependencies");
  if (deps == doc.end() || !deps->is_object()) return nullptr;
  auto member = deps->find(name);
  return member == deps->end() ? nullptr : &*member;
}

// The specifier that Wire writes for the export in the variant, or the
// NotWirableError that says why the variant cannot take it.
Result<std::string> wirableSpecifier(std::string_view variant, const manifest::Dependency& dep,
                                     const manifest::Export& exp, const manifest::LockedDependency& locked) {
  if (auto st = adapter::CheckExport(exp); !st) return Fail(st.error());
  if (!locked.Vendor && hasSubdirectory(exp)) {
    // The path goes into the specifier as it stands, where "&", "#" and "?"
    // would start parameters or a fragment of their own.
    if ((variant != "pnpm" && variant != "yarn-berry") || exp.Path.find_first_of("&#?") != std::string::npos) {
      return Fail(adapter::NotWirable(fmt::format("{} cannot express subdirectory {}", variant, exp.Path)));
    }
  }
  std::string specifier = detail::dependencyURL(variant, dep, exp, locked);
  if (auto st = adapter::CheckQuotable("export name", exp.Name, kJSONEscapes, "JSON"); !st) return Fail(st.error());
  if (auto st = adapter::CheckQuotable("dependency specifier", specifier, kJSONEscapes, "JSON"); !st) {
    return Fail(st.error());
  }
  return specifier;
}

// A member of the export's name that Wire did not write for this
// dependency (the consumer's own, or another dependency's) is never
// replaced: the export is not wirable while it stands.
support::Status checkOwned(const json::Value& doc, const manifest::Dependency& dep, const manifest::Export& exp,
                           std::string_view specifier) {
  const json::Value* member = dependency(doc, exp.Name);
  if (member == nullptr) return {};
  if (member->is_string()) {
    const std::string value = member->get<std::string>();
    if (value == specifier || detail::ownsSpecifier(value, dep, exp)) return {};
  }
  return Fail(adapter::NotWirable(fmt::format(
      "package.json already declares the dependency {}; remove it so that modpact can write its own", exp.Name)));
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  auto raw = adapter::ReadRootFile(root, kFile);
  if (!raw) {
    if (raw.error().Is(support::ErrorKind::NotExist)) return adapter::Detection{};
    return Fail(raw.error());
  }
  auto doc = decode(*raw);
  if (!doc) return Fail(doc.error());
  std::string packageManager;
  if (auto pm = doc->find("packageManager"); pm != doc->end() && !pm->is_null()) {
    if (!pm->is_string()) return Fail("package.json: \"packageManager\" is not a text");
    packageManager = pm->get<std::string>();
  }
  if (adapter::RootPresent(root, ".yarnrc.yml") || packageManager.starts_with("yarn@")) return adapter::Detection{true, "yarn-berry"};
  if (adapter::RootPresent(root, "pnpm-lock.yaml")) return adapter::Detection{true, "pnpm"};
  if (adapter::RootPresent(root, "bun.lock") || adapter::RootPresent(root, "bun.lockb")) return adapter::Detection{true, "bun"};
  return adapter::Detection{true, "npm"};
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  auto detected = Detect(root);
  if (!detected) return Fail(detected.error());
  if (!detected->Found) return Change{};
  auto specifier = wirableSpecifier(detected->Variant, dep, exp, locked);
  if (!specifier) return Fail(specifier.error());
  return adapter::EditLines(root, kFile, "dependencies." + exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    auto doc = decode(text);
    if (!doc) return Fail(doc.error());
    if (auto st = checkOwned(*doc, dep, exp, *specifier); !st) return Fail(st.error());
    return detail::setDependency(text, exp.Name, *specifier);
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  return adapter::EditLines(root, kFile, "dependencies." + exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    // Only a member that Wire wrote for this dependency goes.
    auto doc = decode(text);
    if (!doc) return Fail(doc.error());
    const json::Value* member = dependency(*doc, exp.Name);
    if (member == nullptr || !member->is_string() || !detail::ownsSpecifier(member->get<std::string>(), dep, exp)) {
      return adapter::Edited{std::string(text), false};
    }
    return detail::removeDependency(text, exp.Name);
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto raw = adapter::ReadRootFile(root, kFile);
  if (!raw) return Fail(raw.error());
  auto doc = decode(*raw);
  if (!doc) return Fail(doc.error());
  // What Wire would refuse to write is not wirable here, not drift.
  auto detected = Detect(root);
  if (!detected) return Fail(detected.error());
  auto specifier = wirableSpecifier(detected->Variant, dep, exp, locked);
  if (!specifier) return Fail(specifier.error());
  if (auto st = checkOwned(*doc, dep, exp, *specifier); !st) return Fail(st.error());

  std::string current;
  if (auto deps = doc->find("dependencies"); deps != doc->end() && !deps->is_null()) {
    if (!deps->is_object()) return Fail("package.json: \"dependencies\" is not an object of texts");
    for (const auto& [name, value] : deps->items()) {
      if (!value.is_string()) {
        return Fail(fmt::format("package.json: dependency {} is not a text", support::text::Quote(name)));
      }
    }
    if (auto member = deps->find(exp.Name); member != deps->end()) current = member->get<std::string>();
  }

  std::vector<adapter::Finding> findings;
  const std::string want = locked.Vendor ? "file:" + adapter::VendorSourcePath(exp, locked) : locked.Commit;
  bool clean = false;
  if (locked.Vendor) {
    clean = current == want;
  } else {
    std::string_view url = std::string_view(current).substr(0, current.find('#'));
    clean = !current.empty() && gitx::NormalizeURL(url) == gitx::NormalizeURL(locked.Git) &&
            (adapter::Floating(dep) || current.find(locked.Commit) != std::string::npos);
  }
  if (!clean) {
    findings.push_back({std::string(kFile), exp.Name, want, current});
    return findings;
  }

  // The package manager's lock file, when there is one, must resolve the
  // member too: at the locked commit when it is pinned to one.
  const std::string_view lockFile = detail::lockFileName(detected->Variant);
  if (lockFile.empty()) return findings;
  auto top = support::RootFolder::Open(root);
  if (!top) return Fail(top.error());
  auto lockText = top->ReadFile(lockFile, kLockLimit, support::Links::StayInside);
  if (!lockText) {
    if (lockText.error().Is(support::ErrorKind::NotExist)) return findings;
    return Fail(lockText.error());
  }
  auto resolved = detail::lockedResolution(detected->Variant, *lockText, exp.Name, current);
  if (!resolved) return Fail(resolved.error());
  const bool pinned = !locked.Vendor && !adapter::Floating(dep);
  if (!*resolved || (pinned && (*resolved)->find(locked.Commit) == std::string::npos)) {
    findings.push_back({std::string(lockFile), exp.Name, want,
                        std::string(support::text::TrimSpace(resolved->value_or("")))});
  }
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string& root, const manifest::Dependency&,
                                 const manifest::Export& exp, const manifest::LockedDependency&) const {
  auto detected = Detect(root);
  if (!detected) return Fail(detected.error());
  const std::string& variant = detected->Variant;
  if (auto st = adapter::RequireTool(ctx, "npm", variant); !st) return st;

  std::string command;
  std::vector<std::string> args;
  if (variant == "npm") {
    // Only a missing lock file means there is nothing to update.
    auto lock = adapter::RootHas(root, "package-lock.json");
    if (lock && !*lock) return {};
    if (auto st = adapter::CheckArgument("export name", exp.Name); !st) return st;
    // "install" keeps a Git dependency that the lock already holds at the
    // commit it resolved before, whatever commit package.json names now;
    // "update" of the name resolves it again, and adds it when it is new.
    command = "npm";
    args = {"update", exp.Name, "--package-lock-only", "--ignore-scripts", "--no-audit", "--no-fund"};
  } else if (variant == "pnpm" || variant == "bun") {
    // The dependency's install scripts are code from another repository.
    if (auto st = adapter::CheckArgument("export name", exp.Name); !st) return st;
    command = variant;
    args = {"update", exp.Name, "--ignore-scripts"};
  } else if (variant == "yarn-berry") {
    command = "yarn";
    args = {"install", "--mode=update-lockfile"};
  } else {
    return {};
  }
  auto out = adapter::CommandOutput(ctx, root, command, args);
  if (!out) return Fail(out.error());
  return {};
}

}  // namespace modpact::adapters::npm
