// Vendoring: a dependency materialised inside the consuming repository at
// its vendor path, as a Git submodule at the locked commit or as a plain copy
// of the commit's tree; inspection of what stands there against the lock;
// and removal of what was materialised. Every Git run goes through the
// Runner, one at a time, bounded by the command's context.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gitx/runner.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::vendor {

using support::Context;
using support::Error;
using support::Result;
using support::Status;

// The vendor modes.
inline constexpr std::string_view ModeSubmodule = "submodule";
inline constexpr std::string_view ModeCopy = "copy";

// The state words of an inspection; a clean submodule reads
// SubmoduleState(commit).
inline constexpr std::string_view StateMissing = "missing";
inline constexpr std::string_view StateCopy = "copy";
inline constexpr std::string_view StateDrift = "drift";
std::string SubmoduleState(std::string_view commit);  // "submodule @" and 7 characters

// The kinds of Finding.
inline constexpr std::string_view KindMissing = "missing";
inline constexpr std::string_view KindGitlink = "gitlink";
inline constexpr std::string_view KindUninitialised = "uninitialised";
inline constexpr std::string_view KindCheckout = "checkout";
inline constexpr std::string_view KindDirty = "dirty";
inline constexpr std::string_view KindTree = "tree";

// The name of the marker file at the top of every copy.
inline constexpr std::string_view MarkerName = ".modpact-vendored";

// One difference between a vendor path and the lock.
struct Finding {
  std::string Kind;
  std::string Want;  // what the lock asks for
  std::string Got;   // what was found; empty when nothing was
  bool operator==(const Finding&) const = default;
};

// What Inspect found. Mode and Path are set as soon as they are known, also
// when Err is set; State and Findings only without an error.
struct Inspection {
  std::string Mode;
  std::string Path;
  std::string State;
  std::vector<Finding> Findings;
  Error Err;
};

// The first finding of a blocking kind ("tree", "dirty", "gitlink",
// "checkout"), or nullptr.
const Finding* unsafeFinding(const std::vector<Finding>& findings);

// The mode of a request: empty without one, "submodule" for an empty mode.
std::string Mode(const std::optional<manifest::Vendor>& request);

// The vendor path of a dependency: its request's own path, cleaned, or the
// manifest's vendor-dir setting ("deps" when absent or empty) joined with
// its id. The manifest may be absent.
std::string Path(const manifest::Manifest* m, const manifest::Dependency& d);

// ValidatePath refuses a vendor path that is empty, absolute or climbs out
// of the root, lies inside ".git" or ".modpact", names the root itself, or
// has a symbolic link among its existing elements.
Status ValidatePath(const std::string& root, const std::string& vendorPath);

// CheckTarget refuses what materialising the dependency's request would
// refuse before any git run: a vendor path that ValidatePath refuses, one
// that overlaps another vendored dependency's of the manifest, and a Git
// URL that git would read as an option. A dependency without a request
// passes.
Status CheckTarget(const std::string& root, const manifest::Manifest& m, const manifest::Dependency& dep);

// Creates a symbolic link at link whose target is target.
using SymlinkFunc = std::function<Status(const std::string& target, const std::string& link)>;

// Manager is held and passed by value and keeps no state between calls.
struct Manager {
  std::shared_ptr<gitx::Runner> Runner;
  SymlinkFunc Symlink;  // empty: the platform's symlink call
  // How a refusal of dirty or drifted content says it can be overridden:
  // a command without --force names the one that has it.
  std::string Rerun = "rerun with --force";

  // Apply materialises the dependency, protecting what the lock entry's
  // vendor record says stands there now.
  Result<std::optional<manifest::LockedVendor>> Apply(const Context& ctx, const std::string& root,
                                                      const manifest::Manifest& m,
                                                      const manifest::Dependency& dep,
                                                      const manifest::LockedDependency& lock,
                                                      bool force) const;

  // ApplyTransition materialises the dependency at the lock entry's commit
  // and gives its vendor record (none when the dependency has no request).
  // The previous lock entry, when it has a vendor record, is inspected and
  // its dirty or drifted content is refused unless forced; it is never
  // removed here.
  Result<std::optional<manifest::LockedVendor>> ApplyTransition(
      const Context& ctx, const std::string& root, const manifest::Manifest& m,
      const std::optional<manifest::LockedDependency>& previous, const manifest::Dependency& dep,
      const manifest::LockedDependency& lock, bool force) const;

  // CheckPrevious is ApplyTransition's protection of the content in place:
  // the previous lock entry's vendored state is inspected, and dirty or
  // drifted content is refused unless forced. An inspection that finds
  // nothing there ("does not exist") passes.
  Status CheckPrevious(const Context& ctx, const std::string& root, const manifest::Dependency& dep,
                       const manifest::LockedDependency& previous, bool force) const;

  // CheckNotIgnored refuses a vendor path that the repository's ignore
  // rules exclude: a submodule could not be added there, and a copy would
  // never be committed. A path that the index tracks passes.
  Status CheckNotIgnored(const Context& ctx, const std::string& root, const manifest::Dependency& dep,
                         const std::string& path) const;

  // Inspect compares what stands at the vendor path with the lock entry.
  Inspection Inspect(const Context& ctx, const std::string& root, const manifest::Dependency& dep,
                     const manifest::LockedDependency& lock) const;

  // Remove deletes what was materialised, refusing dirty or drifted content
  // unless forced. Its changes are staged in the index.
  Status Remove(const Context& ctx, const std::string& root, const manifest::Dependency& dep,
                const manifest::LockedDependency& lock, bool force) const;
};

}  // namespace modpact::vendor
