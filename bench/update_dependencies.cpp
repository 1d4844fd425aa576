// One manifest edit as a command makes it: reads the manifest, parses it
// once, decodes and checks it, adds one dependency to its list, and writes
// the bytes that UpdateDependencies gives over the same tree (comments and
// untouched entries kept).
#include <cstdio>

#include <fmt/format.h>

#include "internal/manifest/edit.h"
#include "internal/manifest/load.h"
#include "internal/support/file.h"
#include "internal/support/yaml/yaml.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: {} MANIFEST OUT\n", argv[0]);
    return 2;
  }
  auto bytes = modpact::support::ReadFile(argv[1]);
  if (!bytes) {
    fmt::print(stderr, "{}\n", bytes.error().Text());
    return 1;
  }
  auto doc = modpact::support::yaml::Parse(*bytes);
  if (!doc) {
    fmt::print(stderr, "{}: {}\n", argv[1], doc.error().Text());
    return 1;
  }
  auto m = modpact::manifest::FromDocument(**doc);
  if (!m) {
    fmt::print(stderr, "{}: {}\n", argv[1], m.error().Text());
    return 1;
  }
  modpact::manifest::Dependency added;
  added.ID = "bench-added";
  added.Git = "https://git.example.org/bench/added.git";
  added.Ref = "v1.0.0";
  m->Dependencies.push_back(std::move(added));
  auto out = modpact::manifest::UpdateDependencies(*bytes, std::move(*doc), m->Dependencies);
  if (!out) {
    fmt::print(stderr, "update: {}\n", out.error().Text());
    return 1;
  }
  if (auto st = modpact::support::WriteFileAtomic(argv[2], *out, 0644); !st) {
    fmt::print(stderr, "{}: {}\n", argv[2], st.error().Text());
    return 1;
  }
  return 0;
}
