/*
 * Reads one file of a dependency's Git remote at a ref or commit without a full clone, trying
 * three strategies in order: a remote git archive, then a blobless clone read with git show, then
 * a freshly made shallow clone. Fetcher::Fetch resolves the ref first. It archives by the ref's
 * name and re-resolves it afterwards, so the bytes it keeps belong to the commit it reports.
 * Fetcher::File skips resolution and hands the commit straight to fileAtCommit, which honours
 * OnlyStrategy and makes a temporary work folder when none is given. Paths and revisions pass
 * through checkOperand before Git sees them. IsMissingManifest classifies the resulting errors by
 * their text.
 */
#include "internal/fetch/fetch.h"

#include <optional>

#include "internal/fetch/detail.h"
#include "internal/gitx/refs.h"
#include "internal/support/archive/archive.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::fetch {

using support::Fail;
using support::Status;

namespace detail {

// Only a leading "-" is refused, and an empty operand passes. Callers clean paths before checking
// them: "./-card.json" becomes "-card.json" and is then refused.
Status checkOperand(std::string_view what, std::string_view operand) {
  if (operand.starts_with("-")) {
    return Fail(fmt::format("refusing {} {}: it begins with \"-\"", what, support::text::Quote(operand)));
  }
  return {};
}

Result<std::string> archive(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                            const std::string& tree, const std::string& filePath) {
  // Both this path and each entry name are cleaned, so an entry written as
  // "./libs/core/pactmodule.yml" still matches "libs/core/pactmodule.yml".
  std::string want = support::path::Clean(filePath);
  if (auto st = checkOperand("revision", tree); !st) return Fail(st.error());
  if (auto st = checkOperand("path", want); !st) return Fail(st.error());
  // "--" keeps the path an operand: before it, git archive still reads
  // options, and "--exec=" names a program to run.
  auto out = f.Runner->Run(ctx, "", std::nullopt,
                           {"-c", "core.autocrlf=false", "archive", "--format=tar", "--remote=" + gitURL, tree,
                            "--", want});
  // A failed run, for example a server that will not archive an unnamed commit, is returned as it
  // is so the caller can fall back.
  if (!out) return Fail(out.error());
  auto reader = support::archive::Reader::OpenMemory(*out);
  if (!reader) return Fail(reader.error());
  for (;;) {
    auto entry = reader->Next();
    if (!entry) return Fail(entry.error());
    // A null entry marks the end of the archive. The loop then ends with the "not present in
    // archive" error, which IsMissingManifest recognises.
    if (!*entry) break;
    // Only a regular file has the file's bytes; anything else under the
    // name is left to the checkout strategies, which read Git's object.
    if ((*entry)->type != support::archive::EntryType::Regular) continue;
    if (support::path::Clean((*entry)->name) != want) continue;
    // A file over kFileLimit gives an error rather than truncated bytes, which sends Fetch on to a
    // checkout strategy.
    return reader->ReadAll(kFileLimit);
  }
  return Fail(fmt::format("{} not present in archive", want));
}

Status bloblessClone(const Fetcher& f, const Context& ctx, const std::string& gitURL, const std::string& commit,
                     const std::string& clone, Reuse reuse) {
  // A failed Lstat is treated like a missing .git: the folder is cleared and cloned again.
  auto git = support::Lstat(clone + "/.git");
  if (reuse == Reuse::Never || !git || !git->Exists) {
    // Clearing first removes a partial or foreign folder, into which git clone would refuse to
    // clone.
    if (auto st = support::RemoveAll(clone); !st) return st;
    // Only the parent is made, because git clone creates the clone folder itself.
    if (auto st = support::MkdirAll(support::path::Dir(clone)); !st) return st;
    auto r = f.Runner->Run(ctx, "", std::nullopt,
                           {"clone", "--depth=1", "--filter=blob:none", "--sparse", "--no-checkout", "--", gitURL,
                            clone});
    if (!r) return Fail(r.error());
  }
  // The clone holds its HEAD's commit already; any other one is fetched by
  // its identifier, one commit deep.
  auto head = f.Runner->Run(ctx, clone, std::nullopt, {"rev-parse", "HEAD"});
  // rev-parse prints lower-case hexadecimal, so the commit is lowered before comparing: an
  // upper-case hash still matches. A failed rev-parse is not an error; it only leads on to the
  // fetch.
  if (head && support::text::TrimSpace(*head) == support::text::LowerASCII(commit)) return {};
  // Fetching a commit that no ref names works only when the server allows such wants; otherwise
  // this is where the strategy fails.
  if (auto r = f.Runner->Run(ctx, clone, std::nullopt, {"fetch", "--depth=1", "origin", commit}); !r) {
    return Fail(r.error());
  }
  return {};
}

Result<std::string> sparse(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                           const std::string& commit, const std::string& filePath,
                           const std::string& workDir) {
  // ".src" is kept across calls with the same work folder, so a later call can skip the clone.
  std::string clone = support::path::Join(workDir, ".src");
  if (auto st = bloblessClone(f, ctx, gitURL, commit, clone, Reuse::Kept); !st) return Fail(st.error());
  // The one blob is fetched when it is read; nothing is checked out.
  return f.Runner->Run(ctx, clone, std::nullopt, {"show", commit + ":" + filePath});
}

Result<std::string> shallow(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                            const std::string& commit, const std::string& filePath,
                            const std::string& workDir) {
  std::string clone = support::path::Join(workDir, ".shallow");
  // The shallow clone is always rebuilt, so leftovers from an earlier call cannot affect the
  // result.
  if (auto st = support::RemoveAll(clone); !st) return Fail(st.error());
  // Only the work folder is made, because git clone creates ".shallow" itself.
  if (auto st = support::MkdirAll(workDir); !st) return Fail(st.error());
  auto r = f.Runner->Run(ctx, "", std::nullopt, {"clone", "--depth=1", "--no-checkout", "--", gitURL, clone});
  if (!r) return Fail(r.error());
  // Unlike bloblessClone, the commit is fetched even when it is already HEAD.
  r = f.Runner->Run(ctx, clone, std::nullopt, {"fetch", "--depth=1", "origin", commit});
  if (!r) return Fail(r.error());
  return f.Runner->Run(ctx, clone, std::nullopt, {"show", commit + ":" + filePath});
}

Result<FetchedFile> fileAtCommit(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                                 const std::string& commit, const std::string& filePath,
                                 const std::string& workDir) {
  std::string file = support::path::Clean(filePath);
  if (auto st = gitx::CheckURL(gitURL); !st) return Fail(st.error());
  if (auto st = checkOperand("commit", commit); !st) return Fail(st.error());
  // All three checks run before any Git command, so a refused input never reaches the runner.
  if (auto st = checkOperand("path", file); !st) return Fail(st.error());

  const Strategy only = f.OnlyStrategy;
  auto tries = [&](Strategy s) { return only == Strategy::Any || only == s; };
  // A commit cannot move, so the archive needs no second resolution.
  if (tries(Strategy::Archive)) {
    auto bytes = archive(f, ctx, gitURL, commit, file);
    // Ref stays empty because File names a commit and resolves no ref.
    if (bytes) return FetchedFile{std::move(*bytes), commit, "", "archive"};
    // With Any, the archive error is dropped and the checkout strategies follow.
    if (only == Strategy::Archive) return Fail(bytes.error());
  }

  // Removed, with everything in it, when the call returns.
  std::optional<support::TempFolder> temp;
  std::string work = workDir;
  if (work.empty()) {
    // The folder is made only after the archive step fails, so an archive hit leaves nothing on
    // disk.
    auto made = support::TempFolder::Make("modpact-file-");
    if (!made) return Fail(made.error());
    temp.emplace(std::move(*made));
    work = temp->Path();
  }
  if (tries(Strategy::Sparse)) {
    auto bytes = sparse(f, ctx, gitURL, commit, file, work);
    if (bytes) return FetchedFile{std::move(*bytes), commit, "", "sparse"};
    if (only == Strategy::Sparse) return Fail(bytes.error());
  }
  // This is reached only with Any or Shallow, because a forced Archive or Sparse has already
  // returned.
  auto bytes = shallow(f, ctx, gitURL, commit, file, work);
  if (!bytes) {
    if (only == Strategy::Shallow) return Fail(bytes.error());
    // Only the shallow error is wrapped; the archive and sparse errors are not kept.
    return Fail(Error::Wrap("fetch file: archive, sparse, and shallow strategies failed", bytes.error()));
  }
  return FetchedFile{std::move(*bytes), commit, "", "shallow"};
}

}  // namespace detail

