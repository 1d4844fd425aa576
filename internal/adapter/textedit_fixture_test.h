// Helpers for the tests of the text-editing adapters: the records the
// adapters take, and runs of a real package-manager tool. Only tests
// include this header.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/adapter/adapter.h"
#include "internal/adapter/fixture_test.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/proc/proc.h"
#include "internal/support/testutil/testutil.h"

namespace modpact::adapter::edittest {

inline constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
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

inline manifest::Export Exp(std::string ecosystem, std::string name, std::string path = "") {
  manifest::Export e;
  e.Ecosystem = std::move(ecosystem);
  e.Name = std::move(name);
  e.Path = std::move(path);
  return e;
}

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
  testutil::EnvGuard path("PATH", root + "/no-such-bin");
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
    if (testutil::Exists(python) && !RunTool(python, {"-c", "import " + module}, "/").error) return python;
  }
  return std::nullopt;
}

// A folder of stub tools for the search path: each answers "--version"
// with "1.0.0", records its calls (see StubTool) and then runs its body.
class StubBin {
 protected:
  testutil::TempDir bin_;

  void Stub(const std::string& name, const std::string& body = "exit 0") const {
    adapter::testing::StubTool(bin_.path(), name, "[ \"$1\" = --version ] && { echo 1.0.0; exit 0; }\n" + body);
  }
  // The recorded calls of the tool, one line each.
  std::string Calls(const std::string& name) const {
    return testutil::Exists(bin_ / (name + ".args")) ? testutil::ReadFile(bin_ / (name + ".args")) : "";
  }
};

// A test with a scratch root that holds the adapter's file.
class RootTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
  std::string root_ = dir_.path();

  void Put(const std::string& name, const std::string& text) const { testutil::WriteFile(root_ + "/" + name, text); }
  std::string Get(const std::string& name) const { return testutil::ReadFile(root_ + "/" + name); }
};

// The round trip every text-editing adapter keeps, on the file holding
// `before`: Wire changes it, a second Wire writes nothing, Drift is clean,
// and Unwire gives back the original bytes. Gives the wired text.
inline std::string ExpectRoundTrip(const adapter::Adapter& a, const std::string& root, const std::string& file,
                                   const std::string& before, const manifest::Dependency& dep,
                                   const manifest::Export& exp, const manifest::LockedDependency& locked,
                                   const std::string& label) {
  const std::string path = root + "/" + file;
  testutil::WriteFile(path, before);
  auto wired = a.Wire(support::Context(), root, dep, exp, locked);
  EXPECT_TRUE(wired) << label << ": " << wired.error().Text();
  if (!wired) return "";
  EXPECT_TRUE(wired->Changed) << label;
  std::string after = testutil::ReadFile(path);
  auto again = a.Wire(support::Context(), root, dep, exp, locked);
  EXPECT_TRUE(again && !again->Changed) << label << ": the second Wire changed the file";
  EXPECT_EQ(testutil::ReadFile(path), after) << label;
  auto drift = a.Drift(support::Context(), root, dep, exp, locked);
  EXPECT_TRUE(drift) << label << ": " << drift.error().Text();
  if (drift) {
    EXPECT_TRUE(drift->empty()) << label << ": " << (drift->empty() ? "" : drift->front().Got);
  }
  auto unwired = a.Unwire(support::Context(), root, dep, exp);
  EXPECT_TRUE(unwired && unwired->Changed) << label;
  EXPECT_EQ(testutil::ReadFile(path), before) << label << "\nwired:\n" << after;
  return after;
}

}  // namespace modpact::adapter::edittest
