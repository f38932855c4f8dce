#include "process/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "process/supervisor.h"
#include "report/limits.h"

namespace grindle {
namespace {

void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Every open descriptor from 3 up gets the close-on-exec flag. One system
// call on Linux 5.11 and later; before, each descriptor /proc lists (read
// with raw system calls, which are async-signal-safe), or without /proc
// each number up to the descriptor limit.
void closeOnExecFrom3() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char block[4096];
    for (;;) {
      long n = syscall(SYS_getdents64, dir, block, sizeof block);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(block + at);
        at += entry->d_reclen;
        int fd = 0;
        const char* digit = entry->d_name;
        if (*digit < '0' || *digit > '9') continue;
        for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
        if (fd > 2 && fd != dir) setCloseOnExec(fd);
      }
    }
    ::close(dir);
    return;
  }
  rlimit open{};
  rlim_t last = getrlimit(RLIMIT_NOFILE, &open) == 0 ? open.rlim_cur : limits::kDescriptorsWalkedUnknown;
  if (last > limits::kDescriptorsWalkedAtMost) last = limits::kDescriptorsWalkedAtMost;
  for (int fd = 3; fd < static_cast<int>(last); ++fd) setCloseOnExec(fd);
}

// Puts `fd` at the standard descriptor `target` for the program to
// inherit, whether or not it is already there (a descriptor opened
// close-on-exec that landed on `target` itself loses the flag).
void placeAt(int fd, int target) {
  if (fd < 0) return;
  if (fd == target)
    fcntl(fd, F_SETFD, 0);
  else
    dup2(fd, target);
}

// Waits until `fd` is readable (or closed) or `until` passes; false then.
bool readableBy(int fd, Clock::time_point until) {
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    int r = poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

}  // namespace

Program::Program(const std::vector<std::string>& argv) : Program(argv.front(), argv) {}

