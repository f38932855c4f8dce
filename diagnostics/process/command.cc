#include "process/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "report/limits.h"
#include "report/run_record.h"

namespace grindle {
namespace {

// Everything the child needs, made before the fork: between fork and exec
// only async-signal-safe calls may run, so no allocation.
struct ExecPlan {
  std::vector<std::string> paths;  // where to look for the program, in order
  std::vector<char*> argv;
  std::vector<std::string> envText;
  std::vector<char*> envp;
  bool holdsSecret;

  explicit ExecPlan(const Command& cmd) : holdsSecret(!cmd.secret.empty()) {
    const std::string& program = cmd.argv.front();
    if (program.find('/') != std::string::npos) {
      paths.push_back(program);
    } else {
      std::string dirs = kSystemPath;
      for (std::size_t from = 0; from <= dirs.size();) {
        std::size_t colon = std::min(dirs.find(':', from), dirs.size());
        paths.push_back(dirs.substr(from, colon - from) + "/" + program);
        from = colon + 1;
      }
    }
    for (const std::string& arg : cmd.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    envText = {std::string("PATH=") + kSystemPath, "LC_ALL=C"};
    // The time zone stays: the tools' times then agree with the reports'.
    if (const char* tz = std::getenv("TZ")) envText.push_back(std::string("TZ=") + tz);
    for (std::string& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
};

[[noreturn]] void execChild(const ExecPlan& plan, const SpawnOptions& options, int outputFd,
                            int errorPipe) {
  if (options.output == Output::Captured) {
    // Nothing to read; what it prints comes back through the pipe. The null
    // device is opened close-on-exec: the program gets it at 0 only.
    supervisor::placeAt(::open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
    supervisor::placeAt(outputFd, STDOUT_FILENO);
    supervisor::placeAt(outputFd, STDERR_FILENO);
  } else if (options.stdoutFd >= 0) {
    supervisor::placeAt(options.stdoutFd, STDOUT_FILENO);
  }
  // What the collector holds, ignores or has open is not the program's business.
  supervisor::prepareExec();
  // A program given the password keeps it in its arguments: no core file
  // of it may be written.
  if (plan.holdsSecret) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  int err = ENOENT;
  for (const std::string& path : plan.paths) {
    execve(path.c_str(), plan.argv.data(), plan.envp.data());
    // A later directory may still hold it; the first real error is the one to tell.
    if (err == ENOENT && errno != ENOTDIR) err = errno;
  }
  writeAll(errorPipe, &err, sizeof err);
  _exit(127);
}

RunResult resultOf(int status) {
  if (status == supervisor::kStatusLost) return {RunResult::End::Lost, 0};
  if (WIFEXITED(status)) return {RunResult::End::Exited, WEXITSTATUS(status)};
  return {RunResult::End::Signaled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// Waits until `fd` is readable (or closed) or `deadline` passes; false then.
bool readableBy(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, msUntil(deadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

}  // namespace

std::string Command::display() const {
  std::string text;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) text += ' ';
    bool hidden = std::find(secret.begin(), secret.end(), i) != secret.end();
    text += hidden ? "********" : argv[i];
  }
  return text;
}

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

Subprocess Subprocess::start(const Command& cmd, const SpawnOptions& options) {
  const Clock::time_point deadline = Clock::now() + options.limit;
  const RunResult notStarted{};
  if (cmd.argv.empty()) return Subprocess(-1, Fd(), deadline, notStarted);
  const ExecPlan plan(cmd);

  int fds[2];
  Fd readEnd, writeEnd;
  if (options.output == Output::Captured) {
    if (pipe2(fds, O_CLOEXEC) != 0) return Subprocess(-1, Fd(), deadline, notStarted);
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
  }
  // Tells the parent that exec failed: the child writes its errno here, and
  // close-on-exec closes it empty when exec succeeds.
  if (pipe2(fds, O_CLOEXEC) != 0) return Subprocess(-1, Fd(), deadline, notStarted);
  Fd errorRead(fds[0]), errorWrite(fds[1]);

  // Whatever we printed must come before what the child prints.
  std::fflush(stdout);
  pid_t pid = supervisor::forkChild();
  if (pid < 0) return Subprocess(-1, Fd(), deadline, notStarted);
  if (pid == 0) execChild(plan, options, writeEnd.get(), errorWrite.get());

  writeEnd.reset();
  errorWrite.reset();
  Subprocess child(pid, std::move(readEnd), deadline, {});
  // An exec of a program on a dead mount never returns: this wait is
  // bounded by the program's limit like the rest of its run.
  if (!readableBy(errorRead.get(), deadline)) {
    child.kill();
    return child;
  }
  int childErrno = 0;
  if (readSome(errorRead.get(), &childErrno, sizeof childErrno) > 0) {
    child.wait();
    child.result_ = notStarted;
  }
  return child;
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      deadline_(other.deadline_),
      result_(other.result_) {}

Subprocess::~Subprocess() {
  if (pid_ > 0) kill();
}

RunResult Subprocess::reap(std::optional<int> status) {
  if (!status) return kill();
  pid_ = -1;
  return result_ = resultOf(*status);
}

RunResult Subprocess::drain(const std::function<void(std::string_view)>& sink) {
  if (pid_ <= 0) return result_;
  std::vector<char> block(65536);
  std::optional<Clock::time_point> graceEnd;
  int quietMs = 1;  // how long to wait for output before looking whether it exited
  while (output_) {
    if (!graceEnd && supervisor::hasEnded(pid_)) graceEnd = Clock::now() + limits::kOutputGrace;
    int ms = msUntil(graceEnd ? std::min(*graceEnd, deadline_) : deadline_);
    if (ms == 0) break;
    pollfd p = {output_.get(), POLLIN, 0};
    int r = poll(&p, 1, graceEnd ? ms : std::min(ms, quietMs));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) {
      quietMs = std::min(quietMs * 2, static_cast<int>(limits::kOutputQuietLongest.count()));
      continue;
    }
    ssize_t n = readSome(output_.get(), block.data(), block.size());
    if (n <= 0) break;
    quietMs = 1;
    sink({block.data(), static_cast<std::size_t>(n)});
  }
  // Decided before the pipe closes: closing it could end the program (of
  // SIGPIPE) and make a time-out look like an exit.
  const bool ended = graceEnd.has_value() || supervisor::hasEnded(pid_);
  if (!ended && Clock::now() >= deadline_) return kill();
  if (ended) {
    // It exited: what is left of its group (a helper that kept the output
    // open) is ended with it. Its pid is not reaped yet, so the group id is
    // still its own.
    ::kill(-pid_, SIGKILL);
    output_.reset();
    return reap(supervisor::waitUntil(pid_, Clock::now() + limits::kReapWait));
  }
  return wait();  // the output ended first: it is finishing
}

RunResult Subprocess::wait() {
  output_.reset();
  if (pid_ <= 0) return result_;
  return reap(supervisor::waitUntil(pid_, deadline_));
}

RunResult Subprocess::kill() {
  if (pid_ > 0) supervisor::killAndReap(pid_);
  output_.reset();
  pid_ = -1;
  return result_ = {RunResult::End::TimedOut, SIGKILL};
}

RunResult runAndWait(const Command& cmd, const SpawnOptions& options) {
  StepRecord step{StepRecord::Kind::Command, cmd.display(), Clock::now(), {}};
  Subprocess child = Subprocess::start(cmd, options);
  RunResult result = child.wait();
  recordCommand(std::move(step), result);
  return result;
}

SignalHold::SignalHold() {
  sigset_t held = supervisor::interrupts();
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

SignalHold::~SignalHold() {
  sigset_t held = supervisor::interrupts();
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void pauseFor(std::chrono::milliseconds interval) {
  timespec left{static_cast<time_t>(interval.count() / 1000),
                static_cast<long>(interval.count() % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace grindle
