#include "Grindleprobe/driver.h"

int main(int argc, char** argv) { return grindle::runCollector(argc, argv); }
