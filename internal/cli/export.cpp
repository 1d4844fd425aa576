// export add: declares one more name under which the module is published
// to a package manager, through the manifest transaction of mutateManifest.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/manifest/edit.h"
#include "internal/manifest/records.h"
#include "internal/support/print.h"

namespace modpact::cli {

namespace {

constexpr Option kExportAdd[] = {
    {.name = "--path", .kind = OptionKind::Value, .description = "path within module"},
    {.name = "--yes", .description = "accept inputs (no-op)", .noOp = true},
};

}  // namespace

constexpr OptionTable kExportAddOptions = FlagTable("export add", kExportAdd);

// Only the add subcommand exists; any other first word is a usage error.
int App::exportCommand(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "add") {
    support::Print(*Err, "export: expected add\n");
    return 2;
  }
  // The words after "add" are read with --path taking a value, so the path is not counted among
  // the positionals.
  auto words = interspersedArgs(std::span(args).subspan(1), ValueOptions(kExportAddOptions));
  auto opts = words ? Read<kExportAddOptions>(*words, *Err) : support::Fail(words.error());
  // Both ECOSYSTEM and NAME must be given and non-empty, and no further word is accepted.
  if (!opts || opts->Args().size() != 2 || opts->Args()[0].empty() || opts->Args()[1].empty()) {
    support::Print(*Err, "export add: ECOSYSTEM and NAME are required\n");
    return 2;
  }
  // Any ecosystem word is taken: only an adapter of that key will wire it.
  manifest::Export added;
  added.Ecosystem = opts->Args()[0];
  added.Name = opts->Args()[1];
  added.Path = opts->Value<"--path">().value_or("");

  return mutateManifest(
      "export add",
      [&](manifest::Manifest& m) -> support::Status {
        auto& exports = m.Module.Exports;
        // Only an export with the same ecosystem, name and path counts as a duplicate, so the same
        // name under another path is added.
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
