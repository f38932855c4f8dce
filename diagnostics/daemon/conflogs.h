// Copies of the daemon's logs and configuration and of the web server's
// error logs, made at the end of the daemon control sequence.
#pragma once

#include "report/report.h"

namespace grindle {

// Copies the files into OUTDIR; failures go into `fp`, which stays open.
void getConfLogs(Report& fp);

}  // namespace grindle
