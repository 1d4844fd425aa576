// Reads one file or the surface folder of a remote repository with the
// fetcher, as a command would or with one strategy alone (no fallback to
// the next), so that each can be timed as a whole process against the git
// commands it runs and against the way a user would fetch the same by hand.
//
// Modes: archive, sparse, shallow: one file at a commit, its bytes on
// standard output. ref: "pactmodule.yml" at the root at a ref, with every
// strategy (the fetch of a command). surface, surface-archive,
// surface-sparse, surface-shallow: the folder at a commit, extracted into
// DEST, its tree identifier and method on standard output. With
// MODPACT_BENCH_RUNS set, the git subcommands run go to standard error,
// one line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/fetch/fetch.h"
#include "internal/gitx/runner.h"

namespace {

namespace fetch = modpact::fetch;
namespace gitx = modpact::gitx;
using modpact::support::Context;
using modpact::support::Result;

int usage(const char* argv0) {
  fmt::print(stderr,
             "usage: {} archive|sparse|shallow|ref|surface|surface-archive|surface-sparse|surface-shallow "
             "GIT_URL REV PATH WORK_FOLDER [DEST]\n",
             argv0);
  return 2;
}

// The subcommands that the fetcher runs, in order, for the report. A
// generous run limit: a slow machine makes the benchmark slow, not wrong.
struct CountingRunner : gitx::Runner {
  gitx::ExecRunner git{std::chrono::minutes(10)};
  mutable std::vector<std::string> subcommands;
  Result<std::string> Run(const Context& ctx, const std::string& dir, const std::optional<std::string>& in,
                          const std::vector<std::string>& args) const override {
    size_t i = 0;
    while (i < args.size() && args[i].starts_with("-")) i += args[i] == "-c" ? 2 : 1;
    subcommands.push_back(i < args.size() ? args[i] : "");
    return git.Run(ctx, dir, in, args);
  }
};

bool write(std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7) return usage(argv[0]);
  const std::string mode = argv[1];
  const std::string url = argv[2], rev = argv[3], path = argv[4], work = argv[5];
  const std::string dest = argc == 7 ? argv[6] : "";

  auto runner = std::make_shared<CountingRunner>();
  fetch::Fetcher f{runner};
  auto strategyOf = [](std::string_view name) {
    return name == "archive" ? fetch::Strategy::Archive
           : name == "sparse" ? fetch::Strategy::Sparse
           : name == "shallow" ? fetch::Strategy::Shallow
                               : fetch::Strategy::Any;
  };
  const Context ctx = Context::Background();
  bool ok = false;
  std::string failure;
  if (mode == "archive" || mode == "sparse" || mode == "shallow") {
    f.OnlyStrategy = strategyOf(mode);
    auto got = f.File(ctx, url, rev, path, work);
    if (got) ok = write(got->Content);
    else failure = got.error().Text();
  } else if (mode == "ref") {
    auto got = f.Fetch(ctx, url, rev, "", work);
    if (got) ok = write(got->Content);
    else failure = got.error().Text();
  } else if (mode == "surface" || mode.starts_with("surface-")) {
    if (dest.empty()) return usage(argv[0]);
    f.OnlyStrategy = mode == "surface" ? fetch::Strategy::Any : strategyOf(mode.substr(8));
    if (mode != "surface" && f.OnlyStrategy == fetch::Strategy::Any) return usage(argv[0]);
    auto got = f.Surface(ctx, url, rev, "", path, dest, work);
    if (got) ok = write(fmt::format("{} {} {}\n", got->Tree, got->Method, got->Files.size()));
    else failure = got.error().Text();
  } else {
    return usage(argv[0]);
  }
  if (std::getenv("MODPACT_BENCH_RUNS") != nullptr) {
    fmt::print(stderr, "{}\n", fmt::join(runner->subcommands, " "));
  }
  if (!ok) {
    fmt::print(stderr, "{}: {}\n", mode, failure.empty() ? "writing the result failed" : failure);
    return 1;
  }
  return 0;
}
