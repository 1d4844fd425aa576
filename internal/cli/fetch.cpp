// fetch: rebuilds the dependency caches under .modpact/cache from the lock
// alone (in a fresh clone, or after the cache was deleted). Each dependency's
// manifest is fetched at the locked commit and proved to be the locked bytes,
// its commit-signature requirement is applied again, its agents' cards are
// snapshotted again, its surface is optionally proved against the locked
// tree, the rebuilt cache is swapped in, and its vendoring is materialised
// and proved against the lock. The manifest and the lock are only read.
//
// The dependencies' remote work, up to the staged cache, runs for a few of
// them at once; the swaps, the vendoring and every line printed follow in
// the order of the ids, so the outcome is that of one after the other.
#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/snapshot.h"
#include "internal/cache/cache.h"
#include "internal/cli/app.h"
#include "internal/cli/card_step.h"
#include "internal/cli/commit_trust.h"
#include "internal/cli/options.h"
#include "internal/cli/snapshot.h"
#include "internal/cli/transaction.h"
#include "internal/cli/vendor.h"
#include "internal/fetch/fetch.h"
#include "internal/gitx/refs.h"
#include "internal/lock/load.h"
#include "internal/manifest/load.h"
#include "internal/support/file.h"
#include "internal/support/parallel.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/vendor/vendor.h"

namespace modpact::cli {
namespace {

using support::json::Value;

// What fetch proved for one dependency.
struct FetchResult {
  std::string ID;
  std::string Commit;    // the locked commit
  std::string Manifest;  // digest of the fetched bytes
  std::string Surface;   // the surface's tree; empty when not checked
  std::string Method;    // the fetch strategy
  std::string Vendor;    // mode ":" path; empty when not vendored
};

Value toJSON(const FetchResult& r) {
  Value v = Value::object();
  v["id"] = r.ID;
  v["commit"] = r.Commit;
  v["manifest"] = r.Manifest;
  if (!r.Surface.empty()) v["surface"] = r.Surface;
  v["method"] = r.Method;
  if (!r.Vendor.empty()) v["vendor"] = r.Vendor;
  return v;
}

// The fetch names the locked commit, so the file it gives carries that
// commit as its ref. A dependency locked at a signed tag had that tag
// checked when it was locked, and its commit may well be unsigned: the
// signature check is handed the tag the locked ref names, when it is one,
// so that it checks the same object again. A ref that no longer resolves
// leaves the commit to be checked.
fetch::FetchedFile signatureSubject(const support::Context& ctx, const gitx::Runner& git,
                                    const manifest::Dependency& dep, const manifest::LockedDependency& locked,
                                    fetch::FetchedFile fetched) {
  if (locked.Ref.starts_with("refs/tags/")) {
    fetched.Ref = locked.Ref;
  } else if (!locked.Ref.empty()) {
    if (auto r = gitx::ResolveDetailed(ctx, git, dep.Git, locked.Ref); r && r->Kind == "tag") fetched.Ref = r->Ref;
  }
  return fetched;
}

// How many dependencies are fetched at once: enough for their network
// waits to overlap, few enough to spare the servers and a small machine.
constexpr std::size_t kConcurrentFetches = 8;

// One dependency's work before its cache swap: the staged cache and the
// result, or the message that ends the command; the warnings come first.
struct PreparedFetch {
  std::vector<std::string> warnings;
  std::string failure;  // a whole message line; empty when every step passed
  std::optional<CacheStaging> staging;
  FetchResult result;
  const manifest::Dependency* dep = nullptr;
  const manifest::LockedDependency* locked = nullptr;
};

// What every dependency's preparation reads; nothing in it changes while
// the dependencies are prepared.
struct FetchRun {
  App& app;
  support::Context ctx;
  std::shared_ptr<gitx::Runner> git;
  fetch::Fetcher fetcher;
  std::string root;
  const manifest::Manifest& own;
  const manifest::Lock& lock;
  bool surface;
  bool skipSigners;

