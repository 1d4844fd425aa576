/*
 * Exercises the wiring engine through FakeAdapter instances that record each call in one shared
 * log, so call order across adapters can be asserted. Registry builds three fakes in fixed order,
 * two of them serving the maven ecosystem, and the wire and rewire helpers run wireAllUsing and
 * detail::rewireSetUsing against them with a background context, the directory "/nowhere" and a
 * default lock entry. Cases cover wire-list states, outcome order, refresh rules and failures,
 * not-wirable handling, Detect errors and when rewiring unwires first; one test uses the real
 * registry in an empty temporary folder.
 */
#include "internal/cli/wire_engine.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/adapter/adapter.h"
#include "internal/cli/wire_engine_detail.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

using support::Fail;
using support::Result;
using Log = std::vector<std::string>;

// An adapter whose every answer is set by the test; it records its calls in
// a log shared by all fakes of a test, so the order across adapters shows.
class FakeAdapter final : public adapter::Adapter {
 public:
  // The tag names the fake in the log, which tells gradle and maven apart although both serve
  // "maven".
  FakeAdapter(std::string tag, std::string eco, std::shared_ptr<Log> log)
      : tag_(std::move(tag)), eco_(std::move(eco)), log_(std::move(log)) {}

  // Public knobs are set by each test before the walk: found and detectErr shape Detect.
  bool found = true;
  std::optional<support::Error> detectErr;
  // By export name; a name without an entry wires with Changed true.
  std::map<std::string, Result<adapter::Change>> wire;
  // Errors keyed by export name; a name without an entry succeeds.
  std::map<std::string, support::Error> refreshErr;
  std::map<std::string, support::Error> unwireErr;

  Result<adapter::Detection> Detect(const std::string&) const override {
    log_->push_back(tag_ + " detect");
    if (detectErr) return Fail(*detectErr);
    // The second field is non-empty only when found.
    return adapter::Detection{found, found ? "v" : ""};
  }
  Result<std::vector<adapter::Finding>> Drift(const support::Context&, const std::string&,
                                              const manifest::Dependency&, const manifest::Export&,
                                              const manifest::LockedDependency&) const override {
    // Drift is neither logged nor configurable; the engine paths tested here do not reach it.
    return std::vector<adapter::Finding>{};
  }
  std::string Ecosystem() const override { return eco_; }
  support::Status Refresh(const support::Context&, const std::string&, const manifest::Dependency&,
                          const manifest::Export& exp, const manifest::LockedDependency&) const override {
    log_->push_back(tag_ + " refresh " + exp.Name);
    if (auto it = refreshErr.find(exp.Name); it != refreshErr.end()) return Fail(it->second);
    return {};
  }
  Result<adapter::Change> Unwire(const support::Context&, const std::string&, const manifest::Dependency& dep,
                                 const manifest::Export& exp) const override {
    // The dependency's git URL goes into the log so a test can tell whether the old or the new
    // dependency was passed.
    log_->push_back(tag_ + " unwire " + exp.Name + " " + dep.Git);
    if (auto it = unwireErr.find(exp.Name); it != unwireErr.end()) return Fail(it->second);
    // Default: no warning (third field) and Changed true (fourth), so every wire changes a file
    // unless a test says otherwise.
    return adapter::Change{"f", exp.Name, "", true};
  }
  Result<adapter::Change> Wire(const support::Context&, const std::string&, const manifest::Dependency& dep,
                               const manifest::Export& exp, const manifest::LockedDependency&) const override {
    log_->push_back(tag_ + " wire " + exp.Name + " " + dep.Git);
    // A configured result, success or failure, is returned as it stands.
    if (auto it = wire.find(exp.Name); it != wire.end()) return it->second;
    return adapter::Change{"f", exp.Name, "", true};
  }

 private:
  std::string tag_, eco_;
  std::shared_ptr<Log> log_;
};

// Builds an export with only ecosystem and name set.
manifest::Export exp(std::string eco, std::string name) {
  manifest::Export e;
  e.Ecosystem = std::move(eco);
  e.Name = std::move(name);
  return e;
}

manifest::Manifest withExports(std::vector<manifest::Export> exports) {
  manifest::Manifest m;
  m.Module.Exports = std::move(exports);
  return m;
}

