// status: the read-only health report of the dependencies (one row each:
// source, ref, upstream, manifest, wiring, vendoring, agents and roster) and
// of the own module, as an aligned table or as JSON rows, with a verdict on
// standard error and exit 1 when anything is unhealthy.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "adapters/all/all.h"
#include "internal/a2a/snapshot.h"
#include "internal/adapter/adapter.h"
#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/commit_trust.h"
#include "internal/cli/options.h"
#include "internal/cli/status.h"
#include "internal/cli/status_agents.h"
#include "internal/cli/wire_engine.h"
#include "internal/fetch/fetch.h"
#include "internal/gitx/refs.h"
#include "internal/lock/load.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/parallel.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/tabwriter/tabwriter.h"
#include "internal/support/text/text.h"
#include "internal/support/yaml/yaml.h"
#include "internal/vendor/vendor.h"

namespace modpact::cli {

using support::json::Value;

namespace {

// Rows checked at once online: their remote work is independent. An
// offline row reads a few local files and takes tens of microseconds, less
// than handing it to another thread costs, so offline rows are made one
// after another on the calling thread: a report (or a call of the
// assistant server) then starts no thread.
constexpr size_t kConcurrentRows = 8;

// The UPSTREAM word of a row whose remote work the command's deadline cut
// short or never let start.
constexpr std::string_view kNotChecked = "not checked";

struct Options {
  bool offline = false;
  bool json = false;
  bool verbose = false;
  std::set<std::string> ids;
};

// What stays the same for the whole run: the words, the roster word, the
// registry with each adapter's detection of the root (status writes no
// package-manager file, so one Detect per adapter serves every row) and the
// state of each detected adapter's tool, inspected once for all the rows
// and the own module's line that ask for it. Rows are made on several
// threads; each detection and tool state is made by the first that asks.
struct StatusRun {
  App& app;
  support::Context ctx;
  std::shared_ptr<gitx::Runner> git;
  std::string root;
  Options opts;
  const manifest::Manifest& own;
  std::string roster;
  adapters::AdapterList registry = adapters::All();
  std::vector<std::optional<support::Result<adapter::Detection>>> detections =
      std::vector<std::optional<support::Result<adapter::Detection>>>(registry.size());

  std::vector<std::optional<adapter::ToolStatus>> tools = std::vector<std::optional<adapter::ToolStatus>>(registry.size());
  std::unique_ptr<std::once_flag[]> detected = std::make_unique<std::once_flag[]>(registry.size());
  std::unique_ptr<std::once_flag[]> inspected = std::make_unique<std::once_flag[]>(registry.size());

  const support::Result<adapter::Detection>& detect(size_t i) {
    std::call_once(detected[i], [&] { detections[i] = registry[i]->Detect(root); });
    return *detections[i];
  }
  // The tool of the adapter at an index, whose detection found its files.
  const adapter::ToolStatus& tool(size_t i) {
    std::call_once(inspected[i], [&] {
      tools[i] = adapter::InspectTool(ctx, adapter::ToolFor(registry[i]->Ecosystem(), detect(i)->Variant));
    });
    return *tools[i];
  }
  // Whether the command's deadline has ended (or it was cancelled): a
  // remote that failed then was not judged, and no further row is checked.
  bool expired() const { return ctx.Done(); }

  // One look-up per remote and ref: the rows of a repository's several
  // modules (or of one dependency listed twice) ask the same question, and
  // the first row to ask answers it for all of them. The slots are made
  // before the rows start, so the map itself is only read while they run.
  struct Lookup {
    std::once_flag once;
    std::optional<support::Result<gitx::ResolvedRef>> result;
  };
  std::map<std::pair<std::string, std::string>, Lookup> lookups{};

