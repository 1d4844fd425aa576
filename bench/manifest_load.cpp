// Reads manifests with the manifest package's Load (decoding and every
// check), the work that "modpact validate" does for a manifest, without the
// command around it.
#include <cstdio>

#include <fmt/format.h>

#include "internal/manifest/load.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto m = modpact::manifest::Load(argv[i]);
    if (!m) {
      fmt::print(stderr, "{}: {}\n", argv[i], m.error().Text());
      status = 1;
    }
  }
  return status;
}
