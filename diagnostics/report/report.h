// The report layer: every report file is opened, framed and filled through
// it. Collectors say what to gather; this layer owns how reports are opened
// and written (every write checked), how commands run into them within their
// time limits, how large copies are capped, and the wordings of the
// "continuing..." lines that tell a support engineer what could not be had.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/command.h"
#include "report/files.h"
#include "report/limits.h"
#include "report/messages.h"

namespace grindle {

class Obfuscator;

// The directory every report is written into, with its trailing slash.
inline constexpr const char* OUTDIR = "/tmp/QuorbelinDiagnostic/";

// The size of the collector's line and answer buffers: text read from a
// person (the prompt's answer) is taken in pieces of at most BFSZ - 1 bytes.
inline constexpr std::size_t BFSZ = 180;

inline constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

// printf into a string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line that follows what a command or a section wrote when its time
// limit passed; `what` is the command's display text or the section's name.
std::string timeOutLine(Seconds limit, const std::string& what);

// Where a text file copied into a report came from, and how it went.
enum class CopyResult { Copied, OpenFailed, ReadFailed };

// Where a report's bytes go: a file of the bundle, a memory stream (tests),
// or, inside a section's child process, the channel to the driver.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void write(std::string_view text) = 0;
  // The collector's own words (headings, fixed wordings): never masked nor
  // obfuscated. Where nothing is masked, the same as write().
  virtual void writeOwn(std::string_view text) { write(text); }
  // From here to endCapped, only the newest `cap` bytes (fewer when /tmp is
  // nearly full) are kept; the kept part then starts with one line saying
  // how much of `what` was left out. A cap of 0 keeps everything.
  virtual void beginCapped(std::uint64_t cap, const std::string& what) = 0;
  // Returns how many bytes were left out (0 when all were kept or unknown).
  virtual std::uint64_t endCapped() = 0;
  virtual void flush() {}
};

// One open report. Move-only; closing happens on every path.
class Report {
 public:
  enum class Mode { Truncate, Append };

  Report() = default;
  explicit Report(std::unique_ptr<ReportSink> sink) : sink_(std::move(sink)) {}

  // A report of a stream that the caller keeps owning (tests and the tools
  // write into memory streams this way). Caps keep everything here.
  static Report borrow(std::FILE* stream);

  explicit operator bool() const { return sink_ != nullptr; }

  // The host's text (what was read, listed or run): the password masked
  // and, with --obfuscate, the host's values replaced.
  void write(std::string_view text) {
    if (sink_) sink_->write(text);
  }
  // A C string is the collector's own text (a literal or a layout
  // constant), written as it is: the password mask and the pseudonyms
  // never change the collector's words. The host's text goes as a
  // std::string or std::string_view, never as a char buffer.
  void write(const char* own) { writeOwn(own); }
  void write(char* buffer) = delete;
  void writeOwn(std::string_view own) {
    if (sink_) sink_->writeOwn(own);
  }
  // The format's own text is the collector's, what it formats the host's.
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The current local time as ctime() gives it, and a blank line.
  void timestampHeader();
  // "sysname nodename release version machine" and a blank line, or the
  // uname failure line. With `obfuscator` the node's name is its pseudonym.
  void hostLine(Obfuscator* obfuscator = nullptr);
  // "File Info" and its underline, before a recursive listing.
  void fileSectionHeading();
  // "\n---------------------\n\n": ends the sections of the network and web reports.
  void separator();
  // "---------------------\n\n": ends the steps of the daemon control sequence.
  void stepSeparator();

  // Copies a text file into the report unchanged, long lines whole.
  CopyResult copyText(const std::string& path);
  // The same for a file already open (its descriptor is closed after).
  CopyResult copyText(Fd fd);

  // Runs the command with standard output and error merged and copies what
  // it prints into the report unchanged, for at most `limit`; past it the
  // program is killed, and what it printed so far is followed by the
  // time-out line. Only the newest `cap` bytes of its output are kept (0:
  // all of it). When it cannot be started, writes "error running <display>
  // 2>&1, continuing..." instead.
  RunResult copyCommandOutput(const Command& cmd, Seconds limit,
                              std::uint64_t cap = limits::kCommandOutputCap);
  // The same for a command whose words the administrator must see as they
  // come (the stop and start of the daemon): what it prints is shown on
  // standard output too, a line at a time, escaped (terminalSafe): another
  // user's text in it must not steer root's terminal. The time-out line
  // names the command without "2>&1", as it always has.
  RunResult copyAndShowCommandOutput(const Command& cmd, Seconds limit);

  // Writes the time-out line for `what` into the report, and shows it on
  // the terminal as it happens.
  void noteTimeOut(Seconds limit, const std::string& what);

  void beginCapped(std::uint64_t cap, const std::string& what) {
    if (sink_) sink_->beginCapped(cap, what);
  }
  // How many bytes the capped part left out.
  std::uint64_t endCapped() { return sink_ ? sink_->endCapped() : 0; }

  void flush() {
    if (sink_) sink_->flush();
  }
  void close() { sink_.reset(); }

 private:
  // Runs `cmd` into the report (and shows it on `shownOn` unless null);
  // `what` stands for it in the time-out and "error running" lines.
  RunResult runInto(const Command& cmd, const std::string& what, Seconds limit, std::uint64_t cap,
                    std::FILE* shownOn);

  std::unique_ptr<ReportSink> sink_;
};

// Runs a command of the collector's own housekeeping (packing the bundle,
// removing reports), for which no report is open, within `limit`: what it
// prints (an error naming a file another user named) is shown on standard
// output escaped (terminalSafe), never passed to the terminal raw.
RunResult runShowingOutput(const Command& cmd, Seconds limit);

// A file-system question the driver asks itself (does the control tool
// exist, remove the PID file), run in a child within the probe limit: a
// dead mount must not stop the run. Its result, or nothing when the file
// system did not answer in time (the time-out line for `what` then went
// into `fp`) or the child crashed.
std::optional<int> boundedProbe(const std::string& what, Report& fp,
                                const std::function<int()>& probe);
// The existence test asked that way.
std::optional<bool> boundedExists(const std::string& path, Report& fp);

}  // namespace grindle
