// Searches for a piece of text: in the programs of the running processes
// (proclist.txt) and in the lines of the system log (syslog.txt).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/report.h"

namespace grindle {

// Adds one search to `outdir` + "proclist.txt", with its own timestamp: a
// line "UID: user\tPID: pid\tCMD: program\n" for every process under
// `procRoot` (a path ending in "/") whose program (the first argument of its
// command line, at most 179 characters) contains `grep`. The first search of
// a run into a report creates it afresh; later ones append to it.
void procGrep(const std::string& grep, const std::string& procRoot = "/proc/",
              const std::string& outdir = OUTDIR);

// Writes `outdir` + "syslog.txt": the timestamp and every whole line of
// `logPath` that contains `grep`. When the log cannot be opened (or is a
// directory), says so on standard output and writes no syslog.txt.
void syslogGrep(const std::string& grep, const std::string& logPath = "/var/log/messages",
                const std::string& outdir = OUTDIR);

// Copies every line read from `fd` that contains `pattern` into `out`,
// whole and unchanged, in order. Streams through a buffer of `bufferSize`
// bytes, whatever the length of the lines; a line longer than half the buffer
// is re-read from its start when it matches (the log must be seekable for
// those). False on a read error (what was found up to it is written).
bool copyMatchingLines(int fd, std::string_view pattern, Report& out,
                       std::size_t bufferSize = std::size_t(1) << 20);

}  // namespace grindle
