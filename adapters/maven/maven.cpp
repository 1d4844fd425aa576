/*
 * Wires a vendored Maven dependency through an aggregator pom that the tool owns under
 * deps/modpact.maven and through a managed block in the root pom.xml. Wire validates the export,
 * requires vendoring, parses the export name as a coordinate and passes WireOwned both the
 * aggregator format and an Ensure callback that checks and edits the root pom. Aggregator entries
 * are grouped by dependency id, one module line per vendored project, so several exports of one
 * dependency share one group. Unwire rewrites or removes the aggregator before editing the root;
 * Drift recomputes the same paths and blocks and reports differences; Refresh runs mvn package.
 */
#include "adapters/maven/maven.h"

#include <set>

#include <re2/re2.h>

#include "adapters/maven/pom.h"
#include "internal/adapter/textedit.h"
#include "internal/support/file.h"
#include "internal/adapter/owned.h"
#include "internal/support/path/path.h"

namespace modpact::adapters::maven {
namespace {

using adapter::Change;
using support::Fail;
using support::Result;

// The aggregator pom the tool owns; its folder, kAggregator, is the base for every module path.
constexpr std::string_view kOwned = "deps/modpact.maven/pom.xml";
constexpr std::string_view kAggregator = "deps/modpact.maven";
constexpr std::string_view kRoot = "pom.xml";

// The aggregator: a header that opens its modules, one entry per module,
// a footer that closes them. A dependency with several vendored projects
// has one entry for each, all under its id.
const adapter::OwnedFormat& format() {
  // An entry is two lines, a comment holding the id (lowercase letters, digits, ".", "_" and "-")
  // and a module line, each indented four blanks.
  static const RE2 entry(R"((?m)^    <!-- modpact: ([a-z0-9][a-z0-9._-]*) -->\n    <module>[^<]+</module>\n)");
  static const adapter::OwnedFormat f{
      kOwned,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
      "  <modelVersion>4.0.0</modelVersion>\n"
      "  <groupId>modpact.generated</groupId>\n"
      "  <artifactId>vendored-modules</artifactId>\n"
      "  <version>1</version>\n"
      "  <packaging>pom</packaging>\n"
      "  <modules>\n",
      "  </modules>\n</project>\n",
      entry,
      true,
  };
  // Built once; every call returns the same format object.
  return f;
}

// The module paths that the entries of a dependency hold, decoded.
std::set<std::string> modulePaths(std::string_view entries) {
  // Finds each module element in turn; FindAndConsume advances rest past the match.
  static const RE2 module(R"(<module>([^<]+)</module>)");
  std::set<std::string> paths;
  re2::StringPiece rest(entries.data(), entries.size());
  std::string path;
  while (RE2::FindAndConsume(&rest, module, &path)) paths.insert(adapter::XMLUnescape(path));
  return paths;
}

// Renders the paths back in set order, each escaped and under its own comment with the id, so
// modulePaths of the result gives the same set.
std::string entries(std::string_view id, const std::set<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    out += fmt::format("    <!-- modpact: {} -->\n    <module>{}</module>\n", id, adapter::XMLEscape(p));
  }
  return out;
}

// The export's vendored project relative to the aggregator folder: its
// source folder, without a last "pom.xml"; empty when no relative path
// leads there.
std::string modulePath(const manifest::Export& exp, const manifest::LockedDependency& locked) {
  std::string source = adapter::VendorSourcePath(exp, locked);
  // A source that names the pom file itself is cut back to its folder.
  if (support::path::Base(source) == "pom.xml") source = support::path::Dir(source);
  auto rel = support::path::Rel(kAggregator, source);
  // Rel can fail, and then the path is empty rather than an error.
  return rel ? *rel : "";
}

// The module paths the dependency's entries should hold: the export's, and
// those of its other exports while they lie in its vendor folder.
std::set<std::string> wantedPaths(std::string_view stored, const std::string& mine, std::string_view vendorRoot) {
  // The export's own path is kept whatever the stored entries hold.
  std::set<std::string> paths{mine};
  for (const auto& p : modulePaths(stored)) {
    // A stored path stays only while, joined to the aggregator folder, it still lies within the
    // vendor folder; paths pointing elsewhere are dropped.
    if (adapter::PathWithin(support::path::Join(kAggregator, p), vendorRoot)) paths.insert(p);
  }
  return paths;
}

// Text for a finding: the sorted paths on separate lines, empty for an empty set.
std::string joinLines(const std::set<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += '\n';
    out += p;
  }
  return out;
}

