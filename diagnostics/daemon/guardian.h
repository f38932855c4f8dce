// The guardian of the daemon's restart.
//
// Between the stop and the start the daemon is down, and a collector that
// dies there (kill -9, the OOM killer, a crash) would leave it down:
// nothing can catch SIGKILL, but something can outlive it. Before the stop
// the collector starts a guardian in a session of its own. The guardian
// holds the read end of a pipe whose write end only the collector holds,
// and the collector says a word at each step of the window: the stop has
// ended, the start begins, the start has run to an exit status. Each word
// must come within the step's own limit and a short grace. When the pipe
// closes without the last word (the collector died, or returned, or its
// start could not even be run), or a word is late (the collector was
// stopped with SIGSTOP, or starved), the guardian starts the unit itself,
// and tries again with growing pauses while no process can be started.
//
// The guardian is the collector's own executable started anew, so it holds
// none of the collector's memory (the password least of all), and it can
// do one thing only: start the unit quordaemon. A kill of the run's whole
// cgroup or session ends it too: the service manager's timer
// (restart_timer.h) is the net for that.
#pragma once

#include "process/child.h"

namespace grindle {

// The argument that makes the executable a guardian.
inline constexpr const char* kGuardianOption = "--start-guardian";

class StartGuardian {
 public:
  // Starts the guardian, just before the stop. Without one (no process
  // could be started) the run goes on as before: an interrupt is still held
  // until the start has run.
  StartGuardian();
  // Dropped untold (a return before the start, a start that did not run),
  // it starts the unit itself.
  ~StartGuardian();
  StartGuardian(const StartGuardian&) = delete;
  StartGuardian& operator=(const StartGuardian&) = delete;

  // The stop has ended (however): the start must begin within the steps
  // between them.
  void stopHasEnded();
  // The start begins: it must end within its limit.
  void startBegins();
  // The start ran to an exit status: the guardian leaves without doing
  // anything. Only then: a start that could not be run is the guardian's.
  void startHasRun();

  // Whether the guardian may already have started the unit because a word
  // came late (the collector was stopped): a stale PID file must then no
  // longer be removed, it may be the fresh daemon's.
  bool mayHaveStarted() const;

 private:
  void say(char word, Clock::duration nextWithin);
  // Lets the guardian go on alone, closing our end of its pipe.
  void letGo();

  Child guardian_;  // its pipe: the write end, which only the collector holds
  Clock::time_point deadline_;  // when the guardian starts the unit without the next word
};

// The guardian's whole life, with the collector's pipe on standard input:
// follows the collector's words, and when the pipe closes without the last
// one or a word is late, starts the unit. Returns the exit status.
int runStartGuardian();

}  // namespace grindle
