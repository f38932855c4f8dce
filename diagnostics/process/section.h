// Sections: parts of the run that read the host's file systems and so may
// block for good (a dead network mount answers no stat, and a process stuck
// in such a wait can be neither interrupted nor killed).
//
// Each section runs in a child process of its own (a Child, child.h) that
// sends its report text to the driver through a channel (channel.h); the
// driver owns the report files and writes what arrives.
// When a section has not finished within its time limit, the driver kills
// it (when it can) and goes on without waiting for it: its reports keep
// what it wrote and get the time-out line. A section that crashes likewise
// costs only itself.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "report/output.h"
#include "report/progress.h"
#include "report/report.h"

namespace grindle {

class Sections {
 public:
  Sections(OutputDir& out, const Progress& progress) : out_(out), progress_(progress) {}

  using Body = std::function<void(OutputDir& out)>;
  using BodyInto = std::function<void(Report& into, OutputDir& out)>;

  // Runs `body` as a section named `what` (as the progress and time-out
  // lines show it) within `limit`. Its reports are opened through `out`.
  void run(const std::string& what, Seconds limit, const Body& body);
  // The same, writing into the report `into` that the driver opened.
  void run(const std::string& what, Seconds limit, Report& into, const BodyInto& body);

 private:
  void runChild(const std::string& what, Seconds limit, Report* into, const BodyInto& body);

  OutputDir& out_;
  const Progress& progress_;
};

}  // namespace grindle
