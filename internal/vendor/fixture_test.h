// Real repositories for the vendoring tests: a consuming repository and
// dependencies served as bare repositories through file:// URLs, under a
// private git configuration that does not allow the file transport on its
// own, plus a runner that records every git run and can fail chosen ones.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/gitx/runner.h"
#include "internal/manifest/records.h"
#include "internal/support/testutil/testutil.h"

namespace modpact::vendor::testing {

using testutil::Exists;
using testutil::Git;
using testutil::ReadFile;
using testutil::WriteFile;

// One file of a dependency's tree: content, or a link target when link is set.
struct TreeFile {
  std::string content;
  bool executable = false;
  bool link = false;
};
using Tree = std::map<std::string, TreeFile>;

// The git subcommand of a run, past any "-c name=value" prefixes.
inline std::string subcommand(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i + 1 < args.size() && args[i] == "-c") i += 2;
  return i < args.size() ? args[i] : "";
}

// Runs git for real, records each run, and fails the runs chosen by failWhen
// (the count is how many matching runs have been seen, this one included).
struct ScriptedRunner : gitx::Runner {
  struct Call {
    std::string dir;
    std::vector<std::string> args;
  };
  gitx::ExecRunner real;
  mutable std::vector<Call> calls;
  std::function<bool(const std::vector<std::string>&)> failWhen;

  support::Result<std::string> Run(const support::Context& ctx, const std::string& dir,
                                   const std::optional<std::string>& stdinData,
                                   const std::vector<std::string>& args) const override {
    calls.push_back({dir, args});
    if (failWhen && failWhen(args)) {
      return support::Fail(fmt::format("git {}: injected failure of {}", args.front(), subcommand(args)));
    }
    return real.Run(ctx, dir, stdinData, args);
  }

  // Fails the nth run (1-based) of the subcommand; 0 fails every one.
  void failOn(std::string sub, int nth = 1) {
    auto seen = std::make_shared<int>(0);
    failWhen = [sub = std::move(sub), nth, seen](const std::vector<std::string>& args) {
      if (subcommand(args) != sub) return false;
      ++*seen;
      return nth == 0 || *seen == nth;
    };
  }
  std::vector<std::string> subcommands() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(subcommand(c.args));
    return out;
  }
};

// The permission bits of a path, not following a final link.
inline unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Whether the folder holds any temporary folder of a copy.
inline bool holdsTempFolder(const std::string& dir) {
  if (!Exists(dir)) return false;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".modpact-vendor-")) return true;
  }
  return false;
}

class RepoFixture : public ::testing::Test {
 protected:
  testutil::TempDir tmp{"modpact-vendor-"};
  testutil::IsolatedGit isolated{tmp / "home"};
  std::string root = tmp / "consumer";
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();

  void SetUp() override {
    // Without the override that vendoring adds, git refuses the file
    // transport for submodules, as it does by default.
    WriteFile(tmp / "home/.gitconfig", "[init]\n\tdefaultBranch = main\n");
    Git(tmp.path(), {"init", "-q", root});
    WriteFile(root + "/README.md", "consumer\n");
    Git(root, {"add", "README.md"});
    Git(root, {"commit", "-q", "-m", "consumer"});
  }

  // The user's own choice to allow the file transport everywhere.
  void allowFileTransport() {
    WriteFile(tmp / "home/.gitconfig",
              "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n");
  }

  std::string url(const std::string& name) { return "file://" + tmp / ("remotes/" + name + ".git"); }
  std::string work(const std::string& name) { return tmp / ("src/" + name); }

  // Commits the tree (replacing the whole previous content) to the
  // dependency and pushes it to its bare repository; gives the commit.
  std::string commitDependency(const std::string& name, const Tree& files) {
    std::string dir = work(name);
    if (!Exists(dir)) {
      Git(tmp.path(), {"init", "-q", dir});
      Git(tmp.path(), {"init", "-q", "--bare", tmp / ("remotes/" + name + ".git")});
      Git(dir, {"remote", "add", "origin", url(name)});
    } else {
      Git(dir, {"rm", "-r", "-q", "--cached", "--ignore-unmatch", "."});
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename() != ".git") std::filesystem::remove_all(e.path());
      }
    }
    for (const auto& [path, f] : files) {
      std::string p = dir + "/" + path;
      if (f.link) {
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::filesystem::create_symlink(f.content, p);
      } else {
        WriteFile(p, f.content, f.executable);
      }
    }
    Git(dir, {"add", "-A", "-f", "."});
    Git(dir, {"commit", "-q", "--allow-empty", "-m", "c"});
    Git(dir, {"push", "-q", "origin", "HEAD:refs/heads/main"});
    return Git(dir, {"rev-parse", "HEAD"});
  }

  std::string treeOf(const std::string& name, const std::string& treeish) {
    return Git(work(name), {"rev-parse", treeish});
  }

  std::string indexEntry(const std::string& path) { return Git(root, {"ls-files", "-s", "--", path}); }

  static manifest::Dependency dependency(const std::string& id, const std::string& git, const std::string& mode,
                                         const std::string& path = "", bool recursive = false) {
    manifest::Dependency d;
    d.ID = id;
    d.Git = git;
    d.Vendor = manifest::Vendor{};
    d.Vendor->Mode = mode;
    d.Vendor->Path = path;
    d.Vendor->Recursive = recursive;
    return d;
  }
  static manifest::LockedDependency locked(const std::string& git, const std::string& commit,
                                           const std::string& path = ".") {
    manifest::LockedDependency l;
    l.Git = git;
    l.Commit = commit;
    l.Path = path;
    return l;
  }
  static manifest::LockedVendor record(const std::string& mode, const std::string& path,
                                       const std::string& tree = "") {
    manifest::LockedVendor v;
    v.Mode = mode;
    v.Path = path;
    v.Tree = tree;
    return v;
  }

};

}  // namespace modpact::vendor::testing
