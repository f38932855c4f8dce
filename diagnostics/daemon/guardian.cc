#include "daemon/guardian.h"

#include <fcntl.h>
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

// In the grandchild, between fork and exec: becomes the guardian. Its
// argument vector and environment are made before the fork.
[[noreturn]] void execGuardian(int pipeRead, char* const* argv, char* const* envp) {
  setsid();  // no terminal, no group of the collector's: nothing ends it with the run
  supervisor::placeAt(pipeRead, STDIN_FILENO);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  supervisor::placeAt(devNull, STDOUT_FILENO);
  supervisor::placeAt(devNull, STDERR_FILENO);
  // It outlives the run: it must hold nothing of the collector's or of
  // whoever started the collector (a launcher waiting for its pipe to close).
  supervisor::prepareExec();
  execve("/proc/self/exe", argv, envp);
  _exit(127);
}

}  // namespace

StartGuardian::StartGuardian() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  Fd readEnd(ends[0]), writeEnd(ends[1]);
  std::string name = "Grindleprobe", option = kGuardianOption;
  std::string path = std::string("PATH=") + kSystemPath;
  char* argv[] = {name.data(), option.data(), nullptr};
  char* envp[] = {path.data(), nullptr};
  // Twice forked, so the guardian is nobody's child in this run: the run
  // never waits for it, and it is not ended with the run.
  pid_t middle = fork();
  if (middle < 0) return;
  if (middle == 0) {
    writeEnd.reset();
    if (fork() == 0) execGuardian(readEnd.get(), argv, envp);
    _exit(0);
  }
  supervisor::waitUntil(middle, Clock::now() + limits::kReapWait);
  pipe_ = std::move(writeEnd);
  deadline_ = Clock::now() + kStopWithin;
  supervisor::closeInChildren(pipe_.get());
}

StartGuardian::~StartGuardian() {
  if (pipe_) supervisor::stopClosingInChildren(pipe_.get());
}

void StartGuardian::say(char word, Clock::duration nextWithin) {
  deadline_ = Clock::now() + nextWithin;
  if (pipe_) writeAll(pipe_.get(), &word, 1);
}

void StartGuardian::stopHasEnded() { say(kStopHasEnded, kDownWithin); }

void StartGuardian::startBegins() { say(kStartBegins, kStartWithin); }

void StartGuardian::startHasRun() {
  if (!pipe_) return;
  writeAll(pipe_.get(), &kStartHasRun, 1);
  supervisor::stopClosingInChildren(pipe_.get());
  pipe_.reset();
}

bool StartGuardian::mayHaveStarted() const { return pipe_ && Clock::now() >= deadline_; }

int runStartGuardian() {
  // Only the collector's words, their end or their lateness move the guardian.
  for (int sig : supervisor::kInterrupts) signal(sig, SIG_IGN);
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
