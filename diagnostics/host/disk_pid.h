// diskspace.txt: free space on the file systems that hold a few fixed
// directories; pidlist.txt: a long-listing line for each PID file.
#pragma once

#include <string>
#include <vector>

#include "report/output.h"

namespace grindle {

// The directories whose file systems diskspace.txt reports, in its order.
inline const std::vector<std::string>& diskSpacePaths() {
  static const std::vector<std::string> paths = {"/boot", "/etc", "/home", "/usr", "/var"};
  return paths;
}

// Writes diskspace.txt: for each path, the bytes that unprivileged users may
// still fill on its file system.
void diskSpace(OutputDir& out, const std::vector<std::string>& paths = diskSpacePaths());

// Writes pidlist.txt: a long-listing line for each regular file directly in
// `runDir` (a path ending in "/") whose name ends with "pid".
void pidList(OutputDir& out, const std::string& runDir = "/var/run/");

}  // namespace grindle
