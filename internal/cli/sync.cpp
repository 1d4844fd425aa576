// sync: writes the owners' roster block into AGENTS.md and every --target
// file, or with --check only names the files whose block is not current.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "internal/cli/app.h"
#include "internal/cli/words.h"
#include "internal/support/file.h"
#include "internal/lock/load.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"

namespace modpact::cli {

int App::sync(const std::vector<std::string>& args) {
  bool check = false;
  bool brief = false;
  std::vector<std::string> targets = {"AGENTS.md"};
  WordReader words(args);
  while (words.More()) {
    const std::string& word = words.Next();
    if (word == "--check") {
      check = true;
    } else if (word == "--brief") {
      brief = true;
    } else if (word == "--target") {
      auto value = words.Value();
      if (!value) {
        fmt::print(*Err, "sync: --target needs a file\n");
        return 2;
      }
      targets.push_back(*value);
    } else {
      fmt::print(*Err, "sync: unknown option {}\n", word);
      return 2;
    }
  }

  const std::string dir = root();
  auto m = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!m) {
    fmt::print(*Err, "sync: {}\n", m.error());
    return 2;
  }
  auto l = lock::Load(dir);
  if (!l) {
    fmt::print(*Err, "sync: {}\n", l.error());
    return 1;
  }
  auto block = render::Build(dir, *m, *l, brief);
  if (!block) {
    const bool missing = block.error().Is(support::ErrorKind::NotExist);
    fmt::print(*Err, "sync: {}{}\n", block.error(), missing ? "; run modpact fetch" : "");
    return 1;
  }

  // Targets are told apart by the words as written, not by the files they
  // resolve to.
  std::set<std::string> handled;
  int changed = 0;
  for (const std::string& target : targets) {
    if (!handled.insert(target).second) continue;
    std::string path = target.starts_with("/") ? target : support::path::Join(dir, target);
    // A target that is a symbolic link (AGENTS.md to CLAUDE.md, say) stays
    // one: the file it leads to is written, when that lies in the repository.
    if (auto info = support::Lstat(path); info && info->Symlink) {
      auto resolved = support::WriteTargetInside(dir, path);
      if (!resolved) {
        fmt::print(*Err, "sync: {}: {}\n", target, resolved.error());
        return 1;
      }
      path = std::move(*resolved);
    }
    auto applied = render::Apply(path, *block, check);
    if (!applied) {
      fmt::print(*Err, "sync: {}\n", applied.error());
      return 1;
    }
    if (!*applied) continue;
    fmt::print(*Out, "{}\n", target);
    ++changed;
  }

  if (check && changed > 0) {
    fmt::print(*Err, "{} target(s) have stale modpact blocks\n", changed);
    return 1;
  }
  if (changed > 0) {
    fmt::print(*Err, "updated {} managed block(s)\n", changed);
  } else {
    fmt::print(*Err, "managed blocks are current\n");
  }
  return 0;
}

}  // namespace modpact::cli
