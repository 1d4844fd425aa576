#include "adapters/golang/gomod.h"

#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::adapters::golang::detail {

support::Result<std::string> sourceModule(std::string_view git, std::string_view path) {
  std::string module;
  if (git.starts_with("git@")) {
    std::string_view rest = git.substr(4);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      return support::Fail(fmt::format("unsupported git URL {}", support::text::Quote(git)));
    }
    module = fmt::format("{}/{}", rest.substr(0, colon), rest.substr(colon + 1));
  } else {
    auto u = support::url::Parse(git);
    if (!u || u->Host.empty()) {
      return support::Fail(fmt::format("cannot derive Go module source from {}", support::text::Quote(git)));
    }
    module = u->Host + u->Path;
  }
  if (module.ends_with(".git")) module.resize(module.size() - 4);
  if (!path.empty() && path != ".") {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    module += "/" + std::string(path);
  }
  return module;
}

std::string findLine(std::string_view text, std::string_view directive, std::string_view module) {
  bool inBlock = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    auto f = support::text::Fields(line);
    if (f.size() == 2 && f[0] == directive && f[1] == "(") {
      inBlock = true;
    } else if (inBlock) {
      if (f.size() == 1 && f[0] == ")") inBlock = false;
      else if (f.size() >= 2 && f[0] == module) return std::string(line);
    } else if (f.size() >= 3 && f[0] == directive && f[1] == module) {
      return std::string(line);
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return "";
}

std::string lineVersion(std::string_view line) {
  line = line.substr(0, line.find("//"));
  auto f = support::text::Fields(line);
  return f.empty() ? "" : f.back();
}

}  // namespace modpact::adapters::golang::detail
