// Helpers that the adapters' tests share, besides the general ones of
// internal/testing (which this namespace takes in): for the generated-file
// adapters, vendored dependencies with their lock entries and probe stubs of
// tools; in adaptertest::edit, for the text-editing adapters, the records they
// take and runs of a real package-manager tool. Only tests include this
// header.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/adapter/adapter.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/proc/proc.h"
#include "internal/testing/testing.h"

namespace modpact::adapter::adaptertest {

using namespace ::modpact::testkit;

inline constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

// A dependency that the manifest vendors (vendor is empty for one that it
// does not).
inline manifest::Dependency Dep(std::string id, bool vendored = true) {
  manifest::Dependency d;
  d.ID = std::move(id);
  d.Git = "https://example.com/" + d.ID + ".git";
  if (vendored) d.Vendor = manifest::Vendor{};
  return d;
}

// Its lock entry: with a vendor record when mode is not empty.
inline manifest::LockedDependency Locked(std::string mode, std::string vendorPath, std::string path = "") {
  manifest::LockedDependency l;
  l.Git = "https://example.com/lib.git";
  l.Commit = kCommit;
  l.Path = std::move(path);
  if (!mode.empty()) {
    l.Vendor = manifest::LockedVendor{};
    l.Vendor->Mode = std::move(mode);
    l.Vendor->Path = std::move(vendorPath);
  }
  return l;
}

inline manifest::Export Exp(std::string ecosystem, std::string name, std::string path = "") {
  manifest::Export e;
  e.Ecosystem = std::move(ecosystem);
  e.Name = std::move(name);
  e.Path = std::move(path);
  return e;
}

// A shell script named name in the folder bin that appends one line per
// run to bin/name.args, the working folder and then each argument in
// brackets ("/work [build] [--nologo]"), and then runs body.
inline void StubTool(const std::string& bin, const std::string& name, const std::string& body) {
  testkit::WriteFile(bin + "/" + name,
                      "#!/bin/sh\n{ printf '%s' \"$PWD\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> "
                      "\"$0.args\"\n" +
                          body + "\n",
                      true);
}

// The names of the entries of the folder that begin with the prefix: the
// scratch folders a trial build left behind.
inline std::vector<std::string> EntriesWithPrefix(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name).starts_with(prefix)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

// What xmllint --noout says of the file when it is not well-formed XML;
// empty when it is, or when xmllint is not installed.
inline std::string XMLProblems(const std::string& path) {
  auto xmllint = support::proc::LookPath("xmllint");
  if (!xmllint) return "";
  support::proc::Command cmd;
  cmd.program = *xmllint;
  cmd.args = {"--noout", path};
  auto r = support::proc::RunCapture(support::Context(), cmd);
  return r.error ? r.error.Text() + ": " + r.output.err : "";
}

namespace edit {

using adaptertest::kCommit;
inline constexpr const char* kNewCommit = "fedcba9876543210fedcba9876543210fedcba98";
inline constexpr const char* kGit = "https://github.com/acme/lib.git";

inline manifest::Dependency Dep(std::string git = kGit, std::string track = "", std::string ref = "") {
  manifest::Dependency d;
  d.ID = "lib";
  d.Git = std::move(git);
  d.Track = std::move(track);
  d.Ref = std::move(ref);
  return d;
}

using adaptertest::Exp;

inline manifest::LockedDependency Locked(std::string commit = kCommit, std::string git = kGit) {
  manifest::LockedDependency l;
  l.Git = std::move(git);
  l.Commit = std::move(commit);
  return l;
}

// The lock entry with a vendor record.
inline manifest::LockedDependency Vendored(manifest::LockedDependency l, std::string mode, std::string path) {
  l.Vendor = manifest::LockedVendor{};
  l.Vendor->Mode = std::move(mode);
  l.Vendor->Path = std::move(path);
  return l;
}

// The path of a real tool, or nothing when it is not installed (the test
// then skips and says why).
inline std::optional<std::string> ToolPath(const std::string& name) {
  auto found = support::proc::LookPath(name);
  if (!found) return std::nullopt;
  return *found;
}

// Runs a real tool in the folder with the process environment and the
// extra KEY=VALUE entries, bounded generously.
inline support::proc::RunResult RunTool(const std::string& program, std::vector<std::string> args,
                                        const std::string& dir, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  support::proc::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  cmd.dir = dir;
  auto e = support::proc::Environ();
  for (const auto& [k, v] : env) e = support::proc::WithEnv(e, k, v);
  cmd.env = e;
  return support::proc::RunCapture(support::Context().WithTimeout(std::chrono::seconds(300)), cmd);
}

// Refresh with nothing on the search path fails with the missing-tool error
// whose text is given.
inline void ExpectMissingTool(const adapter::Adapter& a, const std::string& root, const manifest::Export& exp,
                              const std::string& text) {
  testkit::EnvGuard path("PATH", root + "/no-such-bin");
  auto st = a.Refresh(support::Context(), root, Dep(), exp, Locked());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), text);
  EXPECT_TRUE(adapter::IsToolUnavailable(st.error()));
}

