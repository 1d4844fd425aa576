// export add: declares one more name under which the module is published
// to a package manager, through the manifest transaction of mutateManifest.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/manifest/edit.h"
#include "internal/manifest/records.h"

namespace modpact::cli {

int App::exportCommand(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "add") {
    fmt::print(*Err, "export: expected add\n");
    return 2;
  }
  std::string path;
  bool yes = false;
  OptionParser parser("export add", *Err);
  parser.Text("path", &path, "path within module");
  parser.Switch("yes", &yes, "accept inputs (no-op)");
  auto words = interspersedArgs(std::span(args).subspan(1), parser.ValueOptions());
  if (!words || !parser.Parse(*words) || parser.Args().size() != 2 || parser.Args()[0].empty() ||
      parser.Args()[1].empty()) {
    fmt::print(*Err, "export add: ECOSYSTEM and NAME are required\n");
    return 2;
  }
  // Any ecosystem word is taken: only an adapter of that key will wire it.
  manifest::Export added;
  added.Ecosystem = parser.Args()[0];
  added.Name = parser.Args()[1];
  added.Path = path;

  return mutateManifest(
      "export add",
      [&](manifest::Manifest& m) -> support::Status {
        auto& exports = m.Module.Exports;
        bool declared = std::any_of(exports.begin(), exports.end(), [&](const manifest::Export& e) {
          return e.Ecosystem == added.Ecosystem && e.Name == added.Name && e.Path == added.Path;
        });
        if (declared) return support::Fail(fmt::format("export {} {} already exists", added.Ecosystem, added.Name));
        exports.push_back(added);
        return {};
      },
      [&](std::string_view bytes) { return manifest::AppendExport(bytes, added); },
      fmt::format("added {} export {}", added.Ecosystem, added.Name));
}

}  // namespace modpact::cli
