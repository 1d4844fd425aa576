// set, pin and unpin: change one existing, locked dependency in one
// transaction. The change is checked completely first (the fetched manifest
// in its new form, the signed-commit rule, the changed manifest, the cards,
// and a rehearsal of the rewiring on copies of the package-manager files);
// a dry run stops there. Then vendoring, wiring, manifest, lock and cache
// change, and a failure puts all of it back. Vendoring comes before the
// rewiring, so that adapters that point at the vendor path find its content.
#include "internal/cli/set.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/cache/cache.h"
#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/card_step.h"
#include "internal/cli/commit_trust.h"
#include "internal/cli/options.h"
#include "internal/cli/snapshot.h"
#include "internal/cli/transaction.h"
#include "internal/cli/vendor.h"
#include "internal/cli/wire_engine.h"
#include "internal/fetch/fetch.h"
#include "internal/gitx/refs.h"
#include "internal/lock/load.h"
#include "internal/lock/write.h"
#include "internal/manifest/load.h"
#include "internal/manifest/validate.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"

namespace modpact::cli {

using support::Error;
using support::Fail;

namespace {

bool hexDigits(std::string_view s) {
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// A full commit: exactly 40 hexadecimal digits, either case.
bool fullCommit(std::string_view ref) { return ref.size() == 40 && hexDigits(ref); }

// The entry after the change: the replacements given, the vendoring dropped
// or updated, the new id, and a full commit always locked.
manifest::Dependency changedEntry(const manifest::Dependency& old, const SetOptions& o) {
  manifest::Dependency next = old;
  if (o.Git) next.Git = *o.Git;
  if (o.Ref) next.Ref = *o.Ref;
  if (o.Path) next.Path = *o.Path;
  if (o.Track) next.Track = *o.Track;
  if (o.NoVendor) {
    next.Vendor.reset();
  } else if (o.Vendor || o.VendorPath) {
    manifest::Vendor v = old.Vendor.value_or(manifest::Vendor{});
    if (o.Vendor) v.Mode = *o.Vendor;
    if (o.VendorPath) v.Path = *o.VendorPath;
    next.Vendor = std::move(v);
  }
  if (o.NewID) next.ID = *o.NewID;
  if (fullCommit(next.Ref)) next.Track = "locked";
  return next;
}

// The dry run's lines after its ref line: every other change that the run
// would make, in the order it makes them (vendoring, rewiring, the entry).
std::vector<std::string> dryRunChanges(const manifest::Dependency& old, const manifest::LockedDependency& oldLock,
                                       const manifest::Dependency& next, const manifest::LockedDependency& locked,
                                       const std::vector<WireOutcome>& rehearsed) {
  std::vector<std::string> lines;
  const std::string& id = old.ID;
  const auto& was = oldLock.Vendor;
  const auto& will = locked.Vendor;
  if (will && !was) {
    lines.push_back(fmt::format("{}: would vendor as {} into {}", id, will->Mode, will->Path));
  } else if (was && !will) {
    lines.push_back(fmt::format("{}: would remove the vendored {} at {}", id, was->Mode, was->Path));
  } else if (was && will && (was->Mode != will->Mode || was->Path != will->Path)) {
    lines.push_back(fmt::format("{}: would move the vendored {} at {} to a {} at {}", id, was->Mode, was->Path,
                                will->Mode, will->Path));
  }
  for (const WireOutcome& out : rehearsed) {
    if (out.Changed) lines.push_back(fmt::format("{}: would rewire {}", out.Ecosystem, next.ID));
  }
  const auto orDefault = [](const std::string& v, std::string_view fallback) {
    return v.empty() ? std::string(fallback) : v;
  };
  if (orDefault(old.Path, ".") != orDefault(next.Path, ".")) {
    lines.push_back(fmt::format("{}: would change path from {} to {}", id, orDefault(old.Path, "."),
                                orDefault(next.Path, ".")));
  }
  if (orDefault(old.Track, "locked") != orDefault(next.Track, "locked")) {
    lines.push_back(fmt::format("{}: would change track from {} to {}", id, orDefault(old.Track, "locked"),
                                orDefault(next.Track, "locked")));
  }
  if (next.ID != id) lines.push_back(fmt::format("{}: would be renamed {}", id, next.ID));
  return lines;
}

// Whether two entries ask for the same dependency in the same form: the
// fields that set changes.
bool sameRequest(const manifest::Dependency& a, const manifest::Dependency& b) {
  auto vendoring = [](const manifest::Dependency& d) {
    return d.Vendor ? std::optional(std::pair(d.Vendor->Mode, d.Vendor->Path)) : std::nullopt;
  };
  return a.ID == b.ID && a.Git == b.Git && a.Ref == b.Ref && a.Path == b.Path && a.Track == b.Track &&
         vendoring(a) == vendoring(b);
}

// A set that renamed a dependency and was cut short after its lock write
// left the manifest and the lock under the new id, and the cache of the old
// one behind (the new id's may be missing yet). The same set, run again,
// finds its change made, as remove finds a removal cut short, and finishes
// it: the new id's cache is staged again at the locked commit through every
// check of a full set (Restage), the old id's cache goes and the roster is
// refreshed. Gives nullopt when the state is no such case.
std::optional<int> finishRename(App& app, const SetOptions& o, const manifest::Manifest& own) {
  const std::string dir = app.root();
  const std::string& id = *o.NewID;
  auto entry = std::find_if(own.Dependencies.begin(), own.Dependencies.end(),
                            [&](const manifest::Dependency& d) { return d.ID == id; });
  if (entry == own.Dependencies.end() || !hasCache(dir, o.ID) || !sameRequest(changedEntry(*entry, o), *entry)) {
    return std::nullopt;
  }
  auto lk = lock::Load(dir);
  if (!lk || lk->Dependencies.contains(o.ID) || !lk->Dependencies.contains(id)) return std::nullopt;
  const manifest::LockedDependency& locked = lk->Dependencies.at(id);

  auto fail = [&app](const auto& what) {
    support::Print(*app.Err, "set: {}\n", what);
    return 1;
  };
  Transaction txn(app.context(), app.runner(), dir);
  std::vector<Error> warnings;
  if (!cacheMatchesLock(dir, id, locked)) {
    if (auto st = txn.MakeWork("modpact-set-"); !st) return fail(st.error());
    auto resolved = gitx::ResolveDetailed(app.context(), *app.runner(), entry->Git, entry->Ref);
    if (!resolved) return fail(resolved.error());
    auto restaged = txn.Restage(*entry, locked, resolved->Kind, resolved->Ref, o.InsecureSkipSigners);
    if (!restaged) return fail(restaged.error());
    if (!restaged->Matches) return std::nullopt;
    warnings = std::move(restaged->Warnings);
  }
  if (auto f = txn.Commit({.ID = id, .Refresh = app.Err, .OldCache = o.ID})) return fail(failureText(*f));
  support::Print(*app.Err, "set {} to {} at {}\n", id, entry->Git, locked.Commit);
  for (const auto& w : warnings) support::Print(*app.Err, "warning: card snapshot: {}\n", w);
  return 0;
}

}  // namespace

constexpr Option kSet[] = {
    {.name = "--git", .kind = OptionKind::Value},
    {.name = "--ref", .kind = OptionKind::Value},
    {.name = "--path", .kind = OptionKind::Value},
    {.name = "--track", .kind = OptionKind::Value},
    {.name = "--id", .kind = OptionKind::Value},
    {.name = "--vendor", .kind = OptionKind::Value},
    {.name = "--no-vendor"},
    {.name = "--vendor-path", .kind = OptionKind::Value},
    {.name = "--force"},
    {.name = "--dry-run"},
    {.name = "--no-refresh"},
    {.name = "--insecure-skip-signers"},
};
constexpr OptionTable kSetOptions{.command = "set",
                              .options = kSet,
                              .positionals = Positionals::One,
                              .tooMany = "only one dependency id is allowed"};

support::Result<SetOptions> parseSet(const std::vector<std::string>& words) {
  auto parsed = Read<kSetOptions>(words);
  if (!parsed) return Fail(parsed.error());
  SetOptions o;
  o.NewID = parsed->Value<"--id">();
  o.Git = parsed->Value<"--git">();
  o.Ref = parsed->Value<"--ref">();
  o.Path = parsed->Value<"--path">();
  o.Track = parsed->Value<"--track">();
  o.Vendor = parsed->Value<"--vendor">();
  o.VendorPath = parsed->Value<"--vendor-path">();
  o.NoVendor = parsed->Flag<"--no-vendor">();
  o.Force = parsed->Flag<"--force">();
  o.DryRun = parsed->Flag<"--dry-run">();
  o.NoRefresh = parsed->Flag<"--no-refresh">();
  o.InsecureSkipSigners = parsed->Flag<"--insecure-skip-signers">();
  if (parsed->Args().empty()) return Fail("dependency id is required");
  o.ID = parsed->Args().front();
  if (!o.Git && !o.Ref && !o.Path && !o.Track && !o.NewID && !o.Vendor && !o.VendorPath && !o.NoVendor) {
    return Fail("at least one change option is required");
  }
  if (o.Track && *o.Track != "locked" && *o.Track != "floating") return Fail("--track must be locked or floating");
  if (o.Vendor && *o.Vendor != "submodule" && *o.Vendor != "copy") return Fail("--vendor must be submodule or copy");
  if (o.NoVendor && (o.Vendor || o.VendorPath)) return Fail("--no-vendor cannot be combined with --vendor or --vendor-path");
  return o;
}

int App::set(const std::vector<std::string>& args) {
  auto opts = parseSet(args);
  if (!opts) {
    support::Print(*Err, "set: {}\n", opts.error());
    return 2;
  }
  return applySet(*opts);
}

constexpr Option kPin[] = {{.name = "--no-refresh"}};
constexpr OptionTable kPinOptions{.command = "pin", .options = kPin};

int App::pin(const std::vector<std::string>& args) {
  auto parsed = Read<kPinOptions>(args, *Err);
  if (!parsed) return 2;
  SetOptions o;
  o.NoRefresh = parsed->Flag<"--no-refresh">();
  const std::vector<std::string>& positional = parsed->Args();
  if (positional.empty() || positional.size() > 2) {
    support::Print(*Err, "pin: expected ID [COMMIT] [--no-refresh]\n");
    return 2;
  }
  o.ID = positional[0];
  if (positional.size() == 2) {
    const std::string& commit = positional[1];
    // A short commit may name another commit tomorrow; a tag or branch name
    // is resolved to the commit it names now.
    if (commit.empty() || (commit.size() < 40 && hexDigits(commit))) {
      support::Print(*Err, "pin: COMMIT must be a full 40-character SHA; short SHAs are ambiguous\n");
      return 2;
    }
    o.Ref = commit;
  } else {
    auto l = lock::Load(root());
    if (!l) {
      support::Print(*Err, "pin: {}\n", l.error());
      return 1;
    }
    auto entry = l->Dependencies.find(o.ID);
    if (entry == l->Dependencies.end()) {
      support::Print(*Err, "pin: unknown dependency {}\n", o.ID);
      return 2;
    }
    o.Ref = entry->second.Commit;
  }
  o.Track = "locked";
  return applySet(o);
}

constexpr Option kUnpin[] = {
    {.name = "--ref", .kind = OptionKind::Value},
    {.name = "--track", .kind = OptionKind::Value},
    {.name = "--no-refresh"},
};
constexpr OptionTable kUnpinOptions{.command = "unpin", .options = kUnpin, .positionals = Positionals::None};

int App::unpin(const std::vector<std::string>& args) {
  constexpr std::string_view usageLine = "unpin: expected ID --ref BRANCH [--track locked|floating] [--no-refresh]\n";
  if (args.empty() || IsOptionWord(args.front())) {
    support::Print(*Err, "{}", usageLine);
    return 2;
  }
  auto parsed = Read<kUnpinOptions>(std::span(args).subspan(1), *Err);
  if (!parsed) return 2;
  SetOptions o;
  o.ID = args.front();
  o.Ref = parsed->Value<"--ref">();
  o.Track = parsed->Value<"--track">();
  if (o.Track && *o.Track != "locked" && *o.Track != "floating") {
    support::Print(*Err, "unpin: --track must be locked or floating\n");
    return 2;
  }
  o.NoRefresh = parsed->Flag<"--no-refresh">();
  if (!o.Ref) {
    support::Print(*Err, "{}", usageLine);
    return 2;
  }
  return applySet(o);
}

int App::applySet(const SetOptions& o) {
  auto fail = [this](int code, const auto& what) {
    support::Print(*Err, "set: {}\n", what);
    return code;
  };
  auto unchanged = [&](const auto& what) { return fail(1, fmt::format("{}; no files changed", what)); };

  // Reading: nothing changes.
  const std::string dir = root();
  auto own = manifest::Load(support::path::Join(dir, kManifestFile));
  if (!own) return fail(2, own.error());
  size_t position = 0;
  while (position < own->Dependencies.size() && own->Dependencies[position].ID != o.ID) ++position;
  // An id that the pattern refuses never names a cache folder.
  if (position == own->Dependencies.size() || !cache::CheckID(o.ID)) {
    if (o.NewID && cache::CheckID(o.ID)) {
      if (auto finished = finishRename(*this, o, *own)) return *finished;
    }
    return fail(2, fmt::format("unknown dependency {}", o.ID));
  }
  const manifest::Dependency old = own->Dependencies[position];
  const manifest::Dependency next = changedEntry(old, o);
  const std::string id = o.NewID ? *o.NewID : o.ID;

  Transaction txn(context(), runner(), dir);
  if (auto st = txn.MakeWork("modpact-set-"); !st) return fail(1, st.error());
  auto lk = lock::Load(dir);
  if (!lk) return fail(1, Error::Wrap("lock", lk.error()));
  auto lockIt = lk->Dependencies.find(o.ID);
  if (lockIt == lk->Dependencies.end()) return fail(1, fmt::format("dependency {} is not locked", o.ID));
  const manifest::LockedDependency oldLock = lockIt->second;

  const support::Context ctx = context();
  const std::shared_ptr<gitx::Runner> git = runner();
  auto resolved = gitx::ResolveDetailed(ctx, *git, next.Git, next.Ref);
  if (!resolved) return fail(1, resolved.error());
  auto fetched = txn.Fetch(next.Git, next.Ref, orDot(next.Path), "new");
  if (!fetched) return fail(1, fetched.error());
  auto parsedDep = manifest::Parse(fetched->Content);
  if (!parsedDep) return fail(1, Error::Wrap("fetched manifest", parsedDep.error()));
  const std::optional<manifest::Manifest> dep = std::move(*parsedDep);
  if (dep->Module.ID != id) {
    return fail(1, fmt::format("module id mismatch: expected {}, fetched {}; no files changed", id, dep->Module.ID));
  }

  // Checking: still nothing in the repository changes.
  auto verified = txn.Trust(resolved->Kind, o.InsecureSkipSigners, next, *fetched);
  if (!verified) return unchanged(verified.error());

  // What was wired: the cached manifest, or the one at the locked commit.
  std::optional<manifest::Manifest> oldDep;
  if (auto cached = cache::LoadManifest(dir, o.ID)) {
    oldDep = std::move(*cached);
  } else {
    auto again = txn.Fetch(oldLock.Git, oldLock.Commit, orDot(oldLock.Path), "old");
    if (!again) return fail(1, Error::Wrap("restore old manifest from lock", again.error()));
    auto parsed = manifest::Parse(again->Content);
    if (!parsed) return fail(1, Error::Wrap("old locked manifest", parsed.error()));
    oldDep = std::move(*parsed);
  }

  manifest::LockedDependency locked = lockEntryAt(next, fetched->Commit, fetched->Content, *verified);
  seedVendorLock(*own, locked, next);

  manifest::Manifest changed = *own;
  changed.Dependencies[position] = next;
  if (auto st = manifest::Validate(changed); !st) return unchanged(st.error());

  // The cache is staged and the cards are checked now, so that what the
  // consumer requires of them fails the command before any file changes.
  if (auto staged = txn.StageCache(id, *fetched); !staged) return fail(1, Error::Wrap("stage cache", staged.error()));
  auto cardWarnings = txn.Cards(*dep, next.Require, oldLock.CardsKeys, locked, o.AcceptKeys);
  if (!cardWarnings) return unchanged(cardWarnings.error());

  auto rewiring = [&](const std::string& folder, bool refresh, std::vector<WireOutcome>* outcomes) -> support::Status {
    auto wired = rewireSet(ctx, folder, oldDep, dep, refresh, old, next, locked,
                           refreshesEveryWire(o.ID, oldLock, id, locked));
    if (!wired) return Fail(wired.error());
    if (outcomes) *outcomes = std::move(*wired);
    return {};
  };
  // The rehearsal vendors first; only a failure of its rewiring is one of
  // the adapters'.
  std::vector<WireOutcome> rehearsed;
  auto rehearsal = [&](const std::string& copy) -> support::Status {
    if (auto st = rewiring(copy, false, &rehearsed); !st) {
      return Fail(Error::Wrap("adapter cannot express change", st.error()));
    }
    return {};
  };
  if (auto st = txn.Preflight(*own, locked, next, rehearsal); !st) return unchanged(st.error());

  auto ambiguity = [&] {
    if (resolved->Ambiguous) support::Print(*Err, "ref {} is ambiguous; selected {}\n", next.Ref, resolved->Ref);
  };
  if (o.DryRun) {
    support::Print(*Out, "{}: {}@{} -> {}@{} ({})\n", o.ID, old.Git, old.Ref, next.Git, next.Ref,
                   shortCommit(fetched->Commit));
    for (const std::string& line : dryRunChanges(old, oldLock, next, locked, rehearsed)) *Out << line << "\n";
    support::Print(*Err, "set dry run: no files changed\n");
    ambiguity();
    return 0;
  }

  // Applying: from here a failure puts everything back. Vendoring comes
  // first, so that adapters that require the vendor path find its content.
  std::vector<WireOutcome> outcomes;
  auto wiring = [&]() { return rewiring(dir, !o.NoRefresh, &outcomes); };
  const VendorChange vendoring{&*own, old, oldLock, &locked, o.Force, next};
  if (auto f = txn.Apply(ApplyOrder::VendorThenWire, vendoring, wiring)) return fail(1, failureText(*f));

  std::map<std::string, std::string> renamed;
  if (id != o.ID) renamed[o.ID] = id;
  own->Dependencies = std::move(changed.Dependencies);
  lk->Dependencies.erase(o.ID);
  lk->Dependencies[id] = locked;
  // A renamed dependency's old cache goes once the change stands.
  const std::string oldCache = id != o.ID ? o.ID : std::string();
  if (auto f = txn.Commit(
          {.Manifest = &*own, .Renamed = renamed, .Lock = &*lk, .ID = id, .Refresh = Err, .OldCache = oldCache})) {
    return fail(1, failureText(*f));
  }

  support::Print(*Err, "set {} to {} at {}\n", id, next.Git, fetched->Commit);
  ambiguity();
  for (const auto& out : outcomes) {
    if (!out.Warning.empty()) support::Print(*Err, "warning: {}\n", out.Warning);
    if (out.Changed) {
      support::Print(*Out, "{}: rewired {}\n", out.Ecosystem, id);
    } else if (!out.Wired) {
      support::Print(*Err, "{}: not wired: {}\n", out.Ecosystem, out.Reason);
    }
  }
  if (replacedPins(oldLock.CardsKeys, locked.CardsKeys)) support::Print(*Out, "{}: accepted card keys\n", id);
  for (const auto& w : *cardWarnings) support::Print(*Err, "warning: card snapshot: {}\n", w);
  return 0;
}

}  // namespace modpact::cli
