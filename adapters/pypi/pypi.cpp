#include "adapters/pypi/pypi.h"

#include <re2/re2.h>

#include "adapters/pypi/edit.h"
#include "internal/adapter/owned.h"
#include "internal/adapter/textedit.h"
#include "internal/gitx/refs.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::pypi {
namespace {

using adapter::Change;
using support::Fail;
using support::Result;
using support::text::Quote;

constexpr std::string_view kFile = "pyproject.toml";
// TOML's basic strings have these escapes of the quoting besides "\\" and
// "\"", and no "\x", "\a" or "\v".
constexpr std::string_view kTOMLEscapes = "btnfruU";

bool hasSubdirectory(const manifest::Export& exp) { return !exp.Path.empty() && exp.Path != "."; }

// The URL of a PEP 508 direct reference, after "git+": a URL with a host,
// so an scp-like address becomes ssh://, a "git+" of its own is not
// doubled, and a local file:/// URL names the host that it means,
// localhost (packaging, and setuptools with it, refuse one without a host;
// Git reads both alike).
std::string directURL(std::string_view git) {
  std::string url = adapter::SSHFromSCP(git);
  if (url.starts_with("git+")) url.erase(0, 4);
  if (url.starts_with("file:///")) url.insert(std::string_view("file://").size(), "localhost");
  return url;
}

// Whether a URL found in the file names the Git repository, in whatever
// form either is written.
bool sameGit(std::string_view url, std::string_view git) {
  return !url.empty() && gitx::NormalizeURL(directURL(url)) == gitx::NormalizeURL(directURL(git));
}

std::string requirement(const manifest::Dependency& dep, const manifest::Export& exp,
                        const manifest::LockedDependency& locked) {
  return fmt::format("{} @ git+{}@{}", exp.Name, directURL(dep.Git), adapter::Revision(dep, locked));
}

std::string uvSource(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked) {
  if (locked.Vendor) return fmt::format("{{ path = {} }}", Quote(adapter::VendorSourcePath(exp, locked)));
  std::string parts = "git = " + Quote(dep.Git);
  parts += fmt::format(", {} = {}", adapter::Floating(dep) ? "branch" : "rev", Quote(adapter::Revision(dep, locked)));
  if (hasSubdirectory(exp)) parts += ", subdirectory = " + Quote(exp.Path);
  return "{ " + parts + " }";
}

std::string poetryValue(const manifest::Dependency& dep, const manifest::LockedDependency& locked) {
  return fmt::format("{{ git = {}, rev = {} }}", Quote(dep.Git), Quote(adapter::Revision(dep, locked)));
}

// A Python project name: one letter or digit, or letters, digits, ".", "_"
// and "-" that begin and end with a letter or digit. Any other text would
// not read back as the name of the requirement it was written into.
support::Status checkProjectName(std::string_view name) {
  static const RE2 projectName(R"re((?i)[a-z0-9]|[a-z0-9][a-z0-9._-]*[a-z0-9])re");
  if (RE2::FullMatch(re2::StringPiece(name.data(), name.size()), projectName)) return {};
  return Fail(adapter::NotWirable(fmt::format("export name {} is not a Python project name", Quote(name))));
}

// Every value that goes into a quoted string, checked as it stands.
support::Status checkQuotable(const manifest::Dependency& dep, const manifest::Export& exp,
                              const manifest::LockedDependency& locked) {
  const std::pair<std::string_view, std::string> values[] = {
      {"export name", exp.Name},
      {"export path", exp.Path},
      {"Git URL", dep.Git},
      {"revision", adapter::Revision(dep, locked)},
      {"vendor path", locked.Vendor ? adapter::VendorSourcePath(exp, locked) : ""},
  };
  for (const auto& [what, value] : values) {
    if (auto st = adapter::CheckQuotable(what, value, kTOMLEscapes, "TOML"); !st) return st;
  }
  return {};
}

// Where this dependency's entries say the package comes from: its Git URL,
// or the vendored folder.
struct Source {
  std::string git;
  std::string folder;  // empty when not vendored
  std::string id;      // names the folder the dependency is vendored to by default
};

// The URL of a `git = "..."` key, or of a PEP 508 direct reference
// ("git+URL@REV"), in the text; empty when it has none.
std::string gitURL(std::string_view text) {
  static const RE2 gitKeyRe(R"re(git\s*=\s*["']([^"']*))re");
  static const RE2 directRe(R"re(git\+([^"'\n]*)@[^"'\n])re");
  std::string url;
  if (!RE2::PartialMatch(text, gitKeyRe, &url) || url.empty()) {
    url.clear();
    RE2::PartialMatch(text, directRe, &url);
  }
  return url;
}

