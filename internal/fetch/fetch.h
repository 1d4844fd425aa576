// Reading files and the published surface of a dependency's repository at a
// ref or commit without a full clone: a remote archive first, then a
// blobless sparse clone, then a shallow clone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/gitx/runner.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::fetch {

using support::Context;
using support::Error;
using support::Result;

// The bytes of one file and where they came from.
struct FetchedFile {
  std::string Content;
  std::string Commit;  // Fetch: the resolved commit; File: the commit as passed
  std::string Ref;     // Fetch: the full ref name resolved; File: empty
  std::string Method;  // "archive", "sparse" or "shallow"
};

// The extracted surface of a dependency.
struct SurfaceResult {
  std::vector<std::string> Files;  // relative to the surface folder, in archive order
  std::string Tree;                // "tree:" and 40 lower-case hexadecimal digits
  std::string Method;              // "archive", "sparse" or "shallow"
};

// The ways of reading a file, cheapest first; Any tries each in turn.
enum class Strategy { Any, Archive, Sparse, Shallow };

// Fetcher keeps no state between calls; every Git call goes through Runner.
struct Fetcher {
  std::shared_ptr<gitx::Runner> Runner;
  // OnlyStrategy makes File and Surface try that one strategy and give its
  // own error, without falling back to the next (so that each can be
  // measured alone). Fetch always tries every strategy.
  Strategy OnlyStrategy = Strategy::Any;

  // Fetch resolves ref at url and reads the dependency's "pactmodule.yml"
  // (depPath "" or "." is the repository root) at the resolved commit. The
  // work folder is required; the checkout strategies keep their clones in
  // its ".src" (reused) and ".shallow" (rebuilt) sub-folders.
  Result<FetchedFile> Fetch(const Context& ctx, const std::string& gitURL, const std::string& ref,
                            const std::string& depPath, const std::string& workDir) const;

  // File reads one file at a commit. The checkout strategies keep their
  // clones in the work folder as Fetch does or, without one, in a
  // temporary folder of File's own that is removed before it returns.
  Result<FetchedFile> File(const Context& ctx, const std::string& gitURL, const std::string& commit,
                           const std::string& filePath, const std::string& workDir = "") const;

  // Surface extracts the folder surfaceDir of the dependency at depPath, at
  // the commit, into destDir (emptied first) and gives its files and Git's
  // identifier of its tree, whichever strategy read it. The identifier
  // comes from a clone without file contents in the work folder's
  // ".surface-src", which the sparse strategy then reads the surface's
  // files from; the remote's archive serves the files when its entries hash to
  // that tree. The shallow strategy clones into ".surface-shallow".
  Result<SurfaceResult> Surface(const Context& ctx, const std::string& gitURL, const std::string& commit,
                                const std::string& depPath, const std::string& surfaceDir,
                                const std::string& destDir, const std::string& workDir) const;
};

// IsMissingManifest tells whether the error says that a dependency has no
// "pactmodule.yml" (the condition only arrives as Git's or the archive
// reader's text).
bool IsMissingManifest(const Error& err);

}  // namespace modpact::fetch
