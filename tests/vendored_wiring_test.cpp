// Vendored dependencies wired into build systems that read the vendored
// content, with the real tools: CMake with g++, Meson with Ninja, Maven
// offline. add and update put the vendored content in place before the
// wiring and its refresh read it; a dependency commit that does not build
// fails the update, which puts everything back.
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/proc/proc.h"
#include "internal/testing/git.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

const std::string kConsumerManifest = "schema: 1\nmodule:\n  id: app\n";

// One build system: the consumer's files, the dependency's at a commit that
// builds (with a marker text that differs between commits) and at one that
// does not, the vendor path it needs, and the consumer's own build.
struct Ecosystem {
  std::string name;
  std::map<std::string, std::string> consumer;
  std::function<testkit::Tree(const std::string& marker)> dependency;
  testkit::Tree broken;
  std::string vendorPath;  // empty: the default
  std::vector<std::string> build;  // run in the consumer with sh -c
};

std::string depManifest(const std::string& eco, const std::string& name) {
  return "schema: 1\nmodule:\n  id: acme\n  exports:\n    - {ecosystem: " + eco + ", name: \"" + name + "\"}\n";
}

const std::string kPomHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
    "  <modelVersion>4.0.0</modelVersion>\n";

std::vector<Ecosystem> ecosystems() {
  return {
      {"cmake",
       {{"CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(app CXX)\nadd_executable(app main.cpp)\n"
                           "target_link_libraries(app acme)\n"},
        {"main.cpp", "#include \"acme.h\"\nint main() { return acme() == 0 ? 1 : 0; }\n"}},
       [](const std::string& marker) {
         return testkit::Tree{
             {"pactmodule.yml", depManifest("cmake", "acme")},
             {"CMakeLists.txt", "add_library(acme STATIC acme.cpp)\ntarget_include_directories(acme PUBLIC .)\n"},
             {"acme.h", "int acme();\n"},
             {"acme.cpp", "// " + marker + "\nint acme() { return 1; }\n"}};
       },
       {{"acme.cpp", "int acme() { return undeclared_name; }\n"}},
       "",
       {"cmake -S . -B build -G Ninja >/dev/null && cmake --build build >/dev/null"}},
      {"meson",
       {{"meson.build", "project('app', 'cpp')\nexecutable('app', 'main.cpp')\n"},
        {"main.cpp", "int main() { return 0; }\n"}},
       [](const std::string& marker) {
         return testkit::Tree{{"pactmodule.yml", depManifest("meson", "acme")},
                               {"meson.build", "project('acme', 'cpp')\nacme_lib = static_library('acme', 'acme.cpp')\n"},
                               {"acme.cpp", "// " + marker + "\nint acme() { return 1; }\n"}};
       },
       {{"acme.cpp", "int acme() { return undeclared_name; }\n"}},
       "subprojects/acme",
       {"meson setup build >/dev/null && meson compile -C build >/dev/null"}},
      {"maven",
       {{"pom.xml", kPomHead + "  <groupId>com.example</groupId>\n  <artifactId>app</artifactId>\n"
                               "  <version>1.0</version>\n  <packaging>pom</packaging>\n</project>\n"}},
       [](const std::string& marker) {
         return testkit::Tree{{"pactmodule.yml", depManifest("maven", "com.acme:lib")},
                               {"pom.xml", kPomHead + "  <!-- " + marker +
                                               " -->\n  <groupId>com.acme</groupId>\n  <artifactId>lib</artifactId>\n"
                                               "  <version>1.0</version>\n  <packaging>pom</packaging>\n</project>\n"}};
       },
       {{"pom.xml", kPomHead + "  <groupId>com.acme</groupId>\n  <artifactId>lib</artifactId>\n"
                               "  <version>1.0</version>\n  <packaging>nonsense</packaging>\n</project>\n"}},
       "",
       {"mvn -B package -DskipTests >/dev/null"}},
  };
}

class VendoredWiring : public ::testing::Test {
 protected:
  Sandbox sb_;
  testkit::IsolatedGit git_{sb_.Home()};
  const std::string app_ = sb_.Dir() + "/app";
  const std::string bin_ = sb_.Dir() + "/bin";
  std::vector<std::string> env_;

  void SetUp() override {
    // Maven offline, with a local repository of the test's own.
    if (auto mvn = support::proc::LookPath("mvn")) {
      WriteFile(bin_ + "/mvn",
                "#!/bin/sh\nexec \"" + *mvn + "\" -o -q -Dmaven.repo.local=\"" + sb_.Dir() + "/m2\" \"$@\"\n", true);
    }
    const char* path = std::getenv("PATH");
    env_ = {"PATH=" + bin_ + ":" + (path ? path : "/usr/bin:/bin")};
  }

  // A consumer of the ecosystem, committed, in a fresh folder.
  void makeConsumer(const Ecosystem& e) {
    fs::remove_all(app_);
    testkit::Git("", {"init", "-q", app_});
    WriteFile(app_ + "/pactmodule.yml", kConsumerManifest);
    for (const auto& [name, text] : e.consumer) WriteFile(app_ + "/" + name, text);
    testkit::Git(app_, {"add", "."});
    testkit::Git(app_, {"commit", "-q", "-m", "app"});
  }

  Result run(std::vector<std::string> words) { return sb_.Run(words, {.env = env_, .dir = "app"}); }

