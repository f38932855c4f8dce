// `grindle-inspect diff OLD.tgz NEW.tgz`: what changed on a host between
// two of its bundles, as changed facts rather than changed lines.
//
// Each bundle is parsed into its facts (parse.h) and checked (checks.h);
// then every fact group below turns the facts into named, comparable facts
// (a listening socket and its owner, an interface address, a route...),
// each with the report line that shows it. Two bundles differ where a named
// fact is only on one side or has another value. Facts that always move
// between two runs (report timestamps, process ids, counters, the daemon's
// clock and seat count, free space within a few percent) are never named,
// so they are never differences. A new kind of fact is one more row in the
// group table (diff.cc).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "bundle.h"

namespace grindle::inspect {

// The report line that shows a fact on one side.
struct DiffEvidence {
  std::string report;  // e.g. "network.txt"
  int line = 0;        // 1-based; 0 when the fact is about a whole report
  std::string text;    // that line's text
};

struct Difference {
  std::string group;   // "daemon", "sockets", "configuration", ...
  std::string fact;    // what changed, e.g. "tcp 0.0.0.0:27000"
  std::string change;  // "added", "removed" or "changed"
  std::string oldValue, newValue;          // empty on the side without it
  std::optional<DiffEvidence> before, after;  // absent on the side without it
};

struct DiffReport {
  std::string oldBundle, newBundle;
  std::string oldHost, newHost;  // node names; empty when a bundle has no host line
  std::vector<Difference> differences;  // in group order, then by fact
  // A bundle that was not read whole ("OLD: why"): its facts past that
  // point are unknown, so an empty list of differences proves nothing.
  std::vector<std::string> incomplete;
};

// Compares two bundles already read (tests use readBundleFromMemory).
DiffReport diffBundles(const Bundle& oldBundle, const Bundle& newBundle);

// The read limits of a comparison: only the members a fact group or a
// check reads are kept (copied logs are passed over), and a bundle may be
// larger than the summary's cap, since both sides must be read whole.
ReadLimits diffReadLimits();

// The names of the fact groups, in output order.
const std::vector<std::string>& diffGroups();

// `grindle-inspect diff [--json | --html FILE] [--force] OLD NEW`. Exit
// status: 0 no differences, 1 differences, 2 usage error, an unreadable
// bundle, or bundles of two hosts without --force, 3 a bundle not read
// whole (its time limit, a cap, damage part way): the comparison is
// incomplete, whatever it found.
int runDiff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool outIsTerminal);

}  // namespace grindle::inspect