// The test dependency: id lib, a git URL and ref main, with the wire list as given; nullopt leaves
// it absent.
manifest::Dependency dependency(std::optional<std::vector<std::string>> wire = std::nullopt) {
  manifest::Dependency d;
  d.ID = "lib";
  d.Git = "https://example.test/lib.git";
  d.Ref = "main";
  d.Wire = std::move(wire);
  return d;
}

// A missing-tool error for npm, which the engine classifies as tool unavailable and turns into a
// warning.
support::Error toolMissing() {
  adapter::ToolRequirement r;
  r.Ecosystem = "npm";
  r.Command = "npm";
  r.Install = "apt-get install npm";
  return adapter::NewMissingToolError(r);
}

// Three fakes in registry-like order: npm, gradle (maven) and maven.
struct Registry {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<FakeAdapter> npm = std::make_shared<FakeAdapter>("npm", "npm", log);
  std::shared_ptr<FakeAdapter> gradle = std::make_shared<FakeAdapter>("gradle", "maven", log);
  std::shared_ptr<FakeAdapter> maven = std::make_shared<FakeAdapter>("maven", "maven", log);
  // Registry order npm, gradle, maven; each Registry has its own log.
  adapters::AdapterList list() const { return {npm, gradle, maven}; }
};

Result<std::vector<WireOutcome>> wire(const Registry& reg, const manifest::Manifest& m,
                                      const manifest::Dependency& dep, bool refresh = false) {
  // The lock entry is default-constructed and everyWire stays false.
  return wireAllUsing(support::Context::Background(), "/nowhere", m, refresh, reg.list(), dep, {});
}

// Absent list: a wires at npm and b at both maven fakes, three outcomes; empty list: no call at
// all; a duplicated name behaves as one, and npm is skipped without even Detect.
TEST(WireAllUsing, WireListStates) {
  const auto m = withExports({exp("npm", "a"), exp("maven", "b")});
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> wire;
    Log calls;
    size_t outcomes;
  };
  const std::vector<Case> cases = {
      {"absent considers every adapter",
       std::nullopt,
       {"npm detect", "npm wire a " + dependency().Git, "gradle detect", "gradle wire b " + dependency().Git,
        "maven detect", "maven wire b " + dependency().Git},
       3},
      {"empty consults no adapter", std::vector<std::string>{}, {}, 0},
      {"names only the named, duplicates change nothing",
       std::vector<std::string>{"maven", "maven"},
       {"gradle detect", "gradle wire b " + dependency().Git, "maven detect", "maven wire b " + dependency().Git},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry per case keeps each log to that case's calls.
    Registry reg;
    auto got = wire(reg, m, dependency(c.wire));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*reg.log, c.calls);
    EXPECT_EQ(got->size(), c.outcomes);
  }
}

// Trace: n at npm gives one outcome, x and z at gradle then at maven give four, and cargo's c
// finds no adapter, five outcomes in all.
TEST(WireAllUsing, OutcomesFollowRegistryThenExportOrder) {
  Registry reg;
  reg.npm->wire.emplace("n", adapter::Change{"package.json", "n", "careful", false});
  // An export no adapter serves is passed over without an outcome.
  const auto m = withExports({exp("maven", "x"), exp("npm", "n"), exp("cargo", "c"), exp("maven", "z")});
  auto got = wire(reg, m, dependency());
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 5u);
  const std::vector<std::string> order = {"npm", "maven", "maven", "maven", "maven"};
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ((*got)[i].Ecosystem, order[i]);
    EXPECT_TRUE((*got)[i].Wired);
    EXPECT_TRUE((*got)[i].Reason.empty());
  }
  // The configured change carried warning "careful" and Changed false; the outcome keeps both yet
  // counts as wired.
  EXPECT_EQ((*got)[0].Warning, "careful");
  EXPECT_FALSE((*got)[0].Changed);
  // Gradle's x used the default change, so it changed a file.
  EXPECT_TRUE((*got)[1].Changed);
  const auto g = dependency().Git;
  EXPECT_EQ(*reg.log, (Log{"npm detect", "npm wire n " + g, "gradle detect", "gradle wire x " + g,
                           "gradle wire z " + g, "maven detect", "maven wire x " + g, "maven wire z " + g}));
}

// Gradle still logs its Detect, but with found false no export reaches its Wire.
TEST(WireAllUsing, UndetectedAdapterIsSkipped) {
  Registry reg;
  reg.gradle->found = false;
  auto got = wire(reg, withExports({exp("maven", "x")}), dependency());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(*reg.log, (Log{"npm detect", "gradle detect", "maven detect", "maven wire x " + dependency().Git}));
}

