// The report layer: every report file is opened, framed and filled through
// it. Collectors say what to gather; this layer owns how reports are opened,
// how commands run and files are copied into them, and the wordings of the
// "continuing..." lines that tell a support engineer what could not be had.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "report/command.h"
#include "report/files.h"

namespace grindle {

// The directory every report is written into, with its trailing slash.
inline constexpr const char* OUTDIR = "/tmp/QuorbelinDiagnostic/";

// The size of the collector's line and answer buffers: text read from a
// person (the prompt's answer) is taken in pieces of at most BFSZ - 1 bytes.
inline constexpr std::size_t BFSZ = 180;

// The "continuing..." family. Each collector uses the wording its report has
// always used for a case, so support can search the bundle for these texts.
namespace msg {
inline constexpr const char* kReportOpenError = "File open error for %s, continuing...\n";
inline constexpr const char* kFileOpenError = "file open error for %s, continuing...\n";
inline constexpr const char* kFileOpenErrorNoNewline = "file open error for %s, continuing...";
inline constexpr const char* kFailureToOpen = "failure to open %s, continuing...\n";
inline constexpr const char* kFailureToCopy = "failure to copy %s, continuing...\n";
inline constexpr const char* kCantOpenFile = "can't open file %s, continuing...\n";
inline constexpr const char* kCantOpenDirectory = "can't open directory %s, continuing...\n";
inline constexpr const char* kDirectoryOpenError = "directory open error for %s, continuing...\n";
inline constexpr const char* kErrorStating = "error stat-ing %s, continuing...\n";
inline constexpr const char* kErrorRunning = "error running %s, continuing...\n";
inline constexpr const char* kCannotStat = "cannot stat %s, continuing...\n\n";
inline constexpr const char* kUnameError = "uname error, continuing...\n";
}  // namespace msg

// Where a text file copied into a report came from, and how it went.
enum class CopyResult { Copied, OpenFailed, ReadFailed };

// One open report file. Move-only; closing happens on every path.
class Report {
 public:
  enum class Mode { Truncate, Append };

  Report() = default;
  Report(Report&& other) noexcept;
  Report& operator=(Report&& other) noexcept;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
  ~Report() { close(); }

  // Opens a report at `path` (created or emptied, or appended to) without
  // following a symbolic link planted there. When it cannot be opened, says
  // "File open error for <path>, continuing..." on standard output and
  // returns a closed Report.
  static Report open(const std::string& path, Mode mode = Mode::Truncate);

  // A report of an already open stream that the caller keeps owning (tests
  // and the tools write into memory streams this way).
  static Report borrow(std::FILE* stream);

  explicit operator bool() const { return stream_ != nullptr; }
  std::FILE* stream() const { return stream_; }

  void write(std::string_view text);
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The current local time as ctime() gives it, and a blank line.
  void timestampHeader();
  // "sysname nodename release version machine" and a blank line, or the
  // uname failure line.
  void hostLine();
  // "File Info" and its underline, before a recursive listing.
  void fileSectionHeading();
  // "\n---------------------\n\n": ends the sections of the network and web reports.
  void separator();
  // "---------------------\n\n": ends the steps of the daemon control sequence.
  void stepSeparator();

  // Copies a text file into the report unchanged, long lines whole.
  CopyResult copyText(const std::string& path);

  // Runs the command with standard output and error merged and copies all it
  // prints into the report unchanged. When it cannot be started, writes
  // "error running <display>, continuing..." instead and returns false.
  bool copyCommandOutput(const Command& cmd);

  void flush();
  void close();

 private:
  Report(std::FILE* stream, File owned) : stream_(stream), owned_(std::move(owned)) {}

  std::FILE* stream_ = nullptr;
  File owned_;  // empty for a borrowed stream
};

// Opens the report `name` inside OUTDIR.
Report openReport(const std::string& name, Report::Mode mode = Report::Mode::Truncate);

// Makes an exact copy of `src` at `dest` (never writing through a symbolic
// link planted at `dest`). A source or destination that cannot be opened
// gives "failure to open <path>, continuing..."; a read or write error part
// way gives "failure to copy <src>, continuing..." — both into `report`.
void copyFile(const std::string& src, const std::string& dest, Report& report);

}  // namespace grindle
