#include "process/supervisor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace grindle {
namespace {

// Constant-initialized: ready before any constructor runs, and safe to read
// from a signal handler.
Supervisor theSupervisor;

}  // namespace

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kInterrupts) sigaddset(&set, sig);
  return set;
}

Supervisor& Supervisor::instance() { return theSupervisor; }

void Supervisor::prepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open() takes the lowest free descriptor, which is this one.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) reached by a report or a copy is a failed
  // write, named and counted like a full disk, never the silent end of the
  // section or the run that wrote it. (Programs the run starts get the
  // default back, see child.cc.)
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
}

void Supervisor::endChildrenThenDie(int sig) {
  theSupervisor.endAll();
  if (const char* path = theSupervisor.removeOnInterrupt_.load()) unlink(path);
  // The handler was installed with SA_RESETHAND: raised again, the signal
  // takes its usual effect as soon as this handler returns.
  raise(sig);
}

void Supervisor::forwardSignals() {
  struct sigaction action {};
  action.sa_handler = endChildrenThenDie;
  action.sa_flags = SA_RESETHAND;
  // While it runs the interrupts wait: one handler ends the children.
  action.sa_mask = interruptSignals();
  for (int sig : kInterrupts) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  // A crash of the collector ends its children too.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &action, nullptr);
}

void Supervisor::closeInChildren(int fd) {
  for (auto& slot : privateFds_) {
    int empty = -1;
    if (slot.compare_exchange_strong(empty, fd)) return;
  }
}

void Supervisor::stopClosingInChildren(int fd) {
  for (auto& slot : privateFds_) {
    int expected = fd;
    if (slot.compare_exchange_strong(expected, -1)) return;
  }
}

void Supervisor::adopt(pid_t pid) {
  for (auto& slot : children_) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void Supervisor::release(pid_t pid) {
  for (auto& slot : children_) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void Supervisor::startOverInChild() {
  for (auto& slot : children_) slot.store(0);
  removeOnInterrupt_.store(nullptr);
  for (auto& slot : privateFds_)
    if (int fd = slot.exchange(-1); fd >= 0) ::close(fd);
}

void Supervisor::endAll() {
  for (auto& slot : children_) {
    if (pid_t pid = slot.load(); pid > 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);  // in case it had not made its own group yet
    }
  }
}

}  // namespace grindle
