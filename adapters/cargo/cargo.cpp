#include "adapters/cargo/cargo.h"

#include <re2/re2.h>

#include "adapters/cargo/edit.h"
#include "internal/adapter/textedit.h"
#include "internal/gitx/refs.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::cargo {
namespace {

using adapter::Change;
using support::Result;

constexpr std::string_view kFile = "Cargo.toml";

// The entry line that Wire writes, without its line feed.
std::string entryFor(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked) {
  using support::text::Quote;
  std::string key = adapter::TomlKey(exp.Name);
  if (locked.Vendor) return fmt::format("{} = {{ path = {} }}", key, Quote(adapter::VendorSourcePath(exp, locked)));
  return fmt::format("{} = {{ git = {}, {} = {} }}", key, Quote(dep.Git), adapter::Floating(dep) ? "branch" : "rev",
                     Quote(adapter::Revision(dep, locked)));
}

// An entry line of the name that does not name this dependency's source
// is the consumer's own, or another dependency's: never replaced.
support::Status checkOwned(std::string_view text, const std::string& name, const adapter::EntrySource& source) {
  return adapter::CheckOwned(kFile, name, detail::foundLine(text, name), source);
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "cargo");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  // The name goes into marker comments unquoted and the paths into the
  // file, so neither may carry a line break of its own.
  if (auto st = adapter::CheckExport(exp); !st) return support::Fail(st.error());
  if (locked.Vendor) {
    if (auto st = adapter::CheckText("vendor path", adapter::VendorSourcePath(exp, locked)); !st) {
      return support::Fail(st.error());
    }
  }
  std::string entry = entryFor(dep, exp, locked);
  const adapter::EntrySource source = adapter::SourceOf(dep, exp, locked);
  // The text edit keeps every other byte; cargo's own reading of the result
  // decides whether the entry is where it must be.
  return adapter::EditLines(root, kFile, exp.Name, [&](std::string_view text) -> Result<detail::Edited> {
    auto edited = detail::upsert(text, exp.Name, entry);
    if (!edited) return edited;
    if (auto st = detail::checkEntry(edited->Text, exp.Name, entry); !st) return support::Fail(st.error());
    // The shapes that the edit refuses are named first; of the rest, only
    // an entry of this dependency's own is replaced.
    if (auto st = checkOwned(text, exp.Name, source); !st) return support::Fail(st.error());
    return edited;
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  const adapter::EntrySource source = adapter::SourceOf(dep, exp);
  return adapter::UnwireLines(root, kFile, exp.Name, [&](std::string_view text) -> Result<detail::Edited> {
    auto edited = detail::remove(text, exp.Name);
    if (edited && !checkOwned(text, exp.Name, source)) return detail::Edited{std::string(text), false};
    return edited;
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto raw = adapter::ReadRootFile(root, kFile);
  if (!raw) return support::Fail(raw.error());
  // Reading needs no single line-ending style: carriage returns before line
  // feeds are dropped whatever the rest of the file does.
  std::string text = adapter::LineFeedText(*raw);
  std::string found = detail::foundLine(text, exp.Name);
  if (auto st = checkOwned(text, exp.Name, adapter::SourceOf(dep, exp, locked)); !st) {
    return support::Fail(st.error());
  }

  // A line that cargo does not read as the top-level entry is no entry.
  const bool readable = !found.empty() && detail::checkEntry(text, exp.Name, found).has_value();

  std::vector<adapter::Finding> findings;
  if (locked.Vendor) {
    std::string want = fmt::format("path = {}", support::text::Quote(adapter::VendorSourcePath(exp, locked)));
    if (!readable || found.find(want) == std::string::npos) {
      findings.push_back({std::string(kFile), exp.Name, want, found});
    }
    return findings;
  }
  static const RE2 gitRe(R"re(git[ \t]*=[ \t]*["']([^"']+)["'])re");
  std::string url;
  RE2::PartialMatch(found, gitRe, &url);
  bool clean = readable && !url.empty() && gitx::NormalizeURL(url) == gitx::NormalizeURL(locked.Git) &&
               (adapter::Floating(dep) || found.find(locked.Commit) != std::string::npos);
  if (!clean) findings.push_back({std::string(kFile), exp.Name, locked.Commit, found});
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "cargo", "cargo");
}

}  // namespace modpact::adapters::cargo
