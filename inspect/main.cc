/*
 * Runs grindle-inspect on the arguments after the program name, using colour only when standard
 * output is a terminal, and exits with runInspect's status.
 */
#include <unistd.h>

#include <iostream>

#include "inspect.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = grindle::inspect::runInspect(args, std::cout, std::cerr, isatty(STDOUT_FILENO) == 1);
  std::cout.flush();
  return status;
}
