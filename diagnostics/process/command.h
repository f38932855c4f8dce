// Running outside programs, each within a time limit.
//
// Programs are started directly (fork and exec with an argument vector),
// never through a shell, so no argument is ever re-parsed: a password full of
// quotes, blanks or "$(...)" reaches the program byte for byte as one
// argument. They run in a known environment (Program, in child.h).
//
// Each program is a Child (child.h): a process group of its own, ended with
// the run. Every handle is owned: a Subprocess closes its pipe and ends and
// reaps its child when it goes out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "process/child.h"
#include "report/files.h"

namespace grindle {

using Seconds = std::chrono::seconds;

// A program to run. The text that stands for it in a report is made from the
// argument vector, with the arguments at `secret` positions masked.
struct Command {
  std::vector<std::string> argv;     // argv[0]: a path, or a name looked up in kSystemPath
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
  int stdoutFd = -1;         // with Output::Inherit: write standard output here
  Seconds limit{60};         // after this the program's process group is killed
};

// How a run ended.
struct RunResult {
  // Lost: it ended, but its exit status could not be had (never success).
  enum class End { NotStarted, Exited, Signaled, TimedOut, Lost };
  End end = End::NotStarted;
  int code = 0;  // the exit status, or the signal

  bool succeeded() const { return end == End::Exited && code == 0; }
  bool timedOut() const { return end == End::TimedOut; }
};

// A started child. Destroying it closes the pipe and ends and reaps the
// child, never waiting without bound.
class Subprocess {
 public:
  // Starts the command. The wait for the program to be executed is bounded
  // by its limit too (an exec from a dead mount never returns). When it is
  // not running afterwards, result() says why: NotStarted (no pipe, no fork,
  // the program could not be executed) or TimedOut.
  static Subprocess start(const Command& cmd, const SpawnOptions& options);

  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&&) = delete;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess();

  bool running() const { return static_cast<bool>(child_); }
  const RunResult& result() const { return result_; }

  // Hands the program's captured output to `sink` as it comes, until the
  // program is done, and returns how it ended. Done is when it exits, not
  // when the pipe closes: a helper it left behind that still holds the pipe
  // gets a short grace to finish its output, then the program's group is
  // killed. Past the limit the group is killed and the result is TimedOut.
  RunResult drain(const std::function<void(std::string_view)>& sink);

  // Closes the pipe and waits for the child until the deadline; past it the
  // process group is killed and the result says TimedOut.
  RunResult wait();
  // Kills the process group now and reaps the child if it can be.
  RunResult kill();

 private:
  Subprocess(Child child, RunResult result) : child_(std::move(child)), result_(result) {}
  RunResult reap(std::optional<int> status);

  Child child_;  // its pipe: the captured output
  RunResult result_;
};

// Runs the command and waits for it within its limit.
RunResult runAndWait(const Command& cmd, const SpawnOptions& options = {});

// Runs the command within its limit and keeps the first `atMost` bytes of
// what it prints (standard output and error) in `output`; the rest is read
// and dropped, so the program never blocks on a full pipe.
RunResult runCapturing(const Command& cmd, Seconds limit, std::string& output,
                       std::size_t atMost);

// Milliseconds left until `deadline`, rounded up (so a wait never ends just
// short of it), as poll() takes them; 0 once it has passed.
int msUntil(Clock::time_point deadline);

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
void pauseFor(std::chrono::milliseconds interval);

}  // namespace grindle
