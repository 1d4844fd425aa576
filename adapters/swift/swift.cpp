/*
 * Implements the Swift adapter on Package.swift in the repository root. Wire checks the export
 * name, Git URL and revision, builds one .package entry and hands the text edit to detail::upsert
 * through adapter::EditLines, while Unwire hands detail::unwire to adapter::UnwireLines. Drift
 * looks for the repository's entry in the file as read, and Refresh only asks adapter::RequireTool
 * for swift.
 */
#include "adapters/swift/swift.h"

#include "adapters/swift/edit.h"
#include "internal/adapter/textedit.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::swift {
namespace {

using adapter::Change;
using support::Fail;
using support::Result;
using support::text::Quote;

constexpr std::string_view kFile = "Package.swift";
// Swift's string literals read "\t", "\n" and "\r" as the quoting means
// them, and have no "\x", "\a", "\b", "\f", "\v" and no "\u" without braces.
constexpr std::string_view kSwiftEscapes = "tnr";


}  // namespace

// Found when Package.swift exists in the root, reported with the variant swiftpm.
Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "swiftpm");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  if (auto st = adapter::CheckExport(exp); !st) return Fail(st.error());
  // The name goes into marker comments, where such characters would make
  // the comment read otherwise than swift reads the file.
  if (auto st = adapter::CheckNoBidiOrZeroWidth("export name", exp.Name); !st) return Fail(st.error());
  // For a floating dependency this value is its branch (main in the tests); otherwise it is the
  // locked commit.
  const std::string& value = adapter::Revision(dep, locked);
  // Both values end up in Swift string literals, so each must be quotable with only the escapes in
  // kSwiftEscapes; a URL that isn't valid UTF-8 is refused here, before any edit.
  for (const auto& [what, v] : {std::pair<std::string_view, std::string_view>{"Git URL", dep.Git}, {"revision", value}}) {
    if (auto st = adapter::CheckQuotable(what, v, kSwiftEscapes, "Swift"); !st) return Fail(st.error());
  }
  std::string entry =
      fmt::format(".package(url: {}, {}: {})", Quote(dep.Git), adapter::Floating(dep) ? "branch" : "revision", Quote(value));
  return adapter::EditLines(root, kFile, exp.Name,
                            [&](std::string_view text) { return detail::upsert(text, exp.Name, dep.Git, entry); });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  return adapter::UnwireLines(root, kFile, exp.Name,
                              [&](std::string_view text) { return detail::unwire(text, exp.Name, dep.Git); });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto raw = adapter::ReadRootFile(root, kFile);
  if (!raw) return Fail(raw.error());
  std::string text = adapter::LineFeedText(*raw);
  // What Wire refuses to write is not wirable here either.
  if (auto st = adapter::CheckNoBidiOrZeroWidth("export name", exp.Name); !st) return Fail(st.error());
  auto found = detail::findEntry(text, locked.Git);
  std::string_view entry = found ? adapter::At(text, *found) : std::string_view();
  std::vector<adapter::Finding> findings;
  // A pinned entry drifts when its text does not hold the locked commit; a floating one names a
  // branch, so only its absence counts. Got is the trimmed entry, empty when none exists.
  if (!found || (!adapter::Floating(dep) && entry.find(locked.Commit) == std::string_view::npos)) {
    findings.push_back({std::string(kFile), exp.Name, locked.Commit, std::string(support::text::TrimSpace(entry))});
  }
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "swift", "swiftpm");
}

}  // namespace modpact::adapters::swift
