// Records and helpers that the tests of the generated-file adapters share:
// vendored dependencies with their lock entries, and probe stubs of tools.
#pragma once

#include <dirent.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/proc/proc.h"
#include "internal/support/testutil/testutil.h"

namespace modpact::adapter::testing {

constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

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
  testutil::WriteFile(bin + "/" + name,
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

}  // namespace modpact::adapter::testing
