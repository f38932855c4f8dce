// The daemon control sequence: stop and restart the daemon's unit, record
// its status after each, and ask the daemon seven questions through its
// control tool.
#pragma once

#include <string>

#include "report/command.h"

namespace grindle {

inline constexpr const char* kControlTool = "/etc/quorbelin/bin/quorControl";

// The control tool's command for one query. The password travels as one
// argument, untouched; the display text shows it masked.
Command controlToolCommand(const std::string& password, const std::string& option);

// Writes daemonControl.txt (and, through getConfLogs, the log copies).
// Only called when the administrator gave the password.
void queryDaemon(const std::string& password);

}  // namespace grindle
