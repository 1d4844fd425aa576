// The steps behind Manager, visible to the package's own code and tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/archive/archive.h"
#include "internal/vendor/vendor.h"

namespace modpact::vendor::detail {

// run gives git's standard output for the arguments, run in dir (empty: the
// current folder), with "--literal-pathspecs" before them, so that every
// path reaches git as the path it is. A source URL that begins with
// "file://" puts "-c protocol.file.allow=always" first, so that the local
// transport works for that one command. The input, when given, is git's
// standard input.
Result<std::string> run(const Manager& m, const Context& ctx, const std::string& dir,
                        std::string_view sourceURL, std::vector<std::string> args,
                        const std::optional<std::string>& input = std::nullopt);

// The submodule mode.
Status applySubmodule(const Manager& m, const Context& ctx, const std::string& root,
                      const std::string& path, const manifest::Dependency& dep,
                      const manifest::LockedDependency& lock);
Inspection inspectSubmodule(const Manager& m, const Context& ctx, const std::string& root,
                            const manifest::LockedDependency& lock, const std::string& mode,
                            const std::string& path);
// How removeSubmodule treats failing steps: a roll-back goes on through
// every step, a removal stops at a failed deinit or rm and reports it.
enum class Removal { Strict, BestEffort };
Status removeSubmodule(const Manager& m, const Context& ctx, const std::string& root,
                       const std::string& path, Removal how);
// Deletes empty folders from folder upwards, stop folder included.
void pruneEmptyParents(const std::string& folder, const std::string& stop);

// The copy mode. applyCopy gives the source tree identifier (40
// hexadecimal digits); without force it refuses a target that holds other
// content than a copy of this dependency.
Result<std::string> applyCopy(const Manager& m, const Context& ctx, const std::string& root,
                              const std::string& path, const manifest::Dependency& dep,
                              const manifest::LockedDependency& lock, bool force);
Inspection inspectCopy(const Manager& m, const Context& ctx, const std::string& root,
                       const manifest::LockedDependency& lock, const std::string& mode,
                       const std::string& path);
// The identifier of the files that the index holds under the vendor path,
// the top-level marker left out.
Result<std::string> indexTree(const Manager& m, const Context& ctx, const std::string& root,
                              const std::string& path);
// Writes the entries of a tar stream below dest; extractEntries writes
// those of an open reader, each file's content in chunks as it is read.
Status extractArchive(const Manager& m, std::string_view tar, const std::string& dest);
Status extractEntries(const Manager& m, support::archive::Reader& reader, const std::string& dest);

}  // namespace modpact::vendor::detail
