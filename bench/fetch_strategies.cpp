// Reads one file of a remote repository at a commit with one of the
// fetcher's strategies, alone (no fallback to the next one), and writes its
// bytes to standard output, so that each strategy can be timed as a whole
// process against the git commands it runs.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "internal/fetch/fetch.h"
#include "internal/gitx/runner.h"

namespace {

namespace fetch = modpact::fetch;

int usage(const char* argv0) {
  fmt::print(stderr, "usage: {} archive|sparse|shallow GIT_URL COMMIT FILE [WORK_FOLDER]\n", argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) return usage(argv[0]);
  std::string_view strategy = argv[1];
  std::string url = argv[2], commit = argv[3], file = argv[4];
  std::string work = argc == 6 ? argv[5] : "";
  bool checkout = strategy == "sparse" || strategy == "shallow";
  if (strategy != "archive" && !checkout) return usage(argv[0]);
  // The checkout strategies would clone into the current folder without one.
  if (checkout && work.empty()) {
    fmt::print(stderr, "{}: the {} strategy needs a work folder\n", argv[0], strategy);
    return 2;
  }

  // A generous run limit: a slow machine makes the benchmark slow, not wrong.
  fetch::Fetcher f{std::make_shared<modpact::gitx::ExecRunner>(std::chrono::minutes(10))};
  f.OnlyStrategy = strategy == "archive" ? fetch::Strategy::Archive
                   : strategy == "sparse" ? fetch::Strategy::Sparse
                                          : fetch::Strategy::Shallow;
  auto got = f.File(modpact::support::Context::Background(), url, commit, file, work);
  if (!got) {
    fmt::print(stderr, "{}: {}\n", strategy, got.error().Text());
    return 1;
  }
  const std::string& bytes = got->Content;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    fmt::print(stderr, "{}: writing the content failed\n", strategy);
    return 1;
  }
  return 0;
}
