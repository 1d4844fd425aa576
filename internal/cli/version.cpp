#include <fmt/format.h>
#include <fmt/ostream.h>

#include "internal/cli/app.h"
#include "internal/cli/words.h"
#include "internal/version/version.h"

namespace modpact::cli {

int App::version(const std::vector<std::string>& args) {
  bool check = false;
  WordReader words(args);
  while (words.More()) {
    const std::string& arg = words.Next();
    if (arg != "--check") {
      fmt::print(*Err, "version: unknown option {}\n", arg);
      return 2;
    }
    check = true;
  }

  const version::Info& info = version::Current();
  fmt::print(*Out, "modpact {} ({}, {}, channel={})\n", info.Version, info.Commit, info.Platform, info.Channel);
  if (!check) return 0;

  // This build knows no release service to ask, so a check fails rather than
  // claiming that the running release is current.
  fmt::print(*Err, "version check failed: {}\n",
             support::Error("release service is not configured in this build"));
  return 1;
}

}  // namespace modpact::cli
