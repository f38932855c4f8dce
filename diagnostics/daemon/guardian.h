// The guardian of the daemon's restart.
//
// Between the stop and the start the daemon is down, and a collector that
// dies there (kill -9, the OOM killer, a crash) would leave it down:
// nothing can catch SIGKILL, but something can outlive it. Before the stop
// the collector starts a guardian in a session of its own. The guardian
// holds the read end of a pipe whose write end only the collector holds;
// once the start has run the collector says so and the guardian leaves. If
// the collector dies before that, for any reason, the pipe closes unsaid
// and the guardian runs the start itself.
//
// The guardian is the collector's own executable started anew, so it holds
// none of the collector's memory (the password least of all), and it can
// do one thing only: start the unit quordaemon.
#pragma once

#include "report/files.h"

namespace grindle {

// The argument that makes the executable a guardian.
inline constexpr const char* kGuardianOption = "--start-guardian";

class StartGuardian {
 public:
  // Starts the guardian. Without one (no process could be started) the run
  // goes on as before: an interrupt is still held until the start has run.
  StartGuardian();
  // Dropped untold (a return before the start), it starts the unit itself.
  ~StartGuardian();
  StartGuardian(const StartGuardian&) = delete;
  StartGuardian& operator=(const StartGuardian&) = delete;

  // The start has run: the guardian leaves without doing anything.
  void startHasRun();

 private:
  Fd pipe_;  // the write end
};

// The guardian's whole life, with the collector's pipe on standard input:
// waits for the word (within the longest the stop-to-start window can
// take), and without it starts the unit. Returns the exit status.
int runStartGuardian();

}  // namespace grindle
