#include "adapters/clojure/clojure.h"

#include "adapters/clojure/edit.h"
#include "internal/adapter/textedit.h"
#include "internal/support/file.h"
#include "internal/gitx/refs.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::clojure {
namespace {

using adapter::Change;
using support::Result;

constexpr std::string_view kFile = "deps.edn";

// The lib declared outside modpact's markers, or a block of it that does
// not name this dependency's source (another dependency's), is never
// replaced or removed, and never gets a second key beside it.
support::Status checkOwned(std::string_view text, const std::string& lib, const adapter::EntrySource& source) {
  if (detail::declaresLib(text, lib)) return support::Fail(adapter::AlreadyDeclared(kFile, lib));
  return adapter::CheckOwned(kFile, lib, detail::wiredText(text, lib), source);
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "tools-deps");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  if (!detail::validLib(exp.Name)) {
    return support::Fail(adapter::NotWirable("Clojure dependency names must be qualified lib symbols"));
  }
  if (auto st = adapter::CheckExport(exp); !st) return support::Fail(st.error());
  std::string entry = detail::entryFor(dep, exp, locked);
  const adapter::EntrySource source = adapter::SourceOf(dep, exp, locked);
  return adapter::EditFile(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    if (auto st = checkOwned(text, exp.Name, source); !st) return support::Fail(st.error());
    return detail::upsert(text, exp.Name, entry);
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  const adapter::EntrySource source = adapter::SourceOf(dep, exp);
  return adapter::EditFile(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    // A block of another dependency stays; the lib declared outside the
    // markers does not keep this dependency's own block from going.
    if (!adapter::CheckOwned(kFile, exp.Name, detail::wiredText(text, exp.Name), source)) {
      return adapter::Edited{std::string(text), false};
    }
    return detail::remove(text, exp.Name);
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto text = adapter::ReadRootFile(root, kFile);
  if (!text) return support::Fail(text.error());
  if (auto st = checkOwned(*text, exp.Name, adapter::SourceOf(dep, exp, locked)); !st) return support::Fail(st.error());
  std::string wired = detail::wiredText(*text, exp.Name);
  static const auto urlRe = adapter::Compile(R"re(:git/url\s+"([^"]+)")re");
  std::string url = adapter::FirstGroup(*urlRe, wired);
  // The adapter always writes the locked commit, so a floating dependency
  // is judged like a locked one.
  bool clean = !wired.empty() && gitx::NormalizeURL(url) == gitx::NormalizeURL(locked.Git) &&
               wired.find(locked.Commit) != std::string::npos;
  std::vector<adapter::Finding> findings;
  if (!clean) {
    findings.push_back({std::string(kFile), exp.Name, locked.Commit, std::string(support::text::TrimSpace(wired))});
  }
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "clojure", "tools-deps");
}

}  // namespace modpact::adapters::clojure
