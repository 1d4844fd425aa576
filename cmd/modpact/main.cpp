#include <iostream>
#include <vector>

#include "internal/cli/app.h"
#include "internal/support/yaml/yaml.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
#ifndef __SANITIZE_ADDRESS__
  // One command and the exit: its document trees go with the process (the
  // assistant server, which runs many, turns this off again).
  modpact::support::yaml::LeaveTreesToExit(true);
#endif
  auto app = modpact::cli::New();
  int code = app.Run(words);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