// everyWire is false here, so Refresh needs both refresh on and a changed file.
TEST(WireAllUsing, RefreshRunsOnlyAfterAChangeAndWhenSwitchedOn) {
  struct Case {
    bool refresh;
    bool changed;
    bool refreshed;
  };
  for (const auto& c : std::vector<Case>{{true, true, true}, {true, false, false}, {false, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "refresh=" << c.refresh << " changed=" << c.changed);
    Registry reg;
    reg.npm->wire.emplace("a", adapter::Change{"package.json", "a", "", c.changed});
    auto got = wire(reg, withExports({exp("npm", "a")}), dependency(), c.refresh);
    ASSERT_TRUE(got) << got.error().Text();
    // Refresh is seen through the log entry "npm refresh a".
    const bool refreshed = std::find(reg.log->begin(), reg.log->end(), "npm refresh a") != reg.log->end();
    EXPECT_EQ(refreshed, c.refreshed);
  }
}

TEST(WireAllUsing, RefreshFailures) {
  const std::string toolText = toolMissing().Text();
  struct Case {
    const char* name;
    std::string changeWarning;
    support::Error err;
    std::optional<std::string> warning;  // nullopt: the walk fails with err
  };
  // Missing-tool errors, bare or wrapped, become the warning, joined after an existing one by ";
  // "; any other error is returned unchanged.
  const std::vector<Case> cases = {
      {"missing tool after a warning", "W", toolMissing(), "W; " + toolText},
      {"missing tool without a warning", "", toolMissing(), toolText},
      {"wrapped missing tool", "", support::Error::Wrap("refresh", toolMissing()), "refresh: " + toolText},
      {"other error ends the walk", "W", support::Error("npm install: exit status 1"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    reg.npm->wire.emplace("a", adapter::Change{"package.json", "a", c.changeWarning, true});
    reg.npm->refreshErr.emplace("a", c.err);
    auto got = wire(reg, withExports({exp("npm", "a"), exp("maven", "m")}), dependency(), true);
    if (!c.warning) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err.Text());
      // The failing refresh is the last logged call, so the maven fakes never ran.
      EXPECT_EQ(reg.log->back(), "npm refresh a");  // nothing ran after it
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    // npm's a plus m at gradle and at maven.
    ASSERT_EQ(got->size(), 3u);  // the walk went on to the maven adapters
    EXPECT_EQ((*got)[0].Warning, *c.warning);
    EXPECT_TRUE((*got)[0].Wired);
  }
}

TEST(WireAllUsing, RequestedEcosystemMustEndUpWired) {
  struct Case {
    const char* name;
    std::vector<std::string> wire;
    std::vector<manifest::Export> exports;
    bool npmFound;
    std::string missing;
  };
  // Each case misses one named ecosystem for a different reason; with two missing, the first in
  // list order is named.
  const std::vector<Case> cases = {
      {"no adapter serves the name", {"npm", "gem"}, {exp("npm", "a"), exp("gem", "g")}, true, "gem"},
      {"the file was not detected", {"npm"}, {exp("npm", "a")}, false, "npm"},
      {"the dependency exports nothing for it", {"npm", "maven"}, {exp("npm", "a")}, true, "maven"},
      {"first missing in list order", {"zig", "gem"}, {exp("npm", "a")}, true, "zig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    reg.npm->found = c.npmFound;
    auto got = wire(reg, withExports(c.exports), dependency(c.wire));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "ecosystem " + c.missing + " was requested but is not wirable in this repository");
  }
  // What was wired before the check stays wired: the caller restores it.
  Registry reg;
  auto got = wire(reg, withExports({exp("npm", "a")}), dependency(std::vector<std::string>{"npm", "gem"}));
  ASSERT_FALSE(got);
  // Gradle and maven are outside the list, so neither is detected; npm's wiring ran before the
  // check failed.
  EXPECT_EQ(*reg.log, (Log{"npm detect", "npm wire a " + dependency().Git}));
}

TEST(WireAllUsing, NotWirableIsAnOutcomeOnlyWithoutAWireList) {
  const auto m = withExports({exp("npm", "a"), exp("maven", "m")});
  {
    Registry reg;
    // A not-wirable error wrapped with a prefix is still recognised, and the reason is its
    // unwrapped text.
    reg.npm->wire.emplace("a", Fail(support::Error::Wrap("npm", adapter::NotWirable("no git dependencies here"))));
    auto got = wire(reg, m, dependency());
    ASSERT_TRUE(got) << got.error().Text();
    // The not-wirable npm outcome plus m at gradle and at maven.
    ASSERT_EQ(got->size(), 3u);
    const auto& o = (*got)[0];
    EXPECT_EQ(o.Ecosystem, "npm");
    EXPECT_EQ(o.Reason, "no git dependencies here");
    EXPECT_FALSE(o.Wired);
    EXPECT_FALSE(o.Changed);
    EXPECT_TRUE(o.Warning.empty());
    EXPECT_TRUE((*got)[1].Wired);  // the other adapters still ran
  }
  {
    Registry reg;
    reg.npm->wire.emplace("a", Fail(adapter::NotWirable("no git dependencies here")));
    // With a wire list the same error stands and ends the walk at npm.
    auto got = wire(reg, m, dependency(std::vector<std::string>{"npm", "maven"}));
    ASSERT_FALSE(got);
    EXPECT_TRUE(adapter::IsNotWirable(got.error()));
    EXPECT_EQ(got.error().Text(), "no git dependencies here");
    EXPECT_EQ(reg.log->back(), "npm wire a " + dependency().Git);
  }
  {
    Registry reg;
    // An ordinary Wire error fails the walk even without a wire list.
    reg.npm->wire.emplace("a", Fail(support::Error("open package.json: permission denied")));
    auto got = wire(reg, m, dependency());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "open package.json: permission denied");
  }
}

TEST(WireAllUsing, DetectErrorStopsOnlyConsideredAdapters) {
  Registry reg;
  // Gradle is considered when the list is absent, so its Detect error fails the walk.
  reg.gradle->detectErr = support::Error("read settings.gradle: is a directory");
  auto stopped = wire(reg, withExports({exp("npm", "a")}), dependency());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "read settings.gradle: is a directory");

  // The registry is reused with its Detect error still set; the list {"npm"} skips gradle before
  // Detect.
  reg.log->clear();
  auto passed = wire(reg, withExports({exp("npm", "a")}), dependency(std::vector<std::string>{"npm"}));
  ASSERT_TRUE(passed) << passed.error().Text();
  EXPECT_EQ(passed->size(), 1u);
}