  // The consumer's own build, with the vendored dependency in it.
  void builds(const Ecosystem& e) {
    fs::remove_all(app_ + "/build");
    Result r = sb_.Run({"-c", e.build[0]}, {.env = env_, .dir = "app", .program = "/bin/sh"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    fs::remove_all(app_ + "/build");
  }

  std::map<std::string, std::string> state() {
    auto files = testkit::TreeState(app_, {".git"});
    files["(index)"] = testkit::Git(app_, {"ls-files", "-s"});
    return files;
  }

  static bool toolsInstalled() {
    for (const char* t : {"cmake", "g++", "meson", "ninja", "mvn"}) {
      if (!support::proc::LookPath(t)) return false;
    }
    return true;
  }
};

// One case per build system, so that CTest runs their slow real builds side
// by side.
class VendoredBuild : public VendoredWiring, public ::testing::WithParamInterface<std::string> {
 protected:
  static Ecosystem named(const std::string& name) {
    for (Ecosystem& e : ecosystems()) {
      if (e.name == name) return e;
    }
    throw std::invalid_argument("no ecosystem " + name);
  }

  // Adds acme vendored by mode, at the ecosystem's vendor path.
  Result addVendored(const Ecosystem& e, const testkit::GitRepo& acme, const std::string& mode) {
    std::vector<std::string> words = {"add", acme.URL(), "--vendor", mode};
    if (!e.vendorPath.empty()) words.insert(words.end(), {"--vendor-path", e.vendorPath});
    return run(words);
  }

  // The folder that holds the vendored acme.
  std::string vendored(const Ecosystem& e) const {
    return app_ + "/" + (e.vendorPath.empty() ? "deps/acme" : e.vendorPath);
  }
};

TEST_P(VendoredBuild, AddVendorsBeforeTheRefreshingWire) {
  if (!toolsInstalled()) FAIL() << "cmake, g++, meson, ninja and mvn are needed";
  const Ecosystem e = named(GetParam());
  testkit::GitRepo acme(sb_.Dir() + "/src/" + e.name, sb_.Dir() + "/remotes/" + e.name + ".git");
  const std::string commit = acme.CommitFiles(e.dependency("first"), "first");
  for (const std::string mode : {"copy", "submodule"}) {
    SCOPED_TRACE(e.name + " " + mode);
    makeConsumer(e);
    Result r = addVendored(e, acme, mode);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "added acme at " + commit + "\n");
    EXPECT_TRUE(Exists(vendored(e) + "/pactmodule.yml"));
    builds(e);
  }
}

TEST_P(VendoredBuild, UpdateRefreshesTheNewContentAndRollsBackABrokenCommit) {
  if (!toolsInstalled()) FAIL() << "cmake, g++, meson, ninja and mvn are needed";
  const Ecosystem e = named(GetParam());
  testkit::GitRepo acme(sb_.Dir() + "/src/" + e.name, sb_.Dir() + "/remotes/" + e.name + ".git");
  const std::string first = acme.CommitFiles(e.dependency("first"), "first");
  makeConsumer(e);
  Result r = addVendored(e, acme, "copy");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string file = e.name == "maven" ? "/pom.xml" : "/acme.cpp";

  const std::string second = acme.CommitFiles(e.dependency("second"), "second");
  r = run({"update", "--no-review"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "acme: " + first.substr(0, 12) + " -> " + second.substr(0, 12) + "\n");
  EXPECT_NE(ReadFile(vendored(e) + file).find("second"), std::string::npos);
  builds(e);

  // A commit that does not build fails the refresh: the lock, the cache,
  // the wiring and the vendored copy stay those of the second commit.
  const auto before = state();
  const std::string broken = acme.CommitFiles(e.broken, "broken");
  r = run({"update", "--no-review"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "acme: " + second.substr(0, 12) + " -> " + broken.substr(0, 12) + "\n");
  EXPECT_TRUE(r.err.starts_with("update acme wiring failed and was rolled back: ")) << r.err;
  EXPECT_EQ(state(), before);
  builds(e);
}

std::vector<std::string> ecosystemNames() {
  std::vector<std::string> names;
  for (const Ecosystem& e : ecosystems()) names.push_back(e.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Ecosystems, VendoredBuild, ::testing::ValuesIn(ecosystemNames()),
                         [](const auto& info) { return info.param; });

// An MSBuild export whose path names the folder of its project: the wiring
// finds the project in the vendored copy, in the preflight and for real.
TEST_F(VendoredWiring, MSBuildExportOfAFolder) {
  testkit::GitRepo acme(sb_.Dir() + "/src/net", sb_.Dir() + "/remotes/net.git");
  const std::string commit = acme.CommitFiles(
      {{"pactmodule.yml",
        "schema: 1\nmodule:\n  id: net\n  exports:\n    - {ecosystem: nuget, name: Acme.Lib, path: src/Lib}\n"},
       {"src/Lib/Lib.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\">\n</Project>\n"}},
      "net");
  testkit::Git("", {"init", "-q", app_});
  WriteFile(app_ + "/pactmodule.yml", kConsumerManifest);
  WriteFile(app_ + "/App.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\">\n</Project>\n");
  std::vector<std::string> words = {"add", acme.URL(), "--vendor", "copy"};
  if (!support::proc::LookPath("dotnet")) words.push_back("--no-refresh");
  Result r = run(words);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "added net at " + commit + "\n");
  EXPECT_TRUE(Exists(app_ + "/deps/net/src/Lib/Lib.csproj"));
  const std::string targets = ReadFile(app_ + "/deps/modpact.targets");
  EXPECT_NE(targets.find("src/Lib/Lib.csproj\" />"), std::string::npos) << targets;
}

}  // namespace
}  // namespace modpact::e2e
