// catalog export: the module's agent catalog, one entry per agent.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/catalog/catalog.h"
#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/manifest/load.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"

namespace modpact::cli {

constexpr Option kCatalogExport[] = {{.name = "--out", .kind = OptionKind::Value, .missing = "--out needs a file"}};
constexpr OptionTable kCatalogExportOptions{.command = "catalog export",
                                        .options = kCatalogExport,
                                        .positionals = Positionals::None,
                                        .messages = {.unknown = "unknown argument {}"}};

int App::catalog(const std::vector<std::string>& args) {
  if (args.empty() || args.front() != "export") {
    support::Print(*Err, "catalog: expected export\n");
    return 2;
  }
  auto opts = Read<kCatalogExportOptions>(std::span(args).subspan(1), *Err);
  if (!opts) return 2;
  const std::string out = opts->Value<"--out">().value_or("");

  const std::string dir = root();
  auto m = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!m) {
    support::Print(*Err, "catalog export: {}\n", m.error());
    return 2;
  }
  const std::string repository = exportRepository(*m);
  // Only a card exported from contacts names the ref, so git is asked for it
  // once, and only when some agent has no card of its own.
  const bool someWithoutCard =
      std::any_of(m->Agents.begin(), m->Agents.end(), [](const manifest::Agent& a) { return a.Card.empty(); });
  const std::string ref = someWithoutCard ? exportRef(*m, repository) : "";
  auto built = modpact::catalog::Build(*m, dir, repository, ref);
  if (!built) {
    support::Print(*Err, "catalog export: {}\n", built.error());
    return 2;
  }
  auto bytes = modpact::catalog::Marshal(*built);
  if (!bytes) {
    support::Print(*Err, "catalog export: {}\n", bytes.error());
    return 1;
  }
  if (auto st = writeExport(out, *bytes); !st) {
    support::Print(*Err, "catalog export: {}\n", st.error());
    return 1;
  }
  const size_t n = built->Entries.size();
  support::Print(*Err, "exported {} A2A catalog {}\n", n, n == 1 ? "entry" : "entries");
  return 0;
}

}  // namespace modpact::cli
