// daemon.txt: which host this is and what the daemon's installation
// directory holds, with copies of its licence files under license/ and
// their record in license.json.
#pragma once

#include <string>
#include <string_view>

#include "report/output.h"

namespace grindle {

// Whether an entry of the installation directory is a licence file: its
// name ends with "lic", "list" or "lmd" by the ends-with rule.
bool isLicenceName(std::string_view name);

// Writes daemon.txt: timestamp, host line, a failure line for each licence
// copy that failed, and the listing of `dir`. Every regular file of `dir`
// with a licence name is copied to license/<name> in the output directory,
// and license.json records each original copied whole (licence_record.h).
void daemonInfo(OutputDir& out, const std::string& dir = "/etc/quorbelin");

}  // namespace grindle
