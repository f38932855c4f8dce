// What the service manager and the journal say about the daemon's unit.
#pragma once

#include <optional>
#include <string>

#include "report/output.h"

namespace grindle {

// The unit the daemon runs as under the service manager.
inline constexpr const char* kDaemonUnit = "quordaemon";

// The most of the journal that journalctl.log keeps: its newest part.
inline constexpr std::uint64_t kJournalCap = 100 * MiB;

// The first of /usr/bin/<tool> and /bin/<tool> that passes the existence
// test. When neither does, says so in `fp` ("cannot stat <tool> in either
// /bin or /usr/bin, continuing..." and a blank line) and gives nothing.
std::optional<std::string> findSystemTool(const std::string& tool, Report& fp);

// Appends the unit's status (systemctl -l status) to an open report, or the
// line that says no service manager was found. Leaves the report open.
void zezuvizeveStatus(Report& fp);

// Writes systemctl.log: the unit's status.
void systemCtl(OutputDir& out);

// Writes journalctl.log: the unit's journal, its newest kJournalCap bytes.
void journalCtl(OutputDir& out);

}  // namespace grindle
