#include "daemon/control.h"

#include <unistd.h>

#include <cstdio>

#include "daemon/conflogs.h"
#include "daemon/status.h"
#include "report/report.h"

namespace grindle {
namespace {

constexpr const char* kPidFile = "/var/run/Halvermoorixd.pid";
constexpr const char* kMaskedPassword = "********";
constexpr unsigned kSettleSeconds = 3;

struct Query {
  const char* heading;
  const char* option;
};

constexpr Query kQueries[] = {
    {"Attempting to contact daemon for version:\n", "--GetDaemonVersion"},
    {"Attempting to contact daemon for time:\n", "--GetDaemonTimeStamp"},
    {"Attempting to contact daemon for license status:\n", "--GetDaemonLicenseStatus"},
    {"Attempting to contact daemon for license source:\n", "--GetDaemonLicenseSource"},
    {"Attempting to contact daemon for ComputerID:\n", "--GetDaemonCompID"},
    {"Attempting to contact daemon for PID:\n", "--GetDaemonPID"},
    {"Attempting to contact daemon for license usage:\n", "--GetDaemonLicenseUsage"},
};

// Runs "systemctl stop|start quordaemon" with its output on our terminal.
// In a process group of its own, so that a ^C typed meanwhile reaches only
// the collector (which holds it) and cannot cut the start short.
void serviceManager(const std::string& systemctl, const char* action) {
  runAndWait({{systemctl, action, kDaemonUnit},
              systemctl + " " + action + " quordaemon"},
             {Output::Inherit, false, true});
}

}  // namespace

Command controlToolCommand(const std::string& password, const std::string& option) {
  return {{kControlTool, "--ControlUsername", "admin", "--ControlPassword", password, option},
          std::string(kControlTool) + " --ControlUsername admin --ControlPassword " +
              kMaskedPassword + " " + option + " 2>&1"};
}

void queryDaemon(const std::string& password) {
  Report fp = openReport("daemonControl.txt");
  if (!fp) return;
  fp.timestampHeader();
  fp.write("quorControl info\n=====================\n");

  if (!exists(kControlTool)) {
    fp.printf(msg::kCannotStat, kControlTool);
    return;
  }
  std::optional<std::string> systemctl = findSystemTool("systemctl", fp);
  if (!systemctl) return;

  fp.write("Attempting to halt daemon:\n"
           "# systemctl stop quordaemon\n"
           "# systemctl status quordaemon\n");
  {
    // From the stop to the end of the start, an interrupt must not leave the
    // daemon stopped: signals wait until the start command has run.
    SignalHold hold;
    serviceManager(*systemctl, "stop");
    pauseSeconds(kSettleSeconds);
    zezuvizeveStatus(fp);
    if (exists(kPidFile)) unlink(kPidFile);
    fp.stepSeparator();
    fp.write("Attempting to start daemon:\n"
             "# systemctl start quordaemon\n"
             "# systemctl status quordaemon\n");
    serviceManager(*systemctl, "start");
    fp.flush();  // what is written stays written if a held signal now ends the run
  }
  pauseSeconds(kSettleSeconds);
  zezuvizeveStatus(fp);
  fp.stepSeparator();

  for (const Query& query : kQueries) {
    fp.write(query.heading);
    fp.copyCommandOutput(controlToolCommand(password, query.option));
    fp.stepSeparator();
  }
  getConfLogs(fp);
}

}  // namespace grindle
