#include "daemon/guardian.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "daemon/status.h"
#include "process/command.h"
#include "process/supervisor.h"
#include "report/limits.h"

namespace grindle {
namespace {

// The collector's words, in the order of the window.
constexpr char kStopHasEnded = 'T';
constexpr char kStartBegins = 'A';
constexpr char kStartHasRun = 'S';

// Within how long each next word must come (report/limits.h).
constexpr Clock::duration kStopWithin = limits::kGuardianStopWithin;
constexpr Clock::duration kDownWithin = limits::kGuardianDownWithin;
constexpr Clock::duration kStartWithin = limits::kGuardianStartWithin;

// Runs "systemctl start quordaemon" until it succeeds, with pauses that grow
// while it cannot (above all while no process can be started), for the
// retry window at most. The exit status of the guardian: 0 once started.
int startTheUnit() {
  const Clock::time_point giveUp = Clock::now() + limits::kStartRetryWindow;
  std::chrono::milliseconds pause = limits::kStartRetryFirstPause;
  for (;;) {
    RunResult started =
        runAndWait({{"systemctl", "start", kDaemonUnit}}, {Output::Inherit, -1, limits::kStopStart});
    if (started.succeeded()) return 0;
    if (Clock::now() + pause >= giveUp) return 1;
    pauseFor(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(limits::kStartRetryPause));
  }
}

}  // namespace

StartGuardian::StartGuardian() {
  // The collector's own executable, started anew: it holds none of the
  // collector's memory. In a session of its own, so the run never waits for
  // it and it is not ended with the run; its standard input is the pipe.
  const Program guardian("/proc/self/exe", {"Grindleprobe", kGuardianOption});
  ChildPlan plan;
  plan.program = &guardian;
  plan.pipe = ChildPlan::Pipe::ToChild;
  plan.ownSession = true;
  plan.deadline = Clock::now() + limits::kGuardianGrace;
  guardian_ = spawn(plan);
  if (!guardian_) return;
  deadline_ = Clock::now() + kStopWithin;
  Supervisor::instance().closeInChildren(guardian_.pipe().get());
}

StartGuardian::~StartGuardian() { letGo(); }

void StartGuardian::letGo() {
  if (!guardian_) return;
  Supervisor::instance().stopClosingInChildren(guardian_.pipe().get());
  guardian_.detach();
}

void StartGuardian::say(char word, Clock::duration nextWithin) {
  deadline_ = Clock::now() + nextWithin;
  if (guardian_) writeAll(guardian_.pipe().get(), &word, 1);
}

void StartGuardian::stopHasEnded() { say(kStopHasEnded, kDownWithin); }

void StartGuardian::startBegins() { say(kStartBegins, kStartWithin); }

void StartGuardian::startHasRun() {
  if (!guardian_) return;
  writeAll(guardian_.pipe().get(), &kStartHasRun, 1);
  letGo();
}

bool StartGuardian::mayHaveStarted() const { return guardian_ && Clock::now() >= deadline_; }

int runStartGuardian() {
  // Only the collector's words, their end or their lateness move the guardian.
  for (int sig : kInterrupts) signal(sig, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  Clock::time_point deadline = Clock::now() + kStopWithin;
  for (;;) {
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, msUntil(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // late: the collector is stopped or starved
    char word = 0;
    ssize_t n = ::read(STDIN_FILENO, &word, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the collector is gone, or dropped the guardian untold
    if (word == kStartHasRun) return 0;
    if (word == kStopHasEnded) deadline = Clock::now() + kDownWithin;
    if (word == kStartBegins) deadline = Clock::now() + kStartWithin;
  }
  return startTheUnit();
}

}  // namespace grindle
