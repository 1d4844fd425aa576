/*
 * Wires each export as one gem line in the root's Gemfile and checks that line for drift. Wire and
 * Unwire hand the file's text to adapter::EditFile with an edit built on the detail functions.
 * Before either one writes, it checks that every gem line already there for the name names this
 * dependency's source. Drift reads the first gem line back and compares its git URL and commit
 * with the lock. Refresh only requires the bundler tool.
 */
#include "adapters/gem/gem.h"

#include "adapters/gem/edit.h"
#include "internal/adapter/textedit.h"
#include "internal/support/file.h"
#include "internal/gitx/refs.h"
#include "internal/support/path/path.h"

namespace modpact::adapters::gem {
namespace {

using adapter::Change;
using support::Result;

constexpr std::string_view kFile = "Gemfile";

// Gem lines of the name that do not name this dependency's Git source are
// the consumer's own, or another dependency's: never replaced or removed.
support::Status checkOwned(std::string_view text, const std::string& name, const adapter::EntrySource& source) {
  return adapter::CheckOwned(kFile, name, detail::foundLines(text, name), source);
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "bundler");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  if (auto st = adapter::CheckExport(exp); !st) return support::Fail(st.error());
  std::string entry = detail::entryFor(dep, exp, locked);
  const adapter::EntrySource source = adapter::SourceOf(dep, exp, locked);
  // The ownership check reads the text before the edit, and only once upsert has succeeded. A gem
  // line that goes on over several lines therefore reports that error first, and a foreign line
  // stops the write with its own error.
  return adapter::EditFile(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    auto edited = detail::upsert(text, exp.Name, entry);
    if (!edited) return edited;
    if (auto st = checkOwned(text, exp.Name, source); !st) return support::Fail(st.error());
    return edited;
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  const adapter::EntrySource source = adapter::SourceOf(dep, exp);
  return adapter::EditFile(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    auto edited = detail::remove(text, exp.Name);
    // Unlike Wire, a gem line that is not this dependency's is left in place with no error. A
    // failed remove, such as a gem line that goes on over several lines, is still returned as a
    // failure.
    if (edited && !checkOwned(text, exp.Name, source)) return adapter::Edited{std::string(text), false};
    return edited;
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto text = adapter::ReadRootFile(root, kFile);
  if (!text) return support::Fail(text.error());
  if (auto st = checkOwned(*text, exp.Name, adapter::SourceOf(dep, exp, locked)); !st) return support::Fail(st.error());
  std::string found = detail::foundLine(*text, exp.Name);
  static const auto gitRe = adapter::Compile(R"re(git:\s*["']([^"']+)["'])re");
  std::string url = adapter::FirstGroup(*gitRe, found);
  bool clean = !found.empty() && gitx::NormalizeURL(url) == gitx::NormalizeURL(locked.Git) &&
               (adapter::Floating(dep) || found.find(locked.Commit) != std::string::npos);
  std::vector<adapter::Finding> findings;
  // The finding wants the locked commit and carries the trimmed line it found, which is empty when
  // no gem line stands.
  if (!clean) findings.push_back({std::string(kFile), exp.Name, locked.Commit, found});
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "gem", "bundler");
}

}  // namespace modpact::adapters::gem