  void planLookup(const manifest::Dependency& dep) { lookups.try_emplace({dep.Git, dep.Ref}); }
  const support::Result<gitx::ResolvedRef>& resolve(const manifest::Dependency& dep) {
    Lookup& l = lookups.at({dep.Git, dep.Ref});
    std::call_once(l.once, [&] { l.result = gitx::ResolveDetailed(ctx.WithProgressFor(dep.ID), *git, dep.Git, dep.Ref); });
    return *l.result;
  }
};

std::string toolLine(std::string_view ecosystem, const adapter::ToolStatus& st) {
  if (st.Found) return fmt::format("{}: tool incompatible ({}) — install: {}", ecosystem, st.Version, st.Install);
  return fmt::format("{}: tool missing ({}) — install: {}", ecosystem, st.Command, st.Install);
}

// The source rules of a dependency manifest (cached, or fetched).
void applySource(StatusRow& row, const manifest::Dependency& dep, const manifest::Manifest& m) {
  if (m.Module.MovedTo) {
    row.Source = "moved → " + m.Module.MovedTo->Git;
    row.failed = true;
  } else if (!m.Module.Repository.empty() &&
             gitx::NormalizeURL(dep.Git) != gitx::NormalizeURL(m.Module.Repository)) {
    row.Source = "fork of " + m.Module.Repository;
  }
}

// Bytes that are a valid manifest, or nothing. A row only reads the
// records, so the tree goes as soon as they are decoded: a row keeps
// nothing of the parse, and a report of many rows holds no more than one.
std::optional<manifest::Manifest> parsed(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  auto doc = support::yaml::Parse(bytes);
  if (!doc) return std::nullopt;
  auto m = manifest::FromDocument(**doc);
  if (!m) return std::nullopt;
  return std::move(*m);
}

Value trustObject(const manifest::Dependency& dep, const manifest::LockedDependency& locked) {
  Value keys = nullptr;
  if (!locked.CardsKeys.empty()) {
    std::vector<std::pair<std::string, Value>> members;
    for (const auto& [name, key] : locked.CardsKeys) members.emplace_back(name, manifest::ToJSON(key));
    keys = support::json::Map(std::move(members));
  }
  Value require = dep.Require ? manifest::ToJSON(*dep.Require)
                              : support::json::Map({{"cardOrigin", false}, {"cards", "any"}, {"commits", "any"}});
  return support::json::Map({{"cardKeys", std::move(keys)}, {"require", std::move(require)}, {"verified", locked.Verified}});
}

void checkVendor(StatusRun& run, StatusRow& row, const manifest::Dependency& dep, const manifest::LockedDependency& locked) {
  if (dep.Vendor.has_value() != locked.Vendor.has_value()) {
    row.Vendor = "drift";
    row.fail("vendor declaration differs from lock — run update");
    return;
  }
  if (!dep.Vendor) return;
  const std::string mode = dep.Vendor->Mode.empty() ? std::string(vendor::ModeSubmodule) : dep.Vendor->Mode;
  if (mode != locked.Vendor->Mode || vendor::Path(&run.own, dep) != locked.Vendor->Path) {
    row.Vendor = "drift";
    row.fail("vendor mode or path differs from lock — run update");
    return;
  }
  const vendor::Manager manager{run.git, {}};
  vendor::Inspection found = manager.Inspect(run.ctx, run.root, dep, locked);
  if (found.Err) {
    row.Vendor = "error";
    row.fail("vendor: " + found.Err.Text());
    return;
  }
  row.Vendor = found.State;
  for (const vendor::Finding& f : found.Findings) row.fail(fmt::format("vendor {}: want {}, got {}", f.Kind, f.Want, f.Got));
}

// The tool lines of the summarised ecosystems of one dependency.
void checkDependencyTools(StatusRun& run, StatusRow& row, const std::vector<std::string>& summaries) {
  for (const std::string& summary : summaries) {
    const std::string ecosystem = summary.substr(0, summary.find(' '));
    for (size_t i = 0; i < run.registry.size(); ++i) {
      if (run.registry[i]->Ecosystem() != ecosystem) continue;
      const auto& detection = run.detect(i);
      if (!detection || !detection->Found) continue;
      const adapter::ToolStatus& st = run.tool(i);
      if (!st.Ready) row.fail(toolLine(ecosystem, st));
      break;
    }
  }
}

StatusRow makeRow(StatusRun& run, const manifest::Dependency& dep, const manifest::Lock& lock) {
  StatusRow row;
  row.ID = dep.ID;
  row.Ref = refLabel(dep.Ref, "");
  row.Sync = run.roster;
  row.Origin = dep.ID + "@unlocked";
  const auto entry = lock.Dependencies.find(dep.ID);
  if (entry == lock.Dependencies.end()) {
    row.Manifest = "unlocked";
    row.failed = true;
    return row;
  }
  const manifest::LockedDependency& locked = entry->second;

  if (!locked.Commit.empty()) row.Origin = dep.ID + "@" + locked.Commit.substr(0, 7);
  row.Trust = trustObject(dep, locked);
  if (run.expired()) {
    row.Upstream = kNotChecked;
    row.fail(fmt::format("not checked: {}", run.ctx.Err()));
    return row;
  }

  const auto dotted = [](const std::string& p) { return p.empty() ? std::string(".") : p; };
  if (locked.Git != dep.Git || locked.Ref != dep.Ref || dotted(locked.Path) != dotted(dep.Path)) {
    row.fail("manifest entry differs from lock — run update");
  }

  checkVendor(run, row, dep, locked);

  const std::string cacheDir = support::path::Join(run.root, ".modpact/cache/" + dep.ID);
  std::optional<manifest::Manifest> cached;
  if (auto bytes = manifest::ReadFile(support::path::Join(cacheDir, "pactmodule.yml")); !bytes) {
    row.Manifest = "missing";
    row.fail("cache missing — run modpact fetch");
  } else {
    if (a2a::Digest(*bytes) == locked.Manifest) {
      row.Manifest = "clean";
    } else {
      row.Manifest = "tampered";
      row.fail("cached manifest hash differs from lock");
    }
    cached = parsed(*bytes);
    if (cached) applySource(row, dep, *cached);
  }

  std::optional<gitx::ResolvedRef> resolved;
  if (!run.opts.offline) {
    if (const auto& r = run.resolve(dep); !r) {
      row.Upstream = run.expired() ? kNotChecked : "unreachable";
      row.fail(run.expired() ? fmt::format("not checked: {}", run.ctx.Err()) : r.error().Text());
    } else {
      resolved = *r;
      if (resolved->Commit == locked.Commit) {
        row.Upstream = "up to date";
      } else {
        row.Upstream = "behind " + resolved->Commit.substr(0, 12);
        row.failed = true;
      }
      row.Ref = refLabel(dep.Ref, resolved->Kind);
    }
    // Without a resolved commit the row already reads unreachable; the
    // remote's manifest is not read then. Nor is it when the cache already
    // proves its bytes: the resolved commit is the locked one, the entry
    // names the locked path, and the cache holds the locked manifest of
    // that commit (its meta.yml says so). A commit names its content, so
    // the remote's file there is the cached one, and reading it again
    // could only give the same answer.
    const bool proven = resolved && resolved->Commit == locked.Commit && row.Manifest == "clean" &&
                        dotted(dep.Path) == dotted(locked.Path) &&
                        cache::CachedCommit(run.root, dep.ID) == locked.Commit;
    if (resolved && !proven && support::MkdirAll(cacheDir, 0755)) {
      const fetch::Fetcher fetcher{run.git};
      auto fetched = fetcher.Fetch(run.ctx.WithProgressFor(dep.ID), dep.Git, resolved->Commit, dotted(dep.Path), cacheDir);
      if (!fetched && run.expired()) {
        row.Manifest = kNotChecked;
        row.fail(fmt::format("remote manifest not checked: {}", run.ctx.Err()));
      } else if (!fetched) {
        row.Manifest = "remote unreadable";
        row.failed = true;
      } else {
        if (auto remote = parsed(fetched->Content)) applySource(row, dep, *remote);
        if (a2a::Digest(fetched->Content) != locked.Manifest) {
          row.Manifest = "remote differs";
          row.failed = true;
        }
      }
    }
  }

  if (cached) {
    if (dep.Require && dep.Require->Commits == "signed") {
      if (run.opts.offline) {
        if (locked.Verified != "signed") row.fail("trust: locked commit is not verified as signed");
      } else if (resolved) {
        // The check runs on the ref resolved above: its kind and full name
        // decide whether a signed tag or the commit is verified.
        auto scratch = support::TempFolder::Make("modpact-status-signature-");
        if (!scratch) {
          row.fail("trust: " + scratch.error().Text());
        } else {
          const fetch::FetchedFile at{"", locked.Commit, resolved->Ref, ""};
          auto verified =
              verifyCommitTrust(run.app.context(), run.app.runner(), run.root, resolved->Kind, false, scratch->Path(), dep, at);
          if (!verified) row.fail("trust: " + verified.error().Text());
        }
      }
    }

    auto drift = driftAll(run.ctx, run.root, dep, *cached, locked, run.registry,
                          [&run](size_t i) -> const support::Result<adapter::Detection>& { return run.detect(i); });
    if (!drift) {
      row.Wiring = "error";
      row.fail(drift.error().Text());
    } else {
      row.Wiring = drift->Summaries.empty() ? "none" : fmt::format("{}", fmt::join(drift->Summaries, ", "));
      for (const StringFinding& f : drift->Findings) {
        row.fail(fmt::format("{} {}: want {}, got {}", f.File, f.Entry, f.Want, f.Got));
      }
      row.Details.insert(row.Details.end(), drift->NotWirable.begin(), drift->NotWirable.end());
      if (run.opts.verbose) checkDependencyTools(run, row, drift->Summaries);
    }

    AgentsCheck agents = checkAgents(run.ctx, *cached, locked.Cards, locked.CardsKeys,
                                     support::path::Join(cacheDir, "cards"), run.root, run.opts.offline,
                                     dep.Require, dep.Git, run.opts.verbose);
    row.Agents = dependencyAgentSummary(agents.Summary);
    row.failed = row.failed || agents.Unhealthy;
    row.Details.insert(row.Details.end(), agents.Details.begin(), agents.Details.end());
  }

  if (run.roster == "stale") row.failed = true;
  return row;
}

// The roster word: "none" without the block, "current" when building it
// again would leave AGENTS.md as it is, "stale" otherwise, also when
// AGENTS.md is a link that leads out of the repository (the problem).
std::string rosterWord(const std::string& root, const manifest::Manifest& m, const manifest::Lock& l,
                       std::string& problem) {
  auto agents = render::Target(root, support::path::Join(root, "AGENTS.md"), "AGENTS.md");
  if (!agents) {
    problem = agents.error().Text();
    return "stale";
  }
  if (!render::HasManagedBlock(*agents)) return "none";
  auto block = render::Build(root, m, l, false);
  return block && render::Current(*agents, *block) ? "current" : "stale";
}

Value rowJSON(const StatusRow& row) {
  Value o = Value::object();
  o["id"] = row.ID;
  o["source"] = render::sanitize(row.Source, 300);
  o["ref"] = row.Ref;
  o["upstream"] = row.Upstream;
  o["manifest"] = row.Manifest;
  o["wiring"] = row.Wiring;
  o["vendor"] = row.Vendor;
  o["agents"] = row.Agents;
  o["sync"] = row.Sync;
  if (!row.Details.empty()) {
    Value details = Value::array();
    for (const std::string& d : row.Details) details.push_back(render::sanitize(d, 300));
    o["details"] = std::move(details);
  }
  if (row.Trust) o["trust"] = *row.Trust;
  o["origin"] = row.Origin;
  o["untrustedFields"] = row.UntrustedFields;
  return o;
}

bool declaresVendoring(const manifest::Manifest& m, const manifest::Lock& l) {
  for (const manifest::Dependency& dep : m.Dependencies) {
    if (dep.Vendor) return true;
    const auto entry = l.Dependencies.find(dep.ID);
    if (entry != l.Dependencies.end() && entry->second.Vendor) return true;
  }
  return false;
}

}  // namespace

void StatusRow::fail(std::string detail) {
  failed = true;
  Details.push_back(std::move(detail));
}

std::string refLabel(std::string_view ref, std::string_view kind) {
  const bool pinned = ref.size() == 40 && ref.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  if (pinned) return fmt::format("pinned {}", ref.substr(0, 12));
  constexpr std::string_view tags = "refs/tags/";
  if (kind == "tag" || ref.starts_with(tags)) {
    return fmt::format("tag {}", ref.starts_with(tags) ? ref.substr(tags.size()) : ref);
  }
  constexpr std::string_view heads = "refs/heads/";
  if (ref.starts_with(heads)) return fmt::format("branch {}", ref.substr(heads.size()));
  // Unresolved (offline, or the remote unreachable), a short name may be a
  // tag or a branch: the lock records only the name as written.
  if (kind.empty() && !ref.empty()) return fmt::format("ref {}", ref);
  return fmt::format("branch {}", ref);
}

support::Result<DriftReport> driftAll(const support::Context& ctx, const std::string& root,
                                      const manifest::Dependency& dep, const manifest::Manifest& depManifest,
                                      const manifest::LockedDependency& locked, const adapters::AdapterList& registry,
                                      const DetectFunc& detect) {
  DriftReport report;
  if (dep.Wire && dep.Wire->empty()) return report;
  for (size_t i = 0; i < registry.size(); ++i) {
    const adapter::Adapter& a = *registry[i];
    const std::string key = a.Ecosystem();
    if (dep.Wire && std::find(dep.Wire->begin(), dep.Wire->end(), key) == dep.Wire->end()) continue;
    const auto& detection = detect(i);
    if (!detection) return std::unexpected(detection.error());
    if (!detection->Found) continue;
    bool checked = false, drifted = false, unwired = false, notWirable = false;
    for (const manifest::Export& exp : depManifest.Module.Exports) {
      if (exp.Ecosystem != key) continue;
      auto findings = a.Drift(ctx, root, dep, exp, locked);
      checked = true;
      if (!findings) {
        // What add and wire leave unwired with its reason is no drift.
        auto reason = notWirableOutcome(dep, findings.error());
        if (!reason) return std::unexpected(findings.error());
        notWirable = true;
        report.NotWirable.push_back(fmt::format("{}: not wirable: {}", key, *reason));
        continue;
      }
      for (const adapter::Finding& f : *findings) {
        const bool blank = support::text::TrimSpace(f.Got).empty();
        unwired = unwired || blank;
        drifted = drifted || !blank;
        report.Findings.push_back({f.File, f.Entry, f.Want, f.Got});
      }
    }
    if (checked) {
      report.Summaries.push_back(key + (drifted      ? " drift"
                                        : unwired    ? " unwired"
                                        : notWirable ? " not wirable"
                                                     : " clean"));
    }
  }
  return report;
}

constexpr Option kStatus[] = {{.name = "--offline"}, {.name = "--json"}, {.name = "-v"}};
constexpr OptionTable kStatusOptions{.command = "status", .options = kStatus};

int App::status(const std::vector<std::string>& args) {
  auto parsed = Read<kStatusOptions>(args, *Err);
  if (!parsed) return 2;
  Options opts;
  opts.offline = parsed->Flag<"--offline">();
  opts.json = parsed->Flag<"--json">();
  opts.verbose = parsed->Flag<"-v">();
  opts.ids.insert(parsed->Args().begin(), parsed->Args().end());

  const std::string dir = root();
  auto m = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!m) {
    support::Print(*Err, "status: no valid manifest: {}\n", m.error());
    return 2;
  }
  auto l = lock::Load(dir);
  if (!l) {
    support::Print(*Err, "status: {}\n", l.error());
    return 1;
  }

