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
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/proc/proc.h"
#include "internal/support/testutil/testutil.h"

namespace modpact::adapters::textedit::testing {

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

}  // namespace modpact::adapters::textedit::testing
