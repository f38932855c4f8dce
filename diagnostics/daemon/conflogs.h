// Copies of the daemon's logs and configuration and of the web server's
// error logs, made at the end of the daemon control sequence.
#pragma once

#include "report/output.h"

namespace grindle {

// Copies the files into the output directory; failures go into `fp`, which
// stays open.
void getConfLogs(Report& fp, OutputDir& out);

}  // namespace grindle