  std::string rosterProblem;
  StatusRun run{*this, context(), runner(), dir, opts, *m, rosterWord(dir, *m, *l, rosterProblem)};
  if (!rosterProblem.empty()) support::Print(*Err, "status: {}\n", rosterProblem);
  std::vector<const manifest::Dependency*> selected;
  for (const manifest::Dependency& dep : m->Dependencies) {
    if (!opts.ids.empty() && !opts.ids.contains(dep.ID)) continue;
    selected.push_back(&dep);
    if (!opts.offline) run.planLookup(dep);
  }
  // The rows are independent: online they are made several at a time,
  // each into its own slot, and reported in manifest order.
  std::vector<StatusRow> rows(selected.size());
  support::ForEachBounded(selected.size(), opts.offline ? 1 : kConcurrentRows,
                          [&](size_t i) { rows[i] = makeRow(run, *selected[i], *l); });
  if (!opts.ids.empty() && rows.empty()) {
    support::Print(*Err, "status: no dependencies matched\n");
    return 2;
  }

  const bool ownLine = opts.ids.empty();
  AgentsCheck own;
  if (ownLine) {
    own = checkAgents(run.ctx, *m, {}, {}, dir, dir, opts.offline, std::nullopt, m->Module.Repository, opts.verbose);
    if (opts.verbose) {
      for (size_t i = 0; i < run.registry.size(); ++i) {
        const std::string key = run.registry[i]->Ecosystem();
        const auto& detection = run.detect(i);
        if (!detection) {
          own.Details.push_back(fmt::format("{}: prerequisite detection failed: {}", key, detection.error()));
          own.Unhealthy = true;
          continue;
        }
        if (!detection->Found) continue;
        const adapter::ToolStatus& st = run.tool(i);
        if (st.Ready) {
          own.Details.push_back(fmt::format("{}: tool {} found ({})", key, st.Command, st.Version));
        } else {
          own.Details.push_back(toolLine(key, st));
          own.Unhealthy = true;
        }
      }
    }
    if (run.roster == "stale") own.Unhealthy = true;
  }

