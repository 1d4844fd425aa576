/*
 * Wires one export of a locked dependency into the top-level dependencies of pubspec.yaml, and
 * undoes and checks that wiring. Wire rejects names and values it cannot write, builds the entry
 * text, and runs the ownership check and the upsert inside EditLines on the file's text. Unwire
 * does the same with remove, but it leaves an entry it does not own untouched instead of failing.
 * Drift reads the file on its own, turns its lines into line-feed lines, and compares the found
 * entry's path, or its url and commit, with the lock. Refresh only asks for the tool.
 */
#include "adapters/pub/pub.h"

#include <re2/re2.h>

#include "adapters/pub/edit.h"
#include "internal/adapter/textedit.h"
#include "internal/gitx/refs.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::pub {
namespace {

using adapter::Change;
using support::Fail;
using support::Result;
using support::text::Quote;

constexpr std::string_view kFile = "pubspec.yaml";
// YAML's double-quoted strings read these escapes of the quoting as it
// means them; "\x" there is a character, not a byte.
constexpr std::string_view kYAMLEscapes = "abtnvfruU";


// The key forms that the entry search finds again, and that YAML reads as
// the same plain key.
bool isKey(std::string_view name) {
  // Compiled once. FullMatch needs the whole name to match, so "my-lib" fails at the hyphen and
  // "9lib" fails at its leading digit.
  static const RE2 re("[A-Za-z_][A-Za-z0-9_]*");
  return RE2::FullMatch(name, re);
}

// Trims every leading and trailing slash: "/packages/core/" gives "packages/core", and "/" gives
// an empty string.
std::string stripSlashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

std::string entryFor(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked) {
  // The key is indented by two blanks and the lines under it by four or six, the block-mapping
  // indentation the entry search reads. A vendored export gets a path entry only. Any other export
  // gets a git mapping with url and ref, plus a path when the export lies below the repository
  // root.
  std::string entry = "  " + exp.Name + ":\n";
  if (locked.Vendor) return entry + "    path: " + Quote(adapter::VendorSourcePath(exp, locked)) + "\n";
  entry += "    git:\n      url: " + Quote(dep.Git) + "\n      ref: " + Quote(adapter::Revision(dep, locked)) + "\n";
  if (!exp.Path.empty() && exp.Path != ".") entry += "      path: " + Quote(stripSlashes(exp.Path)) + "\n";
  return entry;
}

// An entry of the name that does not name this dependency's source (the
// consumer's own version, or another dependency's) is never replaced or
// removed. A text the entry search cannot read is left to the edit.
support::Status checkOwned(std::string_view text, const std::string& name, const adapter::EntrySource& source) {
  auto found = detail::entryRange(text, name);
  // A text whose entry cannot be read, or that has no entry of the name, counts as owned here.
  if (!found || !*found) return {};
  return adapter::CheckOwned(kFile, name, adapter::At(text, **found), source);
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "pub");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  if (auto st = adapter::CheckExport(exp); !st) return Fail(st.error());
  if (!isKey(exp.Name)) {
    return Fail(adapter::NotWirable(fmt::format(
        "pubspec.yaml cannot hold the export name {}: a Dart package name is made of letters, digits and \"_\"",
        Quote(exp.Name))));
  }
  // Each value that entryFor may quote is checked before anything is written, so a refusal leaves
  // the file as it was. The vendor path is empty when the export is not vendored.
  const std::pair<std::string_view, std::string> values[] = {
      {"vendor path", locked.Vendor ? adapter::VendorSourcePath(exp, locked) : ""},
      {"Git URL", dep.Git},
      {"revision", adapter::Revision(dep, locked)},
      {"export path", stripSlashes(exp.Path)},
  };
  for (const auto& [what, value] : values) {
    if (auto st = adapter::CheckQuotable(what, value, kYAMLEscapes, "YAML"); !st) return Fail(st.error());
  }
  std::string entry = entryFor(dep, exp, locked);
  const adapter::EntrySource source = adapter::SourceOf(dep, exp, locked);
  // The ownership check runs on the text that EditLines hands to the edit, so it sees the same
  // bytes that upsert changes.
  return adapter::EditLines(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    if (auto st = checkOwned(text, exp.Name, source); !st) return Fail(st.error());
    return detail::upsert(text, exp.Name, entry);
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  const adapter::EntrySource source = adapter::SourceOf(dep, exp);
  return adapter::UnwireLines(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    // An entry that belongs to someone else is left unchanged, and the unwire reports no change
    // rather than failing.
    if (!checkOwned(text, exp.Name, source)) return adapter::Edited{std::string(text), false};
    return detail::remove(text, exp.Name);
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto raw = adapter::ReadRootFile(root, kFile);
  if (!raw) return Fail(raw.error());
  // A CRLF file is compared as line-feed text, which is how the edits see it.
  std::string text = adapter::LineFeedText(*raw);
  if (auto st = checkOwned(text, exp.Name, adapter::SourceOf(dep, exp, locked)); !st) return Fail(st.error());
  std::string entry;
  // A missing entry or an unreadable block leaves entry empty, so Got is empty too.
  if (auto found = detail::entryRange(text, exp.Name); found && *found) entry = std::string(adapter::At(text, **found));
  std::string got(support::text::TrimSpace(entry));

  std::vector<adapter::Finding> findings;
  if (locked.Vendor) {
    std::string want = "path: " + Quote(adapter::VendorSourcePath(exp, locked));
    if (entry.empty() || entry.find(want) == std::string::npos) findings.push_back({std::string(kFile), exp.Name, want, got});
    return findings;
  }
  // Captures the first url value on a line that starts with blanks, past an optional opening quote
  // and up to a quote or white space. A one-line "git: URL" entry has no such line, so url stays
  // empty and the entry drifts.
  static const RE2 urlRe(R"re((?m)^\s+url:\s*["']?([^"'\s]*))re");
  std::string url;
  RE2::PartialMatch(entry, urlRe, &url);
  // A clean entry needs an entry, a url that names the locked repository after normalization, and,
  // unless the dependency floats, the locked commit somewhere in the entry text.
  bool clean = !entry.empty() && !url.empty() && gitx::NormalizeURL(url) == gitx::NormalizeURL(locked.Git) &&
               (adapter::Floating(dep) || entry.find(locked.Commit) != std::string::npos);
  if (!clean) findings.push_back({std::string(kFile), exp.Name, locked.Commit, got});
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  // The file arguments go unused: a refresh writes nothing and only needs the tool.
  return adapter::RequireTool(ctx, "pub", "pub");
}

}  // namespace modpact::adapters::pub
