#include <algorithm>
#include <vector>

#include "internal/gitx/refs.h"
#include "internal/manifest/validate.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"
#include "internal/vendor/detail.h"

namespace modpact::vendor {

using support::Fail;
using support::text::Quote;

std::string SubmoduleState(std::string_view commit) {
  return "submodule @" + std::string(commit.substr(0, 7));
}

const Finding* unsafeFinding(const std::vector<Finding>& findings) {
  for (const auto& f : findings) {
    if (f.Kind == KindTree || f.Kind == KindDirty || f.Kind == KindGitlink || f.Kind == KindCheckout) {
      return &f;
    }
  }
  return nullptr;
}

std::string Mode(const std::optional<manifest::Vendor>& request) {
  if (!request) return "";
  if (request->Mode.empty()) return std::string(ModeSubmodule);
  return request->Mode;
}

std::string Path(const manifest::Manifest* m, const manifest::Dependency& d) {
  if (d.Vendor && !d.Vendor->Path.empty()) return support::path::Clean(d.Vendor->Path);
  std::string dir = "deps";
  if (m != nullptr && m->Settings && !m->Settings->VendorDir.empty()) dir = m->Settings->VendorDir;
  return support::path::Join(dir, d.ID);
}

Status ValidatePath(const std::string& root, const std::string& vendorPath) {
  if (vendorPath.empty()) return Fail("vendor path is empty");
  std::string clean = support::path::Clean(vendorPath);
  if (vendorPath.starts_with("/") || clean == ".." || clean.starts_with("../")) {
    return Fail(fmt::format("vendor path {} must be relative and ..-free", Quote(vendorPath)));
  }
  if (clean == ".git" || clean.starts_with(".git/") || clean == ".modpact" || clean.starts_with(".modpact/")) {
    return Fail(fmt::format("vendor path {} must not be inside .git or .modpact", Quote(vendorPath)));
  }
  if (clean == ".") {
    return Fail(fmt::format("vendor path {} names the repository root; it must name a folder below it",
                            Quote(vendorPath)));
  }
  // Walk from the root, so that no existing element (the vendor folder
  // included) can redirect the writes elsewhere through a link.
  std::string reached = root;
  size_t start = 0;
  while (start <= clean.size()) {
    size_t slash = clean.find('/', start);
    if (slash == std::string::npos) slash = clean.size();
    reached = support::path::Join(reached, std::string_view(clean).substr(start, slash - start));
    auto st = support::Lstat(reached);
    if (!st) return Fail(Error::Wrap(fmt::format("inspect vendor path {}", Quote(vendorPath)), st.error()));
    if (!st->Exists) return {};
    if (st->Symlink) {
      return Fail(fmt::format("vendor path {} contains symlink component {}", Quote(vendorPath), Quote(reached)));
    }
    start = slash + 1;
  }
  return {};
}

namespace {

// The other vendored dependencies of the manifest must not share or contain
// the vendor path: materialising one would overwrite or delete the other.
Status checkOverlap(const manifest::Manifest& m, const manifest::Dependency& dep, const std::string& path) {
  for (const auto& other : m.Dependencies) {
    if (!other.Vendor || other.ID == dep.ID) continue;
    std::string otherPath = Path(&m, other);
    if (manifest::overlapsPath(path, otherPath)) {
      return Fail(fmt::format("vendor path {} overlaps dependency {} vendor path {}", Quote(path), other.ID,
                              otherPath));
    }
  }
  return {};
}

}  // namespace

Status CheckTarget(const std::string& root, const manifest::Manifest& m, const manifest::Dependency& dep) {
  if (!dep.Vendor) return {};
  std::string path = Path(&m, dep);
  if (auto st = ValidatePath(root, path); !st) return st;
  if (auto st = checkOverlap(m, dep, path); !st) return st;
  return gitx::CheckURL(dep.Git);
}

Inspection Manager::Inspect(const Context& ctx, const std::string& root, const manifest::Dependency& dep,
                            const manifest::LockedDependency& lock) const {
  Inspection out;
  out.Mode = Mode(dep.Vendor);
  if (lock.Vendor) {
    out.Mode = lock.Vendor->Mode;
    out.Path = lock.Vendor->Path;
  } else if (dep.Vendor) {
    out.Path = dep.Vendor->Path;
  }
  // Inspect is not given the manifest, so its vendor-dir setting cannot
  // apply here.
  if (out.Path.empty()) out.Path = support::path::Join("deps", dep.ID);
  if (auto st = ValidatePath(root, out.Path); !st) {
    out.Err = st.error();
    return out;
  }
  if (!Runner) {
    out.Err = Error("vendor: runner is required");
    return out;
  }
  if (out.Mode == ModeCopy) return detail::inspectCopy(*this, ctx, root, lock, out.Mode, out.Path);
  if (out.Mode == ModeSubmodule) return detail::inspectSubmodule(*this, ctx, root, lock, out.Mode, out.Path);
  out.Err = Error(fmt::format("vendor mode {} is not supported", Quote(out.Mode)));
  return out;
}

Status Manager::CheckNotIgnored(const Context& ctx, const std::string& root, const manifest::Dependency& dep,
                                const std::string& path) const {
  // check-ignore takes no pathspec magic: the path goes on standard input,
  // where git reads it as the path it is.
  auto out = detail::run(*this, ctx, root, dep.Git, {"--no-literal-pathspecs", "check-ignore", "-v", "-z", "--stdin"},
                         path + '\0');
  if (!out) {
    // Git answers "not ignored" with exit status 1 and nothing more.
    const Error* cause = out.error().Cause();
    if (out.error().Is(support::ErrorKind::ExitStatus) && cause != nullptr && cause->Text() == "exit status 1") {
      return {};
    }
    return Fail(Error::Wrap(fmt::format("check ignore rules of vendor path {}", Quote(path)), out.error()));
  }
  // Source, line number, pattern and path, each ended by a zero byte. A
  // pattern that begins with "!" is a rule that takes the path back in.
  std::vector<std::string_view> fields = support::text::Split(*out, '\0');
  if (fields.size() < 4 || fields[2].starts_with("!")) return {};
  // The rule's file is named as it stands unless it holds what would
  // break the line.
  std::string_view source = fields[0];
  const bool plain = std::all_of(source.begin(), source.end(), [](char c) { return c > ' ' && c < 0x7f && c != '"'; });
  return Fail(fmt::format("vendor path {} is ignored by Git (rule {} at {}:{}); choose another with --vendor-path",
                          Quote(path), Quote(fields[2]), plain ? std::string(source) : Quote(source), fields[1]));
}

Status Manager::CheckPrevious(const Context& ctx, const std::string& root, const manifest::Dependency& dep,
                              const manifest::LockedDependency& previous, bool force) const {
  if (!previous.Vendor) return {};
  Inspection in = Inspect(ctx, root, dep, previous);
  if (in.Err) {
    // Nothing to protect when the previous content is not there.
    if (!in.Err.Is(support::ErrorKind::NotExist)) return Fail(in.Err);
    return {};
  }
  if (const Finding* f = unsafeFinding(in.Findings); f != nullptr && !force) {
    return Fail(fmt::format("vendored dependency {} is dirty or drifted ({}); {} to replace it", dep.ID,
                            f->Kind, Rerun));
  }
  return {};
}

Result<std::optional<manifest::LockedVendor>> Manager::Apply(const Context& ctx, const std::string& root,
                                                             const manifest::Manifest& m,
                                                             const manifest::Dependency& dep,
                                                             const manifest::LockedDependency& lock,
                                                             bool force) const {
  std::optional<manifest::LockedDependency> previous;
  if (lock.Vendor) previous = lock;
  return ApplyTransition(ctx, root, m, previous, dep, lock, force);
}

Result<std::optional<manifest::LockedVendor>> Manager::ApplyTransition(
    const Context& ctx, const std::string& root, const manifest::Manifest& m,
    const std::optional<manifest::LockedDependency>& previous, const manifest::Dependency& dep,
    const manifest::LockedDependency& lock, bool force) const {
  if (!Runner) return Fail("vendor: runner is required");
  if (!dep.Vendor) return std::optional<manifest::LockedVendor>();

  if (auto st = CheckTarget(root, m, dep); !st) return Fail(st.error());
  std::string path = Path(&m, dep);
  std::string mode = Mode(dep.Vendor);

  // A previous copy at this same path has just passed its inspection (or
  // was forced), so it is known not to be someone else's content.
  bool replacingCopy = false;
  if (previous && previous->Vendor) {
    if (auto st = CheckPrevious(ctx, root, dep, *previous, force); !st) return Fail(st.error());
    replacingCopy = previous->Vendor->Mode == ModeCopy && support::path::Clean(previous->Vendor->Path) == path;
  }

  manifest::LockedVendor record;
  record.Mode = mode;
  record.Path = path;
  if (mode == ModeCopy) {
    auto tree = detail::applyCopy(*this, ctx, root, path, dep, lock, force || replacingCopy);
    if (!tree) return Fail(tree.error());
    record.Tree = "tree:" + *tree;
    return std::optional<manifest::LockedVendor>(std::move(record));
  }
  if (mode == ModeSubmodule) {
    if (auto st = detail::applySubmodule(*this, ctx, root, path, dep, lock); !st) return Fail(st.error());
    return std::optional<manifest::LockedVendor>(std::move(record));
  }
  return Fail(fmt::format("vendor mode {} is not supported", Quote(mode)));
}

Status Manager::Remove(const Context& ctx, const std::string& root, const manifest::Dependency& dep,
                       const manifest::LockedDependency& lock, bool force) const {
  if (!lock.Vendor && !dep.Vendor) return {};
  if (!Runner) return Fail("vendor: runner is required");

  Inspection in = Inspect(ctx, root, dep, lock);
  if (in.Err) {
    if (!in.Err.Is(support::ErrorKind::NotExist)) return Fail(in.Err);
  } else if (const Finding* f = unsafeFinding(in.Findings); f != nullptr && !force) {
    return Fail(fmt::format("vendored dependency {} is dirty or drifted ({}); {} to remove it", dep.ID,
                            f->Kind, Rerun));
  }

  std::string path = lock.Vendor ? lock.Vendor->Path : in.Path;
  if (in.Mode == ModeSubmodule) return detail::removeSubmodule(*this, ctx, root, path, detail::Removal::Strict);
  // A copy goes whole or not at all: once git rm has deleted one file it
  // deletes and unstages the rest it can, so what would stop it is looked
  // for before anything goes.
  if (auto st = support::CheckRemovable(support::path::Join(root, path)); !st) return Fail(st.error());
  if (auto r = detail::run(*this, ctx, root, dep.Git, {"rm", "-r", "-f", "--ignore-unmatch", "--", path}); !r) {
    return Fail(r.error());
  }
  return support::RemoveAll(support::path::Join(root, path));
}

namespace detail {

Result<std::string> run(const Manager& m, const Context& ctx, const std::string& dir, std::string_view sourceURL,
                        std::vector<std::string> args, const std::optional<std::string>& input) {
  if (!m.Runner) return Fail("vendor: runner is required");
  // Vendor paths are paths, never patterns: "deps/cp*" must not name a
  // user's "deps/cpuser" as well.
  args.insert(args.begin(), "--literal-pathspecs");
  if (sourceURL.starts_with("file://")) {
    args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  }
  return m.Runner->Run(ctx, dir, input, args);
}

}  // namespace detail
}  // namespace modpact::vendor
