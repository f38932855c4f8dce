// The daemon control sequence: stop and restart the daemon's unit, record
// its status after each, and ask the daemon seven questions through its
// control tool.
#pragma once

#include <string>

#include "process/section.h"

namespace grindle {

inline constexpr const char* kControlTool = "/etc/quorbelin/bin/quorControl";

// The control tool's command for one query. The password travels as one
// argument, untouched, and is masked wherever the command is shown.
Command controlToolCommand(const std::string& password, const std::string& option);

// Writes daemonControl.txt (and, through getConfLogs run as a section, the
// log copies). Only called when the administrator gave the password.
// False when the daemon is not running after its restart (the start
// failed, or the unit is not active once it had time to settle): the
// terminal and the report have said so.
bool queryDaemon(OutputDir& out, Sections& sections, const std::string& password);

}  // namespace grindle
