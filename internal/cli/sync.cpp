// sync: writes the owners' roster block into AGENTS.md and every --target
// file, or with --check only names the files whose block is not current.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/support/file.h"
#include "internal/lock/load.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"

namespace modpact::cli {

constexpr Option kSync[] = {
    {.name = "--check"},
    {.name = "--brief"},
    {.name = "--target", .kind = OptionKind::List, .missing = "--target needs a file"},
};
constexpr OptionTable kSyncOptions{.command = "sync", .options = kSync, .positionals = Positionals::None};

int App::sync(const std::vector<std::string>& args) {
  auto opts = Read<kSyncOptions>(args, *Err);
  if (!opts) return 2;
  bool check = opts->Flag<"--check">();
  bool brief = opts->Flag<"--brief">();
  std::vector<std::string> targets = {"AGENTS.md"};
  for (std::string& target : opts->Values<"--target">()) targets.push_back(std::move(target));

  const std::string dir = root();
  auto m = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!m) {
    support::Print(*Err, "sync: {}\n", m.error());
    return 2;
  }
  auto l = lock::Load(dir);
  if (!l) {
    support::Print(*Err, "sync: {}\n", l.error());
    return 1;
  }
  auto block = render::Build(dir, *m, *l, brief);
  if (!block) {
    const bool missing = block.error().Is(support::ErrorKind::NotExist);
    support::Print(*Err, "sync: {}{}\n", block.error(), missing ? "; run modpact fetch" : "");
    return 1;
  }

  // Targets are told apart by the words as written, not by the files they
  // resolve to.
  std::set<std::string> handled;
  int changed = 0;
  for (const std::string& target : targets) {
    if (!handled.insert(target).second) continue;
    // A target that is a symbolic link (AGENTS.md to CLAUDE.md, say) stays
    // one: the file it leads to is written, when that lies in the repository.
    auto path = render::Target(dir, target.starts_with("/") ? target : support::path::Join(dir, target), target);
    if (!path) {
      support::Print(*Err, "sync: {}\n", path.error());
      return 1;
    }
    auto applied = render::Apply(*path, *block, check);
    if (!applied) {
      support::Print(*Err, "sync: {}\n", applied.error());
      return 1;
    }
    if (!*applied) continue;
    support::Print(*Out, "{}\n", target);
    ++changed;
  }

  if (check && changed > 0) {
    support::Print(*Err, "{} target(s) have stale modpact blocks\n", changed);
    return 1;
  }
  if (changed > 0) {
    support::Print(*Err, "updated {} managed block(s)\n", changed);
  } else {
    support::Print(*Err, "managed blocks are current\n");
  }
  return 0;
}

}  // namespace modpact::cli
