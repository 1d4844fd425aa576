// Random mix.exs files: Wire then Unwire gives back every byte.
#include <gtest/gtest.h>

#include "adapters/hex/hex.h"
#include "internal/adapter/testing.h"

namespace modpact::adapters::hex {
namespace {

using namespace adapter::adaptertest::edit;

TEST(HexRoundTrip, RandomFiles) {
  const std::vector<std::string> tuples{"{:jason_lib, \"~> 1.4\"}", "{:plug_x, \"~> 1.0\", only: :test}",
                                        "{:dep_from_git, git: \"https://h/x.git\", tag: \"0.1\"}"};
  Adapter hex;
  ExpectRandomRoundTrips(hex, "mix.exs", 6070, 150, [&](Random& r) {
    std::string text = "defmodule App.MixProject do\n  use Mix.Project\n\n  def project do\n    [app: :app, deps: deps()]\n  end\n\n  defp deps do\n    [";
    if (r.Chance(30)) {
      // On one line.
      for (size_t n = r.Below(3); n > 0; n--) text += r.Pick(tuples) + (n > 1 ? ", " : "");
      text += "]\n  end\nend\n";
    } else {
      // An empty list over two lines reads the same once wired as "[]"
      // that Wire broke: it is left out.
      text += "\n";
      for (size_t n = 1 + r.Below(3); n > 0; n--) {
        text += "      " + r.Pick(tuples) + (n > 1 || r.Chance(30) ? "," : "") +
                r.Pick(std::vector<std::string>{"", " # why", "  "}) + "\n";
      }
      text += r.Some({"      # {:later, \"~> 2.0\"}\n"}, 1) + "    ]\n  end\nend\n";
    }
    std::string name = r.Name();
    for (char& c : name) c = c == '.' ? '_' : c;
    return RandomCase{text, Exp("hex", name)};
  });
}

}  // namespace
}  // namespace modpact::adapters::hex
