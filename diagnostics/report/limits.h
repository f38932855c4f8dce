// Every time limit of a run, in one place: together they bound how long a
// run can take on a host where nothing answers.
//
// A test build divides them all by GRINDLE_LIMIT_DIVISOR, so the end-to-end
// tests of hung services and dead file systems finish in seconds; the
// shipped collector uses them as they stand.
#pragma once

#include <chrono>

#ifndef GRINDLE_LIMIT_DIVISOR
#define GRINDLE_LIMIT_DIVISOR 1
#endif

namespace grindle::limits {

using Seconds = std::chrono::seconds;

constexpr Seconds scaled(long seconds) { return Seconds(seconds / GRINDLE_LIMIT_DIVISOR); }

// One question to the daemon through its control tool.
inline constexpr Seconds kQuery = scaled(30);
// The service manager's status of the unit, and the unit's journal.
inline constexpr Seconds kStatus = scaled(60);
// Stopping, and starting, the unit.
inline constexpr Seconds kStopStart = scaled(120);
// A section that reads the host's file systems, and one that lists a tree.
inline constexpr Seconds kSection = scaled(60);
inline constexpr Seconds kListing = scaled(120);
// Packing the bundle, and removing the reports after.
inline constexpr Seconds kTar = scaled(300);
inline constexpr Seconds kRemove = scaled(60);

}  // namespace grindle::limits
