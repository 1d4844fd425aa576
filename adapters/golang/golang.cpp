#include "adapters/golang/golang.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "adapters/golang/gomod.h"
#include "internal/adapter/owned.h"
#include "internal/adapter/textedit.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::golang {
namespace {

using adapter::Change;
using support::Fail;
using support::Result;

constexpr std::string_view kFile = "go.mod";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Where the export's module comes from, as go.mod says it: the module path
// of its Git source (empty when the URL names none, which only a vendored
// dependency can do without), and the local folder of the vendored form
// ("./" and the folder; empty otherwise).
struct Source {
  std::string module;
  std::string local;
  std::string id;  // the dependency's id, which names its default vendored folder
};

// The module path derived from the Git URL, checked by Go's rules.
Result<std::string> sourceModule(const std::string& git, const manifest::Export& exp) {
  auto module = detail::sourceModule(git, exp.Path);
  if (!module) return Fail(adapter::NotWirable(module.error().Text()));
  if (auto st = adapter::CheckArgument("Go module source", *module); !st) return Fail(st.error());
  if (auto st = detail::checkModulePath(*module); !st) {
    return Fail(adapter::NotWirable(
        fmt::format("cannot derive Go module source from {}: {}", support::text::Quote(git), st.error().Text())));
  }
  return module;
}

// The export's module path: text from another repository, never an option
// of the go tool, and a path that go.mod can require by Go's rules.
support::Status checkName(const manifest::Export& exp) {
  if (auto st = adapter::CheckExport(exp); !st) return st;
  if (auto st = adapter::CheckArgument("Go module path", exp.Name); !st) return st;
  if (auto st = detail::checkImportPath(exp.Name); !st) return Fail(adapter::NotWirable(st.error().Text()));
  return {};
}

// The export's name checked, and where its module comes from for the Git
// URL; what the go tool could not take is not wirable. A vendored export
// needs no module source.
Result<Source> sourceFor(const manifest::Dependency& dep, const std::string& git, const manifest::Export& exp,
                         const std::string& local) {
  if (auto st = checkName(exp); !st) return Fail(st.error());
  auto module = sourceModule(git, exp);
  if (module) return Source{*module, local, dep.ID};
  if (!local.empty()) return Source{"", local, dep.ID};
  return Fail(module.error());
}

// Whether what go.mod holds for the module is what modpact writes for this
// source: a replace directive pointing at the source's module, at its
// vendored folder or inside the folder where the dependency is vendored by
// default (an earlier vendored form), or, with no replace, a require of the
// source's own module path. Anything else is the consumer's, or another
// dependency's, and is never replaced or removed.
support::Status checkOwned(std::string_view text, const std::string& name, const Source& source) {
  if (std::string line = detail::findLine(text, "replace", name); !line.empty()) {
    std::string target = detail::replaceTarget(line);
    const bool vendored = target.starts_with("./") &&
                          (target == source.local || adapter::PathWithin(target.substr(2), "deps/" + source.id));
    if ((!source.module.empty() && lower(target) == lower(source.module)) || vendored) return {};
    return Fail(adapter::NotWirable(
        fmt::format("go.mod already replaces {}; remove it so that modpact can write its own", name)));
  }
  if (!detail::findLine(text, "require", name).empty() && source.module != name) {
    return Fail(adapter::NotWirable(
        fmt::format("go.mod already requires {}; remove it so that modpact can write its own", name)));
  }
  return {};
}

// go.mod's text and the export's source, when what Wire writes for the
// lock entry can stand there: the paths pass Go's rules and go.mod holds
// nothing of the module that is not modpact's.
struct Wirable {
  Source source;
  std::string text;
};
Result<Wirable> readWirable(const std::string& root, const manifest::Dependency& dep, const std::string& git,
                            const manifest::Export& exp, const manifest::LockedDependency& locked) {
  auto source = sourceFor(dep, git, exp, locked.Vendor ? "./" + adapter::VendorSourcePath(exp, locked) : "");
  if (!source) return Fail(source.error());
  auto text = adapter::ReadRootFile(root, kFile);
  if (!text) return Fail(text.error());
  if (auto st = checkOwned(*text, exp.Name, *source); !st) return Fail(st.error());
  return Wirable{std::move(*source), std::move(*text)};
}

// A folder of its own, removed with the object, holding a go.mod with the
// text.
Result<support::TempFolder> scratchModule(std::string_view text) {
  auto dir = support::TempFolder::Make("modpact-go-");
  if (!dir) return Fail(dir.error());
  if (auto st = support::WriteFile(support::path::Join(dir->Path(), "go.mod"), text); !st) return Fail(st.error());
  return dir;
}

// Whether the text may stand for what the go tool makes of go.mod with the
// edits: the go tool reads both alike, or it reads the text and not go.mod
// as it is, whose only fault then lay in the lines that the text rewrote
// (an entry of the module that an earlier wiring got wrong).
Result<bool> meansTheSame(const support::Context& ctx, const std::string& root, const std::vector<std::string>& edits,
                          std::string_view text) {
  auto scratch = scratchModule(text);
  if (!scratch) return Fail(scratch.error());
  auto ours = adapter::CommandOutput(ctx, scratch->Path(), "go",
                                     {"mod", "edit", "-json", support::path::Join(scratch->Path(), "go.mod")});
  if (!ours) return false;
  std::vector<std::string> args{"mod", "edit"};
  args.insert(args.end(), edits.begin(), edits.end());
  args.push_back("-json");
  auto tool = adapter::CommandOutput(ctx, root, "go", args);
  return !tool || detail::sameModFile(*tool, *ours);
}

// Applies the edits to go.mod. The go tool lays out the whole file anew
// (it sorts blocks, folds one-line blocks), so when `text`, the same edits
// made to the lines of the module alone, means the same to the go tool,
// that text is written instead: the consumer's layout stays, and unwiring
// gives back the bytes that wiring found. Otherwise the go tool writes.
Result<Change> editGoMod(const support::Context& ctx, const std::string& root, const manifest::Export& exp,
                         const std::string& before, const std::vector<std::string>& edits, const std::string& text) {
  Change change{std::string(kFile), exp.Name, "", false};
  const std::string path = support::path::Join(root, kFile);
  if (before.find('\r') == std::string::npos) {
    auto same = meansTheSame(ctx, root, edits, text);
    if (!same) return Fail(same.error());
    if (*same) {
      if (text == before) return change;
      if (auto st = support::ReplaceFile(root, path, text); !st) return Fail(st.error());
      change.Changed = true;
      return change;
    }
  }
  std::vector<std::string> args{"mod", "edit"};
  args.insert(args.end(), edits.begin(), edits.end());
  if (auto out = adapter::CommandOutput(ctx, root, "go", args); !out) return Fail(out.error());
  auto after = adapter::ReadRootFile(root, kFile);
  if (!after) return Fail(after.error());
  change.Changed = *after != before;
  return change;
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "go");
}

