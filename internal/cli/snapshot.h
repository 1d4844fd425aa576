// The transaction helpers of the lifecycle commands: the package-manager
// files that adapters read or edit, copied into a preflight folder,
// snapshotted and restored; and the swap of a staged dependency cache into
// the repository.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/error.h"
#include "internal/support/file.h"
#include "internal/support/rootfolder.h"
#include "internal/support/statefolder.h"

namespace modpact::cli {

// Every repository-relative file ("/"-separated) that an adapter of the
// registry reads to detect its package manager or edits when it wires,
// unwires or refreshes: a fixed list, then the root's own ".csproj" and
// ".fsproj" files in name order. A root that cannot be listed adds none.
std::vector<std::string> adapterFileNames(const std::string& root);

// Copies the listed files that exist in the root into the preflight folder,
// under the same names, creating the folder. Never fails: a file that was not
// copied is simply missing there.
void copyAdapterFiles(const std::string& root, const std::string& preflight);

// A name of the list to the file's bytes, or nullopt when the file did not
// exist. An existing empty file is an empty text, not nullopt. A file that
// exists but cannot be read is left out, so that a restore never deletes it.
using AdapterSnapshot = std::map<std::string, std::optional<std::string>>;

// recordFile reads the file name of the root for a snapshot: its bytes
// (bounded, through a link only while it stays in the repository), nullopt
// when nothing is there (a file where one of its folders should be
// included), or the read error when something is there that cannot be read.
support::Result<std::optional<std::string>> recordFile(const std::string& root, std::string_view name);

AdapterSnapshot snapshotAdapterFiles(const std::string& root);

// Writes every recorded file back whole and removes those recorded as
// absent; a file that holds its recorded state already is left as it is.
// The old bytes go back through support::RestoreFile, so that a disk that
// the change filled does not keep them out. Every entry is tried; the
// error names each file that could not be put back (restoreFailures).
// Folders that an adapter created stay.
support::Status restoreAdapterFiles(const std::string& root, const AdapterSnapshot& snap);

// The failures of an undo's steps as one error, each kept as its own
// value, whose text lists them on one line joined by "; "; no failures
// give no error. Each names what it left as it was not meant to stay.
support::Status restoreFailures(std::vector<support::Error> failed);

// A fresh folder inside the repository's ".modpact" folder in which a
// command stages a dependency cache and which replaceCache uses to keep the
// previous cache: being on the repository's file system, the swap's renames
// work even when the system's temporary folder is elsewhere. The folder and
// everything in it is removed with the object (support::StateWorkFolder).
class CacheStaging {
 public:
  // The staging base (the base folder of the cache writer) and the work
  // folder to give replaceCache.
  const std::string& Path() const { return folder_.Path(); }
  // The staged cache folder of a dependency: Path()/.modpact/cache/id.
  std::string Folder(std::string_view id) const;
  // The same two relative to the state folder, and that folder.
  const std::string& Name() const { return folder_.Name(); }
  std::string FolderName(std::string_view id) const;
  const support::RootFolder& State() const { return folder_.State(); }

 private:
  friend support::Result<CacheStaging> cacheStaging(const std::string& root);
  explicit CacheStaging(support::StateWorkFolder folder) : folder_(std::move(folder)) {}
  support::StateWorkFolder folder_;
};

// Creates the staging folder of a command in root/.modpact.
support::Result<CacheStaging> cacheStaging(const std::string& root);

// The cache folder of a dependency relative to the state folder:
// "cache/ID".
std::string cacheName(std::string_view id);

// Swaps the staged folder into target, moving an existing target to
// previous first and back again when the swap fails, so that target is
// either whole old or whole new. All three are names relative to the state
// folder, walked without following a link; a link at target is moved as
// it is.
support::Status replaceFolder(const support::RootFolder& state, const std::string& target,
                              const std::string& staged, const std::string& previous);

// Swaps the staged cache of the dependency, staging.Folder(id), into
// root/.modpact/cache/id, moving the previous cache to
// staging.Path()/previous-cache first and back again when the swap fails,
// so the cache is either whole old or whole new. Both renames stay in the
// state folder the staging was made in.
support::Status replaceCache(const std::string& root, const std::string& id, const CacheStaging& staging);

// Whether anything stands at root/.modpact/cache/id (a link there counts,
// and is never followed).
bool hasCache(const std::string& root, const std::string& id);

// Deletes the cache folder of the dependency, root/.modpact/cache/id: it is
// first moved whole into a staging folder of the state folder, so that a
// deletion that fails part of the way leaves no half cache in its place
// (what stays in the staging folder goes with the next command's sweep),
// and the failure is returned. A missing cache folder is no error.
support::Status dropCache(const std::string& root, const std::string& id);

}  // namespace modpact::cli
