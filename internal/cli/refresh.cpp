/*
 * Rebuilds the managed block of AGENTS.md from pactmodule.yml and the lock, but only when that
 * file already has such a block. Any failure to load, build or apply is returned as a failed
 * status.
 */
#include "internal/cli/refresh.h"

#include <string>

#include "internal/lock/load.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/support/path/path.h"

namespace modpact::cli {

support::Status refreshExistingManagedBlock(std::string_view root) {
  // An empty root means the current directory.
  const std::string dir = root.empty() ? "." : std::string(root);
  const std::string target = support::path::Join(dir, "AGENTS.md");
  if (!render::HasManagedBlock(target)) return {};
  auto m = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!m) return support::Fail(m.error());
  auto l = lock::Load(dir);
  if (!l) return support::Fail(l.error());
  auto block = render::Build(dir, *m, *l, false);
  if (!block) return support::Fail(block.error());
  if (auto applied = render::Apply(target, *block, false); !applied) return support::Fail(applied.error());
  return {};
}

}  // namespace modpact::cli
