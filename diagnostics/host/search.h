// Searches for a piece of text: in the programs of the running processes
// (proclist.txt) and in the lines of the system log (syslog.txt).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/output.h"

namespace grindle {

// Adds one search to the process list `fp` (proclist.txt), with its own
// timestamp: a line "UID: user\tPID: pid\tCMD: program\n" for every process
// under `procRoot` (a path ending in "/") whose program (the first argument
// of its command line, at most 179 characters) contains `grep`.
void procGrep(Report& fp, const std::string& grep, const std::string& procRoot = "/proc/");

// The most of the system log's matching lines that syslog.txt keeps: the
// newest, when there are more.
inline constexpr std::uint64_t kSyslogCap = 25 * MiB;

// Writes syslog.txt: the timestamp and every whole line of `logPath` that
// contains `grep` (the newest kSyslogCap bytes of them). When the log cannot
// be opened (or is a directory), says so on standard output and writes no
// syslog.txt.
void syslogGrep(OutputDir& out, const std::string& grep,
                const std::string& logPath = "/var/log/messages");

// Copies every line read from `fd` that contains `pattern` into `out`,
// whole and unchanged, in order. Streams through a buffer of `bufferSize`
// bytes, whatever the length of the lines; a line longer than half the buffer
// is re-read from its start when it matches (the log must be seekable for
// those). False on a read error (what was found up to it is written).
bool copyMatchingLines(int fd, std::string_view pattern, Report& out,
                       std::size_t bufferSize = std::size_t(1) << 20);

}  // namespace grindle
