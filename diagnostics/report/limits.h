// Every limit of a run, in one place: the time limits together bound how
// long a run can take on a host where nothing answers, and the caps how much
// of /tmp it can take.
//
// A test build divides them all by GRINDLE_LIMIT_DIVISOR, so the end-to-end
// tests of hung services and dead file systems finish in seconds; the
// shipped collector uses them as they stand.
#pragma once

#include <chrono>
#include <cstdint>

#ifndef GRINDLE_LIMIT_DIVISOR
#define GRINDLE_LIMIT_DIVISOR 1
#endif

namespace grindle::limits {

using Seconds = std::chrono::seconds;
using Millis = std::chrono::milliseconds;

constexpr Seconds scaled(long seconds) { return Seconds(seconds / GRINDLE_LIMIT_DIVISOR); }
constexpr Millis scaledMs(long ms) { return Millis(ms / GRINDLE_LIMIT_DIVISOR); }
constexpr std::uint64_t scaledBytes(std::uint64_t bytes) { return bytes / GRINDLE_LIMIT_DIVISOR; }
constexpr int scaledCount(int count) { return count / GRINDLE_LIMIT_DIVISOR; }

inline constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// One question to the daemon through its control tool.
inline constexpr Seconds kQuery = scaled(30);
// The service manager's status of the unit, and the unit's journal.
inline constexpr Seconds kStatus = scaled(60);
// Stopping, and starting, the unit.
inline constexpr Seconds kStopStart = scaled(120);
// The pause after the stop and after the start, for the unit to settle
// before its status is taken.
inline constexpr Seconds kSettle = scaled(3);
// While the daemon is down between the stop and the start: the status
// capture after the stop (the status of a stopped unit comes at once).
inline constexpr Seconds kStatusWhileDown = scaled(20);
// The restart's guardian (daemon/guardian.h) starts the unit itself when
// the collector has not said the next word of the stop-to-start window
// within that step's own limit and this grace: a collector stopped
// (SIGSTOP) or starved there holds the daemon down no longer than that.
inline constexpr Seconds kGuardianGrace = scaled(10);
// A start the guardian could not run (no process to be had: the process
// table is full) is tried again, after pauses that double up to the
// longest here, for this long at most: the table may empty within minutes.
inline constexpr Millis kStartRetryPause = scaledMs(10000);
inline constexpr Seconds kStartRetryWindow = scaled(600);
// A section that reads the host's file systems, and one that lists a tree.
inline constexpr Seconds kSection = scaled(60);
inline constexpr Seconds kListing = scaled(120);
// How long the system-log search reads before it writes what it found: a
// sixth of its section's limit is left for the writing, so the section is
// never killed with the matches still in hand.
inline constexpr Seconds kSyslogSearchTime = kSection - kSection / 6;
// A question about a file the driver asks itself (does the control tool
// exist, remove the PID file): it could block for good on a dead mount.
inline constexpr Millis kProbe = scaledMs(10000);
// Packing the bundle, and removing the reports after.
inline constexpr Seconds kTar = scaled(300);
inline constexpr Seconds kRemove = scaled(60);
// One connection test: resolving the name and connecting.
inline constexpr Millis kAttempt = scaledMs(10000);

// How long a killed child may take to be reaped before it is left behind
// (one stuck in an uninterruptible wait dies only when the wait ends).
inline constexpr Millis kReapWait = scaledMs(1000);
// A command that has exited but left a helper holding its output: how long
// the helper may go on writing before the command counts as done.
inline constexpr Millis kOutputGrace = scaledMs(250);

// A section (process/section.h) hands what it writes to the driver through
// a shared ring of this many bytes: the most it can have written before the
// driver takes it; past that it waits for room.
inline constexpr std::uint64_t kSectionRing = scaledBytes(4 * kMiB);
// How often the driver takes what a section wrote when the section has not
// woken it: a bound on how late a report's text reaches its file.
inline constexpr Millis kSectionDrain = scaledMs(10);
// The children the supervisor can end on an interrupt at one time (slots a
// signal handler reads, so fixed). A run has a handful at once: four
// resolver children at most, besides one section or command; one beyond the
// slots is still bounded and reaped, and still dies with the collector.
inline constexpr int kChildSlots = scaledCount(64);

// The newest part of the unit's journal that is kept, and of each copied
// log (daemon logs, the web server's error logs).
inline constexpr std::uint64_t kJournalCap = scaledBytes(100 * kMiB);
inline constexpr std::uint64_t kLogCopyCap = scaledBytes(25 * kMiB);
// The newest part of the system log's matching lines that syslog.txt keeps.
inline constexpr std::uint64_t kSyslogCap = scaledBytes(25 * kMiB);
// The newest part kept of what any other command prints (each of the
// control tool's answers, the unit's status): a tool stuck printing an
// error in a loop must not fill /tmp.
inline constexpr std::uint64_t kCommandOutputCap = scaledBytes(1 * kMiB);

// The host's map of obfuscation tokens: past this size a run moves it
// aside (replacing the one moved aside before) and starts a new one.
inline constexpr std::uint64_t kObfuscationMapRotateBytes = scaledBytes(64 * kMiB);

}  // namespace grindle::limits