  // Fetches, checks and stages one dependency in folders of its own: the
  // steps up to the cache swap, which touch nothing outside them.
  PreparedFetch prepare(const std::string& id) const;
};

PreparedFetch FetchRun::prepare(const std::string& id) const {
  // Every step below is this dependency's, and says so to a watcher.
  const support::Context ctx = this->ctx.WithProgressFor(id);
  PreparedFetch p;
  const auto failed = [&p](std::string message) {
    p.failure = std::move(message);
    p.staging.reset();
    return std::move(p);
  };
  auto dep = std::find_if(own.Dependencies.begin(), own.Dependencies.end(),
                          [&](const manifest::Dependency& d) { return d.ID == id; });
  auto entry = lock.Dependencies.find(id);
  if (dep == own.Dependencies.end() || entry == lock.Dependencies.end() || entry->second.Commit.empty() ||
      entry->second.Manifest.empty()) {
    return failed(fmt::format("fetch: dependency {} has no complete lock entry\n", id));
  }
  const manifest::LockedDependency& locked = entry->second;
  p.dep = &*dep;
  p.locked = &locked;

  auto work = support::TempFolder::Make("modpact-fetch-");
  if (!work) return failed(fmt::format("fetch {}: {}\n", id, work.error()));
  auto fetched =
      fetcher.Fetch(ctx, locked.Git, locked.Commit, orDot(locked.Path), support::path::Join(work->Path(), "source"));
  if (!fetched) return failed(fmt::format("fetch {}: {}\n", id, fetched.error()));
  const std::string digest = a2a::Digest(fetched->Content);
  if (fetched->Commit != locked.Commit || digest != locked.Manifest) {
    return failed(fmt::format("fetch {}: locked content mismatch (commit {}, manifest {})\n", id, locked.Commit,
                              locked.Manifest));
  }
  auto depManifest = manifest::Parse(fetched->Content);
  if (!depManifest) return failed(fmt::format("fetch {}: locked manifest: {}\n", id, depManifest.error()));

  const bool checked = dep->Require && dep->Require->Commits == "signed" && !skipSigners;
  const fetch::FetchedFile subject = checked ? signatureSubject(ctx, *git, *dep, locked, *fetched) : *fetched;
  auto verdict = verifyCommitTrust(ctx, git, root, "", skipSigners, work->Path(), *dep, subject);
  if (!verdict) return failed(fmt::format("fetch {}: {}; cache unchanged\n", id, verdict.error()));
  if (locked.Verified == "signed" && *verdict != "signed" && !skipSigners) {
    return failed(fmt::format("fetch {}: locked commit signature could not be reproduced; cache unchanged\n", id));
  }

  // The staged cache lies in the repository's own state folder, so that
  // the swap is a rename on one file system.
  auto staging = cacheStaging(root);
  if (!staging) return failed(fmt::format("fetch {}: cache: {}\n", id, staging.error()));
  p.staging = std::move(*staging);
  if (auto st = cache::Save(p.staging->Path(), id, fetched->Content, fetched->Commit, "lock-" + fetched->Method);
      !st) {
    return failed(fmt::format("fetch {}: cache: {}\n", id, st.error()));
  }

  // The card snapshots, which the lock's card digests describe and the
  // commands that read cards use, are taken again at the locked commit.
  const a2a::SnapshotResult cards = snapshotCardsTo(ctx, git, support::path::Join(p.staging->Folder(id), "cards"),
                                                    locked.Git, orDot(locked.Path), locked.Commit, *depManifest);
  for (const support::Error& problem : cards.Errors) {
    p.warnings.push_back(fmt::format("fetch {}: warning: card snapshot: {}\n", id, problem));
  }

  p.result = FetchResult{id, locked.Commit, digest, "", fetched->Method, ""};
  if (surface && !depManifest->Module.Surface.empty()) {
    if (locked.Surface.empty()) {
      return failed(
          fmt::format("fetch {}: surface has no hash in pactmodule.lock; run modpact show {} --surface first\n", id,
                      id));
    }
    auto extracted = fetcher.Surface(ctx, dep->Git, locked.Commit, orDot(locked.Path), depManifest->Module.Surface,
                                     support::path::Join(p.staging->Folder(id), "surface"),
                                     support::path::Join(work->Path(), "surface-source"));
    if (!extracted) return failed(fmt::format("fetch {} surface: {}\n", id, extracted.error()));
    if (extracted->Tree != locked.Surface) {
      return failed(fmt::format("fetch {}: locked surface mismatch (want {}, got {})\n", id, locked.Surface,
                                extracted->Tree));
    }
    p.result.Surface = extracted->Tree;
  }
  return p;
}

}  // namespace

constexpr Option kFetch[] = {{.name = "--surface"}, {.name = "--json"}, {.name = "--insecure-skip-signers"}};
constexpr OptionTable kFetchOptions{.command = "fetch", .options = kFetch};

int App::fetch(const std::vector<std::string>& args) {
  auto opts = Read<kFetchOptions>(args, *Err);
  if (!opts) return 2;
  bool surface = opts->Flag<"--surface">();
  bool json = opts->Flag<"--json">();
  bool skipSigners = opts->Flag<"--insecure-skip-signers">();
  std::vector<std::string> given = opts->Args();

  const std::string dir = root();
  if (auto info = support::Lstat(support::path::Join(dir, "pactmodule.lock")); !info || !info->Exists) {
    support::Print(*Err, "fetch: pactmodule.lock is required; run modpact add or update first\n");
    return 1;
  }
  auto own = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!own) {
    support::Print(*Err, "fetch: own manifest: {}\n", own.error());
    return 2;
  }
  auto l = lock::Load(dir);
  if (!l) {
    support::Print(*Err, "fetch: lock: {}\n", l.error());
    return 1;
  }

  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const std::string& id : given) {
    if (seen.insert(id).second) ids.push_back(id);
  }
  if (given.empty()) {
    for (const manifest::Dependency& d : own->Dependencies) ids.push_back(d.ID);
  }
  if (ids.empty()) {
    support::Print(*Err, "fetch: no dependencies\n");
    return 2;
  }

  // A failure before the first cache swap leaves no state folder behind in
  // a repository that had none; it goes after every staged cache below.
  const StateFolderGuard stateFolder(dir);
  const std::shared_ptr<gitx::Runner> git = runner();
  const FetchRun run{*this, context(), git, fetch::Fetcher{git}, dir, *own, *l, surface, skipSigners};
  // A failure ends the command at that dependency, so those after the first
  // failed one are not started; those already started are discarded.
  std::vector<PreparedFetch> prepared(ids.size());
  std::atomic<std::size_t> firstFailure{ids.size()};
  support::ForEachBounded(ids.size(), kConcurrentFetches, [&](std::size_t i) {
    if (i > firstFailure.load()) return;
    prepared[i] = run.prepare(ids[i]);
    if (prepared[i].failure.empty()) return;
    std::size_t current = firstFailure.load();
    while (i < current && !firstFailure.compare_exchange_weak(current, i)) {
    }
  });

  std::vector<FetchResult> results;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PreparedFetch& p = prepared[i];
    for (const std::string& line : p.warnings) *Err << line;
    if (!p.failure.empty()) {
      *Err << p.failure;
      return 1;
    }
    const std::string& id = ids[i];
    if (auto st = replaceCache(dir, id, *p.staging); !st) {
      support::Print(*Err, "fetch {}: cache replacement: {}\n", id, st.error());
      return 1;
    }
    p.staging.reset();

    if (p.dep->Vendor) {
      const auto mismatch = [&] {
        support::Print(*Err, "fetch {}: vendored content does not match pactmodule.lock\n", id);
        return 1;
      };
      // A vendor record of another mode or path than the request asks for
      // cannot be matched by what vendoring would make: it is refused before
      // anything is materialised in the working tree and the index.
      const std::optional<manifest::LockedVendor>& recorded = p.locked->Vendor;
      if (!recorded || recorded->Mode != vendor::Mode(p.dep->Vendor) ||
          recorded->Path != vendor::Path(&*own, *p.dep)) {
        return mismatch();
      }
      // fetch never replaces such content; update can.
      const vendor::Manager vendoring{git, nullptr, fmt::format("run modpact update {} --force", id)};
      auto applied = vendoring.Apply(run.ctx.WithProgressFor(id), dir, *own, *p.dep, *p.locked, false);
      if (!applied) {
        support::Print(*Err, "fetch {} vendor: {}\n", id, applied.error());
        return 1;
      }
      const std::optional<manifest::LockedVendor>& got = *applied;
      if (!matchesLockedVendor(got, recorded)) return mismatch();
      p.result.Vendor = got->Mode + ":" + got->Path;
    }
    results.push_back(std::move(p.result));
  }

  if (json) {
    std::vector<FetchResult> sorted = results;
    std::sort(sorted.begin(), sorted.end(), [](const FetchResult& a, const FetchResult& b) { return a.ID < b.ID; });
    Value array = Value::array();
    for (const FetchResult& r : sorted) array.push_back(toJSON(r));
    *Out << support::json::Encode(array);
  } else {
    for (const FetchResult& r : results) {
      support::Print(*Out, "{}: fetched {}{}\n", r.ID, r.Commit, r.Surface.empty() ? "" : " surface " + r.Surface);
    }
  }
  support::Print(*Err, "fetched {} locked dependency cache(s)\n", results.size());
  return 0;
}

}  // namespace modpact::cli
