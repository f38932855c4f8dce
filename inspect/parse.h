// Parsers that turn each report of a bundle back into facts. Each is the
// inverse of the collector's writer for that report: it knows the exact
// layout, keeps the report's own line numbers (so a finding can point at
// the line that shows it) and never fails: a line it cannot place is
// passed over, the rest of the report is still read.
//
// BundleFacts are JSON values, because that is what the inspector prints; every
// string in them is still raw report bytes until utf8Safe runs over the
// whole document (see report.cc).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "bundle.h"
#include "facts.h"
#include "text.h"

namespace grindle::inspect {

using nlohmann::json;

// The host line ("sysname nodename release version machine"): an object
// with those five keys, or null for "uname error" or anything else.
json parseHostLine(std::string_view line);

// One long-listing line ("-rw-r--r--  root root   46  Mon Dec 07 2026  name"),
// or null when the line is not one.
json parseListingLine(std::string_view line);

// daemon.txt: host, licence copy failures, /etc/quorbelin listing.
json parseDaemonInfo(std::string_view text);
// webpage.txt: distribution release text, host, /var/www listing.
json parseWebpage(std::string_view text);
// diskspace.txt: free bytes per directory.
json parseDiskSpace(std::string_view text);
// pidlist.txt: the PID files' listing lines.
json parsePidList(std::string_view text);
// proclist.txt: the processes of the two searches (daemon, database).
json parseProcList(std::string_view text);
// syslog.txt: the system-log lines that mention the daemon.
json parseSyslog(std::string_view text);
// systemctl.log: the unit's status.
json parseSystemctl(std::string_view text);
// journalctl.log: the unit's journal lines.
json parseJournal(std::string_view text);
// daemonControl.txt: the unit before/after, the seven answers, copy failures.
json parseDaemonControl(std::string_view text);
// network.txt: interfaces, ifcfg scripts, udev rules, routes, connection
// tests and sockets.
json parseNetwork(std::string_view text);

// The lines of a log from index `from` on, as bounded facts: `countKey`
// their number, `linesKey` an excerpt (the first kExcerptHead and the last
// kExcerptTail lines, each with its line number and cut to
// kExcerptLineBytes), `leftOutKey` how many lines the excerpt leaves out.
// No check reads a log line by line, so a 300 kB journal must not cost
// 300 kB of facts on every host.
inline constexpr std::size_t kExcerptHead = 10;
inline constexpr std::size_t kExcerptTail = 40;
inline constexpr std::size_t kExcerptLineBytes = 1024;
json logExcerpt(const std::vector<Line>& lines, std::size_t from, const char* linesKey, const char* countKey,
                const char* leftOutKey);

// The unit's state word of a status capture ("active", "inactive",
// "failed"...) from its "Active:" line, or null.
json unitState(const json& statusLines);
// The word in parentheses after it ("running", "exited", "dead"), or null.
json unitSubState(const json& statusLines);

// Halvermoorixd.conf: the port it sets ("port=N"), with its line.
json parseDaemonConfig(std::string_view text);

// Every line of a collector report that says collection was incomplete:
// the "continuing..." family, time-outs, caps, "left out".
json collectionNotes(const std::string& report, std::string_view text);

// All of it: the facts of a bundle, and the same as its JSON document.
BundleFacts parseBundleFacts(const Bundle& bundle);
json parseBundle(const Bundle& bundle);

}  // namespace grindle::inspect