Result<std::string> Adapter::resolveVersion(const support::Context& ctx, const std::string& root,
                                            const std::string& module, const std::string& commit) const {
  if (ResolveVersion) return ResolveVersion(ctx, root, module, commit);
  // The query runs in a module of its own: in the root, a module that
  // go.mod already requires cannot be queried until go.sum holds its
  // checksums, and the query must never write either file.
  auto query = scratchModule("module modpact.invalid/query\n");
  if (!query) return Fail(support::Error::Wrap("golang: resolve " + module, query.error()));
  auto out = adapter::CommandOutput(ctx, query->Path(), "go", {"list", "-m", "-json", module + "@" + commit});
  if (!out) {
    return Fail(support::Error::WithCause(
        fmt::format("golang: resolve {} at {} with Go: {}", module, commit, out.error().Text()), out.error()));
  }
  auto doc = support::json::Parse(*out);
  if (!doc || !doc->is_object()) {
    support::Error cause = doc ? support::Error("the answer is not a JSON object") : doc.error();
    return Fail(
        support::Error::WithCause(fmt::format("golang: decode resolved module version: {}", cause.Text()), cause));
  }
  auto it = doc->find("Version");
  std::string version = it != doc->end() && it->is_string() ? it->get<std::string>() : "";
  if (version.empty()) return Fail(fmt::format("golang: Go returned no version for {} at {}", module, commit));
  return version;
}

