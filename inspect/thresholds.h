// Every number a check compares with, in one table: what a support engineer
// tunes when a check is too eager or too slow, and what the man page's
// check table lists beside each id. A check reads its limits from here and
// from nowhere else.
#pragma once

#include <cstdint>

namespace grindle::inspect::thresholds {

// disk-nearly-full: less free than this (diskspace.txt), or at least this
// share used (facts.json's sizes, used against used and usable, as df counts).
inline constexpr std::uint64_t kDiskFreeBytes = 1ull << 30;
inline constexpr std::uint64_t kDiskFullPercent = 90;

// disk-inodes-exhausted: the share of a file system's inodes in use.
inline constexpr std::uint64_t kInodesWarningPercent = 90;
inline constexpr std::uint64_t kInodesCriticalPercent = 100;

// clock-skew: how far the daemon's answer may lie outside the interval in
// which it was asked.
inline constexpr std::int64_t kMaxSkewSeconds = 120;

// licence-expired: an expiry this close to the collection is a warning.
inline constexpr std::int64_t kExpiryWarningDays = 30;

// daemon-restart-loop: starts of the unit on the journal's last day, or the
// service manager's restart counter, at least this high.
inline constexpr std::uint64_t kRestartsWarning = 5;
inline constexpr std::uint64_t kRestartsCritical = 20;

// log-error-burst: the same error line at least this often within this
// many seconds, in the journal or a daemon log.
inline constexpr std::uint64_t kErrorBurstLines = 100;
inline constexpr std::int64_t kErrorBurstSeconds = 60;

// interface-errors: an error or drop counter fires when it is at least this
// share (per mille) of the packets in its direction and at least
// kInterfaceErrorFloor; where the packets are not recorded, when it reaches
// kInterfaceErrorCount.
inline constexpr std::uint64_t kInterfaceErrorPerMille = 10;  // 1 %
inline constexpr std::uint64_t kInterfaceErrorFloor = 10;
inline constexpr std::uint64_t kInterfaceErrorCount = 1000;

// filesystem-read-only: "Read-only file system" lines in the journal, the
// system log or the daemon's logs, at least this many (one is a passing
// remount; many are the daemon failing to write).
inline constexpr std::uint64_t kReadOnlyErrorLines = 10;

// daemon-near-fd-limit: the daemon's open descriptors as a share of its
// soft open-files limit.
inline constexpr std::uint64_t kFdWarningPercent = 80;
inline constexpr std::uint64_t kFdCriticalPercent = 95;

// The daemon's port when its configuration (copied) names none.
inline constexpr std::uint64_t kUsualPort = 27000;

}  // namespace grindle::inspect::thresholds
