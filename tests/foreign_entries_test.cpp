// A dependency that exports names the consumer already uses never takes
// over the consumer's own entries: each ecosystem that holds such an entry
// is not wirable for the dependency, add says why and goes on, status is
// clean, and remove leaves every package file as it was. (The ecosystems
// are those whose tools scripts/setup installs, so that status has no
// missing tool to report; the adapters' own tests hold the others.)
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lifecycle.h"

namespace modpact::e2e {
namespace {

std::string reason(const std::string& ecosystem, const std::string& file, const std::string& name) {
  return ecosystem + ": not wired: " + file + " already declares the dependency " + name +
         "; remove it so that modpact can write its own\n";
}

class ForeignEntries : public Lifecycle {};

TEST_F(ForeignEntries, AreNeverReplacedNorRemoved) {
  const Ecosystem e = {
      [](const std::string& marker) -> testkit::Tree {
        return {{"pactmodule.yml",
                 "schema: 1\nmodule:\n  id: acme\n  exports:\n"
                 "    - {ecosystem: npm, name: lodash}\n    - {ecosystem: cargo, name: serde}\n"
                 "    - {ecosystem: gem, name: rails}\n    - {ecosystem: hex, name: jason}\n"},
                {"marker.txt", marker + "\n"}};
      },
      {
          {"package.json", "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"lodash\": \"4.17.21\"\n  }\n}\n"},
          {"Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n"
                         "serde = \"1.0\"\n"},
          {"Gemfile", "source \"https://rubygems.org\"\n\ngem \"rails\", \"7.1.0\"\n"},
          {"mix.exs", "defmodule App.MixProject do\n  use Mix.Project\n\n  def project do\n"
                      "    [app: :app, version: \"0.1.0\", deps: deps()]\n  end\n\n  defp deps do\n"
                      "    [\n      {:jason, \"~> 1.4\"}\n    ]\n  end\nend\n"},
      },
      {"package.json", "Cargo.toml", "Gemfile", "mix.exs"},
      "",
  };
  start(e);
  const std::string says = reason("npm", "package.json", "lodash") + reason("cargo", "Cargo.toml", "serde") +
                           reason("gem", "Gemfile", "rails") + reason("hex", "mix.exs", "jason");
  const std::vector<Step> steps = {
      {"add", {"add", acme_.URL(), "--no-refresh"}, "", kOriginal, says, "cargo not wirable"},
      {"remove", {"remove", "acme"}, "", kOriginal},
  };
  runSteps(e, steps);
}

}  // namespace
}  // namespace modpact::e2e
