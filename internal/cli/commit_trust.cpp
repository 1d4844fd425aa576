// The commit signature requirement: a dependency whose require.commits is
// "signed" is locked only at a commit (or tag) signed by a key that the
// consumer's own allowed-signers file lists.
#include <string>

#include "internal/cli/commit_trust.h"

#include "internal/cli/trust.h"
#include "internal/gitx/verify.h"
#include "internal/support/path/path.h"

namespace modpact::cli {

using support::Error;
using support::Fail;

namespace {

// Whether target lies in base or below it.
bool inside(const std::string& base, const std::string& target) {
  // Rel gives the path of target as seen from base; a target outside base starts with "..", e.g.
  // base /repo and target /other give "../other", while /repo/a gives "a".
  auto rel = support::path::Rel(base, target);
  // Only a whole ".." step counts as leaving, so a name such as "..keys" below base stays inside;
  // a failed Rel counts as outside.
  return rel && *rel != ".." && !rel->starts_with("../");
}

}  // namespace

support::Result<std::string> repositoryRelativeFile(std::string_view root, std::string_view signers) {
  if (signers.empty()) return Fail("require.signers is required when require.commits is signed");
  if (signers.starts_with("/")) return Fail("require.signers must be repository-relative");
  auto base = support::path::Abs(root);
  if (!base) return Fail(base.error());
  // Clean folds ".." steps first, so "keys/../../x" becomes "../x" and the joined path lands
  // beside the root and fails the check below.
  auto file = support::path::Abs(support::path::Join(*base, support::path::Clean(signers)));
  if (!file) return Fail(file.error());
  const Error outside("require.signers must stay inside the repository");
  if (!inside(*base, *file)) return Fail(outside);
  // A link inside the repository may lead out of it.
  auto realBase = support::path::EvalSymlinks(*base);
  if (!realBase) return Fail(realBase.error());
  auto realFile = support::path::EvalSymlinks(*file);
  // Resolving fails when the signers file does not exist, so a missing file ends here with its
  // path named.
  if (!realFile) return Fail(Error::Wrap(fmt::format("commit signature: allowed signers file {}", *file), realFile.error()));
  if (!inside(*realBase, *realFile)) return Fail(outside);
  // The unresolved absolute path is returned, not the resolved one.
  return file;
}

support::Result<std::string> verifyCommitTrust(const support::Context& ctx, const std::shared_ptr<gitx::Runner>& git,
                                               const std::string& rootDir, const std::string& kind, bool skip,
                                               const std::string& scratch, const manifest::Dependency& dep,
                                               const fetch::FetchedFile& fetched) {
  // Skip is looked at only for signed dependencies, and before the signers path is checked, so
  // skipping also waives that path's rules.
  if (!dep.Require || dep.Require->Commits != "signed") return std::string();
  if (skip) return std::string("skipped");
  auto signers = repositoryRelativeFile(rootDir, dep.Require->Signers);
  if (!signers) return Fail(Error::Wrap(dep.ID, signers.error()));
  // For example, an empty kind with ref "refs/tags/v1" checks a "tag"; a branch ref checks a
  // "commit".
  const std::string objectKind = !kind.empty()                       ? kind
                                 : fetched.Ref.starts_with("refs/tags/") ? "tag"
                                                                         : "commit";
  if (auto st = gitx::VerifySignedObject(ctx, git.get(), dep.Git, fetched.Commit, fetched.Ref, objectKind,
                                         *signers, support::path::Join(scratch, "signature"));
      !st) {
    return Fail(Error::Wrap(dep.ID, st.error()));
  }
  return std::string("signed");
}

}  // namespace modpact::cli