// A python3 whose interpreter imports the module (the first of the search
// path's and the system's own), or nothing.
inline std::optional<std::string> PythonWith(const std::string& module) {
  std::vector<std::string> candidates;
  if (auto p = ToolPath("python3")) candidates.push_back(*p);
  candidates.emplace_back("/usr/bin/python3");
  for (const auto& python : candidates) {
    if (testkit::Exists(python) && !RunTool(python, {"-c", "import " + module}, "/").error) return python;
  }
  return std::nullopt;
}

// A folder of stub tools for the search path: each answers "--version"
// with "1.0.0", records its calls (see StubTool) and then runs its body.
class StubBin {
 protected:
  testkit::TempDir bin_;

  void Stub(const std::string& name, const std::string& body = "exit 0") const {
    adaptertest::StubTool(bin_.path(), name, "[ \"$1\" = --version ] && { echo 1.0.0; exit 0; }\n" + body);
  }
  // The recorded calls of the tool, one line each.
  std::string Calls(const std::string& name) const {
    return testkit::Exists(bin_ / (name + ".args")) ? testkit::ReadFile(bin_ / (name + ".args")) : "";
  }
};

// A test with a scratch root that holds the adapter's file.
class RootTest : public ::testing::Test {
 protected:
  testkit::TempDir dir_;
  std::string root_ = dir_.path();

  void Put(const std::string& name, const std::string& text) const { testkit::WriteFile(root_ + "/" + name, text); }
  std::string Get(const std::string& name) const { return testkit::ReadFile(root_ + "/" + name); }
};

// The round trip every text-editing adapter keeps, on the file holding
// `before`: Wire changes it, a second Wire writes nothing, Drift is clean,
// and Unwire gives back the original bytes. Gives the wired text. The
// dependency gets the vendor setting of a vendored lock entry, as the
// manifest that locked it has one.
inline std::string ExpectRoundTrip(const adapter::Adapter& a, const std::string& root, const std::string& file,
                                   const std::string& before, manifest::Dependency dep,
                                   const manifest::Export& exp, const manifest::LockedDependency& locked,
                                   const std::string& label) {
  if (locked.Vendor && !dep.Vendor) dep.Vendor = manifest::Vendor{locked.Vendor->Mode, locked.Vendor->Path, false, {}};
  const std::string path = root + "/" + file;
  testkit::WriteFile(path, before);
  auto wired = a.Wire(support::Context(), root, dep, exp, locked);
  EXPECT_TRUE(wired) << label << ": " << wired.error().Text();
  if (!wired) return "";
  EXPECT_TRUE(wired->Changed) << label;
  std::string after = testkit::ReadFile(path);
  auto again = a.Wire(support::Context(), root, dep, exp, locked);
  EXPECT_TRUE(again && !again->Changed) << label << ": the second Wire changed the file";
  EXPECT_EQ(testkit::ReadFile(path), after) << label;
  auto drift = a.Drift(support::Context(), root, dep, exp, locked);
  EXPECT_TRUE(drift) << label << ": " << drift.error().Text();
  if (drift) {
    EXPECT_TRUE(drift->empty()) << label << ": " << (drift->empty() ? "" : drift->front().Got);
  }
  auto unwired = a.Unwire(support::Context(), root, dep, exp);
  EXPECT_TRUE(unwired && unwired->Changed) << label;
  EXPECT_EQ(testkit::ReadFile(path), before) << label << "\nwired:\n" << after;
  return after;
}

// An export that the adapter cannot express in the root as it is: Wire
// and Drift both fail with the NotWirableError of the reason, so that
// status never calls it drift.
inline void ExpectNotWirable(const adapter::Adapter& a, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked,
                             const std::string& reason) {
  auto wired = a.Wire(support::Context(), root, dep, exp, locked);
  EXPECT_FALSE(wired) << "Wire took " << exp.Name;
  if (!wired) {
    EXPECT_TRUE(IsNotWirable(wired.error())) << wired.error().Text();
    EXPECT_EQ(NotWirableReason(wired.error()), reason);
  }
  auto drift = a.Drift(support::Context(), root, dep, exp, locked);
  EXPECT_FALSE(drift) << "Drift took " << exp.Name;
  if (!drift) {
    EXPECT_TRUE(IsNotWirable(drift.error())) << drift.error().Text();
    EXPECT_EQ(NotWirableReason(drift.error()), reason);
  }
}