// In an empty folder no real adapter yields an outcome, so the absent list gives nothing and a
// list naming cargo fails the final check.
TEST(WireAll, RealRegistryInAnEmptyFolder) {
  testkit::TempDir dir;
  const auto m = withExports({exp("cargo", "lib")});
  auto none = wireAll(support::Context::Background(), dir.path(), m, false, dependency(), {});
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  auto requested = wireAll(support::Context::Background(), dir.path(), m, false,
                           dependency(std::vector<std::string>{"cargo"}), {});
  ASSERT_FALSE(requested);
  EXPECT_EQ(requested.error().Text(), "ecosystem cargo was requested but is not wirable in this repository");
}

// rewireSet's rules, through the same fakes.
Result<std::vector<WireOutcome>> rewire(const Registry& reg, const manifest::Dependency& oldDep,
                                        const manifest::Dependency& newDep, bool refresh = false,
                                        std::optional<manifest::Manifest> oldM = withExports({exp("npm", "old")}),
                                        std::optional<manifest::Manifest> newM = withExports({exp("npm", "new")})) {
  // Defaults: the old manifest exports npm "old" and the new one npm "new".
  return detail::rewireSetUsing(support::Context::Background(), "/nowhere", oldM, newM, refresh, reg.list(), oldDep,
                                newDep, {});
}

