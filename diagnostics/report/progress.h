// Progress for the administrator: one short line per part of the run on
// standard error as it starts, and the time-outs as they happen, when
// standard error is a terminal; nothing otherwise. Reports and standard
// output are the same either way.
#pragma once

#include <string>

namespace grindle {

class Progress {
 public:
  Progress();  // on when standard error is a terminal
  explicit Progress(bool on) : on_(on) {}

  // "Grindleprobe: <what>" as a part of the run starts.
  void starting(const std::string& what) const;
  // A line that was also written into a report (a time-out), as it happens.
  void trouble(const std::string& line) const;

 private:
  bool on_;
};

}  // namespace grindle
