// Every limit of a run, in one place: the time limits together bound how
// long a run can take on a host where nothing answers, the caps how much of
// /tmp it can take, and the sizes how much memory its fixed tables hold.
//
// A test build divides the time limits, the caps and the child slots by
// GRINDLE_LIMIT_DIVISOR (scaled(), scaledMs(), scaledBytes(), scaledCount()),
// so the end-to-end tests of hung services and dead file systems finish in
// seconds; the shipped collector uses them as they stand. What the test
// build leaves alone (the end of this file) says why: a pause is how often
// something is looked at, not how long; a wait for a live peer, shorter,
// would only make the tests' own concurrent runs flaky; the room left on
// /tmp is the host's; a size of a table or a text is not a bound on time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#ifndef GRINDLE_LIMIT_DIVISOR
#define GRINDLE_LIMIT_DIVISOR 1
#endif

namespace grindle::limits {

using Seconds = std::chrono::seconds;
using Millis = std::chrono::milliseconds;
using Micros = std::chrono::microseconds;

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
// table is full) is tried again, after pauses that double from the first
// up to the longest here, for this long at most: the table may empty
// within minutes.
inline constexpr Millis kStartRetryFirstPause = scaledMs(100);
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

// Within how long the restart's guardian must hear each next word of the
// collector before it starts the unit itself. From its start to the end of
// the stop: the stop's limit. From there to the start's begin: the steps
// between (the settle pause, the status of the stopped unit, the removal
// of the PID file). From there to the start's end: the start's limit. Each
// with the grace, for a slow host.
inline constexpr Millis kGuardianStopWithin = kStopStart + kGuardianGrace;
inline constexpr Millis kGuardianDownWithin = kSettle + kStatusWhileDown + kProbe + kGuardianGrace;
inline constexpr Millis kGuardianStartWithin = kStopStart + kGuardianGrace;
// The restart's timer in the service manager (daemon/restart_timer.h),
// armed just before the stop, starts the unit this long after: when the
// whole stop-to-start window has run out by the guardian's own bounds, so
// it never cuts into a window that is still going.
inline constexpr Millis kRestartTimerAfter = kGuardianStopWithin + kGuardianDownWithin + kGuardianStartWithin;
// Arming that timer, cancelling it, and asking whether the unit is still
// coming up: each one call to the service manager.
inline constexpr Seconds kServiceManagerCall = scaled(60);
// A start that went through may leave the unit still coming up
// (activating: a daemon that reads its licences first). Its state is
// looked at again for this long at most before the run judges it.
inline constexpr Seconds kActivatingWait = scaled(120);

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
// The most of a licence file copied: licence files are a few lines, so a
// larger one (a sparse file of gigabytes planted with a licence's name) is
// cut to its newest data, and named as cut.
inline constexpr std::uint64_t kLicenceCopyCap = scaledBytes(4 * kMiB);
// The newest part of the system log's matching lines that syslog.txt keeps.
inline constexpr std::uint64_t kSyslogCap = scaledBytes(25 * kMiB);
// The newest part kept of what any other command prints (each of the
// control tool's answers, the unit's status): a tool stuck printing an
// error in a loop must not fill /tmp.
inline constexpr std::uint64_t kCommandOutputCap = scaledBytes(1 * kMiB);

// The host's map of obfuscation tokens: past this size a run moves it
// aside (replacing the one moved aside before) and starts a new one.
inline constexpr std::uint64_t kObfuscationMapRotateBytes = scaledBytes(64 * kMiB);

// --- What the test build leaves as it stands.

// What this run leaves free on the file system of /tmp: a copy is cut
// short rather than take the last 5% of it (at least 256 MiB on one larger
// than 5 GiB), with room still kept for the bundle, which packing makes up
// to this much larger than the reports (tar's headers and padding for a
// run's few dozen files, and its end blocks). The host's other users need
// /tmp as much on a test host as on any.
inline constexpr std::uint64_t kTmpReserveShare = 20;  // a twentieth: 5%
inline constexpr std::uint64_t kTmpReserveFloor = 256 * kMiB;
inline constexpr std::uint64_t kTmpReserveFloorAbove = 5 * 1024 * kMiB;
inline constexpr std::uint64_t kBundleOverhead = 1 * kMiB;
// The room in bytes the daemon's answers need on /tmp beyond that reserve
// and the bundle's own room: the daemon is not stopped when they could not
// be kept.
inline constexpr std::uint64_t kAnswersRoom = 64 * 1024;

// A refused run reads the pid the lock's holder writes just after taking
// it; a run started at the same moment may look before that, so it looks
// again after each pause, for this long at most. The holder is a live run,
// not a hung one: shorter, the tests' own runs started at one moment would
// name no pid on a loaded machine.
inline constexpr Micros kLockHolderPause = Micros(2000);
inline constexpr Micros kLockHolderWait = Micros(100000);
// How often the state of a unit that is still coming up is looked at.
inline constexpr Millis kActivatingPause = Millis(1000);
// How often a child that has not ended is looked at: at first soon (most
// commands end at once), then at most this rarely (cheap for the few that
// take seconds). Pauses, not limits: a deadline still ends the wait.
inline constexpr Millis kReapPauseFirst = Millis(1);
inline constexpr Millis kReapPauseLongest = Millis(50);
// How long a command's output pipe may be quiet before the command is
// looked at for its end, at most (the first look comes after 1 ms).
inline constexpr Millis kOutputQuietLongest = Millis(50);
// A section whose ring is full wakes the driver and waits this long before
// it looks for room again.
inline constexpr Micros kRingFullPause = Micros(200);
// Text for one report that comes from a section in pieces smaller than
// this is gathered and written at once; a larger piece is written as it
// lies in the section's ring, without a copy.
inline constexpr std::size_t kBatchedBelow = 64 * 1024;
// In its ring's first lap a section makes the fresh shared pages present
// this many bytes at a time ahead of what it writes (one call instead of a
// page fault per page; a section that writes little takes little).
inline constexpr std::uint64_t kRingPrefaultStretch = 256 * 1024;
// A child closes every descriptor it does not own before it runs a program:
// of the open-file limit, at most this many descriptor numbers are walked
// when /proc/self/fd cannot be listed (the limit may be a million; 1024
// when it cannot be had).
inline constexpr int kDescriptorsWalkedAtMost = 65536;
inline constexpr int kDescriptorsWalkedUnknown = 1024;

// The password's longest length in bytes: the control tool gets it as one
// argument, and the kernel takes no single argument longer than this
// (MAX_ARG_STRLEN, its terminating NUL included).
inline constexpr std::size_t kPasswordBytes = 32 * 4096 - 1;
// Passwords shorter than this (in bytes) occur in ordinary text (a 3-letter password
// would mask "the" in a log): they are masked only in the control tool's
// answers, never in logs and copies.
inline constexpr std::size_t kShortestMaskedEverywhere = 6;
// Obfuscation: the end of a piece of text that may continue into the next
// (a run of characters a value can hold) is held back up to this many
// bytes; a longer run is let through as it stands.
inline constexpr std::size_t kObfuscationHeldAtMost = 256;
// The obfuscator's caches of the names (and email parts) and tokens met last
// (logs repeat them), in slots each: a power of two.
inline constexpr std::size_t kRecentNames = 4096;
inline constexpr std::size_t kRecentTokens = 4096;

}  // namespace grindle::limits
