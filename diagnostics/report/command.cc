#include "report/command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace grindle {
namespace {

sigset_t heldSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(char* const* argv, const SpawnOptions& options,
                            int outputFd, int errorPipe) {
  sigset_t held = heldSignals();
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
  if (options.ownProcessGroup) setpgid(0, 0);
  if (options.output == Output::Captured) {
    int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    dup2(outputFd, STDOUT_FILENO);
    dup2(outputFd, STDERR_FILENO);
  } else if (options.stdoutFd >= 0) {
    dup2(options.stdoutFd, STDOUT_FILENO);
  }
  if (options.searchPath)
    execvp(argv[0], argv);
  else
    execv(argv[0], argv);
  int err = errno;
  writeAll(errorPipe, &err, sizeof err);
  _exit(127);
}

}  // namespace

std::optional<Subprocess> Subprocess::start(const Command& cmd,
                                            const SpawnOptions& options) {
  if (cmd.argv.empty()) return std::nullopt;
  std::vector<char*> argv;
  for (const std::string& arg : cmd.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  Fd readEnd, writeEnd;
  if (options.output == Output::Captured) {
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
  }
  // Tells the parent that exec failed: the child writes its errno here, and
  // close-on-exec closes it empty when exec succeeds.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd errorRead(fds[0]), errorWrite(fds[1]);

  // Whatever we printed must come before what the child prints.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) execChild(argv.data(), options, writeEnd.get(), errorWrite.get());

  writeEnd.reset();
  errorWrite.reset();
  int childErrno = 0;
  ssize_t n = readSome(errorRead.get(), &childErrno, sizeof childErrno);
  Subprocess child(pid, std::move(readEnd));
  if (n > 0) {
    child.wait();
    return std::nullopt;
  }
  return child;
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(other.pid_), output_(std::move(other.output_)) {
  other.pid_ = -1;
}

Subprocess::~Subprocess() { wait(); }

int Subprocess::wait() {
  output_.reset();
  int status = 0;
  if (pid_ > 0) {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  return status;
}

bool runAndWait(const Command& cmd, const SpawnOptions& options) {
  std::optional<Subprocess> child = Subprocess::start(cmd, options);
  if (!child) return false;
  int status = child->wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SignalHold::SignalHold() {
  sigset_t held = heldSignals();
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

SignalHold::~SignalHold() {
  sigset_t held = heldSignals();
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void pauseSeconds(unsigned seconds) {
  timespec left{static_cast<time_t>(seconds), 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace grindle
