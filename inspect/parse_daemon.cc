// Parsers of the service reports: systemctl.log, journalctl.log and
// daemonControl.txt.
#include <algorithm>

#include "parse.h"
#include "report_format.h"
#include "text.h"

namespace grindle::inspect {

namespace {

std::string str(std::string_view s) { return std::string(s); }


// A status block as the service manager printed it. Its "Active:" and
// "Main PID:" lines come first; a block longer than any real one (a hostile
// or runaway report) is kept to its start.
constexpr std::size_t kStatusLines = 200;

// The command line before the status of a stop or start step.
constexpr std::string_view kStatusCommandLine = "# systemctl status quordaemon";

std::vector<NumberedLine> statusLines(const std::vector<Line>& lines, std::size_t from, std::size_t to) {
  std::vector<NumberedLine> out;
  to = std::min(to, from + kStatusLines);
  for (std::size_t i = from; i < to; ++i) out.push_back({lines[i].no, str(lines[i].text)});
  return out;
}

}  // namespace

std::optional<std::string> unitState(const std::vector<NumberedLine>& status) {
  for (const NumberedLine& l : status) {
    std::string_view t = trim(l.text);
    if (!startsWith(t, "Active:")) continue;
    t = trim(t.substr(7));
    return str(t.substr(0, t.find(' ')));
  }
  return std::nullopt;
}

std::optional<std::string> unitSubState(const std::vector<NumberedLine>& status) {
  for (const NumberedLine& l : status) {
    std::string_view t = trim(l.text);
    if (!startsWith(t, "Active:")) continue;
    std::size_t open = t.find('('), close = t.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    return str(t.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

Systemctl parseSystemctl(std::string_view text) {
  auto lines = splitLines(text);
  std::size_t from = 0;
  while (from < lines.size() && !startsWith(lines[from].text, layout::kSystemctlCommandLine)) ++from;
  Systemctl facts;
  facts.status = statusLines(lines, std::min(from + 1, lines.size()), lines.size());
  facts.state = unitState(facts.status);
  facts.subState = unitSubState(facts.status);
  if (!lines.empty() && isCtimeLine(lines[0].text)) facts.timestamp = str(lines[0].text);
  for (const NumberedLine& l : facts.status) {
    std::string_view t = trim(l.text);
    if (startsWith(t, "Main PID:")) {
      t = trim(t.substr(9));
      facts.mainPid = str(t.substr(0, t.find(' ')));
    }
  }
  return facts;
}

Journal parseJournal(std::string_view text) {
  auto lines = splitLines(text);
  std::size_t from = 0;
  while (from < lines.size() && !startsWith(lines[from].text, layout::kJournalctlCommandLine)) ++from;
  // journalctl's first line names the span of the journal in the host's
  // local time and zone: "-- Logs begin at Mon 2026-12-07 09:00:00 UTC. --"
  // (newer: "-- Journal begins at ..., ends at ... --"). The zone word is
  // the one thing in a bundle that says which zone the host's clock is in.
  std::optional<JournalZone> zone;
  for (std::size_t i = from; i < lines.size() && i < from + 3; ++i) {
    std::string_view t = lines[i].text;
    if (!startsWith(t, "-- Logs begin at ") && !startsWith(t, "-- Journal begins at ")) continue;
    std::size_t at = t.find(" at ") + 4;
    // "Www yyyy-mm-dd hh:mm:ss ZONE" then "." or ","
    std::string_view rest = t.substr(at);
    std::size_t zoneStart = 24;
    if (rest.size() <= zoneStart || rest[zoneStart - 1] != ' ') continue;
    std::size_t zoneEnd = rest.find_first_of(".,", zoneStart);
    if (zoneEnd == std::string_view::npos) continue;
    zone = JournalZone{str(rest.substr(zoneStart, zoneEnd - zoneStart)), lines[i].no};
  }
  // The unit's starts on the journal's last day, and the service manager's
  // restart counter ("quordaemon.service: Scheduled restart job, restart
  // counter is at 50."). The journal is in time order, so a new day starts
  // the count afresh.
  JournalRestarts restarts;
  for (std::size_t i = from; i < lines.size(); ++i) {
    auto entry = parseLogLine(lines[i].text);
    if (!entry) continue;
    if (entry->day != restarts.day) {
      restarts.day = str(entry->day);
      restarts.starts = 0;
    }
    if (entry->program == "systemd" && startsWith(entry->message, "Started ")) {
      ++restarts.starts;
      restarts.lastStartLine = lines[i].no;
    }
    constexpr std::string_view kCounter = "restart counter is at ";
    if (std::size_t at = entry->message.find(kCounter); at != std::string_view::npos) {
      std::string_view digits = entry->message.substr(at + kCounter.size());
      digits = digits.substr(0, digits.find_first_not_of("0123456789"));
      if (auto n = parseUnsigned(digits); n && *n >= restarts.counter) {
        restarts.counter = *n;
        restarts.counterLine = lines[i].no;
      }
    }
  }
  LogExcerpt e = logExcerpt(lines, std::min(from + 1, lines.size()));
  return {std::move(e.lines), e.count, e.leftOut, std::move(zone), std::move(restarts)};
}

DaemonControl parseDaemonControl(std::string_view text) {
  auto lines = splitLines(text);
  DaemonControl facts;
  if (!lines.empty() && isCtimeLine(lines[0].text)) facts.timestamp = str(lines[0].text);
  bool afterQueries = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = lines[i].text;
    // The control tool, or the service manager, was not found: nothing was
    // stopped or asked.
    if (matchOne(t, msg::kCannotStat) || matchOne(t, msg::kCannotStatTool)) facts.toolFound = false;
    // A step runs from its heading to the separator line.
    std::size_t end = i + 1;
    while (end < lines.size() && lines[end].text != layout::kDashes) ++end;
    const bool halt = t == headingLine(layout::kHaltHeading);
    if (halt || t == headingLine(layout::kStartHeading)) {
      // The command lines ("# systemctl stop|start", then what the stop or
      // start said, if anything, and "# systemctl status") stand before the
      // status the service manager printed. A unit still coming up after
      // its start has its status read again after the wait: the last one
      // is the one the run judged.
      std::size_t from = i + 1;
      while (from < end && startsWith(lines[from].text, layout::kSystemctlCommandLine)) ++from;
      std::size_t statusFrom = from;
      for (std::size_t k = from; k < end; ++k)
        if (lines[k].text == kStatusCommandLine) statusFrom = k + 1;
      from = statusFrom;
      std::vector<NumberedLine> status = statusLines(lines, from, end);
      (halt ? facts.before : facts.after) = unitState(status);
      (halt ? facts.beforeSub : facts.afterSub) = unitSubState(status);
      (halt ? facts.beforeStatus : facts.afterStatus) = std::move(status);
      i = end;
      continue;
    }
    for (const layout::DaemonQuery& q : layout::kDaemonQueries) {
      if (t != headingLine(q.heading)) continue;
      std::string answer;
      for (std::size_t k = i + 1; k < end; ++k) {
        if (k > i + 1) answer += '\n';
        answer += lines[k].text;
      }
      // Every question of the collector has its field (a test holds the
      // two lists together).
      if (std::optional<Answer>* field = facts.answers.find(q.key))
        *field = Answer{std::move(answer), lines[i].no, end - i - 1};
      i = end;
      afterQueries = q.key == std::string_view("licenseUsage");
      break;
    }
    if (i >= lines.size()) break;
    if (afterQueries) {
      // What the log and configuration copies report after the last query.
      for (const char* format : {msg::kFailureToOpen, msg::kFailureToCopy})
        if (auto path = matchOne(lines[i].text, format))
          facts.copyFailures.push_back({str(*path), lines[i].no});
    }
  }
  return facts;
}

}  // namespace grindle::inspect
