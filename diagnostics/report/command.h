// Running outside programs, each within a time limit.
//
// Programs are started directly (fork and exec with an argument vector),
// never through a shell, so no argument is ever re-parsed: a password full of
// quotes, blanks or "$(...)" reaches the program byte for byte as one
// argument. Each program runs in a process group of its own: a ^C typed at
// the terminal reaches only the collector, and when the program's time limit
// passes the whole group (the program and whatever it started) is killed.
// Every handle is owned: a Subprocess closes its pipe and ends and reaps its
// child when it goes out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/files.h"

namespace grindle {

using Seconds = std::chrono::seconds;

// A program to run. The text that stands for it in a report is made from the
// argument vector, with the arguments at `secret` positions masked.
struct Command {
  std::vector<std::string> argv;     // argv[0] is the path (or, with searchPath, the name)
  std::vector<std::size_t> secret = {};  // indexes into argv never to be shown

  // argv joined by blanks, each secret argument shown as "********".
  std::string display() const;
};

enum class Output {
  Inherit,    // the program writes to our own standard output and error
  Captured,   // standard output and error, merged, come back through a pipe
};

struct SpawnOptions {
  Output output = Output::Inherit;
  bool searchPath = false;   // look argv[0] up in PATH (tar, rm)
  int stdoutFd = -1;         // with Output::Inherit: write standard output here
  Seconds limit{60};         // after this the program's process group is killed
};

// How a run ended.
struct RunResult {
  enum class End { NotStarted, Exited, Signaled, TimedOut };
  End end = End::NotStarted;
  int code = 0;  // the exit status, or the signal

  bool succeeded() const { return end == End::Exited && code == 0; }
  bool timedOut() const { return end == End::TimedOut; }
};

// A started child. Destroying it closes the pipe and ends and reaps the
// child, never waiting without bound.
class Subprocess {
 public:
  // Starts the command. Nothing when it cannot be started (no pipe, no fork,
  // or the program could not be executed).
  static std::optional<Subprocess> start(const Command& cmd, const SpawnOptions& options);

  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&&) = delete;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess();

  // The read end of the output pipe (Output::Captured only).
  int output() const { return output_.get(); }
  // When the time limit passes.
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

  // Closes the pipe and waits for the child until the deadline; past it the
  // process group is killed and the result says TimedOut.
  RunResult wait();
  // Kills the process group now and reaps the child if it can be.
  RunResult kill();

 private:
  Subprocess(pid_t pid, Fd output, std::chrono::steady_clock::time_point deadline)
      : pid_(pid), output_(std::move(output)), deadline_(deadline) {}
  pid_t pid_ = -1;
  Fd output_;
  std::chrono::steady_clock::time_point deadline_;
};

// Runs the command and waits for it within its limit.
RunResult runAndWait(const Command& cmd, const SpawnOptions& options = {});

// Milliseconds left until `deadline`, rounded up (so a wait never ends just
// short of it), as poll() takes them; 0 once it has passed.
int msUntil(std::chrono::steady_clock::time_point deadline);

// Waits for the child `pid` to end until `deadline`, in short sleeps (a
// child stuck in an uninterruptible wait may never end). The wait status, or
// nothing when the deadline passed first.
std::optional<int> waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Kills the process group `pid` leads and reaps `pid` within a second. The
// wait status, or nothing when the child could not be reaped in time.
std::optional<int> killGroupAndReap(pid_t pid);

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT for its lifetime. A signal that
// arrives meanwhile stays pending and takes its usual effect when the hold
// ends. Children started during the hold run with the signals unblocked.
// Everything done during a hold must have a time limit.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

// Sleeps the whole interval, resuming after interruptions.
void pauseSeconds(unsigned seconds);

}  // namespace grindle
