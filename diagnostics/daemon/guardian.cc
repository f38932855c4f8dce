#include "daemon/guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "daemon/status.h"
#include "process/command.h"
#include "process/supervisor.h"
#include "report/limits.h"

namespace grindle {
namespace {

constexpr char kStartHasRun = 'S';

// The longest the collector can take from starting the guardian to saying
// that the start has run: past it, the guardian starts the unit anyway (a
// second start of a running unit does nothing).
constexpr auto kGuardianWait = 2 * limits::kStopStart + 2 * limits::kSettle + limits::kStatus +
                               std::chrono::duration_cast<Seconds>(4 * limits::kProbe) +
                               limits::scaled(60);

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
  supervisor::closeInChildren(pipe_.get());
}

StartGuardian::~StartGuardian() {
  if (pipe_) supervisor::stopClosingInChildren(pipe_.get());
}

void StartGuardian::startHasRun() {
  if (!pipe_) return;
  writeAll(pipe_.get(), &kStartHasRun, 1);
  supervisor::stopClosingInChildren(pipe_.get());
  pipe_.reset();
}

int runStartGuardian() {
  // Only the collector's word, or its end, moves the guardian.
  for (int sig : supervisor::kInterrupts) signal(sig, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  const Clock::time_point deadline = Clock::now() + kGuardianWait;
  char word = 0;
  for (;;) {
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, msUntil(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && ::read(STDIN_FILENO, &word, 1) < 0 && errno == EINTR) continue;
    break;
  }
  if (word == kStartHasRun) return 0;
  RunResult started = runAndWait({{"systemctl", "start", kDaemonUnit}}, {Output::Inherit, -1,
                                                                         limits::kStopStart});
  return started.succeeded() ? 0 : 1;
}

}  // namespace grindle