// Whether the entry's `path = "..."` is the vendored folder, or lies in the
// folder the dependency is vendored to by default.
bool ourFolder(std::string_view entry, const Source& s) {
  static const RE2 pathRe(R"re(path\s*=\s*["']([^"']*))re");
  std::string path;
  if (!RE2::PartialMatch(entry, pathRe, &path) || path.empty()) return false;
  return path == s.folder || adapter::PathWithin(path, "deps/" + s.id);
}

// Whether what pyproject.toml holds for the export is what modpact writes
// for this source: a uv source and a Poetry entry of its Git URL (or, for
// uv, of its vendored folder), and a [project] requirement that is a direct
// reference to the URL, or, beside such a uv source, the bare name.
// Anything else is the consumer's, or another dependency's, and is never
// replaced or removed.
support::Status checkOwned(std::string_view text, const std::string& name, const Source& source) {
  auto foreign = [&](std::string_view what) {
    return Fail(adapter::NotWirable(
        fmt::format("pyproject.toml already {} {}; remove it so that modpact can write its own", what, name)));
  };
  bool uvSource = false;
  if (auto entry = detail::tableEntry(text, "tool.uv.sources", name)) {
    if (!sameGit(gitURL(*entry), source.git) && !ourFolder(*entry, source)) return foreign("declares the uv source");
    uvSource = true;
  }
  if (auto entry = detail::tableEntry(text, "tool.poetry.dependencies", name)) {
    if (!sameGit(gitURL(*entry), source.git)) return foreign("requires");
  }
  if (auto item = detail::projectDependency(text, name)) {
    std::string url = gitURL(*item);
    if (url.empty() ? !uvSource : !sameGit(url, source.git)) return foreign("requires");
  }
  return {};
}

// The first line of the text that the predicate accepts, or empty.
template <typename F>
std::string_view firstLine(std::string_view text, F&& accepts) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (accepts(line)) return line;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

// What keeps the export from being wired into a project of the variant;
// Wire and Drift ask alike.
support::Status checkWirable(const std::string& variant, const manifest::Dependency& dep, const manifest::Export& exp,
                             const manifest::LockedDependency& locked) {
  if (auto st = adapter::CheckExport(exp); !st) return st;
  if (locked.Vendor && variant != "uv") {
    return Fail(adapter::NotWirable(fmt::format("{} does not support modpact vendored path wiring; use uv", variant)));
  }
  if (variant != "uv" && hasSubdirectory(exp)) {
    return Fail(adapter::NotWirable(fmt::format("{} cannot express subdirectory {}", variant, exp.Path)));
  }
  if (auto st = checkProjectName(exp.Name); !st) return st;
  return checkQuotable(dep, exp, locked);
}

