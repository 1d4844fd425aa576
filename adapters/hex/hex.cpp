/*
 * Carries out the Hex adapter's operations on the root mix.exs. Wire and Unwire go through
 * adapter::EditFile with a callback that first checks who owns the name's existing tuples and then
 * applies detail::upsert or detail::remove. Drift reads the file and compares the first tuple line
 * for the export with the locked source. Refresh only requires the mix tool. The export name is
 * validated in Wire and Drift before the file is touched, but not in Unwire, which never writes a
 * name.
 */
#include "adapters/hex/hex.h"

#include "adapters/hex/edit.h"
#include "internal/adapter/textedit.h"
#include "internal/support/file.h"
#include "internal/gitx/refs.h"
#include "internal/support/path/path.h"

namespace modpact::adapters::hex {
namespace {

using adapter::Change;
using support::Result;

// The only file this adapter reads or edits, relative to the repository root.
constexpr std::string_view kFile = "mix.exs";

// The name goes into marker comments, so it may neither break its line
// nor hold characters that make the comment read otherwise than mix reads
// the file.
support::Status checkName(const manifest::Export& exp) {
  // The generic export checks run first, so the bidi and zero-width check only sees names that
  // already passed them.
  if (auto st = adapter::CheckExport(exp); !st) return st;
  return adapter::CheckNoBidiOrZeroWidth("export name", exp.Name);
}

// Tuples of the name that do not name this dependency's source (the
// consumer's own, or another dependency's) are never replaced or removed.
support::Status checkOwned(std::string_view text, const std::string& name, const adapter::EntrySource& source) {
  // Ownership is judged from every trimmed tuple line of the name, inside a managed block or
  // written by the user.
  return adapter::CheckOwned(kFile, name, detail::tupleLines(text, name), source);
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "mix");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  // Validation comes before the tuple is built and before EditFile reads anything, so a refused
  // name leaves mix.exs untouched.
  if (auto st = checkName(exp); !st) return support::Fail(st.error());
  // The tuple is built once, outside the callback, and the lambda captures it by reference.
  std::string tuple = detail::tupleFor(dep, exp, locked);
  const adapter::EntrySource source = adapter::SourceOf(dep, exp, locked);
  return adapter::EditFile(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    // A foreign tuple fails the whole edit here, so upsert never replaces a line that names
    // another source.
    if (auto st = checkOwned(text, exp.Name, source); !st) return support::Fail(st.error());
    return detail::upsert(text, exp.Name, tuple);
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  const adapter::EntrySource source = adapter::SourceOf(dep, exp);
  return adapter::EditFile(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    // Unlike Wire, a foreign tuple is not an error here: the text comes back unchanged with
    // Changed false, so nothing is removed.
    if (!checkOwned(text, exp.Name, source)) return adapter::Edited{std::string(text), false};
    return detail::remove(text, exp.Name);
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  // The file is read before the name check, so a missing mix.exs is reported ahead of a bad name.
  auto text = adapter::ReadRootFile(root, kFile);
  if (!text) return support::Fail(text.error());
  if (auto st = checkName(exp); !st) return support::Fail(st.error());
  if (auto st = checkOwned(*text, exp.Name, adapter::SourceOf(dep, exp, locked)); !st) return support::Fail(st.error());
  std::string line = detail::wiredLine(*text, exp.Name);
  std::vector<adapter::Finding> findings;
  if (locked.Vendor) {
    // A vendored dependency only needs its path to appear in the line, e.g. path: "deps/lib" for
    // vendor folder deps/lib and no export path.
    std::string want = "path: " + detail::elixirQuote(adapter::VendorSourcePath(exp, locked));
    // An empty Got means the name has no tuple line at all.
    if (line.empty() || line.find(want) == std::string::npos) findings.push_back({std::string(kFile), exp.Name, want, line});
    return findings;
  }
  // Captures the URL in the first git: key, quoted with either double or single quotes.
  static const auto gitRe = adapter::Compile(R"re(git:\s*["']([^"']+)["'])re");
  std::string url = adapter::FirstGroup(*gitRe, line);
  // The URLs are compared after normalising, and a floating dependency skips the commit check,
  // since its tuple names a branch rather than kCommit.
  bool clean = !line.empty() && gitx::NormalizeURL(url) == gitx::NormalizeURL(locked.Git) &&
               (adapter::Floating(dep) || line.find(locked.Commit) != std::string::npos);
  if (!clean) findings.push_back({std::string(kFile), exp.Name, locked.Commit, line});
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  // Refresh changes nothing in the file; it only checks that mix can be found.
  return adapter::RequireTool(ctx, "hex", "mix");
}

}  // namespace modpact::adapters::hex
