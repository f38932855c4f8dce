// The restart's safety net outside the run.
//
// The guardian (guardian.h) outlives a kill of the collector, but not a
// kill of everything the run started: it is in the run's cgroup, so a
// session scope ended by the login manager, a job runner's cleanup or the
// cgroup's OOM kill ends it with the run, and nothing would ever start the
// daemon again. Before the stop the collector therefore also asks the
// service manager itself for a one-shot timer (systemd-run --on-active)
// that runs "systemctl start quordaemon" once the stop-to-start window has
// run out by its bounds. The timer lives in the service manager, where no
// kill of the run's processes, session or cgroup reaches; once the
// collector's own start has run, it cancels the timer.
#pragma once

#include <sys/types.h>

#include <string>

#include "process/command.h"

namespace grindle {

// The name of the timer's unit (without ".timer") for the run `pid` begun
// at `startedAt`: unique on the host, and saying whose it is.
std::string restartTimerUnit(pid_t pid, long startedAt);

// The service manager's command that arms the timer: after `after` it runs
// `systemctl` start quordaemon as the transient unit `unit`.
Command armRestartTimerCommand(const std::string& unit, const std::string& systemctl,
                               std::chrono::milliseconds after);

class RestartTimer {
 public:
  // Arms the timer, just before the stop. When it cannot be armed (no
  // systemd-run, a service manager that refuses or does not answer), `why`
  // says why and the run goes on with the guardian as its only net.
  RestartTimer(const std::string& systemctl, std::string& why);
  // Dropped uncancelled (the start did not run to an exit status), the
  // timer stays armed: it is the net.
  ~RestartTimer() = default;
  RestartTimer(const RestartTimer&) = delete;
  RestartTimer& operator=(const RestartTimer&) = delete;

  bool armed() const { return !unit_.empty(); }
  const std::string& unit() const { return unit_; }

  // The collector's start has run: the timer is not needed any more. False
  // (with `why`) when it could not be cancelled; it then starts the unit
  // once more when it fires, which changes nothing for a running daemon.
  bool cancel(std::string& why);

 private:
  std::string systemctl_;
  std::string unit_;  // empty when not armed, or once cancelled
};

}  // namespace grindle
