#include "internal/cli/snapshot.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "internal/adapter/adapter.h"
#include "internal/support/path/path.h"

namespace modpact::cli {

using support::Fail;
using support::PathError;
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

bool projectFile(std::string_view name) { return name.ends_with(".csproj") || name.ends_with(".fsproj"); }

// Whether anything, a dangling symbolic link included, has the name.
bool present(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

// Creates the folder and its missing parents with mode 0755.
Status mkdirAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = support::path::Dir(dir);
  if (parent != dir) {
    if (auto s = mkdirAll(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    const int err = errno;
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, err));
  }
  return {};
}

// A failed rename reads "rename OLD NEW: reason".
Status renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(PathError("rename", from + " " + to, errno));
  return {};
}

}  // namespace

std::vector<std::string> adapterFileNames(const std::string& root) {
  std::vector<std::string> names(kFixedNames.begin(), kFixedNames.end());
  std::vector<std::string> projects;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code tec;
    // The entry's own type: a symbolic link is not a folder, whatever it points at.
    if (it->symlink_status(tec).type() == std::filesystem::file_type::directory) continue;
    if (projectFile(name)) projects.push_back(std::move(name));
  }
  std::sort(projects.begin(), projects.end());
  names.insert(names.end(), projects.begin(), projects.end());
  return names;
}

void copyAdapterFiles(const std::string& root, const std::string& preflight) {
  (void)mkdirAll(preflight);
  for (const auto& name : adapterFileNames(root)) {
    auto data = adapter::ReadFile(support::path::Join(root, name));
    if (!data) continue;
    const std::string dest = support::path::Join(preflight, name);
    if (!mkdirAll(support::path::Dir(dest))) continue;
    (void)adapter::WriteFile(dest, *data);
  }
}

adapterSnapshot snapshotAdapterFiles(const std::string& root) {
  adapterSnapshot snap;
  for (const auto& name : adapterFileNames(root)) {
    const std::string file = support::path::Join(root, name);
    auto data = adapter::ReadFile(file);
    if (data) {
      snap[name] = std::move(*data);
    } else if (!present(file)) {
      snap[name] = std::nullopt;
    }
    // Anything else exists but cannot be read: recording it as absent would
    // make a restore delete it, so it stays out of the snapshot.
  }
  return snap;
}

void restoreAdapterFiles(const std::string& root, const adapterSnapshot& snap) {
  for (const auto& [name, data] : snap) {
    const std::string file = support::path::Join(root, name);
    if (!data) {
      (void)::unlink(file.c_str());
      continue;
    }
    if (!mkdirAll(support::path::Dir(file))) continue;
    (void)adapter::WriteFile(file, *data);
  }
}

CacheStaging::CacheStaging(CacheStaging&& other) noexcept : path_(std::exchange(other.path_, {})) {}

CacheStaging& CacheStaging::operator=(CacheStaging&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

CacheStaging::~CacheStaging() { remove(); }

void CacheStaging::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

std::string CacheStaging::Folder(std::string_view id) const {
  return support::path::Join(path_, ".modpact", "cache", id);
}

support::Result<CacheStaging> cacheStaging(const std::string& root) {
  const std::string state = support::path::Join(root, ".modpact");
  if (auto s = mkdirAll(state); !s) return Fail(s.error());
  std::string tmpl = support::path::Join(state, "staging-XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(PathError("mkdirtemp", tmpl, errno));
  return CacheStaging(std::move(tmpl));
}

Status replaceCache(const std::string& root, const std::string& id, const std::string& staged,
                    const std::string& work) {
  const std::string cacheDir = support::path::Join(root, ".modpact", "cache");
  if (auto s = mkdirAll(cacheDir); !s) return s;
  const std::string target = support::path::Join(cacheDir, id);
  const std::string previous = support::path::Join(work, "previous-cache");

  bool movedAside = false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (auto s = renamePath(target, previous); !s) return s;
    movedAside = true;
  } else if (errno != ENOENT) {
    return Fail(PathError("lstat", target, errno));
  }

  if (auto s = renamePath(staged, target); !s) {
    if (movedAside) (void)renamePath(previous, target);
    return s;
  }
  return {};
}

}  // namespace modpact::cli
