// doctor: whether git and the package-manager tools this repository needs
// are installed and recent enough, with a short state of each dependency's
// vendoring and trust settings. Only the tools decide the verdict.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "adapters/all/all.h"
#include "internal/adapter/adapter.h"
#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/doctor.h"
#include "internal/cli/options.h"
#include "internal/lock/load.h"
#include "internal/manifest/load.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"
#include "internal/vendor/vendor.h"

namespace modpact::cli {

using support::json::Value;

namespace {

// SSH signatures (gpg.format=ssh, verified through ssh-keygen -Y) need this
// git; older ones cannot check a require.commits of "signed".
constexpr std::string_view kSignedCommitsGit = "2.34.0";
// A git older than this still counts as ready; printTool only marks it "found (2.27+ preferred)".
constexpr std::string_view kPreferredGit = "2.27.0";

// One vendored dependency: the state that vendor inspection gives, and a hint naming the command
// to run next.
struct DoctorVendorState {
  std::string ID, State, Hint;
};

// The defaults are the words shown when neither the requirement, the lock nor the cached agents
// say more.
struct DoctorTrustState {
  std::string ID;
  std::string Commits = "unverified";
  std::string Cards = "not required";
  std::string Keys = "unpinned";
  std::string External = "unstated";
};

// Vendor holds only dependencies that set vendor, while Trust holds all of them. Both are filled
// only when the manifest and the lock load.
struct DoctorReport {
  bool Ready = true;
  std::vector<adapter::ToolStatus> Tools;
  std::vector<DoctorVendorState> Vendor;
  std::vector<DoctorTrustState> Trust;
};

// The tools list is always written, while "vendor" and "trust" appear only when they have entries.
Value toJSON(const DoctorReport& r) {
  Value doc = Value::object();
  doc["ready"] = r.Ready;
  doc["tools"] = Value::array();
  for (const auto& t : r.Tools) doc["tools"].push_back(adapter::ToJSON(t));
  if (!r.Vendor.empty()) {
    Value list = Value::array();
    for (const auto& v : r.Vendor) {
      Value e = Value::object({{"id", v.ID}, {"state", v.State}});
      if (!v.Hint.empty()) e["hint"] = v.Hint;
      list.push_back(std::move(e));
    }
    doc["vendor"] = std::move(list);
  }
  if (!r.Trust.empty()) {
    Value list = Value::array();
    for (const auto& t : r.Trust) {
      list.push_back(Value::object(
          {{"id", t.ID}, {"commits", t.Commits}, {"cards", t.Cards}, {"keys", t.Keys}, {"external", t.External}}));
    }
    doc["trust"] = std::move(list);
  }
  return doc;
}

// Pads with blanks to at least width characters (code points, as a
// terminal shows most text), never cutting.
std::string pad(std::string_view s, size_t width) {
  // Width is counted in code points. pad("lib", 10) adds 7 blanks, while a 12-point name comes
  // back unchanged.
  const size_t n = support::text::RuneCount(s);
  return std::string(s) + std::string(n < width ? width - n : 0, ' ');
}

void printTool(std::ostream& out, const adapter::ToolStatus& t) {
  // A tool that is not found prints only its missing-tool error, with no columns and no install
  // line.
  if (!t.Found) {
    support::Print(out, "{}\n", adapter::MissingToolError(t).Error());
    return;
  }
  std::string mark = "found";
  // A probe error takes precedence over "too old", which takes precedence over the git preference
  // note.
  if (!t.ProbeError.empty()) {
    mark = "not working: version probe failed: " + t.ProbeError;
  } else if (!t.Ready) {
    mark = "too old";
  } else if (t.Ecosystem == "git" && !adapter::VersionAtLeast(t.Version, kPreferredGit)) {
    mark = "found (2.27+ preferred)";
  }
  support::Print(out, "{} {} {} {}\n", pad(t.Command, 10), pad(t.Version, 24), mark, t.Path);
  // Ready has already been cleared for probe errors in doctor, so a tool whose probe failed also
  // gets an install line.
  if (!t.Ready) support::Print(out, "  install: {}\n", t.Install);
}

DoctorTrustState trustState(const std::string& root, const manifest::Dependency& dep,
                            const manifest::LockedDependency& locked) {
  DoctorTrustState s;
  s.ID = dep.ID;
  // Commits changes only when signed commits are required: it shows the lock's verified text, or
  // "required, not verified" when that is empty.
  if (dep.Require && dep.Require->Commits == "signed") {
    s.Commits = locked.Verified.empty() ? "required, not verified" : locked.Verified;
  }
  if (dep.Require && dep.Require->Cards == "signed") s.Cards = "signed required";
  if (!locked.CardsKeys.empty()) s.Keys = "locked";
  // What the dependency's own agents declare overrides the consumer's side.
  if (auto cached = cache::LoadManifest(root, dep.ID)) {
    // Agents are read in order, so any agent with Signatures makes Cards "signed", and the last
    // agent that states AcceptsExternal decides External. A dependency with no cache entry keeps
    // the consumer-side values.
    for (const manifest::Agent& agent : cached->Agents) {
      if (!agent.Trust) continue;
      if (agent.Trust->Signatures) s.Cards = "signed";
      if (!agent.Trust->JWKS.empty() || !agent.Trust->Keys.empty()) s.Keys = "pinned";
      if (agent.Trust->AcceptsExternal) s.External = *agent.Trust->AcceptsExternal ? "accepted" : "declined";
    }
  }
  return s;
}

DoctorVendorState vendorState(const support::Context& ctx, const vendor::Manager& manager, const std::string& root,
                              const manifest::Dependency& dep, const manifest::LockedDependency* locked) {
  // A dependency with no lock entry is not inspected at all.
  if (locked == nullptr) return {dep.ID, "unlocked", "run modpact update"};
  vendor::Inspection in = manager.Inspect(ctx, root, dep, *locked);
  if (in.Err) return {dep.ID, "error: " + in.Err.Text(), "run modpact status -v"};
  for (const vendor::Finding& f : in.Findings) {
    // A missing or uninitialised finding needs the submodule set up again; every other outcome
    // points to update.
    if (f.Kind == vendor::KindMissing || f.Kind == vendor::KindUninitialised) {
      return {dep.ID, in.State, "run git submodule update --init, or modpact wire"};
    }
  }
  return {dep.ID, in.State, "run modpact update"};
}

}  // namespace

support::Result<std::vector<adapter::ToolRequirement>> doctorRequirements(const std::string& root) {
  std::set<std::string> known;
  std::map<std::string, adapter::Variant> variants;
  std::map<std::string, adapter::ToolRequirement> byCommand;
  // known holds every adapter key, found in the root or not, so a wire list can still ask for the
  // tool of an adapter whose files are absent.
  for (const auto& a : adapters::All()) {
    const std::string key = a->Ecosystem();
    known.insert(key);
    auto detection = a->Detect(root);
    if (!detection) return support::Fail(detection.error());
    if (!detection->Found) continue;
    variants[key] = detection->Variant;
    adapter::ToolRequirement r = adapter::ToolFor(key, detection->Variant);
    byCommand[r.Command] = std::move(r);
  }
  // A manifest that fails to load is skipped here. Only Detect errors fail this function.
  if (auto m = manifest::Load(support::path::Join(root, "pactmodule.yml"))) {
    for (const manifest::Dependency& dep : m->Dependencies) {
      if (!dep.Wire) continue;
      for (const std::string& key : *dep.Wire) {
        // Wire keys that no adapter has are ignored rather than reported.
        if (!known.contains(key)) continue;
        auto variant = variants.find(key);
        adapter::ToolRequirement r = adapter::ToolFor(key, variant == variants.end() ? "" : variant->second);
        byCommand[r.Command] = std::move(r);
      }
    }
  }
  std::vector<adapter::ToolRequirement> out;
  // byCommand is ordered by command, which gives the byte-order sorting and one entry per command.
  for (auto& [command, r] : byCommand) out.push_back(std::move(r));
  return out;
}

constexpr Option kDoctor[] = {{.name = "--json"}};
constexpr OptionTable kDoctorOptions{.command = "doctor", .options = kDoctor, .positionals = Positionals::None};

int App::doctor(const std::vector<std::string>& args) {
  auto opts = Read<kDoctorOptions>(args, *Err);
  // Option errors have already been reported by Read; exit status 2 marks a usage error.
  if (!opts) return 2;
  const bool json = opts->Flag<"--json">();
  const std::string dir = root();
  auto requirements = doctorRequirements(dir);
  if (!requirements) {
    support::Print(*Err, "doctor: {}\n", requirements.error());
    return 1;
  }
  auto m = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  // The lock is read only when the manifest loaded; otherwise a failure stands in its place, so
  // the later test of m and l skips the dependency report.
  auto l = m ? lock::Load(dir) : support::Result<manifest::Lock>(support::Fail("no manifest"));

  DoctorReport report;
  const support::Context ctx = context();
  adapter::ToolRequirement git = adapter::GitTool();
  if (m) {
    for (const manifest::Dependency& dep : m->Dependencies) {
      // A single dependency that requires signed commits raises git's minimum to the version that
      // can check SSH signatures.
      if (dep.Require && dep.Require->Commits == "signed") git.Minimum = std::string(kSignedCommitsGit);
    }
  }
  report.Tools.push_back(adapter::InspectTool(ctx, git));
  for (const auto& r : *requirements) report.Tools.push_back(adapter::InspectTool(ctx, r));
  // A tool that cannot even tell its version (a version manager's shim with
  // no version chosen, say) would fail the work it is needed for.
  for (auto& t : report.Tools) t.Ready = t.Ready && t.ProbeError.empty();
  size_t notReady = 0;
  // With 3 tools of which one is too old, notReady is 1: the summary reads "3 prerequisite(s): 1
  // missing or incompatible" and doctor exits 1.
  for (const auto& t : report.Tools) notReady += t.Ready ? 0 : 1;
  report.Ready = notReady == 0;

  if (m && l) {
    const vendor::Manager manager{runner(), {}};
    for (const manifest::Dependency& dep : m->Dependencies) {
      auto entry = l->Dependencies.find(dep.ID);
      const manifest::LockedDependency* locked = entry == l->Dependencies.end() ? nullptr : &entry->second;
      // A dependency missing from the lock is reported against an empty LockedDependency, so its
      // trust line shows the defaults.
      report.Trust.push_back(trustState(dir, dep, locked ? *locked : manifest::LockedDependency{}));
      if (dep.Vendor) report.Vendor.push_back(vendorState(ctx, manager, dir, dep, locked));
    }
  }

  if (json) {
    *Out << support::json::Encode(toJSON(report));
  } else {
    for (const auto& t : report.Tools) printTool(*Out, t);
    for (const auto& v : report.Vendor) {
      support::Print(*Out, "vendor {} {}", pad(v.ID, 24), v.State);
      if (!v.Hint.empty()) support::Print(*Out, "  hint: {}", v.Hint);
      support::Print(*Out, "\n");
    }
    for (const auto& t : report.Trust) {
      support::Print(*Out, "trust {} commits {} · cards {} · keys {} · external {}\n", pad(t.ID, 25), t.Commits, t.Cards,
                     t.Keys, t.External);
    }
  }
  // The summary always goes to Err, in both JSON and text mode. The exit status depends on the
  // tools alone, never on vendor or trust states.
  if (report.Ready) {
    support::Print(*Err, "{} prerequisite(s): ready\n", report.Tools.size());
    return 0;
  }
  support::Print(*Err, "{} prerequisite(s): {} missing or incompatible\n", report.Tools.size(), notReady);
  return 1;
}

}  // namespace modpact::cli