// What keeps the text from taking the export's entries: a [project] table
// whose dependencies the build backend computes (for the variants that
// write there), and entries that modpact did not write.
support::Status checkText(std::string_view text, const std::string& variant, const manifest::Export& exp,
                          const Source& source) {
  if (variant != "poetry" && detail::dynamicDependencies(text)) {
    return Fail(adapter::NotWirable(fmt::format(
        "{} cannot add to the [project] dependencies, which pyproject.toml declares dynamic", variant)));
  }
  return checkOwned(text, exp.Name, source);
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  auto raw = adapter::ReadRootFile(root, kFile);
  if (!raw) {
    if (raw.error().Is(support::ErrorKind::NotExist)) return adapter::Detection{};
    return Fail(raw.error());
  }
  std::string text = adapter::LineFeedText(*raw);
  if (adapter::RootPresent(root, "uv.lock") || text.find("[tool.uv") != std::string::npos) return adapter::Detection{true, "uv"};
  static const RE2 poetryHeader(R"re((?m)^\[tool\.poetry\.dependencies\][ \t]*$)re");
  if (adapter::RootPresent(root, "poetry.lock") || RE2::PartialMatch(text, poetryHeader)) return adapter::Detection{true, "poetry"};
  if (adapter::RootPresent(root, "pdm.lock")) return adapter::Detection{true, "pdm"};
  return adapter::Detection{true, "pep621"};
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  if (auto st = adapter::CheckExport(exp); !st) return Fail(st.error());
  auto detected = Detect(root);
  if (!detected) return Fail(detected.error());
  if (!detected->Found) return Change{};
  const std::string& variant = detected->Variant;
  if (auto st = checkWirable(variant, dep, exp, locked); !st) return Fail(st.error());
  const Source source{dep.Git, adapter::VendorSourcePath(exp, locked), dep.ID};

  if (variant == "poetry") {
    std::string value = poetryValue(dep, locked);
    return adapter::EditLines(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
      if (auto st = checkText(text, variant, exp, source); !st) return Fail(st.error());
      return detail::upsertTableEntry(text, "tool.poetry.dependencies", exp.Name, value);
    });
  }
  std::string item = variant == "uv" ? exp.Name : requirement(dep, exp, locked);
  std::string uvSourceValue = uvSource(dep, exp, locked);
  return adapter::EditLines(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    if (auto st = checkText(text, variant, exp, source); !st) return Fail(st.error());
    auto edited = detail::ensureProjectDependency(text, item, exp.Name);
    if (!edited || variant != "uv") return edited;
    auto withSource = detail::upsertUVSource(edited->Text, exp.Name, uvSourceValue);
    withSource.Changed = withSource.Changed || edited->Changed;
    return withSource;
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  const Source source{dep.Git, adapter::DependencyVendorPath(exp, dep), dep.ID};
  return adapter::UnwireLines(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    // What is not this dependency's stays as it is.
    if (!checkOwned(text, exp.Name, source)) return adapter::Edited{std::string(text), false};
    auto requirement = detail::removeDependency(text, exp.Name);
    auto source = detail::removeUVSource(requirement.Text, exp.Name);
    auto poetry = detail::removeTableEntry(source.Text, "tool.poetry.dependencies", exp.Name);
    poetry.Changed = requirement.Changed || source.Changed || poetry.Changed;
    return poetry;
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto raw = adapter::ReadRootFile(root, kFile);
  if (!raw) return Fail(raw.error());
  std::string text = adapter::LineFeedText(*raw);
  // What Wire refuses to write is not wirable here either, never drift.
  auto detected = Detect(root);
  if (!detected) return Fail(detected.error());
  const std::string& variant = detected->Variant;
  if (auto st = checkWirable(variant, dep, exp, locked); !st) return Fail(st.error());
  const Source source{locked.Git, adapter::VendorSourcePath(exp, locked), dep.ID};
  if (auto st = checkText(text, variant, exp, source); !st) return Fail(st.error());
  std::vector<adapter::Finding> findings;

  if (locked.Vendor) {
    std::string want = "path = " + Quote(adapter::VendorSourcePath(exp, locked));
    std::string entry = " = { " + want + " }";
    if (text.find(Quote(exp.Name) + entry) == std::string::npos && text.find(exp.Name + entry) == std::string::npos) {
      findings.push_back({std::string(kFile), exp.Name, want, "missing or changed"});
    }
    return findings;
  }

  auto keyRe = adapter::Compile("(?:" + detail::tomlKeyPattern(exp.Name) + ")[ \\t]*=|[\"']" +
                                RE2::QuoteMeta(exp.Name) + "\\s+@");
  std::string_view line = firstLine(text, [&](std::string_view l) { return adapter::Find(*keyRe, l).has_value(); });
  const std::string url = gitURL(line);
  bool clean = !line.empty() && sameGit(url, locked.Git) &&
               (adapter::Floating(dep) || line.find(locked.Commit) != std::string_view::npos);
  if (!clean) {
    findings.push_back({std::string(kFile), exp.Name, locked.Commit, std::string(support::text::TrimSpace(line))});
  }
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string& root, const manifest::Dependency&,
                                 const manifest::Export& exp, const manifest::LockedDependency&) const {
  auto detected = Detect(root);
  if (!detected) return Fail(detected.error());
  const std::string& variant = detected->Variant;
  if (auto st = adapter::RequireTool(ctx, "pypi", variant); !st) return st;
  std::vector<std::string> args;
  if (variant == "uv") {
    args = {"lock", "--upgrade-package", exp.Name};
  } else if (variant == "pdm" || variant == "poetry") {
    args = {"update", exp.Name};
  } else {
    return {};
  }
  if (auto st = adapter::CheckArgument("export name", exp.Name); !st) return st;
  auto out = adapter::CommandOutput(ctx, root, variant, args);
  if (!out) return Fail(out.error());
  return {};
}

}  // namespace modpact::adapters::pypi
