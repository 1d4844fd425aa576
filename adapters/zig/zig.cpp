/*
 * Wires a Git dependency's export into build.zig.zon as a marked block holding the package URL and
 * hash. Wire validates the export, formats the block and passes a callback to the shared line
 * editor; that callback refuses text whose block for the name belongs to another source, then
 * calls upsert. Unwire runs the same ownership check but answers "no change" instead of failing.
 * Drift reads the name's first block and compares its repository and commit with the lock. Refresh
 * only requires the zig tool.
 */
#include "adapters/zig/zig.h"

#include <re2/re2.h>

#include "adapters/zig/edit.h"
#include "internal/adapter/textedit.h"
#include "internal/gitx/refs.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"
#include "internal/support/yaml/node.h"

namespace modpact::adapters::zig {
namespace {

using adapter::Change;
using support::Fail;
using support::Result;
using support::text::Quote;

constexpr std::string_view kFile = "build.zig.zon";
// Zig's string literals have "\x" for a byte and "\u{...}" with braces; they
// have no "\a", "\v" or "\u" and "\U" without braces.
constexpr std::string_view kZigEscapes = "ntrx";


std::string gitURL(const manifest::Dependency& dep, const manifest::LockedDependency& locked) {
  std::string url = adapter::SSHFromSCP(dep.Git);
  if (!url.starts_with("git+")) url = "git+" + url;
  return url + "#" + adapter::Revision(dep, locked);
}

// The export's "x-zig-hash" when it is a text that is not blank.
std::optional<std::string> packageHash(const manifest::Export& exp) {
  auto it = exp.Extensions.find("x-zig-hash");
  // A missing, null, non-scalar or non-string value counts as no hash, so an integer 7 is refused
  // rather than turned into text.
  if (it == exp.Extensions.end() || !it->second || !it->second->IsScalar() || it->second->ShortTag() != "!!str") {
    return std::nullopt;
  }
  if (support::text::TrimSpace(it->second->value).empty()) return std::nullopt;
  return it->second->value;
}

// A block of the name that does not name this dependency's source is
// another dependency's: never replaced or removed.
support::Status checkOwned(std::string_view text, const std::string& name, const adapter::EntrySource& source) {
  return adapter::CheckOwned(kFile, detail::fieldName(name), std::string(detail::firstBlock(text, name)), source);
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "zon");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  if (auto st = adapter::CheckExport(exp); !st) return Fail(st.error());
  // Empty and "." both mean the repository root; a subdirectory has no form in a Zig package URL.
  if (!exp.Path.empty() && exp.Path != ".") {
    return Fail(adapter::NotWirable("Zig package URLs cannot select a repository subdirectory"));
  }
  auto hash = packageHash(exp);
  if (!hash) return Fail(adapter::NotWirable("Zig requires exports[].x-zig-hash for package integrity"));
  std::string url = gitURL(dep, locked);
  // Each value is written inside a Zig string, so each must be writable with Zig's escapes; the
  // label names the failing value in the error.
  const std::pair<std::string_view, std::string_view> values[] = {
      {"export name", exp.Name}, {"package URL", url}, {"package hash", *hash}};
  for (const auto& [what, value] : values) {
    if (auto st = adapter::CheckQuotable(what, value, kZigEscapes, "Zig"); !st) return Fail(st.error());
  }
  // The doubled braces are literal for fmt. The begin and end markers on lines of their own are
  // what upsert, remove and firstBlock search for by name.
  std::string block = fmt::format(
      "    // modpact:begin {}\n    {} = .{{\n      .url = {},\n      .hash = {},\n    }},\n    // modpact:end {}\n",
      exp.Name, detail::fieldName(exp.Name), Quote(url), Quote(*hash), exp.Name);
  const adapter::EntrySource source = adapter::SourceOf(dep, exp, locked);
  // The ownership check runs on the text as read, inside the callback, so a foreign block stops
  // the edit before anything is written.
  return adapter::EditLines(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    if (auto st = checkOwned(text, exp.Name, source); !st) return Fail(st.error());
    return detail::upsert(text, exp.Name, block);
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export& exp) const {
  const adapter::EntrySource source = adapter::SourceOf(dep, exp);
  return adapter::UnwireLines(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    // A block of another source is left in place and reported unchanged, so Unwire never removes
    // what this dependency did not write.
    if (!checkOwned(text, exp.Name, source)) return adapter::Edited{std::string(text), false};
    return detail::remove(text, exp.Name);
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto raw = adapter::ReadRootFile(root, kFile);
  if (!raw) return Fail(raw.error());
  std::string text = adapter::LineFeedText(*raw);
  if (auto st = checkOwned(text, exp.Name, adapter::SourceOf(dep, exp, locked)); !st) return Fail(st.error());
  std::string_view block = detail::firstBlock(text, exp.Name);
  if (block.empty()) {
    // A field of the name that modpact did not write keeps Wire from
    // adding its own: not wirable, as Wire says, never drift.
    auto edited = detail::upsert(text, exp.Name, "");
    // Upsert runs with an empty block only as a check and its text is discarded. Only a
    // not-wirable refusal is returned; other failures, such as no root object, fall through to a
    // finding.
    if (!edited && adapter::IsNotWirable(edited.error())) return Fail(edited.error());
  }
  static const RE2 urlRe(R"re(\.url\s*=\s*"([^"]*)")re");
  std::string url;
  // With no block or no .url, url stays empty and the comparison below marks drift.
  RE2::PartialMatch(block, urlRe, &url);
  std::string_view repo = url;
  if (repo.starts_with("git+")) repo.remove_prefix(4);
  if (size_t hash = repo.rfind('#'); hash != std::string_view::npos) repo = repo.substr(0, hash);
  // A floating dependency matches on repository alone; a pinned one also needs the locked commit
  // somewhere in the url.
  bool clean = !block.empty() && gitx::NormalizeURL(repo) == gitx::NormalizeURL(locked.Git) &&
               (adapter::Floating(dep) || url.find(locked.Commit) != std::string::npos);
  std::vector<adapter::Finding> findings;
  if (!clean) {
    // Got is the trimmed block, which is empty when the name has none.
    findings.push_back({std::string(kFile), exp.Name, locked.Commit, std::string(support::text::TrimSpace(block))});
  }
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "zig", "zon");
}

}  // namespace modpact::adapters::zig
