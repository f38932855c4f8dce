#include "daemon/control.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "daemon/conflogs.h"
#include "daemon/guardian.h"
#include "daemon/restart_timer.h"
#include "daemon/status.h"
#include "report/limits.h"
#include "report/run_record.h"
#include "report/report.h"
#include "report/terminal.h"

namespace grindle {
namespace {

constexpr const char* kPidFile = "/var/run/Halvermoorixd.pid";


// Runs "systemctl stop|start quordaemon" under its command line in the
// report. What it says goes into the report and, escaped, onto our terminal
// (it may quote a unit file's or a journal's text, which is not root's to
// choose). The command layer runs it in a process group of its own, so that
// a ^C typed meanwhile reaches only the collector (which holds it) and
// cannot cut the start short. A time-out is said in the report.
RunResult serviceManager(const std::string& systemctl, const char* action, Report& fp) {
  fp.writeOwn(std::string("# systemctl ") + action + " quordaemon\n");
  return fp.copyAndShowCommandOutput({{systemctl, action, kDaemonUnit}}, limits::kStopStart);
}

// The stop ran into its time limit: the report has the time-out line, and
// the administrator must know too (the daemon may not have stopped cleanly).
void sayIfStopTimedOut(const RunResult& stopped) {
  if (!stopped.timedOut()) return;
  std::printf(msg::kStopTimedOut, static_cast<int>(limits::kStopStart.count()));
  std::fflush(stdout);
}

// Why a start did not succeed, in a few words.
std::string whyNot(const RunResult& result) {
  // A start that did not run to an exit status is the guardian's to retry.
  const char* retried = "; tried again in the background";
  switch (result.end) {
    case RunResult::End::NotStarted:
      return std::string("systemctl could not be run") + retried;
    case RunResult::End::TimedOut:
      return "timed out after " + std::to_string(limits::kStopStart.count()) + " s" + retried;
    case RunResult::End::Signaled:
      return "systemctl ended by signal " + std::to_string(result.code) + retried;
    case RunResult::End::Lost:
      return std::string("systemctl's exit status was lost") + retried;
    case RunResult::End::Exited:
      break;
  }
  return "systemctl exit status " + std::to_string(result.code);
}

// The daemon leaves its PID file behind when stopped; the start must not
// find it. Removed in a child within the probe limit: /var/run may be on a
// file system that does not answer.
void removeStalePidFile(Report& fp) {
  boundedProbe(std::string("removing ") + kPidFile, fp, [] { return unlink(kPidFile) == 0 ? 0 : 1; });
}

// A line the administrator must see now, not only support later.
void sayInReportAndOnTerminal(Report& fp, const std::string& line) {
  fp.write(line);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// A start that went through may leave the unit still coming up (`state`,
// its status after the start, then says it is not running): while the
// service manager says "activating", the run waits (saying so) within its
// bound, so a daemon that takes its time is not called down. The status
// then judged is the one taken after the wait, also in the report.
RunResult statusOnceUp(Report& fp, const std::string& systemctl, const RunResult& started,
                       RunResult state) {
  if (!started.succeeded() || state.end != RunResult::End::Exited || state.code == 0) return state;
  if (unitActiveState(systemctl) != "activating") return state;
  sayInReportAndOnTerminal(fp, formatText(msg::kStillActivating,
                                          static_cast<int>(limits::kActivatingWait.count())));
  const Clock::time_point giveUp = Clock::now() + limits::kActivatingWait;
  while (Clock::now() < giveUp) {
    pauseFor(std::min<std::chrono::milliseconds>(
        limits::kActivatingPause,
        std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now())));
    if (unitActiveState(systemctl) != "activating") break;
  }
  fp.write("# systemctl status quordaemon\n");
  return zezuvizeveStatus(fp, systemctl, limits::kStatus);
}

}  // namespace

Command controlToolCommand(const std::string& password, const std::string& option) {
  return {{kControlTool, "--ControlUsername", "admin", "--ControlPassword", password, option},
          {4}};
}

bool queryDaemon(OutputDir& out, Sections& sections, const std::string& password) {
  Report fp = out.open("daemonControl.txt");
  if (!fp) return true;
  fp.timestampHeader();
  fp.write("quorControl info\n=====================\n");

  std::optional<bool> present = boundedExists(kControlTool, fp);
  if (!present) return true;
  if (!*present) {
    fp.printf(msg::kCannotStat, kControlTool);
    return true;
  }
  std::optional<std::string> systemctl = findSystemTool("systemctl", fp);
  if (!systemctl) return true;

  fp.write(layout::kHaltHeading);
  RunResult started;
  {
    // From the stop to the end of the start, an interrupt must not leave the
    // daemon stopped: signals wait until the start command has run. Every
    // step in between has a time limit, so the hold does too.
    SignalHold hold;
    // Should everything the run started be killed at once (its session or
    // cgroup ended), the service manager's own timer starts the daemon once
    // the window has run out. Armed before the guardian starts its clock:
    // the time the service manager takes to answer is not the stop's.
    std::string why;
    RestartTimer timer(*systemctl, why);
    if (!timer.armed())
      sayInReportAndOnTerminal(fp, formatText(msg::kTimerNotArmed, terminalSafe(why).c_str()));
    // And should the collector die here all the same (kill -9), be stopped
    // (SIGSTOP), or its start not even run, the guardian starts the daemon
    // within the steps' own limits, long before the timer.
    StartGuardian guardian;
    sayIfStopTimedOut(serviceManager(*systemctl, "stop", fp));
    guardian.stopHasEnded();
    pauseFor(limits::kSettle);
    fp.write("# systemctl status quordaemon\n");
    zezuvizeveStatus(fp, *systemctl, limits::kStatusWhileDown);
    // Late here (the collector was stopped), the guardian may have started
    // the daemon: the PID file may then be the fresh daemon's.
    if (!guardian.mayHaveStarted()) removeStalePidFile(fp);
    fp.stepSeparator();
    fp.write(layout::kStartHeading);
    guardian.startBegins();
    started = serviceManager(*systemctl, "start", fp);
    // A start that could not be run (no process to be had) or did not end
    // is left to the guardian, which tries again until it succeeds.
    if (started.end == RunResult::End::Exited) {
      guardian.startHasRun();
      if (!timer.cancel(why)) {
        std::printf(msg::kTimerNotCancelled, timer.unit().c_str(), terminalSafe(why).c_str());
        std::fflush(stdout);
      }
    }
    if (!started.succeeded())
      sayInReportAndOnTerminal(fp, formatText(msg::kStartFailed, whyNot(started).c_str()));
    fp.flush();  // what is written stays written if a held signal now ends the run
  }
  pauseFor(limits::kSettle);
  // The start went through, but does the daemon stay up? (One that dies a
  // second later would otherwise be noticed only by support.)
  fp.write("# systemctl status quordaemon\n");
  RunResult state = statusOnceUp(fp, *systemctl, started, zezuvizeveStatus(fp));
  const bool stoppedAfterStart = started.succeeded() && state.end == RunResult::End::Exited &&
                                 state.code != 0;
  if (stoppedAfterStart) {
    const std::string why = "systemctl status exit status " + std::to_string(state.code);
    sayInReportAndOnTerminal(fp, formatText(msg::kNotRunningAfterStart, why.c_str()));
  }
  fp.stepSeparator();

  for (const layout::DaemonQuery& query : layout::kDaemonQueries) {
    fp.write(query.heading);
    const std::time_t askedAt = std::time(nullptr);
    RunResult answered = fp.copyCommandOutput(controlToolCommand(password, query.option), limits::kQuery);
    RunRecord::current().noteQuery(query.key,
                                   answered.end == RunResult::End::Exited
                                       ? std::optional<int>(answered.code)
                                       : std::nullopt,
                                   askedAt);
    fp.stepSeparator();
  }
  sections.run("copies of the daemon's logs and configuration", limits::kSection, fp,
               [](Report& into, OutputDir& dir) { getConfLogs(into, dir); });
  return started.succeeded() && !stoppedAfterStart;
}

}  // namespace grindle