Program::Program(const std::string& path, const std::vector<std::string>& argv) : args_(argv) {
  if (path.find('/') != std::string::npos) {
    paths_.push_back(path);
  } else {
    const std::string dirs = kSystemPath;
    for (std::size_t from = 0; from <= dirs.size();) {
      std::size_t colon = std::min(dirs.find(':', from), dirs.size());
      paths_.push_back(dirs.substr(from, colon - from) + "/" + path);
      from = colon + 1;
    }
  }
  for (std::string& arg : args_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  env_ = {std::string("PATH=") + kSystemPath, "LC_ALL=C"};
  if (const char* tz = std::getenv("TZ")) env_.push_back(std::string("TZ=") + tz);
  for (std::string& entry : env_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

// spawn() and what runs between its fork and the child's exec or body.
class Spawner {
 public:
  static Child spawn(const ChildPlan& plan);

 private:
  // The one fork of the collector.
  static pid_t forkProcess() { return fork(); }
  [[noreturn]] static void inChild(const ChildPlan& plan, pid_t parent, int pipeEnd, int startFd);
  [[noreturn]] static void execProgram(const ChildPlan& plan, int pipeEnd, int startFd);
  static void learnHowItStarted(Child& child, const ChildPlan& plan, int startFd);
};

Child spawn(const ChildPlan& plan) { return Spawner::spawn(plan); }

Child Spawner::spawn(const ChildPlan& plan) {
  Child child;
  child.deadline_ = plan.deadline;
  child.reapable_ = !plan.ownSession;
  auto failed = [&child](int error) {
    child.startError_ = error;
    return std::move(child);
  };

  int ends[2];
  Fd ours, theirs;
  if (plan.pipe != ChildPlan::Pipe::None) {
    if (pipe2(ends, O_CLOEXEC) != 0) return failed(errno);
    const bool fromChild = plan.pipe == ChildPlan::Pipe::FromChild;
    ours.reset(ends[fromChild ? 0 : 1]);
    theirs.reset(ends[fromChild ? 1 : 0]);
  }
  // What the child says about its start: one in a session of its own its
  // pid, a program that could not be executed its errno. Close-on-exec
  // closes it at a successful exec.
  Fd startRead, startWrite;
  if (plan.program || plan.ownSession) {
    if (pipe2(ends, O_CLOEXEC) != 0) return failed(errno);
    startRead.reset(ends[0]);
    startWrite.reset(ends[1]);
  }

  // Whatever we printed must come before what the child prints, and must
  // not be printed again by a child that flushes its copy.
  std::fflush(stdout);
  const pid_t parent = getpid();
  // Signals wait across the fork: until the child has forgotten the
  // collector's children, an interrupt that reached it (it is still in the
  // collector's process group) would end them from there.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const pid_t pid = forkProcess();
  if (pid == 0) {
    ::close(ours.get());
    ::close(startRead.get());
    inChild(plan, parent, theirs.get(), startWrite.get());
  }
  const int forkError = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return failed(forkError);
  theirs.reset();
  startWrite.reset();
  child.pipe_ = std::move(ours);
  if (plan.ownSession) {
    // The middle child ends at once; the child proper tells its pid.
    Child middle;
    middle.pid_ = pid;
    middle.wait(Clock::now() + limits::kReapWait);
  } else {
    setpgid(pid, pid);  // also here, so a kill right after the fork reaches the group
    Supervisor::instance().adopt(pid);
    child.pid_ = pid;
  }
  if (startRead) learnHowItStarted(child, plan, startRead.get());
  return child;
}

void Spawner::learnHowItStarted(Child& child, const ChildPlan& plan, int startFd) {
  char said[sizeof(pid_t) + sizeof(int)];
  std::size_t got = 0;
  bool closed = false;
  while (!closed && readableBy(startFd, plan.deadline)) {
    ssize_t n = readSome(startFd, said + got, sizeof said - got);
    if (n > 0) got += static_cast<std::size_t>(n);
    closed = n <= 0 || got == sizeof said;
  }
  std::size_t at = 0;
  if (plan.ownSession) {
    if (got < sizeof(pid_t)) {
      // Not even forked (the process table is full), or too slow to say so.
      child.startError_ = closed ? EAGAIN : ETIMEDOUT;
      return;
    }
    std::memcpy(&child.pid_, said, sizeof(pid_t));
    at = sizeof(pid_t);
    // Slow to be executed is not dead: a child of its own session is
    // never killed for lateness.
    if (!closed) return;
  } else if (!closed) {
    // The exec of a program on a dead mount never returns.
    child.kill();
    child.startError_ = ETIMEDOUT;
    return;
  }
  if (got < at + sizeof(int)) return;  // it was executed
  int error = 0;
  std::memcpy(&error, said + at, sizeof error);
  if (!child.reapable_)
    child.detach();  // it has ended by itself, and is not ours to reap
  else if (!child.wait())
    child.kill();
  child.startError_ = error;
}

void Spawner::inChild(const ChildPlan& plan, pid_t parent, int pipeEnd, int startFd) {
  Supervisor::instance().startOverInChild();
  if (plan.ownSession) {
    // Twice forked: the child proper is nobody's child in the run, so the
    // run never waits for it, and it is not ended with the run.
    const pid_t proper = forkProcess();
    if (proper != 0) _exit(proper < 0 ? 127 : 0);
    setsid();  // no terminal, no group of the collector's
    const pid_t self = getpid();
    writeAll(startFd, &self, sizeof self);
  } else {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
  }
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  if (plan.program) execProgram(plan, pipeEnd, startFd);
  ::close(startFd);
  _exit(plan.body(pipeEnd) & 0xff);
}

void Spawner::execProgram(const ChildPlan& plan, int pipeEnd, int startFd) {
  // The null device is opened close-on-exec: the program gets it only at
  // the standard descriptors it is placed at.
  switch (plan.pipe) {
    case ChildPlan::Pipe::FromChild:
      placeAt(::open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
      placeAt(pipeEnd, STDOUT_FILENO);
      placeAt(pipeEnd, STDERR_FILENO);
      break;
    case ChildPlan::Pipe::ToChild: {
      placeAt(pipeEnd, STDIN_FILENO);
      const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      placeAt(devNull, STDOUT_FILENO);
      placeAt(devNull, STDERR_FILENO);
      break;
    }
    case ChildPlan::Pipe::None:
      placeAt(plan.stdoutFd, STDOUT_FILENO);
      break;
  }
  // What the collector handles, ignores or has open is not the program's
  // business. (Handlers are reset by the exec itself; what is ignored is not.)
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  closeOnExecFrom3();
  if (chdir("/") != 0) {
    // Nothing to be done: the program runs where it was started.
  }
  // A program given the password keeps it in its arguments: no core file
  // of it may be written.
  if (plan.holdsSecret) {
    prctl(PR_SET_DUMPABLE, 0);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  const Program& program = *plan.program;
  int err = ENOENT;
  for (const std::string& path : program.paths_) {
    execve(path.c_str(), program.argv_.data(), program.envp_.data());
    // A later directory may still hold it; the first real error is the one to tell.
    if (err == ENOENT && errno != ENOTDIR) err = errno;
  }
  writeAll(startFd, &err, sizeof err);
  _exit(127);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reapable_(other.reapable_),
      pipe_(std::move(other.pipe_)),
      deadline_(other.deadline_),
      startError_(other.startError_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this == &other) return *this;
  if (pid_ > 0) kill();
  pid_ = std::exchange(other.pid_, -1);
  reapable_ = other.reapable_;
  pipe_ = std::move(other.pipe_);
  deadline_ = other.deadline_;
  startError_ = other.startError_;
  return *this;
}

Child::~Child() {
  if (pid_ > 0) kill();
}

bool Child::hasEnded() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

void Child::killGroup() const {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // in case it had not made its own group yet
}

void Child::clear() {
  if (reapable_) Supervisor::instance().release(pid_);
  pid_ = -1;
}

std::optional<int> Child::wait(Clock::time_point until) {
  if (pid_ <= 0) return kStatusLost;
  // Short sleeps growing to 50 ms: quick for the many commands that end at
  // once, cheap for the few that take seconds.
  long sleepNs = std::chrono::nanoseconds(limits::kReapPauseFirst).count();
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      const bool reaped = r == pid_;
      clear();
      return reaped ? status : kStatusLost;
    }
    if (Clock::now() >= until) return std::nullopt;
    timespec nap{0, sleepNs};
    nanosleep(&nap, nullptr);
    if (sleepNs < std::chrono::nanoseconds(limits::kReapPauseLongest).count()) sleepNs *= 2;
  }
}

std::optional<int> Child::kill() {
  killGroup();
  pipe_.reset();
  if (pid_ <= 0) return kStatusLost;
  std::optional<int> status = wait(Clock::now() + limits::kReapWait);
  // Not reaped: left behind, but still in the supervisor's list, so an
  // interrupt kills it again.
  pid_ = -1;
  return status;
}

void Child::detach() {
  if (pid_ > 0) clear();
  pipe_.reset();
}

std::optional<int> runBounded(std::chrono::milliseconds limit, const std::function<int()>& probe) {
  ChildPlan plan;
  plan.body = [&probe](int) { return probe(); };
  plan.deadline = Clock::now() + limit;
  Child child = spawn(plan);
  if (!child) return probe();  // no child to be had: ask unguarded
  std::optional<int> status = child.wait();
  if (!status || *status == kStatusLost || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

}  // namespace grindle