Result<Change> Adapter::Wire(const support::Context& ctx, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  auto wirable = readWirable(root, dep, dep.Git, exp, locked);
  if (!wirable) return Fail(wirable.error());
  const Source& source = wirable->source;
  const std::string& before = wirable->text;
  const std::string& local = source.local;

  const std::string& name = exp.Name;
  const std::string placeholder = detail::placeholderVersion(name);
  if (locked.Vendor) {
    std::string text = detail::setLine(detail::setLine(before, "require", name, placeholder), "replace", name,
                                       "=> " + local);
    return editGoMod(ctx, root, exp, before, {"-require=" + name + "@" + placeholder, "-replace=" + name + "=" + local},
                     text);
  }
  if (locked.Commit.size() != 40) return Fail("golang: locked commit must be a 40-character object ID");
  auto version = resolveVersion(ctx, root, source.module, locked.Commit);
  if (!version) return Fail(version.error());
  if (source.module == name) {
    std::string text = detail::dropLine(detail::setLine(before, "require", name, *version), "replace", name);
    return editGoMod(ctx, root, exp, before, {"-require=" + name + "@" + *version, "-dropreplace=" + name}, text);
  }
  std::string text = detail::setLine(detail::setLine(before, "require", name, placeholder), "replace", name,
                                     "=> " + source.module + " " + *version);
  return editGoMod(ctx, root, exp, before,
                   {"-require=" + name + "@" + placeholder, "-replace=" + name + "=" + source.module + "@" + *version},
                   text);
}

Result<Change> Adapter::Unwire(const support::Context& ctx, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  Change unchanged{std::string(kFile), exp.Name, "", false};
  const std::string local = dep.Vendor ? "./" + adapter::DependencyVendorPath(exp, dep) : "";
  // A name that Wire refuses it never wrote; a source it cannot derive
  // leaves the vendored forms.
  if (!checkName(exp)) return unchanged;
  auto module = sourceModule(dep.Git, exp);
  const Source source{module ? *module : "", local, dep.ID};
  auto before = adapter::ReadRootFile(root, kFile);
  if (!before) return Fail(before.error());
  if (!checkOwned(*before, exp.Name, source)) return unchanged;
  if (detail::findLine(*before, "require", exp.Name).empty() && detail::findLine(*before, "replace", exp.Name).empty()) {
    return unchanged;
  }
  std::string text = detail::dropLine(detail::dropLine(*before, "replace", exp.Name), "require", exp.Name);
  return editGoMod(ctx, root, exp, *before, {"-droprequire=" + exp.Name, "-dropreplace=" + exp.Name}, text);
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context& ctx, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto wirable = readWirable(root, dep, locked.Git, exp, locked);
  if (!wirable) return Fail(wirable.error());
  const Source& source = wirable->source;
  const std::string& text = wirable->text;
  const std::string& local = source.local;
  std::vector<adapter::Finding> findings;
  auto finding = [&](std::string want, std::string_view line) {
    findings.push_back({std::string(kFile), exp.Name, std::move(want), std::string(support::text::TrimSpace(line))});
    return findings;
  };
  // Where a replace says where the module comes from, the require names a
  // version of the major that the module path asks for.
  auto misfitRequire = [&]() -> std::optional<std::string> {
    std::string line = detail::findLine(text, "require", exp.Name);
    if (!line.empty() && detail::versionFitsPath(detail::lineVersion(line), exp.Name)) return std::nullopt;
    return line;
  };

  if (locked.Vendor) {
    std::string found = detail::findLine(text, "replace", exp.Name);
    if (found.find(local) == std::string::npos) return finding(local, found);
    if (auto line = misfitRequire()) return finding(detail::placeholderVersion(exp.Name), *line);
    return findings;
  }

  std::string prefix = locked.Commit.substr(0, 12);
  std::string found = detail::findLine(text, "replace", exp.Name);
  if (found.empty()) found = detail::findLine(text, "require", exp.Name);
  const std::string& module = source.module;
  if (found.empty() || lower(found).find(lower(module)) == std::string::npos) return finding(prefix, found);
  if (module != exp.Name) {
    if (auto line = misfitRequire()) return finding(detail::placeholderVersion(exp.Name), *line);
  }
  // A pseudo-version holds the commit's prefix; a tagged commit is written
  // as its tag, so the line then names the version the commit resolves to.
  if (found.find(prefix) != std::string::npos) return findings;
  auto version = resolveVersion(ctx, root, module, locked.Commit);
  if (!version) return Fail(version.error());
  if (detail::lineVersion(found) != *version) return finding(*version, found);
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "golang", "go");
}

}  // namespace modpact::adapters::golang
