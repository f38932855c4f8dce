// A child process of the run, and the one place where children are made.
//
// Every process the collector starts is a Child, made by spawn(): a process
// group of its own (so a ^C typed at the terminal reaches only the
// collector, and a child is ended together with whatever it started), death
// with the collector even when the collector is killed with SIGKILL (the
// kernel's parent-death signal), and a place in the supervisor's list of
// live children, which an interrupt or a crash of the collector ends first
// (supervisor.h). A Child owns its process and the collector's end of its
// pipe: dropped, it kills the whole group and reaps it, never waiting
// without bound. A child stuck in an uninterruptible wait (a dead network
// mount) that cannot be reaped within a moment is left behind; the run goes
// on, and an interrupt still kills it again.
//
// The one exception is a child started in a session of its own (the
// restart's guardian): it is nobody's child in the run, dies with nothing,
// and is let go with detach().
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/files.h"

namespace grindle {

using Clock = std::chrono::steady_clock;

// The directories a program named without a slash is looked for in, and
// the PATH its children see.
inline constexpr const char* kSystemPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// A program to execute in a child, made before the fork: between fork and
// exec only async-signal-safe calls may run, so nothing is allocated there.
// It runs in a known environment: PATH is kSystemPath, LC_ALL=C, and of the
// collector's environment only TZ (the tools' times then agree with the
// reports'), so an administrator's locale or pager settings change no byte
// of a report.
class Program {
 public:
  // argv[0] is a path, or a name looked up in kSystemPath only (never in
  // the caller's PATH or the current directory, where anyone may have
  // planted a "tar"). Must not be empty.
  explicit Program(const std::vector<std::string>& argv);
  // Executes `path` (looked up the same way) with `argv` as given.
  Program(const std::string& path, const std::vector<std::string>& argv);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

 private:
  friend class Spawner;
  std::vector<std::string> paths_;  // where to look for the program, in order
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::vector<std::string> env_;
  std::vector<char*> envp_;
};

// What spawn() starts, and how.
struct ChildPlan {
  // A program to execute (it must outlive the spawn() call); without one,
  // `body` runs in the child, given the child's end of the pipe (or -1),
  // and its return value (0-255) is the child's exit status. A body runs
  // where the collector runs, with the collector's handlers and working
  // directory; a program gets neither (see spawn()).
  const Program* program = nullptr;
  std::function<int(int pipeEnd)> body;

  // A pipe between the collector and the child; the Child owns the
  // collector's end. A program has its end at standard output and error
  // (FromChild) or at standard input (ToChild), and the null device at the
  // standard descriptors the pipe leaves free.
  enum class Pipe { None, FromChild, ToChild };
  Pipe pipe = Pipe::None;
  // A program's standard output when there is no pipe (-1: the collector's).
  int stdoutFd = -1;

  // A program started with the password in its arguments: no core file of
  // it may be written.
  bool holdsSecret = false;
  // Started twice forked in a session of its own: nobody's child in the
  // run, not ended by the run's end or its interrupts, with no terminal.
  bool ownSession = false;

  // After this the child is due: Child::wait() waits until then, and the
  // wait for a program to be executed too (an exec from a dead mount never
  // returns).
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
};

// The wait status of a child whose status could not be had (it was reaped
// by someone else): never taken for success.
inline constexpr int kStatusLost = -1;

class Child {
 public:
  // An empty Child: no process.
  Child() = default;
  Child(Child&& other) noexcept;
  // Ends the child held before, as its destructor would.
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the child's group and reaps it (see kill()).
  ~Child();

  explicit operator bool() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  Clock::time_point deadline() const { return deadline_; }
  // The collector's end of the child's pipe (empty without one, or once closed).
  Fd& pipe() { return pipe_; }
  const Fd& pipe() const { return pipe_; }

  // Why a Child that spawn() returned is empty: the error of the fork or of
  // the exec (the program then did not run), or ETIMEDOUT when the exec did
  // not return by the deadline (the child was killed). 0 when it started.
  int startError() const { return startError_; }

  // Whether the child has ended, without reaping it: while it is a zombie
  // its process group id cannot be given to another process, so its group
  // can still be killed safely.
  bool hasEnded() const;
  // Kills the child's group (all that is left of it) without reaping it.
  void killGroup() const;
  // Waits for the child until `until`, in short sleeps. Its wait status (or
  // kStatusLost), the Child then empty; nothing when `until` passed first.
  std::optional<int> wait(Clock::time_point until);
  std::optional<int> wait() { return wait(deadline_); }
  // Kills the child's group, closes the pipe and reaps the child within
  // the reap wait; the Child is empty after. The wait status, or nothing
  // when it could not be reaped in time (it is left behind, and killed
  // again should the run be interrupted).
  std::optional<int> kill();
  // Lets the child go on alone: it is no longer killed, waited for or known
  // to the supervisor, and the pipe is closed. The Child is empty after.
  void detach();

 private:
  friend class Spawner;
  void clear();

  pid_t pid_ = -1;
  bool reapable_ = true;  // false for one in a session of its own: not ours to reap
  Fd pipe_;
  Clock::time_point deadline_{};
  int startError_ = 0;
};

// Starts a child. The only place where the collector forks.
//
// In every child: a new process group (a new session with ownSession),
// death with the collector (not with ownSession), all signals unblocked,
// the collector's own children forgotten and the descriptors no child may
// keep (Supervisor::closeInChildren) closed. A program also gets: every
// signal back to its default, every descriptor but 0-2 closed (also those
// the launcher left open without the close-on-exec flag: a program that
// outlives the run, the guardian above all, must not hold a launcher's pipe
// open), "/" as its working directory (the collector's may be deleted, or
// on a file system that stops answering) and the fixed environment; with
// holdsSecret, no core file. A program that could not be executed, or whose
// exec did not return by the deadline, gives an empty Child (startError()
// says why), as does a failed fork.
Child spawn(const ChildPlan& plan);

// Runs `probe` in a child within `limit`: a file-system question the driver
// must ask (does the control tool exist, remove a PID file) but that could
// block for good on a dead mount. Its result (0-255), or nothing when the
// limit passed (the child is killed, or left behind) or the child crashed.
// Without a child to be had it asks unguarded.
std::optional<int> runBounded(std::chrono::milliseconds limit, const std::function<int()>& probe);

}  // namespace grindle
