// Running outside programs.
//
// Programs are started directly (fork and exec with an argument vector),
// never through a shell, so no argument is ever re-parsed: a password full of
// quotes, blanks or "$(...)" reaches the program byte for byte as one
// argument. Every handle is owned: a Subprocess closes its pipe and reaps its
// child when it goes out of scope.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "report/files.h"

namespace grindle {

// A program to run and the text that stands for it in a report.
struct Command {
  std::vector<std::string> argv;  // argv[0] is the path (or, with search, the name)
  std::string display;            // as shown in an "error running" line; secrets masked
};

enum class Output {
  Inherit,    // the program writes to our own standard output and error
  Captured,   // standard output and error, merged, come back through a pipe
};

struct SpawnOptions {
  Output output = Output::Inherit;
  bool searchPath = false;       // look argv[0] up in PATH (tar, rm)
  bool ownProcessGroup = false;  // keep the terminal's ^C and ^\ away from the child
  int stdoutFd = -1;             // with Output::Inherit: write standard output here
};

// A started child. Destroying it closes the pipe and waits for the child.
class Subprocess {
 public:
  // Starts the command. Nothing when it cannot be started (no pipe, no fork,
  // or the program could not be executed).
  static std::optional<Subprocess> start(const Command& cmd,
                                         const SpawnOptions& options);

  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&&) = delete;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess();

  // The read end of the output pipe (Output::Captured only).
  int output() const { return output_.get(); }

  // Closes the pipe and waits for the child; returns its wait status.
  int wait();

 private:
  Subprocess(pid_t pid, Fd output) : pid_(pid), output_(std::move(output)) {}
  pid_t pid_ = -1;
  Fd output_;
};

// Runs the command with inherited output and waits for it. Returns true when
// it started and exited with status 0.
bool runAndWait(const Command& cmd, const SpawnOptions& options = {});

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT for its lifetime. A signal that
// arrives meanwhile stays pending and takes its usual effect when the hold
// ends. Children started during the hold run with the signals unblocked.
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
