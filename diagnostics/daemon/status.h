// What the service manager and the journal say about the daemon's unit.
#pragma once

#include <optional>
#include <string>

#include "report/output.h"

namespace grindle {

// The unit the daemon runs as under the service manager.
inline constexpr const char* kDaemonUnit = "quordaemon";

// The first of /usr/bin/<tool> and /bin/<tool> that passes the existence
// test (asked within the probe limit). When neither does, says so in `fp`
// ("cannot stat <tool> in either /bin or /usr/bin, continuing..." and a
// blank line) and gives nothing; when the file system does not answer in
// time, the time-out line says so instead.
std::optional<std::string> findSystemTool(const std::string& tool, Report& fp);

// Appends the unit's status (systemctl -l status) to an open report, or the
// line that says no service manager was found. Leaves the report open.
// How systemctl ended: it exits 0 only when the unit is active.
RunResult zezuvizeveStatus(Report& fp);
// The same with the service manager already found, within `limit`.
RunResult zezuvizeveStatus(Report& fp, const std::string& systemctl, Seconds limit);

// The unit's state as "systemctl is-active" names it (active, activating,
// failed, ...): its first line, or "" when nothing could be had in time.
std::string unitActiveState(const std::string& systemctl);

// Writes systemctl.log: the unit's status.
void systemCtl(OutputDir& out);

// Writes journalctl.log: the unit's journal, its newest limits::kJournalCap bytes.
void journalCtl(OutputDir& out);

}  // namespace grindle
