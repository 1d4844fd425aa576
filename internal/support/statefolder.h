// The state folder ".modpact" of a repository: the lock, the records of
// changes under way, the staging folders and the caches live in it. It is
// modpact's own, so it must be a real folder of the repository: a name
// committed there as a link (to "..", say) would otherwise lead every
// lock, sweep and cache write out of the clone. Everything in it is reached
// relative to the folder opened once without following a link, and no
// link inside it is ever followed.
#pragma once

#include <string>
#include <string_view>

#include "internal/support/error.h"
#include "internal/support/rootfolder.h"

namespace modpact::support {

inline constexpr std::string_view kStateFolderName = ".modpact";

// The state folder of root as messages name it: ".modpact" for the
// current folder, "ROOT/.modpact" otherwise.
std::string StateFolderPath(std::string_view root);

// CheckStateFolder passes when nothing stands at root/.modpact or a real
// folder does; a link fails with "the state folder .modpact is a symbolic
// link, not a folder of the repository" (a file: "... is a file, not ...";
// anything else: "... is not a folder of the repository").
Status CheckStateFolder(std::string_view root);

// OpenStateFolder opens root/.modpact without following a link there
// (CheckStateFolder's errors), making it with mode 0755 first when make is
// set and it is missing; made tells whether this call made it.
Result<RootFolder> OpenStateFolder(std::string_view root, bool make, bool* made = nullptr);

// Writes a file of the state folder through a temporary file and a rename
// in that folder, so that whatever stood at the name (a link, a named pipe)
// is replaced, never followed, and a failure leaves no torn or empty file.
Status WriteStateFile(const RootFolder& state, std::string_view name, std::string_view data);

// Reads a regular file of the state folder of at most limit bytes, opened
// without waiting and without following a link (ReadFileLimited's errors).
Result<std::string> ReadStateFile(const RootFolder& state, std::string_view name, size_t limit);

// The prefixes of the work folders that commands make in the state folder:
// "staging-" for a staged cache, "vendor-" for a copy being vendored. What a
// command killed before its end leaves of them, the next writer sweeps.
inline constexpr std::string_view kStagingPrefix = "staging-";
inline constexpr std::string_view kVendorPrefix = "vendor-";

// A fresh folder in the state folder of a root, named by a prefix and a
// random part (MakeTempName's shape), removed with everything in it when the
// object goes. The state folder is made when missing, and then goes with
// the folder when nothing else is in it.
class StateWorkFolder {
 public:
  static Result<StateWorkFolder> Make(std::string_view root, std::string_view prefix);

  StateWorkFolder(StateWorkFolder&& other) noexcept;
  StateWorkFolder& operator=(StateWorkFolder&& other) noexcept;
  StateWorkFolder(const StateWorkFolder&) = delete;
  StateWorkFolder& operator=(const StateWorkFolder&) = delete;
  ~StateWorkFolder();

  // The folder's path (the state folder's path and the name), for the code
  // that works in it by path.
  const std::string& Path() const { return path_; }
  // Its name in the state folder, and the state folder it was made in.
  const std::string& Name() const { return name_; }
  const RootFolder& State() const { return state_; }

  // Removes the folder now, giving what could not be removed; what stays
  // goes with the next writer's sweep.
  Status Remove();

 private:
  StateWorkFolder(RootFolder state, std::string name, std::string path)
      : state_(std::move(state)), name_(std::move(name)), path_(std::move(path)) {}
  RootFolder state_;
  std::string name_;
  std::string path_;
  bool made_ = false;  // whether Make made the state folder
};

// RemoveStaleWork removes what commands killed before their end left in
// the state folder: work folders of the shapes StateWorkFolder makes and
// temporary files of the shape MakeTempName gives. Nothing else is touched,
// and a link there is removed, never followed. Only the holder of the
// exclusive repository lock may call it: that no other writer runs proves
// them abandoned.
void RemoveStaleWork(const RootFolder& state);

}  // namespace modpact::support