Result<FetchedFile> Fetcher::Fetch(const Context& ctx, const std::string& gitURL, const std::string& ref,
                                   const std::string& depPath, const std::string& workDir) const {
  if (!Runner) return Fail("fetch: runner is required");
  // The checkout strategies would otherwise clone into the current folder.
  if (workDir.empty()) return Fail("fetch: work folder is required");
  // The tests expect depPath "", "." and "libs/core/" to give "pactmodule.yml" and
  // "libs/core/pactmodule.yml".
  std::string file = support::path::Join(depPath, "pactmodule.yml");
  // The joined path is checked, so depPath "--exec=x" is refused as "--exec=x/pactmodule.yml".
  if (auto st = detail::checkOperand("path", file); !st) return Fail(st.error());

  auto resolved = gitx::ResolveDetailed(ctx, *Runner, gitURL, ref);
  if (!resolved) return Fail(resolved.error());
  const gitx::ResolvedRef& r = *resolved;

  // The archive names the ref, so the ref must not have moved while it was
  // read: the bytes have to belong to the resolved commit.
  auto archived = [&]() -> Result<std::string> {
    // The archive is asked for by r.Ref, the name. This lets a server that refuses unnamed commits
    // still serve it.
    auto bytes = detail::archive(*this, ctx, gitURL, r.Ref, file);
    if (!bytes) return bytes;
    auto again = gitx::ResolveDetailed(ctx, *Runner, gitURL, r.Ref);
    // If the second resolution fails or gives another commit, the bytes are discarded. The
    // checkout strategies then read r.Commit, the commit first resolved.
    if (!again || again->Commit != r.Commit) return Fail("remote ref moved while archive was read");
    return bytes;
  }();

  FetchedFile out{"", r.Commit, r.Ref, ""};
  if (archived) {
    // A remote may convert line endings in archives; the stored object is
    // preferred when the bytes show converted ones.
    if (archived->find("\r\n") != std::string::npos) {
      if (auto bytes = detail::sparse(*this, ctx, gitURL, r.Commit, file, workDir)) {
        out.Content = std::move(*bytes);
        out.Method = "sparse";
        return out;
      }
    }
    out.Content = std::move(*archived);
    out.Method = "archive";
    return out;
  }
  // Fetch never honours OnlyStrategy: every strategy is tried in turn.
  if (auto bytes = detail::sparse(*this, ctx, gitURL, r.Commit, file, workDir)) {
    out.Content = std::move(*bytes);
    out.Method = "sparse";
    return out;
  }
  auto bytes = detail::shallow(*this, ctx, gitURL, r.Commit, file, workDir);
  // Only the shallow error survives the wrap, so IsMissingManifest sees the shallow git show text.
  if (!bytes) return Fail(Error::Wrap("fetch manifest: archive, sparse, and shallow strategies failed", bytes.error()));
  out.Content = std::move(*bytes);
  out.Method = "shallow";
  return out;
}

Result<FetchedFile> Fetcher::File(const Context& ctx, const std::string& gitURL, const std::string& commit,
                                  const std::string& filePath, const std::string& workDir) const {
  // The detail functions call f.Runner without checking it, so a null runner is refused here.
  if (!Runner) return Fail("fetch: runner is required");
  return detail::fileAtCommit(*this, ctx, gitURL, commit, filePath, workDir);
}

bool IsMissingManifest(const Error& err) {
  if (!err) return false;
  // The text is lowered so that "Does Not Exist" and "PactModule.YML" still match.
  const std::string text = support::text::LowerASCII(err.Text());
  if (text.find("pactmodule.yml") == std::string::npos) return false;
  // Both the file name and one of these phrases are needed: "pactmodule.yml: permission denied"
  // gives false.
  for (const char* reason : {"does not exist", "not present", "not found"}) {
    if (text.find(reason) != std::string::npos) return true;
  }
  return false;
}

}  // namespace modpact::fetch
