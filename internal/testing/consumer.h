// A consuming repository on top of the shared git fixture: the repository
// that takes dependencies, the dependencies served as bare repositories
// through file:// URLs under a configuration that does not allow the file
// transport on its own, and the manifest and lock records that name them.
#pragma once

#include <map>
#include <string>

#include "internal/manifest/records.h"
#include "internal/testing/git.h"

namespace modpact::testkit {

class ConsumerTest : public GitTest {
 protected:
  std::string root = tmp_ / "consumer";

  void SetUp() override {
    // Without the override that vendoring adds, git refuses the file
    // transport for submodules, as it does by default.
    git_.WriteConfig("[init]\n\tdefaultBranch = main\n");
    Git(tmp_.path(), {"init", "-q", root});
    WriteFile(root + "/README.md", "consumer\n");
    Git(root, {"add", "README.md"});
    Git(root, {"commit", "-q", "-m", "consumer"});
  }

  // The user's own choice to allow the file transport everywhere.
  void allowFileTransport() { git_.WriteConfig(IsolatedGit::kDefaultConfig); }

  std::string url(const std::string& name) { return "file://" + tmp_ / ("remotes/" + name + ".git"); }
  std::string work(const std::string& name) { return tmp_ / ("src/" + name); }

  // Commits the tree (replacing the whole previous content) to the
  // dependency and pushes it to its bare repository; gives the commit.
  std::string commitDependency(const std::string& name, const Tree& files) {
    auto it = deps_.find(name);
    if (it == deps_.end()) {
      it = deps_.try_emplace(name, work(name), tmp_ / ("remotes/" + name + ".git")).first;
    }
    return it->second.CommitTree(files, "c");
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

 private:
  std::map<std::string, GitRepo> deps_;
};

}  // namespace modpact::testkit
