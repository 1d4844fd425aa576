/*
 * Implements the Hackage adapter on top of the text edits in edit.h. Each public method first asks
 * Detect which file the repository root holds and maps the variant to its Format; when neither
 * file exists, every method except Refresh returns an empty result without touching anything. Wire
 * checks the values, builds the variant's block body, and inside the EditFile callback checks that
 * any block of the export's name belongs to this dependency before upserting it. Unwire and Drift
 * find the same marked block: Unwire removes it, and Drift compares its URL and commit with the
 * lock.
 */
#include "adapters/hackage/hackage.h"

#include "adapters/hackage/edit.h"
#include "internal/adapter/textedit.h"
#include "internal/support/file.h"
#include "internal/gitx/refs.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::hackage {
namespace {

using adapter::Change;
using support::Result;

// The format of the file that Detect finds, or nothing when there is none.
Result<const detail::Format*> detected(const Adapter& a, const std::string& root) {
  auto d = a.Detect(root);
  if (!d) return support::Fail(d.error());
  // A missing file is a success carrying a null pointer, so callers must test the pointer as well
  // as the result.
  if (!d->Found) return nullptr;
  return &detail::formatOf(d->Variant);
}

// A marked block of the name that does not name this dependency's source
// is another dependency's: never replaced or removed.
support::Status checkOwned(const detail::Format& format, std::string_view text, const std::string& name,
                           const adapter::EntrySource& source) {
  // foundBlock gives an empty text when no block of the name exists, and CheckOwned gets that text
  // along with the expected source; the tests show a block naming another URL failing with a
  // message asking the user to remove it.
  return adapter::CheckOwned(format.File, name, detail::foundBlock(format, text, name), source);
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  // stack.yaml is tried first, and an error or a found file returns at once, so cabal.project is
  // looked at only when stack.yaml is absent; with both present the variant is "stack".
  auto stack = adapter::DetectFile(root, "stack.yaml", "stack");
  if (!stack || stack->Found) return stack;
  return adapter::DetectFile(root, "cabal.project", "cabal");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  auto f = detected(*this, root);
  if (!f) return support::Fail(f.error());
  // Without a detected file the Change is empty: Changed is false and File is "".
  if (!*f) return Change{};
  // The values are written without quoting, so none may break its line.
  if (auto st = adapter::CheckExport(exp); !st) return support::Fail(st.error());
  const detail::Format& format = **f;
  // Only cabal needs the blank check, because stack values go through yamlValue and are quoted
  // when needed.
  if (format.Variant == "cabal") {
    if (auto st = detail::checkCabalValues(dep, exp, locked); !st) return support::Fail(st.error());
  }
  std::string body = format.Variant == "stack" ? detail::stackBlock(dep, exp, locked)
                                               : detail::cabalBlock(dep, exp, locked);
  const adapter::EntrySource source = adapter::SourceOf(dep, exp, locked);
  // Ownership is checked on the text the edit received, so the check and the upsert see the same
  // bytes.
  return adapter::EditFile(root, format.File, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    if (auto st = checkOwned(format, text, exp.Name, source); !st) return support::Fail(st.error());
    return detail::upsert(format, text, exp.Name, body);
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  auto f = detected(*this, root);
  if (!f) return support::Fail(f.error());
  if (!*f) return Change{};
  const detail::Format& format = **f;
  // Unwire has no lock, so the source is built from the dependency and export alone.
  const adapter::EntrySource source = adapter::SourceOf(dep, exp);
  return adapter::EditFile(root, format.File, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    // Unlike Wire and Drift, a block owned by another dependency is no error here: the text comes
    // back unchanged and unedited.
    if (!checkOwned(format, text, exp.Name, source)) return adapter::Edited{std::string(text), false};
    return detail::remove(format, text, exp.Name);
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto f = detected(*this, root);
  if (!f) return support::Fail(f.error());
  std::vector<adapter::Finding> findings;
  // No detected file means nothing to compare, so there are no findings.
  if (!*f) return findings;
  const detail::Format& format = **f;
  auto text = adapter::ReadRootFile(root, format.File);
  if (!text) return support::Fail(text.error());
  if (auto st = checkOwned(format, *text, exp.Name, adapter::SourceOf(dep, exp, locked)); !st) {
    return support::Fail(st.error());
  }
  std::string block = detail::foundBlock(format, *text, exp.Name);
  std::string url = detail::field(block, format.URLKey);
  // A block is clean when it exists, its URL field matches the locked Git URL after NormalizeURL,
  // and, for non-floating dependencies, the locked commit appears anywhere in the block text. The
  // tests count an upper-case scheme as a match, and count a floating dependency as clean even
  // against a newer locked commit.
  bool clean = !block.empty() && gitx::NormalizeURL(url) == gitx::NormalizeURL(locked.Git) &&
               (adapter::Floating(dep) || block.find(locked.Commit) != std::string::npos);
  if (!clean) {
    // Want is the locked commit and Got is the trimmed block, which is empty when the block is
    // missing.
    findings.push_back({std::string(format.File), exp.Name, locked.Commit,
                        std::string(support::text::TrimSpace(block))});
  }
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string& root, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  auto d = Detect(root);
  if (!d) return support::Fail(d.error());
  // The variant that Detect picked names the tool to probe: "stack" or "cabal".
  return adapter::RequireTool(ctx, "hackage", d->Variant);
}

}  // namespace modpact::adapters::hackage
