// The strategies behind Fetcher, visible to the package's own code and
// tests only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/fetch/fetch.h"

namespace modpact::fetch::detail {

using support::Status;

// The read limits of the archive strategy. Content over a limit fails the
// strategy: a shorter file would be locked under the digest of the wrong
// bytes.
inline constexpr int64_t kFileLimit = 2 * 1024 * 1024;     // one fetched file
inline constexpr int64_t kSurfaceFileLimit = 8 * 1024 * 1024;  // each surface file

// What extracting an archived surface gives.
struct Extracted {
  std::vector<std::string> files;
  std::string tree;  // "tree:" and 40 hexadecimal digits
};

// Whether a folder entry with nothing under it fails the extraction. Git
// writes a submodule (or an empty tree) that way, and the tree identifier
// computed from the archive would then differ from Git's.
enum class EmptyFolders { Refuse, Allow };

// extractSurfaceArchive writes the regular files under the surface path of
// a tar stream into dest (emptied first) and computes the tree identifier
// from the archived entries. An entry with a ".git" component is refused;
// on any failure dest is removed.
Result<Extracted> extractSurfaceArchive(std::string_view tar, const std::string& surfacePath,
                                        const std::string& dest,
                                        EmptyFolders folders = EmptyFolders::Refuse);

// The archive step: one file of the remote's archive of tree.
Result<std::string> archive(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                            const std::string& tree, const std::string& filePath);
// Whether bloblessClone uses a clone that is already in its folder.
enum class Reuse { Kept, Never };

// bloblessClone makes (or, with Reuse::Kept, keeps) a one-commit-deep clone
// without file contents in the folder and makes sure that it holds the
// commit, fetching it when it is not the clone's HEAD. Git fetches a file's
// content from the remote when it is first read.
Status bloblessClone(const Fetcher& f, const Context& ctx, const std::string& gitURL, const std::string& commit,
                     const std::string& clone, Reuse reuse);

// The checkout strategies for one file.
Result<std::string> sparse(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                           const std::string& commit, const std::string& filePath,
                           const std::string& workDir);
Result<std::string> shallow(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                            const std::string& commit, const std::string& filePath,
                            const std::string& workDir);

// fileAtCommit reads a file at a commit; an empty work folder makes it use a
// temporary folder of its own.
Result<FetchedFile> fileAtCommit(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                                 const std::string& commit, const std::string& filePath,
                                 const std::string& workDir);

// gitTreeID is Git's identifier of the surface folder's tree at the commit
// in the clone: "tree:" and 40 hexadecimal digits.
Result<std::string> gitTreeID(const Fetcher& f, const Context& ctx, const std::string& commit,
                              const std::string& surfacePath, const std::string& clone);

// surfaceCheckout reads the surface from a clone: the sparse one, without
// file contents (kept when the folder holds a clone of this call already),
// fetches only the surface's, the shallow one is made afresh with every
// file's content. The files come from a local archive of the surface's tree
// that the repository's attributes do not change; the tree identifier from
// Git.
Result<Extracted> surfaceCheckout(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                                  const std::string& commit, bool sparse, const std::string& surfacePath,
                                  const std::string& dest, const std::string& cloneDir);

// Git reads an operand that begins with "-" as an option, so paths and
// revisions from other repositories that do are refused.
Status checkOperand(std::string_view what, std::string_view operand);

}  // namespace modpact::fetch::detail
