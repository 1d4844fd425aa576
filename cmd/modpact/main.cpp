#include <iostream>
#include <vector>

#include "internal/cli/app.h"
#include "internal/support/context.h"
#include "internal/support/yaml/yaml.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
#ifndef __SANITIZE_ADDRESS__
  // One command and the exit: its document trees go with the process (the
  // assistant server, which runs many, turns this off again).
  modpact::support::yaml::LeaveTreesToExit(true);
#endif
  auto app = modpact::cli::New();
  // SIGINT, SIGTERM and SIGHUP cancel the command as its deadline does:
  // its children are killed, its rollback runs and its temporary folders
  // go; the program then ends with 128 plus the signal.
  app.Parent = modpact::support::Context().WithCancel();
  int code = 0;
  {
    modpact::support::Context::SignalCancel signals(app.Parent);
    code = app.Run(words);
  }
  std::cout.flush();
  std::cerr.flush();
  if (int sig = modpact::support::CaughtSignal(); sig != 0) return 128 + sig;
  return code;
}
