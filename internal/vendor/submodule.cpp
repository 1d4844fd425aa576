#include <dirent.h>

#include <optional>

#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/restore.h"
#include "internal/support/text/text.h"
#include "internal/vendor/detail.h"
#include "internal/support/rootfolder.h"

namespace modpact::vendor::detail {

using support::Fail;
using support::text::TrimSpace;

// The largest .gitmodules that is read, a file of the repository.
constexpr size_t kGitmodulesBytes = 16u << 20;

Status applySubmodule(const Manager& m, const Context& ctx, const std::string& root, const std::string& path,
                      const manifest::Dependency& dep, const manifest::LockedDependency& lock) {
  const std::string& commit = lock.Commit;
  const std::string vendorDir = support::path::Join(root, path);
  const std::string gitmodules = support::path::Join(root, ".gitmodules");
  std::optional<std::string> savedGitmodules;
  if (auto r = support::ReadInside(root, ".gitmodules", kGitmodulesBytes)) savedGitmodules = std::move(*r);

  auto git = [&](const std::string& dir, std::vector<std::string> args) {
    return run(m, ctx, dir, dep.Git, std::move(args));
  };

  if (auto st = m.CheckNotIgnored(ctx, root, dep, path); !st) return st;

  bool added = false;
  // A submodule that this call added goes again when a later step fails;
  // one that was in the index before is left as the failing step left it.
  // The cleanup runs under a context of its own: the signal or deadline
  // that failed the step must not fail its cleanup as well.
  auto fail = [&](const Error& err) -> Status {
    if (added) {
      const Context undo = support::UndoContext();
      (void)removeSubmodule(m, undo, root, path, Removal::BestEffort);
      if (savedGitmodules) {
        (void)support::WriteFileNoFollow(gitmodules, *savedGitmodules, 0644, support::ModeRule::Exact);
        (void)run(m, undo, root, dep.Git, {"add", "--", ".gitmodules"});
      } else {
        (void)support::RemoveAll(gitmodules);
        (void)run(m, undo, root, dep.Git, {"rm", "--cached", "--ignore-unmatch", "--", ".gitmodules"});
      }
    }
    return Fail(err);
  };

  std::string indexed;
  if (auto r = git(root, {"ls-files", "-s", "--", path})) indexed = std::move(*r);
  if (TrimSpace(indexed).empty()) {
    std::vector<std::string> args = {"submodule", "add"};
    if (dep.Track == "floating" && !dep.Ref.empty() && dep.Ref.size() != 40) {
      args.insert(args.end(), {"-b", dep.Ref});
    }
    args.insert(args.end(), {"--", dep.Git, path});
    if (auto r = git(root, args); !r) return fail(r.error());
    added = true;
  }

  auto dotGit = support::Lstat(support::path::Join(vendorDir, ".git"));
  if (!dotGit || !dotGit->Exists) {
    if (auto r = git(root, {"submodule", "update", "--init", "--", path}); !r) return fail(r.error());
  }
  // No recursion into nested submodules here: their URLs come from the
  // dependency, and the file-transport override must not reach them.
  if (auto r = git(vendorDir, {"fetch", "--no-recurse-submodules", "origin", commit}); !r) return fail(r.error());
  if (auto r = git(vendorDir, {"checkout", "--detach", commit}); !r) return fail(r.error());
  if (dep.Vendor && dep.Vendor->Recursive) {
    // The nested submodules are initialised from inside the checked-out
    // dependency, at the commits that it records, and without the override:
    // Git's own transport rules decide which of their URLs may be used.
    if (auto r = run(m, ctx, vendorDir, "", {"submodule", "update", "--init", "--recursive"}); !r) {
      return fail(r.error());
    }
  }
  if (auto r = git(root, {"add", "--", ".gitmodules", path}); !r) return fail(r.error());
  return {};
}

Inspection inspectSubmodule(const Manager& m, const Context& ctx, const std::string& root,
                            const manifest::LockedDependency& lock, const std::string& mode,
                            const std::string& path) {
  Inspection out;
  out.Mode = mode;
  out.Path = path;
  const std::string& commit = lock.Commit;
  auto git = [&](const std::string& dir, std::vector<std::string> args) {
    return run(m, ctx, dir, lock.Git, std::move(args));
  };

  auto listed = git(root, {"ls-files", "-s", "--", path});
  if (!listed) {
    out.Err = listed.error();
    return out;
  }
  std::vector<std::string> fields = support::text::Fields(*listed);
  if (fields.size() < 2) {
    out.State = std::string(StateMissing);
    out.Findings.push_back({std::string(KindMissing), commit, ""});
    return out;
  }
  if (fields[0] != "160000" || fields[1] != commit) {
    out.Findings.push_back({std::string(KindGitlink), "160000 " + commit, fields[0] + " " + fields[1]});
  }

  const std::string vendorDir = support::path::Join(root, path);
  auto dotGit = support::Lstat(support::path::Join(vendorDir, ".git"));
  if (!dotGit || !dotGit->Exists) {
    out.State = std::string(StateMissing);
    out.Findings.push_back({std::string(KindUninitialised), commit, "missing"});
    return out;
  }

  auto head = git(vendorDir, {"rev-parse", "HEAD"});
  if (!head) {
    out.Err = head.error();
    return out;
  }
  std::string headCommit(TrimSpace(*head));
  if (headCommit != commit) out.Findings.push_back({std::string(KindCheckout), commit, headCommit});

  auto status = git(vendorDir, {"status", "--porcelain", "--untracked-files=all"});
  if (!status) {
    out.Err = status.error();
    return out;
  }
  std::string listing(TrimSpace(*status));
  if (!listing.empty()) out.Findings.push_back({std::string(KindDirty), "clean", listing});

  out.State = out.Findings.empty() ? SubmoduleState(commit) : std::string(StateDrift);
  return out;
}

Status removeSubmodule(const Manager& m, const Context& ctx, const std::string& root, const std::string& path,
                       Removal how) {
  if (path.empty()) return {};
  const bool strict = how == Removal::Strict;

  // deinit refuses a path that the index does not hold; a submodule that is
  // already gone has nothing to deinitialise.
  bool indexed = true;
  if (strict) {
    auto listed = run(m, ctx, root, "", {"ls-files", "-s", "--", path});
    if (!listed) return Fail(listed.error());
    indexed = !TrimSpace(*listed).empty();
  }
  // Once the removal has begun it runs to its end under a context of its
  // own: stopped half way by the command's signal or deadline, it would
  // leave the submodule neither in place nor gone, which nothing could
  // materialise again.
  const Context finish = support::UndoContext();
  auto git = [&](std::vector<std::string> args) { return run(m, finish, root, "", std::move(args)); };
  if (indexed) {
    auto r = git({"submodule", "deinit", "-f", "--", path});
    if (!r && strict) return Fail(r.error());
  }
  if (auto r = git({"rm", "-f", "--ignore-unmatch", "--", path}); !r && strict) return Fail(r.error());

  (void)support::RemoveAll(support::path::Join(root, path));

  if (auto common = git({"rev-parse", "--git-common-dir"})) {
    std::string dir(TrimSpace(*common));
    if (!dir.starts_with("/")) dir = support::path::Join(root, dir);
    std::string modules = support::path::Join(dir, "modules");
    std::string moduleDir = support::path::Join(modules, path);
    (void)support::RemoveAll(moduleDir);
    pruneEmptyParents(support::path::Dir(moduleDir), modules);
  }

  // An emptied .gitmodules leaves the index and the tree in one git run, so
  // that the index never names a file that the tree has lost.
  const std::string gitmodules = support::path::Join(root, ".gitmodules");
  if (auto content = support::ReadInside(root, ".gitmodules", kGitmodulesBytes); content && TrimSpace(*content).empty()) {
    (void)git({"rm", "-q", "-f", "--ignore-unmatch", "--", ".gitmodules"});
    (void)support::RemoveAll(gitmodules);
  }
  return {};
}

void pruneEmptyParents(const std::string& folder, const std::string& stop) {
  const std::string stopClean = support::path::Clean(stop);
  std::string dir = folder;
  for (;;) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    bool empty = true;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (name != "." && name != "..") {
        empty = false;
        break;
      }
    }
    ::closedir(d);
    if (!empty) return;
    (void)::rmdir(dir.c_str());
    if (support::path::Clean(dir) == stopClean) return;
    std::string parent = support::path::Dir(dir);
    if (parent == dir) return;
    dir = parent;
  }
}

}  // namespace modpact::vendor::detail
