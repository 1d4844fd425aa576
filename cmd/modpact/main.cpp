#include <iostream>
#include <vector>

#include "internal/cli/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  auto app = modpact::cli::New();
  int code = app.Run(words);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