TEST(RewireSet, UnwiresFirstOnlyWhenTheSourceOrTheVendoredFolderChanges) {
  const auto base = dependency();
  // Each case copies base and edits it.
  auto with = [&](auto edit) {
    auto d = base;
    edit(d);
    return d;
  };
  // The cases treat Vendor's first field as the mode and its second as the path.
  const auto vendored = with([](manifest::Dependency& d) { d.Vendor = manifest::Vendor{"copy", "", false, {}}; });
  struct Case {
    const char* name;
    manifest::Dependency oldDep, newDep;
    bool unwires;
  };
  // Only a different id, git URL or path, dropped vendoring or a moved vendored folder unwire;
  // adding vendoring, a root-level mode change and ref or track changes do not.
  const std::vector<Case> cases = {
      {"git changed", base, with([](manifest::Dependency& d) { d.Git = "https://example.test/moved.git"; }), true},
      {"id changed", base, with([](manifest::Dependency& d) { d.ID = "lib2"; }), true},
      {"path changed", base, with([](manifest::Dependency& d) { d.Path = "sub"; }), true},
      {"vendoring dropped", vendored, base, true},
      {"vendoring added", base, vendored, false},
      // Entries that point at the vendored folder must follow it.
      {"vendor path changed", vendored,
       with([](manifest::Dependency& d) { d.Vendor = manifest::Vendor{"copy", "third_party/lib", false, {}}; }), true},
      {"vendor mode changed, the dependency at the repository's root", vendored,
       with([](manifest::Dependency& d) { d.Vendor = manifest::Vendor{"", "", false, {}}; }), false},
      {"vendor mode changed, the dependency in a folder of its repository",
       with([](manifest::Dependency& d) {
         d.Path = "pkg";
         d.Vendor = manifest::Vendor{"copy", "", false, {}};
       }),
       with([](manifest::Dependency& d) {
         d.Path = "pkg";
         d.Vendor = manifest::Vendor{"submodule", "", false, {}};
       }),
       true},
      {"ref changed", base, with([](manifest::Dependency& d) { d.Ref = "v2"; }), false},
      {"track changed", base, with([](manifest::Dependency& d) { d.Track = "floating"; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    auto got = rewire(reg, c.oldDep, c.newDep);
    ASSERT_TRUE(got) << got.error().Text();
    Log npmCalls;
    // Only npm's calls are compared; the maven fakes are detected but have no npm exports to
    // touch.
    for (const auto& l : *reg.log) {
      if (l.starts_with("npm")) npmCalls.push_back(l);
    }
    // Expected: Detect, then an unwire of old with the old git URL when the case says so, then a
    // wire of new with the new URL.
    Log want = {"npm detect"};
    if (c.unwires) want.push_back("npm unwire old " + c.oldDep.Git);
    want.push_back("npm wire new " + c.newDep.Git);
    EXPECT_EQ(npmCalls, want);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_TRUE((*got)[0].Wired);
  }
}

TEST(RewireSet, DetectsEveryAdapterWhateverTheWireList) {
  Registry reg;
  // An empty new list still detects all three adapters yet wires nothing.
  auto got = rewire(reg, dependency(), dependency(std::vector<std::string>{}));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(*reg.log, (Log{"npm detect", "gradle detect", "maven detect"}));

  Registry failing;
  failing.maven->detectErr = support::Error("open pom.xml: permission denied");
  // Maven's Detect error stops the move though the list names only npm.
  auto stopped = rewire(failing, dependency(), dependency(std::vector<std::string>{"npm"}));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "open pom.xml: permission denied");
}

TEST(RewireSet, ErrorsAndAbsentManifests) {
  auto moved = dependency();
  moved.Git = "https://example.test/moved.git";
  {
    Registry reg;
    // An unwire error ends the move with its text, before new is wired.
    reg.npm->unwireErr.emplace("old", support::Error("write package.json: no space left on device"));
    auto got = rewire(reg, dependency(), moved);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "write package.json: no space left on device");
  }
  {
    // No requested-ecosystem check at the end, and NotWirable follows the new
    // dependency's wire list.
    Registry reg;
    reg.npm->wire.emplace("new", Fail(adapter::NotWirable("cannot")));
    auto got = rewire(reg, dependency(), dependency());
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].Reason, "cannot");
    // The reused registry still fails new as not wirable; with a wire list the error stands, and
    // gem is never checked.
    auto listed = rewire(reg, dependency(), dependency(std::vector<std::string>{"npm", "gem"}));
    ASSERT_FALSE(listed);
    EXPECT_TRUE(adapter::IsNotWirable(listed.error()));
  }
  {
    Registry reg;
    reg.npm->refreshErr.emplace("new", toolMissing());
    // The git URL moved, so unwiring is due, but the absent old manifest gives no export to
    // unwire; the missing tool at refresh becomes the warning.
    auto got = rewire(reg, dependency(), moved, true, std::nullopt, withExports({exp("npm", "new")}));
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].Warning, toolMissing().Text());
    // An absent old manifest has nothing to unwire.
    EXPECT_EQ(std::count_if(reg.log->begin(), reg.log->end(), [](const std::string& l) {
                return l.find("unwire") != std::string::npos;
              }),
              0);
  }
}

}  // namespace
}  // namespace modpact::cli
