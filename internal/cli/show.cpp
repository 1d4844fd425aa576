// show: prints the module's own manifest, or a dependency's cached one, as
// short text or JSON; with --surface it also extracts the dependency's
// published surface into its cache folder, records the surface's tree in
// the lock and lists its files.
#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/dependency_manifest.h"
#include "internal/cli/options.h"
#include "internal/cli/untrusted.h"
#include "internal/fetch/fetch.h"
#include "internal/lock/load.h"
#include "internal/lock/write.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"

namespace modpact::cli {
namespace {

using support::json::Value;

// Why the surface step stopped: the line for the error stream and the exit
// code.
struct Stop {
  std::string message;
  int code;
};

// The published surface of the dependency id, extracted into its cache
// folder at the locked commit, with the tree recorded in the lock. Gives
// the surface's files in byte order.
std::expected<std::vector<std::string>, Stop> refreshSurface(const App& app, const std::string& root,
                                                             const std::string& id,
                                                             const manifest::Manifest& shown) {
  if (shown.Module.Surface.empty()) return std::unexpected(Stop{"show: no dependency surface declared", 2});
  auto own = manifest::Load(support::path::Join(root, "pactmodule.yml"));
  if (!own) return std::unexpected(Stop{fmt::format("show: {}", own.error()), 2});
  auto l = lock::Load(root);
  if (!l) return std::unexpected(Stop{fmt::format("show: lock: {}", l.error()), 1});
  auto dep = std::find_if(own->Dependencies.begin(), own->Dependencies.end(),
                          [&](const manifest::Dependency& d) { return d.ID == id; });
  auto entry = l->Dependencies.find(id);
  if (dep == own->Dependencies.end() || entry == l->Dependencies.end()) {
    return std::unexpected(Stop{"show: dependency is not locked", 2});
  }

  auto work = support::TempFolder::Make("modpact-surface-");
  if (!work) return std::unexpected(Stop{fmt::format("show: surface: {}", work.error()), 1});
  // The id has passed the id check when the cached manifest was loaded.
  auto manifestPath = cache::ManifestPath(root, id);
  if (!manifestPath) return std::unexpected(Stop{fmt::format("show: surface: {}", manifestPath.error()), 1});
  const std::string dest = support::path::Join(support::path::Dir(*manifestPath), "surface");
  const fetch::Fetcher fetcher{app.runner()};
  auto surface = fetcher.Surface(app.context(), dep->Git, entry->second.Commit, dep->Path.empty() ? "." : dep->Path,
                                 shown.Module.Surface, dest, work->Path());
  if (!surface) return std::unexpected(Stop{fmt::format("show: surface: {}", surface.error()), 1});

  entry->second.Surface = surface->Tree;
  if (auto st = lock::Write(root, *l); !st) {
    return std::unexpected(Stop{fmt::format("show: surface lock: {}", st.error()), 1});
  }
  std::vector<std::string> files = std::move(surface->Files);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

constexpr Option kShow[] = {{.name = "--json"}, {.name = "--surface"}};
constexpr OptionTable kShowOptions{.command = "show", .options = kShow, .positionals = Positionals::Last};

int App::show(const std::vector<std::string>& args) {
  auto opts = Read<kShowOptions>(args, *Err);
  if (!opts) return 2;
  bool json = opts->Flag<"--json">();
  bool surface = opts->Flag<"--surface">();
  std::optional<std::string> id;
  if (!opts->Args().empty()) id = opts->Args().back();

  // A dependency's manifest comes from the cache, whose entry path is built
  // only from an id that passes the id check.
  const std::string dir = root();
  const bool dependency = id.has_value();
  auto loaded =
      dependency ? loadDependencyManifest(dir, *id) : manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!loaded) {
    support::Print(*Err, "show: {}\n", loaded.error());
    return 2;
  }
  const manifest::Manifest& m = *loaded;

  // Another repository's text reaches the terminal cleaned, so that its
  // control characters (escape sequences) never do.
  auto clean = [&](std::string_view s, size_t limit = 300) {
    return dependency ? render::sanitize(s, limit) : std::string(s);
  };
  auto printText = [&] {
    support::Print(*Out, "{}\n{}\n", clean(m.Module.ID), clean(m.Module.Description, 600));
    for (const manifest::Agent& a : m.Agents) support::Print(*Out, "agent: {} ({})\n", clean(a.Name), clean(a.Role));
  };
  // The JSON document; with the surface's files, when given, as the member
  // "surfaceFiles", so that standard output holds one JSON value also with
  // --surface. A manifest that cannot be encoded prints nothing.
  auto printJSON = [&](const std::vector<std::string>* files) {
    auto doc = manifest::ToJSON(m);
    if (!doc) return;
    if (!dependency) {
      *Out << support::json::Encode(*doc);
      return;
    }
    std::vector<std::string> untrusted = {"/module", "/agents", "/policy"};
    if (files != nullptr) {
      (*doc)["surfaceFiles"] = *files;
      untrusted.push_back("/surfaceFiles");
    }
    *Out << support::json::Encode(dependencyMachineObject(*doc, originText(dir, *id), untrusted));
  };

  if (!json) printText();
  if (!surface) {
    if (json) printJSON(nullptr);
    support::Print(*Err, "module shown\n");
    return 0;
  }
  if (!dependency) {
    if (json) printJSON(nullptr);
    support::Print(*Err, "show: no dependency surface declared\n");
    return 2;
  }

  auto files = refreshSurface(*this, dir, *id, m);
  if (json) printJSON(files ? &*files : nullptr);
  if (!files) {
    support::Print(*Err, "{}\n", files.error().message);
    return files.error().code;
  }
  // A path must name its file: only its control characters are blanked,
  // not its spaces or other text.
  if (!json) {
    for (const std::string& f : *files) support::Print(*Out, "{}\n", support::text::BlankControls(f));
  }
  support::Print(*Err, "module shown\n");
  return 0;
}

}  // namespace modpact::cli
