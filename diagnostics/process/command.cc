#include "process/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <utility>

#include "process/supervisor.h"
#include "report/limits.h"
#include "report/run_record.h"

namespace grindle {
namespace {

RunResult resultOf(int status) {
  if (status == kStatusLost) return {RunResult::End::Lost, 0};
  if (WIFEXITED(status)) return {RunResult::End::Exited, WEXITSTATUS(status)};
  return {RunResult::End::Signaled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// Hands `sink` what `fd` (a pipe) holds now, without waiting for more: at
// most the pipe's capacity.
void takeWhatThePipeHolds(int fd, std::vector<char>& block,
                          const std::function<void(std::string_view)>& sink) {
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  long left = capacity > 0 ? capacity : 65536;
  pollfd p = {fd, POLLIN, 0};
  while (left > 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
    ssize_t n = readSome(fd, block.data(), std::min<std::size_t>(block.size(), static_cast<std::size_t>(left)));
    if (n <= 0) break;
    left -= n;
    sink({block.data(), static_cast<std::size_t>(n)});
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
  const RunResult notStarted{};
  if (cmd.argv.empty()) return Subprocess(Child(), notStarted);
  const Program program(cmd.argv);
  ChildPlan plan;
  plan.program = &program;
  if (options.output == Output::Captured)
    plan.pipe = ChildPlan::Pipe::FromChild;
  else
    plan.stdoutFd = options.stdoutFd;
  plan.holdsSecret = !cmd.secret.empty();
  plan.deadline = Clock::now() + options.limit;
  Child child = spawn(plan);
  // An exec of a program on a dead mount never returns: the wait for it is
  // bounded by the program's limit like the rest of its run.
  const RunResult result = child                                  ? RunResult{}
                           : child.startError() == ETIMEDOUT     ? RunResult{RunResult::End::TimedOut, SIGKILL}
                                                                 : notStarted;
  return Subprocess(std::move(child), result);
}

Subprocess::Subprocess(Subprocess&& other) noexcept = default;

Subprocess::~Subprocess() = default;

RunResult Subprocess::reap(std::optional<int> status) {
  if (!status) return kill();
  return result_ = resultOf(*status);
}

RunResult Subprocess::drain(const std::function<void(std::string_view)>& sink) {
  if (!child_) return result_;
  Fd& output = child_.pipe();
  const Clock::time_point deadline = child_.deadline();
  std::vector<char> block(65536);
  std::optional<Clock::time_point> graceEnd;
  int quietMs = 1;  // how long to wait for output before looking whether it exited
  while (output) {
    if (!graceEnd && child_.hasEnded()) graceEnd = Clock::now() + limits::kOutputGrace;
    int ms = msUntil(graceEnd ? std::min(*graceEnd, deadline) : deadline);
    if (ms == 0) {
      // The grace is over, but what the pipe holds was written by then (a
      // slow reader, not a slow writer): taken without waiting for more,
      // at most what the pipe can hold, so a helper still writing does
      // not keep the command going.
      if (graceEnd) takeWhatThePipeHolds(output.get(), block, sink);
      break;
    }
    pollfd p = {output.get(), POLLIN, 0};
    int r = poll(&p, 1, graceEnd ? ms : std::min(ms, quietMs));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) {
      quietMs = std::min(quietMs * 2, static_cast<int>(limits::kOutputQuietLongest.count()));
      continue;
    }
    ssize_t n = readSome(output.get(), block.data(), block.size());
    if (n <= 0) break;
    quietMs = 1;
    sink({block.data(), static_cast<std::size_t>(n)});
  }
  // Decided before the pipe closes: closing it could end the program (of
  // SIGPIPE) and make a time-out look like an exit.
  const bool ended = graceEnd.has_value() || child_.hasEnded();
  if (!ended && Clock::now() >= deadline) return kill();
  if (ended) {
    // It exited: what is left of its group (a helper that kept the output
    // open) is ended with it. Its pid is not reaped yet, so the group id is
    // still its own.
    child_.killGroup();
    output.reset();
    return reap(child_.wait(Clock::now() + limits::kReapWait));
  }
  return wait();  // the output ended first: it is finishing
}

RunResult Subprocess::wait() {
  child_.pipe().reset();
  if (!child_) return result_;
  return reap(child_.wait());
}

RunResult Subprocess::kill() {
  child_.kill();
  return result_ = {RunResult::End::TimedOut, SIGKILL};
}

RunResult runAndWait(const Command& cmd, const SpawnOptions& options) {
  StepRecord step{StepRecord::Kind::Command, cmd.display(), Clock::now(), {}};
  Subprocess child = Subprocess::start(cmd, options);
  RunResult result = child.wait();
  recordCommand(std::move(step), result);
  return result;
}

RunResult runCapturing(const Command& cmd, Seconds limit, std::string& output, std::size_t atMost) {
  StepRecord step{StepRecord::Kind::Command, cmd.display(), Clock::now(), {}};
  Subprocess child = Subprocess::start(cmd, {Output::Captured, -1, limit});
  RunResult result = child.result();
  if (child.running())
    result = child.drain([&](std::string_view piece) {
      step.bytesWritten += piece.size();
      if (output.size() < atMost) output.append(piece.substr(0, atMost - output.size()));
    });
  recordCommand(std::move(step), result);
  return result;
}

SignalHold::SignalHold() {
  sigset_t held = interruptSignals();
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

SignalHold::~SignalHold() {
  sigset_t held = interruptSignals();
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void pauseFor(std::chrono::milliseconds interval) {
  timespec left{static_cast<time_t>(interval.count() / 1000),
                static_cast<long>(interval.count() % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace grindle
