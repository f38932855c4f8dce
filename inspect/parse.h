// Parsers that turn each report of a bundle back into facts. Each is the
// inverse of the collector's writer for that report: it knows the exact
// layout, keeps the report's own line numbers (so a finding can point at
// the line that shows it) and never fails: a line it cannot place is
// passed over, the rest of the report is still read.
//
// Each fills the typed facts of its report (facts.h); every string in them
// is still raw report bytes until utf8Safe runs over the JSON document made
// from them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle.h"
#include "facts.h"
#include "text.h"

namespace grindle::inspect {

using nlohmann::json;

// The host line ("sysname nodename release version machine"), or nothing
// for "uname error" or anything else.
std::optional<HostLine> parseHostLine(std::string_view line);

// One long-listing line ("-rw-r--r--  root root   46  Mon Dec 07 2026  name"),
// or nothing when the line is not one. Its line number is left at 0.
std::optional<ListingEntry> parseListingLine(std::string_view line);

// daemon.txt: host, licence copy failures, /etc/quorbelin listing.
DaemonInfo parseDaemonInfo(std::string_view text);
// webpage.txt: distribution release text, host, /var/www listing.
Webpage parseWebpage(std::string_view text);
// diskspace.txt: free bytes per directory.
DiskSpace parseDiskSpace(std::string_view text);
// pidlist.txt: the PID files' listing lines.
PidFiles parsePidList(std::string_view text);
// proclist.txt: the processes of the two searches (daemon, database).
ProcessList parseProcList(std::string_view text);
// syslog.txt: the system-log lines that mention the daemon.
Syslog parseSyslog(std::string_view text);
// systemctl.log: the unit's status.
Systemctl parseSystemctl(std::string_view text);
// journalctl.log: the unit's journal lines.
Journal parseJournal(std::string_view text);
// daemonControl.txt: the unit before/after, the seven answers, copy failures.
DaemonControl parseDaemonControl(std::string_view text);
// network.txt: interfaces, ifcfg scripts, udev rules, routes, connection
// tests and sockets.
Network parseNetwork(std::string_view text);

// The lines of a log from index `from` on, as bounded facts: their count,
// an excerpt (the first kExcerptHead and the last kExcerptTail lines, each
// with its line number and cut to kExcerptLineBytes) and how many lines the
// excerpt leaves out.
// No check reads a log line by line, so a 300 kB journal must not cost
// 300 kB of facts on every host.
inline constexpr std::size_t kExcerptHead = 10;
inline constexpr std::size_t kExcerptTail = 40;
inline constexpr std::size_t kExcerptLineBytes = 1024;
LogExcerpt logExcerpt(const std::vector<Line>& lines, std::size_t from);

// The unit's state word of a status capture ("active", "inactive",
// "failed"...) from its "Active:" line, or nothing.
std::optional<std::string> unitState(const std::vector<NumberedLine>& statusLines);
// The word in parentheses after it ("running", "exited", "dead"), or nothing.
std::optional<std::string> unitSubState(const std::vector<NumberedLine>& statusLines);

// Halvermoorixd.conf: the port it sets ("port=N"), with its line.
DaemonSettings parseDaemonConfig(std::string_view text);

// Every line of a collector report that says collection was incomplete:
// the "continuing..." family, time-outs, caps, "left out".
std::vector<CollectionNote> collectionNotes(const std::string& report, std::string_view text);

// All of it: the facts of a bundle, and the same as its JSON document.
BundleFacts parseBundleFacts(const Bundle& bundle);
json parseBundle(const Bundle& bundle);

}  // namespace grindle::inspect
