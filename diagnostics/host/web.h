// webpage.txt: the distribution's release text, the host and the listing of
// the web server's document tree.
#pragma once

#include <string>

#include "report/report.h"

namespace grindle {

// Writes `outdir` + "webpage.txt" from `releaseFile` and the tree `wwwRoot`.
void htmlInfo(const std::string& releaseFile = "/etc/redhat-release",
              const std::string& wwwRoot = "/var/www",
              const std::string& outdir = OUTDIR);

}  // namespace grindle