// What keeps the dependency's export out of pom.xml: the id goes into XML
// comments, and the coordinate and the vendored folder into values that
// Maven interpolates ("${...}").
support::Status checkWritable(const manifest::Dependency& dep, const manifest::Export& exp) {
  // The generic export checks come first.
  if (auto st = adapter::CheckExport(exp); !st) return st;
  if (auto st = adapter::CheckXMLComment("dependency id", dep.ID); !st) return st;
  // A "$" would let Maven interpolate the value, so it is refused in the name and the path.
  if (auto st = adapter::CheckLiteral("export name", exp.Name, "$", "Maven"); !st) return st;
  return adapter::CheckLiteral("export path", exp.Path, "$", "Maven");
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  return adapter::DetectFile(root, kRoot, "maven");
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  // Nothing is read or written until the dependency and export pass the checks.
  if (auto st = checkWritable(dep, exp); !st) return Fail(st.error());
  // Only a vendored dependency can be wired; anything else is refused as not wirable.
  if (!adapter::IsVendored(dep, locked)) {
    return Fail(adapter::NotWirable("Maven reactor integration requires an explicitly vendored dependency"));
  }
  // The export name has to parse as a Maven coordinate.
  auto coordinate = detail::parseCoordinate(exp.Name);
  if (!coordinate) return Fail(coordinate.error());
  std::string mine = modulePath(exp, locked);
  // Only Ensure is filled in below; the other fields stay empty.
  adapter::OwnedReference reactor{std::string(kRoot), "", "", {}, {}, {}};
  // Runs on the root pom's text inside WireOwned and returns the edited text or a failure.
  reactor.Ensure = [&](std::string_view text) -> Result<std::string> {
    // The root must pass the packaging check before its modules can be edited.
    if (auto st = detail::checkPackaging(text); !st) return Fail(st.error());
    // The same coordinate declared outside this dependency's block stops the wiring.
    if (detail::declaresElsewhere(text, dep.ID, *coordinate)) return Fail(adapter::AlreadyDeclared(kRoot, exp.Name));
    return detail::upsertRoot(text, dep.ID, *coordinate);
  };
  // Receives the id's stored entries and returns their replacement, so the exports already stored
  // keep their module lines.
  return adapter::WireOwned(root, format(), reactor, dep.ID, [&](std::string_view stored) {
    return entries(dep.ID, wantedPaths(stored, mine, locked.Vendor->Path));
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                               const manifest::Export&) const {
  auto bytes = adapter::ReadOwned(root, format());
  if (!bytes) return Fail(bytes.error());
  // Parsed into blocks keyed by dependency id.
  adapter::OwnedBlocks parsed = adapter::ParseBlocks(format(), *bytes);
  // Whether this id had entries, used for the Changed flag.
  const bool had = parsed.Blocks.erase(dep.ID) > 0;
  // No other dependency is left, so the aggregator file is removed instead of rewritten.
  const bool last = parsed.Blocks.empty();
  // A failed aggregator write leaves the root as it was.
  if (!last) {
    if (auto st = adapter::WriteOwned(root, format(), adapter::RenderBlocks(format(), parsed.Blocks)); !st) {
      return Fail(st.error());
    }
  } else if (auto st = adapter::RemoveOwned(root, format()); !st) {
    return Fail(st.error());
  }
  std::string rootPath = support::path::Join(root, kRoot);
  auto text = adapter::ReadRootFile(root, kRoot);
  if (!text) return Fail(text.error());
  // removeRoot is told whether the aggregator is gone.
  std::string edited = detail::removeRoot(*text, dep.ID, last);
  // The root pom is only rewritten when the edit changed it.
  const bool rootChanged = edited != *text;
  if (rootChanged) {
    if (auto st = support::ReplaceFile(root, rootPath, edited); !st) return Fail(st.error());
  }
  // Changed when the id had entries, foreign content was found, the aggregator had any bytes to
  // rewrite or remove, or the root pom changed.
  return Change{std::string(kOwned), dep.ID, "", had || parsed.Foreign || !bytes->empty() || rootChanged};
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  // The same checks as Wire, so a name Wire refuses fails here too.
  if (auto st = checkWritable(dep, exp); !st) return Fail(st.error());
  std::vector<adapter::Finding> findings;
  // Unlike Wire, a non-vendored dependency is reported as a single finding, not as an error.
  if (!adapter::IsVendored(dep, locked)) {
    findings.push_back({std::string(kOwned), dep.ID, "vendored Maven integration", "not vendored"});
    return findings;
  }
  auto coordinate = detail::parseCoordinate(exp.Name);
  if (!coordinate) return Fail(coordinate.error());

  auto text = adapter::ReadRootFile(root, kRoot);
  if (!text) return Fail(text.error());
  // A packaging problem becomes a finding with its reason, and no further checks run.
  if (auto st = detail::checkPackaging(*text); !st) {
    findings.push_back({std::string(kRoot), dep.ID, "packaging pom", adapter::NotWirableReason(st.error())});
    return findings;
  }
  // A declaration outside the managed block is an error, as in Wire.
  if (detail::declaresElsewhere(*text, dep.ID, *coordinate)) return Fail(adapter::AlreadyDeclared(kRoot, exp.Name));

  auto bytes = adapter::ReadOwned(root, format());
  if (!bytes) return Fail(bytes.error());
  adapter::OwnedBlocks parsed = adapter::ParseBlocks(format(), *bytes);
  auto it = parsed.Blocks.find(dep.ID);
  // With no entries for the id the stored set is empty, so any wanted path shows as drift.
  std::set<std::string> stored = it == parsed.Blocks.end() ? std::set<std::string>() : modulePaths(it->second);
  // Built from the same stored entries, so other exports' paths still inside the vendor folder do
  // not count as drift.
  std::set<std::string> wanted =
      wantedPaths(it == parsed.Blocks.end() ? "" : it->second, modulePath(exp, locked), locked.Vendor->Path);
  // Reported as sorted, line-separated path lists.
  if (stored != wanted) findings.push_back({std::string(kOwned), dep.ID, joinLines(wanted), joinLines(stored)});
  if (parsed.Foreign) findings.push_back(adapter::ForeignFinding(kOwned));

  // The export's coordinate plus those already in the id's root block, so other exports'
  // coordinates are expected too.
  std::set<detail::Coordinate> all{*coordinate};
  for (auto& c : detail::blockCoordinates(*text, dep.ID)) all.insert(std::move(c));
  // The root must hold exactly the dependency block that these coordinates produce.
  if (!detail::holdsBlock(*text, "dependencies", detail::dependencyBlock(dep.ID, {all.begin(), all.end()}))) {
    findings.push_back({std::string(kRoot), dep.ID, "managed Maven dependency", "missing or changed"});
  }
  // The reactor module block must also be present in the root pom.
  if (!detail::holdsBlock(*text, "modules", detail::kReactorBlock)) {
    findings.push_back({std::string(kRoot), "modpact reactor", "managed module", "missing"});
  }
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string& root, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  // Fails early when Maven is not installed.
  if (auto st = adapter::RequireTool(ctx, "maven", "maven"); !st) return st;
  // Batch mode with no transfer progress or colour, packaging without tests; the output is
  // discarded and only a failure is returned.
  auto out = adapter::CommandOutput(ctx, root, "mvn", {"-B", "-ntp", "-Dstyle.color=never", "package", "-DskipTests"});
  if (!out) return Fail(out.error());
  return {};
}

}  // namespace modpact::adapters::maven