// An entry that modpact did not write for the dependency, in the file
// holding `text`: not wirable with the reason, Unwire changes nothing, and
// the file keeps its bytes. The dependency gets the vendor setting of a
// vendored lock entry, as the manifest that locked it has one.
inline void ExpectNotOurs(const adapter::Adapter& a, const std::string& root, const std::string& file,
                          const std::string& text, manifest::Dependency dep, const manifest::Export& exp,
                          const manifest::LockedDependency& locked, const std::string& reason) {
  if (locked.Vendor && !dep.Vendor) dep.Vendor = manifest::Vendor{locked.Vendor->Mode, "", false, {}};
  const std::string path = root + "/" + file;
  testkit::WriteFile(path, text);
  ExpectNotWirable(a, root, dep, exp, locked, reason);
  auto unwired = a.Unwire(support::Context(), root, dep, exp);
  EXPECT_TRUE(unwired && !unwired->Changed) << "Unwire removed the entry";
  EXPECT_EQ(testkit::ReadFile(path), text);
}

// The seeded random texts of the round-trip tests. The generator is fixed
// by the standard and only its raw output is used, so every build draws the
// same cases.
class Random {
 public:
  explicit Random(uint32_t seed) : gen_(seed) {}
  // A number below n.
  size_t Below(size_t n) { return n == 0 ? 0 : gen_() % n; }
  bool Chance(size_t percent) { return Below(100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& from) { return from[Below(from.size())]; }
  // Between 0 and max pieces, each picked from the list, joined.
  std::string Some(const std::vector<std::string>& from, size_t max) {
    std::string out;
    for (size_t n = Below(max + 1); n > 0; n--) out += Pick(from);
    return out;
  }
  // A name of 1 to 8 characters: letters and digits, with "-", "_" and "."
  // inside.
  std::string Name() {
    static const std::string edge = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static const std::string inner = edge + "-_.";
    std::string out(1, edge[Below(edge.size())]);
    for (size_t n = Below(7); n > 0; n--) out += inner[Below(inner.size())];
    if (out.size() > 1) out.back() = edge[Below(edge.size())];
    return out;
  }

 private:
  std::mt19937 gen_;
};

// One drawn case: the file's text and the export to wire into it.
struct RandomCase {
  std::string text;
  manifest::Export exp;
};

// Wires each of `count` drawn cases into the file and unwires it again: the
// file must come back byte for byte, and a second Wire must write nothing.
// A case that the adapter refuses is counted, and at least half the cases
// must be wired, so that the texts stay ones the adapter takes.
inline void ExpectRandomRoundTrips(const adapter::Adapter& a, const std::string& file, uint32_t seed, size_t count,
                                   const std::function<RandomCase(Random&)>& draw,
                                   const std::vector<std::string>& beside = {}) {
  Random rng(seed);
  size_t wired = 0;
  for (size_t i = 0; i < count; i++) {
    RandomCase c = draw(rng);
    testkit::TempDir dir;
    for (const auto& f : beside) testkit::WriteFile(dir / f, "");
    const std::string path = dir / file;
    testkit::WriteFile(path, c.text);
    const auto dep = Dep();
    const auto locked = Locked();
    auto ch = a.Wire(support::Context(), dir.path(), dep, c.exp, locked);
    if (!ch) continue;
    wired++;
    const std::string after = testkit::ReadFile(path);
    auto again = a.Wire(support::Context(), dir.path(), dep, c.exp, locked);
    EXPECT_TRUE(again && !again->Changed) << "case " << i << ": the second Wire changed\n" << c.text;
    auto un = a.Unwire(support::Context(), dir.path(), dep, c.exp);
    ASSERT_TRUE(un) << "case " << i << ": " << un.error().Text();
    EXPECT_EQ(testkit::ReadFile(path), c.text) << "case " << i << " (" << c.exp.Name << ")\nwired:\n" << after;
  }
  EXPECT_GE(wired * 2, count) << "too few of the drawn cases were wired";
}

}  // namespace edit

}  // namespace modpact::adapter::adaptertest
