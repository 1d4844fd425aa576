// Random pyproject.toml files, PEP 621 and uv: Wire then Unwire gives back
// every byte.
#include <gtest/gtest.h>

#include "adapters/pypi/pypi.h"
#include "internal/adapter/testing.h"

namespace modpact::adapters::pypi {
namespace {

using namespace adapter::adaptertest::edit;

RandomCase draw(Random& r, bool uv) {
  // The variants cover an empty list, a multi-line list with a trailing comma, mixed double and
  // single quotes with deeper indentation, and a last item with no trailing comma, so each layout
  // must survive wiring.
  const std::vector<std::string> arrays{"dependencies = []\n", "dependencies = [\n  \"rich-text-lib>=13\",\n]\n",
                                        "dependencies = [\n    \"httpx-client\",\n    'click-cli-x==8',\n]\n",
                                        "dependencies = [\n  \"rich-text-lib\"\n]\n"};
  std::string text = "[project]\nname = \"app\"\nversion = \"0.1\"\n" + r.Some({"# deps below\n", "requires-python = \">=3.11\"\n"}, 2);
  if (r.Chance(70)) text += r.Pick(arrays);
  text += r.Some({"\n[build-system]\nrequires = [\"hatchling\"]\n", "\n[tool.ruff]\nline-length = 100\n"}, 2);
  // Only uv cases may gain a tool.uv.sources table, which points another package at a local path.
  if (uv && r.Chance(50)) text += "\n[tool.uv.sources]\nother-pkg-x = { path = \"../x\" }\n";
  return RandomCase{text, Exp("pypi", r.Name())};
}

TEST(PypiRoundTrip, RandomFiles) {
  Adapter pypi;
  ExpectRandomRoundTrips(pypi, "pyproject.toml", 3040, 120, [](Random& r) { return draw(r, false); });
  // This run draws files with the uv flag set and, unlike the first, also passes "uv.lock".
  ExpectRandomRoundTrips(pypi, "pyproject.toml", 3041, 120, [](Random& r) { return draw(r, true); }, {"uv.lock"});
}

}  // namespace
}  // namespace modpact::adapters::pypi
