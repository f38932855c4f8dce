// The JSON files of the bundle that the collector writes and grindle-inspect
// reads back: manifest.json (what the run did), facts.json (the numbers
// the text reports lack) and license.json (the licence originals). Their key names, the words of a step's outcome and
// the interface counters are defined here once; the collector's writers
// (report/run_record.cc, host/kernel_facts.cc) and the inspector's readers
// (inspect/facts.cc, the checks) both use these names, so a key renamed on
// one side is renamed on the other instead of leaving a check silently "not
// evaluated".
//
// Header only, and free of JSON code: grindle-inspect includes it without
// linking anything of the collector's.
#pragma once

#include <optional>
#include <string_view>

namespace grindle::bundle_json {

// The layout both files follow; a reader may check it before it reads on.
inline constexpr int kFormatVersion = 1;

// Keys both files have.
inline constexpr const char* kFormatVersionKey = "formatVersion";
// The host's time zone at the end of the run: its abbreviation ("CET") and
// its offset from UTC in seconds.
inline constexpr const char* kTimeZone = "timeZone";
inline constexpr const char* kUtcOffsetSeconds = "utcOffsetSeconds";

namespace manifest {

inline constexpr const char* kFile = "manifest.json";

inline constexpr const char* kCollector = "collector";  // {name, version}
inline constexpr const char* kCollectorName = "name";
inline constexpr const char* kCollectorVersion = "version";
inline constexpr const char* kStart = "start";  // ISO 8601, UTC
inline constexpr const char* kEnd = "end";
inline constexpr const char* kUid = "uid";  // the effective uid the collector ran as
inline constexpr const char* kOptions = "options";  // {passwordGiven, obfuscated}
inline constexpr const char* kPasswordGiven = "passwordGiven";
inline constexpr const char* kObfuscated = "obfuscated";
inline constexpr const char* kLock = "lock";              // the run lock's path, when one was taken
inline constexpr const char* kMovedAside = "movedAside";  // an older bundle's new path, when one was moved
inline constexpr const char* kSteps = "steps";            // [step], in the order they ended
// With --obfuscate, when the map of the run's pseudonyms could not be kept
// (exit status 6): why, as the terminal said it.
inline constexpr const char* kObfuscationMapLost = "obfuscationMapLost";
// The copies cut at their caps, when there are any: [{source, copy, size,
// kept}]: the source's path, the copy's path in the bundle, the original's
// size in bytes and how many of them the copy kept.
inline constexpr const char* kCutCopies = "cutCopies";
inline constexpr const char* kCutSource = "source";
inline constexpr const char* kCutCopyPath = "copy";
inline constexpr const char* kCutSize = "size";
inline constexpr const char* kCutKept = "kept";

// One step: a section or a command.
inline constexpr const char* kStepKind = "kind";  // kSection or kCommand
inline constexpr const char* kStepName = "name";
inline constexpr const char* kStepStartMs = "startMs";  // since the run's start
inline constexpr const char* kStepDurationMs = "durationMs";
inline constexpr const char* kStepOutcome = "outcome";  // outcomeName()
inline constexpr const char* kStepBytesWritten = "bytesWritten";
inline constexpr const char* kStepBytesLeftOut = "bytesLeftOut";
inline constexpr const char* kStepExitStatus = "exitStatus";  // commands that exited

inline constexpr const char* kSection = "section";
inline constexpr const char* kCommand = "command";

}  // namespace manifest

// How a step ended.
enum class StepOutcome { Ok, TimedOut, Crashed, Capped, IncompleteWrite, Skipped };

inline constexpr StepOutcome kStepOutcomes[] = {StepOutcome::Ok,     StepOutcome::TimedOut,
                                                StepOutcome::Crashed, StepOutcome::Capped,
                                                StepOutcome::IncompleteWrite, StepOutcome::Skipped};

constexpr const char* outcomeName(StepOutcome outcome) {
  switch (outcome) {
    case StepOutcome::Ok: return "ok";
    case StepOutcome::TimedOut: return "timed-out";
    case StepOutcome::Crashed: return "crashed";
    case StepOutcome::Capped: return "capped";
    case StepOutcome::IncompleteWrite: return "incomplete-write";
    case StepOutcome::Skipped: return "skipped";
  }
  return "ok";
}

// The outcome a manifest names, or nothing for a word this reader does not
// know (a newer collector's).
inline std::optional<StepOutcome> outcomeNamed(std::string_view word) {
  for (StepOutcome outcome : kStepOutcomes)
    if (word == outcomeName(outcome)) return outcome;
  return std::nullopt;
}

namespace facts {

inline constexpr const char* kFile = "facts.json";

inline constexpr const char* kCollectedAt = "collectedAt";  // seconds since the epoch
// In place of the kernel's facts when they could not be had.
inline constexpr const char* kKernelFacts = "kernelFacts";
inline constexpr const char* kNotCollected = "not collected";

// The questions to the daemon, keyed by the question's key (layout::
// kDaemonQueries): when it was asked and the control tool's exit status
// (null when it did not exit).
inline constexpr const char* kQueries = "queries";
inline constexpr const char* kAskedAt = "askedAt";  // seconds since the epoch
inline constexpr const char* kExitStatus = "exitStatus";
// The questions' keys.
inline constexpr const char* kQueryVersion = "version";
inline constexpr const char* kQueryTime = "time";
inline constexpr const char* kQueryLicenseStatus = "licenseStatus";
inline constexpr const char* kQueryLicenseSource = "licenseSource";
inline constexpr const char* kQueryComputerId = "computerId";
inline constexpr const char* kQueryPid = "pid";
inline constexpr const char* kQueryLicenseUsage = "licenseUsage";

// Per interface name, its counters (kInterfaceCounters) that could be read.
inline constexpr const char* kInterfaces = "interfaces";

// Per directory of the disk space report, its file system's sizes (null
// when it could not be had).
inline constexpr const char* kFileSystems = "fileSystems";
inline constexpr const char* kTotalBytes = "totalBytes";
inline constexpr const char* kUsedBytes = "usedBytes";
inline constexpr const char* kFreeBytes = "freeBytes";  // usable by others than root
inline constexpr const char* kTotalInodes = "totalInodes";
inline constexpr const char* kFreeInodes = "freeInodes";

inline constexpr const char* kMemory = "memory";
inline constexpr const char* kTotalKiB = "totalKiB";
inline constexpr const char* kAvailableKiB = "availableKiB";
inline constexpr const char* kSwapTotalKiB = "swapTotalKiB";
inline constexpr const char* kSwapFreeKiB = "swapFreeKiB";

// Per interface name, its link state: the kernel's operstate word ("up",
// "down", "lowerlayerdown", "unknown" for links without carrier sensing
// such as lo), the UP flag (set up by the administrator), the LOWER_UP flag
// (carrier present) and the MTU. A value that could not be read is left out.
inline constexpr const char* kLinks = "links";
inline constexpr const char* kOperState = "operstate";
inline constexpr const char* kUp = "up";
inline constexpr const char* kLowerUp = "lowerUp";
inline constexpr const char* kMtu = "mtu";

// Per directory of the disk space report (and the daemon's own folder), the
// file system it lies on: its mount point, the mount's own options as the
// kernel lists them (not the file system's, which may name a server or a
// user), and whether it is read-only, by the mount or the file system.
inline constexpr const char* kMounts = "mounts";
inline constexpr const char* kMountPoint = "mountPoint";
inline constexpr const char* kMountOptions = "options";
inline constexpr const char* kReadOnly = "readOnly";

// The daemon's processes (a program named Halvermoorixd) when the facts were
// read, before the control sequence stops it: per process its pid, its
// open descriptors and its open-files limit, soft and hard (a number, or
// kUnlimited). A value that could not be read is left out.
inline constexpr const char* kDaemonProcesses = "daemonProcesses";
inline constexpr const char* kPid = "pid";
inline constexpr const char* kOpenFiles = "openFiles";
inline constexpr const char* kOpenFilesSoftLimit = "openFilesSoftLimit";
inline constexpr const char* kOpenFilesHardLimit = "openFilesHardLimit";
inline constexpr const char* kUnlimited = "unlimited";

inline constexpr const char* kUptimeSeconds = "uptimeSeconds";
inline constexpr const char* kLoad = "load";  // [1, 5, 15 minutes]

}  // namespace facts

namespace licences {

// One entry per licence file copied whole into license/: its name there, the
// original's size and SHA-256 (an obfuscated copy differs from what the
// maker issued; these let the maker match it), and the terms it states as
// they stand (the line each was read from, its expiry and seats).
inline constexpr const char* kFile = "license.json";
inline constexpr const char* kLicences = "licences";
inline constexpr const char* kName = "name";
inline constexpr const char* kSize = "size";
inline constexpr const char* kSha256 = "sha256";
inline constexpr const char* kTerms = "terms";
inline constexpr const char* kLine = "line";
inline constexpr const char* kExpiry = "expiry";
inline constexpr const char* kSeats = "seats";

}  // namespace licences

// The counters of /sys/class/net/<name>/statistics that facts.json records:
// the errors and drops the checks judge, and the traffic they are judged
// against (a counter of rx_* against kRxPackets, of tx_* and collisions
// against kTxPackets).
inline constexpr const char* kRxPackets = "rx_packets";
inline constexpr const char* kTxPackets = "tx_packets";
inline constexpr const char* kCollisions = "collisions";
inline constexpr const char* kInterfaceCounters[] = {
    "rx_errors",      "tx_errors",      "rx_dropped",     "tx_dropped",      "rx_over_errors",
    "rx_fifo_errors", "tx_fifo_errors", "rx_crc_errors",  "rx_frame_errors", "tx_carrier_errors",
    kCollisions,      kRxPackets,       kTxPackets,       "rx_bytes",        "tx_bytes",
};

}  // namespace grindle::bundle_json