  // When the deadline ended during the run, the rows it cut short say so
  // and the command fails with the deadline's message after the report.
  const auto finish = [&](size_t unhealthy) {
    if (run.expired()) {
      support::Print(*Err, "status: {}\n", run.ctx.Err());
      return 1;
    }
    return unhealthy == 0 ? 0 : 1;
  };
  size_t unhealthy = ownLine && own.Unhealthy ? 1 : 0;
  for (const StatusRow& row : rows) unhealthy += row.failed ? 1 : 0;
  const std::string_view noun = rows.size() == 1 ? "dependency" : "dependencies";
  if (unhealthy == 0) {
    support::Print(*Err, "{} {}: clean\n", rows.size(), noun);
  } else {
    support::Print(*Err, "{} {}: {} unhealthy or drifted\n", rows.size(), noun, unhealthy);
  }

  if (opts.json) {
    Value array = Value::array();
    for (const StatusRow& row : rows) array.push_back(rowJSON(row));
    *Out << support::json::Encode(array);
    return finish(unhealthy);
  }

  // Text from other repositories and servers (a source, remote error texts,
  // card member names) is printed with every control character made a
  // blank, so that it can neither drive the terminal nor break the table.
  using support::text::BlankControls;
  const bool vendorColumn = declaresVendoring(*m, *l);
  support::tabwriter::Writer table(*Out, 0, 4, 2, ' ');
  table.Write(vendorColumn ? "MODULE\tSOURCE\tREF\tUPSTREAM\tMANIFEST\tWIRING\tVENDOR\tAGENTS\tSYNC\n"
                           : "MODULE\tSOURCE\tREF\tUPSTREAM\tMANIFEST\tWIRING\tAGENTS\tSYNC\n");
  const auto details = [&](const std::vector<std::string>& lines) {
    if (!opts.verbose) return;
    for (const std::string& d : lines) table.Write(fmt::format("  - {}\n", BlankControls(d)));
  };
  for (const StatusRow& row : rows) {
    std::vector<std::string> cells = {row.ID, BlankControls(row.Source), row.Ref, row.Upstream, row.Manifest,
                                      row.Wiring};
    if (vendorColumn) cells.push_back(row.Vendor);
    cells.push_back(row.Agents);
    cells.push_back(row.Sync);
    table.Write(fmt::format("{}\n", fmt::join(cells, "\t")));
    details(row.Details);
  }
  if (ownLine) {
    table.Write(fmt::format("{}: manifest valid · {} · roster {}\n", m->Module.ID, ownAgentSummary(own.Summary),
                            run.roster));
    details(own.Details);
  }
  table.Flush();
  return finish(unhealthy);
}

}  // namespace modpact::cli
