/*
 * Lists the package-manager files that adapters touch, copies them into a preflight folder,
 * snapshots them into a map and writes them back, and swaps or deletes dependency cache folders
 * inside the repository's state folder. adapterFileNames feeds the copy, the snapshot and, through
 * the snapshot's keys, the restore. recordFile serves both the snapshot and the restore, so both
 * judge "absent" the same way. A cache swap needs cacheStaging first; replaceCache then renames
 * through replaceFolder, and dropCache moves the cache into a fresh staging folder before deleting
 * it.
 */
#include "internal/cli/snapshot.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "internal/adapter/textedit.h"
#include "internal/cache/entry.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/restore.h"
#include "internal/support/rootfolder.h"

namespace modpact::cli {

using support::Error;
using support::Fail;
using support::Status;

namespace {

// By the adapter that reads or edits them, in registry order.
constexpr std::array<std::string_view, 38> kFixedNames{
    "package.json", "package-lock.json", "yarn.lock", "pnpm-lock.yaml", "bun.lock", "bun.lockb", ".yarnrc.yml",
    "pyproject.toml", "uv.lock", "poetry.lock", "pdm.lock",
    "go.mod", "go.sum",
    "Cargo.toml", "Cargo.lock",
    "Package.swift", "Package.resolved",
    "pubspec.yaml", "pubspec.lock",
    "Gemfile",
    "composer.json",
    "mix.exs",
    "cabal.project", "stack.yaml",
    "build.zig.zon",
    "deps.edn",
    "flake.nix",
    "CMakeLists.txt", "deps/modpact.cmake",
    "settings.gradle", "settings.gradle.kts", "deps/modpact.settings.gradle", "deps/modpact.settings.gradle.kts",
    "deps/modpact.targets",
    "pom.xml", "deps/modpact.maven/pom.xml",
    "meson.build", "deps/modpact/meson.build",
};

// Only the suffix is matched, so a file named just ".csproj" counts too.
bool projectFile(std::string_view name) { return name.ends_with(".csproj") || name.ends_with(".fsproj"); }

}  // namespace

support::Result<std::optional<std::string>> recordFile(const std::string& root, std::string_view name) {
  // Any read failure falls through to the Lstat check below, which decides between absent and an
  // error.
  auto data = support::ReadInside(root, name, adapter::MaxFileBytes);
  if (data) return std::optional<std::string>(std::move(*data));
  const std::string path = support::path::Join(root, name);
  // Whether anything, a dangling symbolic link included, has the name; a
  // file where one of its folders should be means it has none.
  auto st = support::Lstat(path);
  // Absent means Lstat succeeded and found nothing, or it failed with NotDirectory. For example,
  // "deps/modpact.cmake" while "deps" is a regular file is recorded as nullopt. Every other case
  // returns the read error.
  if (st ? !st->Exists : st.error().Is(support::ErrorKind::NotDirectory)) return std::optional<std::string>();
  return Fail(data.error());
}

std::vector<std::string> adapterFileNames(const std::string& root) {
  std::vector<std::string> names(kFixedNames.begin(), kFixedNames.end());
  std::vector<std::string> projects;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  // An error opening or advancing the listing ends the loop quietly; the fixed names are still
  // returned.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code tec;
    // The entry's own type: a symbolic link is not a folder, whatever it points at.
    if (it->symlink_status(tec).type() == std::filesystem::file_type::directory) continue;
    if (projectFile(name)) projects.push_back(std::move(name));
  }
  // Sorting makes the order independent of the listing order. Byte order gives ".csproj",
  // "App.csproj", "Lib.fsproj".
  std::sort(projects.begin(), projects.end());
  names.insert(names.end(), projects.begin(), projects.end());
  return names;
}

void copyAdapterFiles(const std::string& root, const std::string& preflight) {
  (void)support::MkdirAll(preflight);
  for (const auto& name : adapterFileNames(root)) {
    auto data = support::ReadInside(root, name, adapter::MaxFileBytes);
    if (!data) continue;
    const std::string dest = support::path::Join(preflight, name);
    // Nested names such as "deps/modpact.maven/pom.xml" need their parent folders.
    if (!support::MkdirAll(support::path::Dir(dest))) continue;
    (void)support::WriteFile(dest, *data);
  }
}

AdapterSnapshot snapshotAdapterFiles(const std::string& root) {
  AdapterSnapshot snap;
  for (const auto& name : adapterFileNames(root)) {
    // A file that exists but cannot be read stays out of the snapshot:
    // recorded as absent, a restore would delete it.
    if (auto recorded = recordFile(root, name)) snap[name] = std::move(*recorded);
  }
  return snap;
}

