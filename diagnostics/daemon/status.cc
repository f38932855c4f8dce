/*
 * Each function finds the service manager's or the journal's tool under /usr/bin or /bin and runs
 * it on the daemon's unit, adding its output to a report; systemCtl and journalCtl open their own
 * log file and write a command heading before the output.
 */
#include "daemon/status.h"

#include "report/limits.h"

namespace grindle {

std::optional<std::string> findSystemTool(const std::string& tool, Report& fp) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    std::string path = dir + tool;
    std::optional<bool> present = boundedExists(path, fp);
    // An existence test that did not answer stops the search at once, before /bin is tried, so the
    // report gets the time-out line and not the "cannot stat" line.
    if (!present) return std::nullopt;
    if (*present) return path;
  }
  fp.printf(msg::kCannotStatTool, tool.c_str());
  return std::nullopt;
}

RunResult zezuvizeveStatus(Report& fp) {
  std::optional<std::string> systemctl = findSystemTool("systemctl", fp);
  // Nothing is run here: the default RunResult is returned, and the report already holds
  // findSystemTool's not-found or time-out line.
  if (!systemctl) return {};
  return zezuvizeveStatus(fp, *systemctl, limits::kStatus);
}

RunResult zezuvizeveStatus(Report& fp, const std::string& systemctl, Seconds limit) {
  return fp.copyCommandOutput({{systemctl, "-l", "status", kDaemonUnit}}, limit);
}

std::string unitActiveState(const std::string& systemctl) {
  std::string said;
  // The exit status is ignored, since only the printed state is wanted; at most 256 bytes are
  // kept, and when nothing is printed the substring of an empty string gives "".
  runCapturing({{systemctl, "is-active", kDaemonUnit}}, limits::kServiceManagerCall, said, 256);
  return said.substr(0, said.find('\n'));
}

void systemCtl(OutputDir& out) {
  Report fp = out.open("systemctl.log");
  if (!fp) return;
  fp.timestampHeader();
  fp.write("# systemctl -l status quordaemon\n");
  zezuvizeveStatus(fp);
}

void journalCtl(OutputDir& out) {
  Report fp = out.open("journalctl.log");
  if (!fp) return;
  fp.timestampHeader();
  fp.write("# journalctl -x -u quordaemon\n");
  std::optional<std::string> journalctl = findSystemTool("journalctl", fp);
  if (!journalctl) return;
  fp.copyCommandOutput({{*journalctl, "-x", "-u", kDaemonUnit}}, limits::kStatus, limits::kJournalCap);
}

}  // namespace grindle
