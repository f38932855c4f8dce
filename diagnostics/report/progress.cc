#include "report/progress.h"

#include <unistd.h>

#include <cstdio>

#include "report/terminal.h"

namespace grindle {

Progress::Progress() : on_(isatty(STDERR_FILENO) == 1) {}

void Progress::starting(const std::string& what) const {
  if (on_) std::fprintf(stderr, "Grindleprobe: %s\n", terminalSafe(what).c_str());
}

void Progress::trouble(const std::string& line) const {
  if (!on_) return;
  // The line may name what the host chose (a path, a tool's words).
  std::fputs("Grindleprobe: ", stderr);
  TerminalLines(stderr).feed(line);
}

}  // namespace grindle
