#include "report/command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <algorithm>

namespace grindle {
namespace {

using Clock = std::chrono::steady_clock;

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
  setpgid(0, 0);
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

RunResult resultOf(int status) {
  if (WIFEXITED(status)) return {RunResult::End::Exited, WEXITSTATUS(status)};
  return {RunResult::End::Signaled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

std::string Command::display() const {
  std::string text;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) text += ' ';
    bool hidden = false;
    for (std::size_t s : secret) hidden = hidden || s == i;
    text += hidden ? "********" : argv[i];
  }
  return text;
}

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

std::optional<int> waitUntil(pid_t pid, Clock::time_point deadline) {
  // Short sleeps growing to 50 ms: quick for the many commands that end at
  // once, cheap for the few that take seconds.
  long sleepNs = 1000000;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;  // not ours (any more): nothing to wait for
    if (Clock::now() >= deadline) return std::nullopt;
    timespec nap{0, sleepNs};
    nanosleep(&nap, nullptr);
    if (sleepNs < 50000000) sleepNs *= 2;
  }
}

std::optional<int> killGroupAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it had not made its own group yet
  // A process in an uninterruptible wait dies only when the wait ends; the
  // run must not wait for that.
  return waitUntil(pid, Clock::now() + std::chrono::seconds(1));
}

std::optional<Subprocess> Subprocess::start(const Command& cmd, const SpawnOptions& options) {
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
  Clock::time_point deadline = Clock::now() + options.limit;
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) execChild(argv.data(), options, writeEnd.get(), errorWrite.get());
  setpgid(pid, pid);  // also here, so a kill right after start reaches the group

  writeEnd.reset();
  errorWrite.reset();
  int childErrno = 0;
  ssize_t n = readSome(errorRead.get(), &childErrno, sizeof childErrno);
  Subprocess child(pid, std::move(readEnd), deadline);
  if (n > 0) {
    child.wait();
    return std::nullopt;
  }
  return child;
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(other.pid_), output_(std::move(other.output_)), deadline_(other.deadline_) {
  other.pid_ = -1;
}

Subprocess::~Subprocess() {
  if (pid_ > 0) kill();
}

RunResult Subprocess::wait() {
  output_.reset();
  if (pid_ <= 0) return {};
  std::optional<int> status = waitUntil(pid_, deadline_);
  if (!status) return kill();
  pid_ = -1;
  return resultOf(*status);
}

RunResult Subprocess::kill() {
  output_.reset();
  if (pid_ > 0) killGroupAndReap(pid_);
  pid_ = -1;
  return {RunResult::End::TimedOut, SIGKILL};
}

RunResult runAndWait(const Command& cmd, const SpawnOptions& options) {
  std::optional<Subprocess> child = Subprocess::start(cmd, options);
  if (!child) return {};
  return child->wait();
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