Status restoreAdapterFiles(const std::string& root, const AdapterSnapshot& snap) {
  std::vector<Error> failed;
  auto notRestored = [&failed](const std::string& name, const Error& err) {
    failed.push_back(Error::Wrap(name + " not restored", err));
  };
  // The map visits names in sorted order; every entry is tried, even after a failure.
  for (const auto& [name, data] : snap) {
    const std::string file = support::path::Join(root, name);
    // A file that the change left alone is not written again: on a full
    // disk that is one write fewer that can fail.
    if (auto now = recordFile(root, name); now && *now == data) continue;
    if (!data) {
      // ENOENT means the file is already absent, which is the recorded state.
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) notRestored(name, support::PathError("remove", file, errno));
      continue;
    }
    // The change may have removed parent folders, so they are created again before the write.
    if (auto st = support::MkdirAll(support::path::Dir(file)); !st) {
      notRestored(name, st.error());
    } else if (auto written = support::RestoreFile(root, file, *data); !written) {
      notRestored(name, written.error());
    }
  }
  return restoreFailures(std::move(failed));
}

Status restoreFailures(std::vector<Error> failed) {
  if (failed.empty()) return {};
  // A single failure is returned as it is, without a joined wrapper.
  if (failed.size() == 1) return Fail(std::move(failed.front()));
  std::vector<std::string> texts;
  for (const Error& e : failed) texts.push_back(e.Text());
  // Two failures, "a not restored: x" and "b not restored: y", give the text "a not restored: x; b
  // not restored: y".
  return Fail(Error::WithCause(fmt::format("{}", fmt::join(texts, "; ")), Error::Join(std::move(failed))));
}

std::string CacheStaging::Folder(std::string_view id) const {
  // This must name the same folder as FolderName, so that what the cache writer filled is what
  // replaceCache renames.
  return support::path::Join(Path(), ".modpact", "cache", id);
}

std::string CacheStaging::FolderName(std::string_view id) const {
  return support::path::Join(Name(), ".modpact", "cache", id);
}

std::string cacheName(std::string_view id) { return support::path::Join("cache", id); }

support::Result<CacheStaging> cacheStaging(const std::string& root) {
  auto folder = support::StateWorkFolder::Make(root, support::kStagingPrefix);
  if (!folder) return Fail(folder.error());
  return CacheStaging(std::move(*folder));
}

Status replaceFolder(const support::RootFolder& state, const std::string& target, const std::string& staged,
                     const std::string& previous) {
  // No step follows a symbolic link, at target or along the way.
  constexpr auto refuse = support::Links::Refuse;
  auto existing = state.Lstat(target, refuse);
  if (!existing) return Fail(existing.error());
  // If previous is already taken, this rename fails and target is left untouched.
  if (existing->Exists) {
    if (auto s = state.Rename(target, previous, refuse); !s) return s;
  }
  if (auto s = state.Rename(staged, target, refuse); !s) {
    // The rollback's own result is ignored; the swap's error is the one returned.
    if (existing->Exists) (void)state.Rename(previous, target, refuse);
    return s;
  }
  return {};
}

Status replaceCache(const std::string& /*root: the staging's state folder is its*/, const std::string& id,
                    const CacheStaging& staging) {
  // The id is checked before it becomes part of a path.
  if (auto st = cache::CheckID(id); !st) return st;
  // The first cache of a repository has no "cache" folder yet.
  if (auto s = staging.State().MkdirAll("cache", support::Links::Refuse); !s) return s;
  // The previous cache is kept inside the staging folder, so it goes away with the staging object.
  return replaceFolder(staging.State(), cacheName(id), staging.FolderName(id),
                       support::path::Join(staging.Name(), "previous-cache"));
}

bool hasCache(const std::string& root, const std::string& id) {
  if (!cache::CheckID(id)) return false;
  auto state = support::OpenStateFolder(root, false);
  if (!state) return false;
  auto st = state->Lstat(cacheName(id), support::Links::Refuse);
  return st && st->Exists;
}

Status dropCache(const std::string& root, const std::string& id) {
  if (auto st = cache::CheckID(id); !st) return st;
  auto state = support::OpenStateFolder(root, false);
  // A repository without a state folder has no cache to drop.
  if (!state) return state.error().Is(support::ErrorKind::NotExist) ? Status() : Fail(state.error());
  auto st = state->Lstat(cacheName(id), support::Links::Refuse);
  if (!st) return Fail(st.error());
  if (!st->Exists) return {};
  auto staging = cacheStaging(root);
  if (!staging) return Fail(staging.error());
  const std::string aside = support::path::Join(staging->Name(), "dropped-cache");
  // If this rename fails, the cache stays where it was, whole.
  if (auto moved = staging->State().Rename(cacheName(id), aside, support::Links::Refuse); !moved) return moved;
  // A partial removal leaves its remains only under the staging name, and its error is returned.
  return staging->State().RemoveAll(aside, support::Links::Refuse);
}

}  // namespace modpact::cli
