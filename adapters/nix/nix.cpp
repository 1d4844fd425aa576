/*
 * Wires each export into "flake.nix" as a flake input held between "# modpact:begin" and "#
 * modpact:end" lines, and reads that block back to report drift. Wire checks the export and the
 * reference built by detail::flakeURL, then passes a line-edit callback to adapter::EditLines.
 * Unwire takes the block out again through adapter::UnwireLines. Drift only reads the file and
 * compares the block's URL and revision with the locked record.
 */
#include "adapters/nix/nix.h"

#include <re2/re2.h>

#include "adapters/nix/edit.h"
#include "internal/adapter/textedit.h"
#include "internal/gitx/refs.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::adapters::nix {
namespace {

using adapter::Change;
using support::Fail;
using support::Result;

constexpr std::string_view kFile = "flake.nix";
// Nix strings read "\n", "\r" and "\t" as the quoting means them; any other
// letter after a backslash stands for itself, so "\x" and "\u" would change
// the text.
constexpr std::string_view kNixEscapes = "nrt";

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kFile, "flake");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  if (auto st = adapter::CheckExport(exp); !st) return Fail(st.error());
  auto ref = detail::flakeURL(dep, exp, locked);
  if (!ref) return Fail(ref.error());
  // Both values end up inside Nix double-quoted strings, so each must be writable there using only
  // the \n, \r and \t escapes.
  for (const auto& [what, v] : {std::pair<std::string_view, std::string_view>{"export name", exp.Name},
                                {"flake reference", *ref}}) {
    if (auto st = adapter::CheckQuotable(what, v, kNixEscapes, "Nix"); !st) return Fail(st.error());
  }
  // The attribute name goes through attrName and the reference through nixQuote, while the marker
  // lines carry the raw export name that upsert, remove and firstBlock are given.
  std::string block = fmt::format("  # modpact:begin {}\n  inputs.{}.url = {};\n  # modpact:end {}\n", exp.Name,
                                  detail::attrName(exp.Name), detail::nixQuote(*ref), exp.Name);
  return adapter::EditLines(root, kFile, exp.Name,
                            [&](std::string_view text) { return detail::upsert(text, exp.Name, block); });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency&,
                               const manifest::Export& exp) const {
  return adapter::UnwireLines(root, kFile, exp.Name, [&](std::string_view text) -> Result<adapter::Edited> {
    return detail::remove(text, exp.Name);
  });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto raw = adapter::ReadRootFile(root, kFile);
  if (!raw) return Fail(raw.error());
  // The text is brought to line feeds before the block and the regex look at it.
  std::string text = adapter::LineFeedText(*raw);
  // With no block, found stays empty, and the export is reported with an empty Got.
  std::string_view block = detail::firstBlock(text, exp.Name);
  static const RE2 urlRe(R"re(\.url\s*=\s*"([^"]*)")re");
  std::string found;
  RE2::PartialMatch(block, urlRe, &found);
  std::string repo = found;
  if (auto u = support::url::Parse(found); u && !u->Scheme.empty()) {
    u->RawQuery.clear();
    u->ForceQuery = false;
    repo = u->String();
  }
  if (repo.starts_with("git+")) repo.erase(0, 4);
  // A floating dependency needs only the same repository. A pinned one also needs "rev=" followed
  // by the locked commit somewhere in the URL text.
  bool clean = !block.empty() && gitx::NormalizeURL(repo) == gitx::NormalizeURL(locked.Git) &&
               (adapter::Floating(dep) || found.find("rev=" + locked.Commit) != std::string::npos);
  std::vector<adapter::Finding> findings;
  if (!clean) {
    findings.push_back({std::string(kFile), exp.Name, locked.Commit, std::string(support::text::TrimSpace(block))});
  }
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  // Only checks that the nix tool is available for the flake variant; the root and the manifest
  // records go unused.
  return adapter::RequireTool(ctx, "nix", "flake");
}

}  // namespace modpact::adapters::nix
