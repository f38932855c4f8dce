#include <cstring>

#include "Grindleprobe/driver.h"
#include "daemon/guardian.h"

int main(int argc, char** argv) {
  // The collector starts itself anew as the guardian of the daemon's restart.
  if (argc == 2 && std::strcmp(argv[1], grindle::kGuardianOption) == 0)
    return grindle::runStartGuardian();
  return grindle::runCollector(argc, argv);
}
