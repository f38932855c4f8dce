// The numbers the text reports lack, read from the kernel for the bundle's
// facts.json: each interface's error, drop and overrun counters, the size,
// use and free inodes of the file systems of the five directories of the
// disk space report, uptime, load and memory. A bundle reader needs them to
// tell "checked and fine" from "could not be checked".
#pragma once

#include <string>

namespace grindle {

// The facts as a JSON object's text, read under `root` ("/" on the host;
// a fixture tree in tests).
std::string kernelFactsJson(const std::string& root = "/");

}  // namespace grindle
