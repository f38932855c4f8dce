#include "daemon/restart_timer.h"

#include <unistd.h>

#include <ctime>

#include "daemon/status.h"
#include "report/limits.h"

namespace grindle {
namespace {

// Of what a service manager call prints, the part kept to say why it failed.
constexpr std::size_t kSaidAtMost = 512;

// Why a call failed, in a few words: its first line when it said one.
std::string whyItFailed(const std::string& what, const RunResult& result, const std::string& said) {
  std::string firstLine = said.substr(0, said.find('\n'));
  switch (result.end) {
    case RunResult::End::NotStarted:
      return what + " could not be run";
    case RunResult::End::TimedOut:
      return what + " timed out after " + std::to_string(limits::kServiceManagerCall.count()) + " s";
    case RunResult::End::Signaled:
      return what + " ended by signal " + std::to_string(result.code);
    case RunResult::End::Lost:
      return what + "'s exit status was lost";
    case RunResult::End::Exited:
      break;
  }
  std::string why = what + " exit status " + std::to_string(result.code);
  if (!firstLine.empty()) why += ": " + firstLine;
  return why;
}

}  // namespace

std::string restartTimerUnit(pid_t pid, long startedAt) {
  return "grindleprobe-restart-" + std::to_string(pid) + "-" + std::to_string(startedAt);
}

Command armRestartTimerCommand(const std::string& unit, const std::string& systemctl,
                               std::chrono::milliseconds after) {
  // The timer's accuracy is a minute unless asked: the daemon would stay
  // down up to a minute longer than the bound.
  return {{"systemd-run", "--quiet", "--on-active=" + std::to_string(after.count()) + "ms",
           "--timer-property=AccuracySec=1s", "--unit=" + unit,
           "--description=Grindleprobe: start quordaemon should its restart be cut short",
           systemctl, "start", kDaemonUnit}};
}

RestartTimer::RestartTimer(const std::string& systemctl, std::string& why) : systemctl_(systemctl) {
  const std::string unit = restartTimerUnit(getpid(), static_cast<long>(std::time(nullptr)));
  std::string said;
  RunResult armed = runCapturing(armRestartTimerCommand(unit, systemctl, limits::kRestartTimerAfter),
                                  limits::kServiceManagerCall, said, kSaidAtMost);
  if (armed.succeeded())
    unit_ = unit;
  else
    why = whyItFailed("systemd-run", armed, said);
}

bool RestartTimer::cancel(std::string& why) {
  if (unit_.empty()) return true;
  std::string said;
  RunResult stopped =
      runCapturing({{systemctl_, "stop", unit_ + ".timer"}}, limits::kServiceManagerCall, said, kSaidAtMost);
  if (!stopped.succeeded()) {
    why = whyItFailed("systemctl stop " + unit_ + ".timer", stopped, said);
    return false;
  }
  unit_.clear();
  return true;
}

}  // namespace grindle
