#include "internal/cache/cache.h"

#include <string>

#include <fmt/format.h>

#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::cache {

using support::Fail;

support::Status Save(std::string_view base, std::string_view id, std::string_view bytes, std::string_view commit,
                     std::string_view method) {
  // The id names one folder; one that would lead elsewhere is refused.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos) {
    return Fail(fmt::format("invalid dependency id {}", support::text::Quote(id)));
  }
  const std::string dir = support::path::Join(base, ".modpact", "cache", id);
  if (auto st = support::MkdirAll(dir); !st) return st;
  if (auto st = support::WriteFile(support::path::Join(dir, "pactmodule.yml"), bytes); !st) return st;
  return support::WriteFile(support::path::Join(dir, "meta.yml"),
                            fmt::format("commit: {}\nmethod: {}\n", commit, method));
}

}  // namespace modpact::cache
