// Searches for a piece of text: in the programs of the running processes
// (proclist.txt) and in the lines of the system log (syslog.txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/limits.h"
#include "report/output.h"

namespace grindle {

// Adds one search to the process list `fp` (proclist.txt), with its own
// timestamp: a line "UID: user\tPID: pid\tCMD: program\n" for every process
// under `procRoot` (a path ending in "/") whose program (the first argument
// of its command line, at most 179 characters) contains `grep`.
void procGrep(Report& fp, const std::string& grep, const std::string& procRoot = "/proc/");

// The most of the system log's matching lines that syslog.txt keeps (the
// newest, when there are more), and how long the search reads.
inline constexpr std::uint64_t kSyslogCap = limits::kSyslogCap;
inline constexpr limits::Seconds kSyslogSearchTime = limits::kSyslogSearchTime;

// Writes syslog.txt: the timestamp and the whole lines of `logPath` that
// contain `grep`, in the log's order. The log is searched from its end
// backwards, so what is kept is always the newest: at most kSyslogCap bytes
// of lines (then after one "capped: ..." line), and when `timeLimit` passes
// (or a read fails) before the log's start is reached, the lines of the part
// searched, after one line naming that part's byte range. When the log
// cannot be opened (or is a directory), says so on standard output and
// writes no syslog.txt.
void syslogGrep(OutputDir& out, const std::string& grep,
                const std::string& logPath = "/var/log/messages",
                limits::Seconds timeLimit = kSyslogSearchTime);

// What a search from a log's end backwards found.
struct NewestMatches {
  std::uint64_t size = 0;          // the log's size when the search began
  std::uint64_t searchedFrom = 0;  // every line from this offset to `size` was searched
  bool readError = false;
  // The newest matching lines kept, in pieces: the newest piece first, each
  // piece whole lines (only the oldest line may be cut at its front, when it
  // alone is longer than what may be kept) in the log's order.
  std::vector<std::string> pieces;
  std::uint64_t kept = 0;     // bytes in the pieces
  std::uint64_t leftOut = 0;  // bytes of matching lines in the searched part not kept

  // Whether every line of the log was searched.
  bool whole() const { return searchedFrom == 0 && !readError; }
};

// Searches the seekable `fd` (from its size at the start, backwards, in
// blocks of `blockSize` bytes) for the lines that contain `pattern`, keeping
// the newest `keep` bytes of them in memory; asks `inTime` before each
// block and stops when it says no. Lines of any length are found whole:
// a line longer than a block is read again from its start when it matches.
NewestMatches findNewestMatches(int fd, std::string_view pattern, std::uint64_t keep,
                                const std::function<bool()>& inTime,
                                std::size_t blockSize = std::size_t(1) << 20);

}  // namespace grindle
