// Sections: parts of the run that read the host's file systems and so may
// block for good (a dead network mount answers no stat, and a process stuck
// in such a wait can be neither interrupted nor killed).
//
// Each section runs in a child process of its own that sends its report
// text to the driver through a channel; the driver owns the report files and
// writes what arrives. When a section has not finished within its time
// limit, the driver kills it (when it can) and goes on without waiting for
// it: its reports keep what it sent and get the time-out line. A section
// that crashes likewise costs only itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "report/output.h"
#include "report/progress.h"
#include "report/report.h"

namespace grindle {

// The child's end of a section's channel: the child's Reports and OutputDir
// send through it. Text is sent at the end of every line (and when much is
// waiting), so a section that blocks keeps all it had written before.
class SectionChannel {
 public:
  explicit SectionChannel(int fd);
  ~SectionChannel();
  SectionChannel(const SectionChannel&) = delete;
  SectionChannel& operator=(const SectionChannel&) = delete;

  // Asks the driver to open a report; a closed Report when it could not.
  Report open(const std::string& name, Report::Mode mode);
  // A report the driver opened before the section began.
  Report attach(std::uint32_t id);
  void noteIncomplete(const std::string& path, int error);

  void send(char type, std::uint32_t id, std::string_view payload);
  void flush();

 private:
  int fd_;
  std::string pending_;
};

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
