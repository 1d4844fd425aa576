// The pypi adapter through a dependency's life cycle, with Python's own
// readers from Debian: after each step setuptools reads the PEP 621
// consumer's pyproject.toml, or Poetry locks the Poetry consumer offline, at
// the locked commit; remove gives pyproject.toml back byte for byte. What
// these projects cannot take (a vendored folder, dependencies that the build
// backend computes, a requirement of the consumer's own) is not wirable in
// every command, and status counts it as no drift.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/proc/proc.h"
#include "tests/lifecycle.h"

namespace modpact::e2e {
namespace {

using testkit::ReadFile;

// Debian's interpreter, whose setuptools reads the project as a build does.
constexpr const char* kPython = "/usr/bin/python3";

const std::string kBuildSystem =
    "\n[build-system]\nrequires = [\"setuptools\"]\nbuild-backend = \"setuptools.build_meta\"\n";

testkit::Tree pythonAcme(const std::string& marker) {
  return {{"pactmodule.yml", "schema: 1\nmodule:\n  id: acme\n  exports:\n    - {ecosystem: pypi, name: acme}\n"},
          {"pyproject.toml",
           "[tool.poetry]\nname = \"acme\"\nversion = \"0.1.0\"\ndescription = \"\"\nauthors = [\"A <a@example.com>\"]\n"
           "packages = [{include = \"acme\"}]\n\n[tool.poetry.dependencies]\npython = \"^3.11\"\n\n[build-system]\n"
           "requires = [\"poetry-core\"]\nbuild-backend = \"poetry.core.masonry.api\"\n"},
          {"acme/__init__.py", "MARKER = \"" + marker + "\"\n"}};
}

// Prints the commit of the "acme @ git+URL@COMMIT" requirement that
// setuptools reads from the project, or "none".
const std::string kReadRequirement = std::string(kPython) + R"( -c '
from setuptools.config.pyprojecttoml import read_configuration
from packaging.requirements import Requirement
deps = read_configuration("pyproject.toml")["project"].get("dependencies", [])
found = [r.url.rsplit("@", 1)[1] for r in map(Requirement, deps) if r.name == "acme" and r.url]
print(found[0] if found else "none")')";

Ecosystem pep621(const std::string& project) {
  return {pythonAcme, {{"pyproject.toml", project}}, {"pyproject.toml"}, kReadRequirement, true};
}

class PypiLifecycle : public Lifecycle {
 protected:
  void SetUp() override {
    support::proc::Command probe;
    probe.program = kPython;
    probe.args = {"-c", "import setuptools, packaging"};
    if (support::proc::RunCapture(support::Context(), probe).error) FAIL() << "Debian's python3 with setuptools and packaging is needed (scripts/setup installs them)";
    env_ = {"POETRY_CACHE_DIR=" + sb_.Dir() + "/poetry-cache", "XDG_CONFIG_HOME=" + sb_.Dir() + "/config"};
  }
};

TEST_F(PypiLifecycle, SetuptoolsReadsTheLockedCommit) {
  const Ecosystem e =
      pep621("[project]\nname = \"app\"\nversion = \"0.1.0\"\ndependencies = [\n    \"packaging>=23\",\n]\n" + kBuildSystem);
  start(e);
  const std::string vendored = "pypi: not wired: pep621 does not support modpact vendored path wiring; use uv\n";
  const std::vector<Step> steps = {
      {"add", {"add", acme_.URL()}, "", "first"},
      {"update", {"update", "--no-review"}, "second", "second"},
      {"set --ref to the tag", {"set", "acme", "--ref", "v1.0.0"}, "", "first"},
      {"remove --keep-wiring", {"remove", "acme", "--keep-wiring"}, "", kUnchanged},
      {"add again", {"add", acme_.URL()}, "", "second"},
      {"remove", {"remove", "acme"}, "", kOriginal},
      {"add, vendored as a submodule", {"add", acme_.URL(), "--vendor", "submodule"}, "", kOriginal, vendored,
       "pypi not wirable"},
      {"remove again", {"remove", "acme"}, "", kOriginal},
  };
  runSteps(e, steps);
}

TEST_F(PypiLifecycle, PoetryLocksTheLockedCommitOffline) {
  if (!testkit::Exists("/usr/bin/poetry")) FAIL() << "poetry is not installed (scripts/setup installs python3-poetry)";
  const Ecosystem e = {
      pythonAcme,
      {{"pyproject.toml",
        "[tool.poetry]\nname = \"app\"\nversion = \"0.1.0\"\ndescription = \"\"\nauthors = [\"A <a@example.com>\"]\n\n"
        "[tool.poetry.dependencies]\npython = \"^3.11\"\n\n[build-system]\nrequires = [\"poetry-core\"]\n"
        "build-backend = \"poetry.core.masonry.api\"\n"}},
      {"pyproject.toml"},
      "/usr/bin/poetry lock --no-update -q && sed -n 's/^resolved_reference = \"\\(.*\\)\"$/\\1/p' poetry.lock",
      true};
  start(e);
  // Poetry's own refresh installs, which needs the package index.
  const std::vector<Step> steps = {
      {"add", {"add", acme_.URL(), "--no-refresh"}, "", "first"},
      {"update", {"update", "--no-review", "--no-refresh"}, "second", "second"},
      {"set --ref to the tag", {"set", "acme", "--ref", "v1.0.0", "--no-refresh"}, "", "first"},
      {"remove", {"remove", "acme"}, "", kOriginal},
      {"add, vendored by copy", {"add", acme_.URL(), "--vendor", "copy", "--no-refresh"}, "", kOriginal,
       "pypi: not wired: poetry does not support modpact vendored path wiring; use uv\n", "pypi not wirable"},
      {"remove again", {"remove", "acme"}, "", kOriginal},
  };
  runSteps(e, steps);
}

// A project whose build backend computes its dependencies, and one that
// requires acme itself: add says why it wires nothing and goes on, status
// is clean, setuptools still reads the project, and remove leaves it.
TEST_F(PypiLifecycle, ProjectsThatCannotTakeTheRequirement) {
  const std::string dynamic = "[project]\nname = \"app\"\nversion = \"0.1.0\"\ndynamic = [\"dependencies\"]\n\n"
                              "[tool.setuptools.dynamic]\ndependencies = {file = [\"requirements.txt\"]}\n" +
                              kBuildSystem;
  const std::string own = "[project]\nname = \"app\"\nversion = \"0.1.0\"\ndependencies = [\"acme>=1\"]\n" + kBuildSystem;
  struct Case {
    std::string project, reason;
  } cases[] = {
      {dynamic, "pep621 cannot add to the [project] dependencies, which pyproject.toml declares dynamic"},
      {own, "pyproject.toml already requires acme; remove it so that modpact can write its own"},
  };
  const Ecosystem first = pep621(dynamic);
  start(first);
  testkit::WriteFile(app_ + "/requirements.txt", "packaging\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    testkit::WriteFile(app_ + "/pyproject.toml", c.project);
    const std::vector<Step> steps = {
        {"add", {"add", acme_.URL()}, "", kOriginal, "pypi: not wired: " + c.reason + "\n", "pypi not wirable"},
        {"remove", {"remove", "acme"}, "", kOriginal},
    };
    runSteps(pep621(c.project), steps);
    Result read = shell(kReadRequirement);
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(read.out, "none\n");
  }
}

}  // namespace
}  // namespace modpact::e2e
