// webpage.txt: the distribution's release text, the host and the listing of
// the web server's document tree.
#pragma once

#include <string>

#include "report/output.h"

namespace grindle {

// Writes webpage.txt from `releaseFile` and the tree `wwwRoot`.
void htmlInfo(OutputDir& out, const std::string& releaseFile = "/etc/redhat-release",
              const std::string& wwwRoot = "/var/www");

}  // namespace grindle
