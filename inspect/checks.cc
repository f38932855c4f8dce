#include "checks.h"

#include "checks_daemon_state.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <tuple>

#include "report_format.h"
#include "text.h"
#include "thresholds.h"

namespace grindle::inspect {

using nlohmann::json;

Hit hit(std::string report, int line, std::string detail) {
  Hit h;
  h.report = std::move(report);
  h.line = line;
  h.detail = std::move(detail);
  return h;
}
Hit notEvaluated(std::string reason, std::string report) {
  Hit h = hit(std::move(report), 0, std::move(reason));
  h.notEvaluated = true;
  return h;
}
std::string where(const std::string& report, int line) { return report + ":" + std::to_string(line); }

std::string withoutQueries(const BundleFacts& f) {
  if (!f.daemonControl)
    return "daemonControl.txt is missing: collected without the daemon's password, so no query was made";
  if (!f.daemonControl->toolFound) return "the control tool or the service manager was not found, so no query was made";
  return {};
}

namespace {

using namespace thresholds;
constexpr const char* kDaemonProgram = "Halvermoorixd";

std::string text(const std::optional<std::string>& s) { return s.value_or(std::string()); }

// The "Active:" line of a status capture, for the finding's line.
int activeLine(const std::vector<NumberedLine>& status) {
  for (const NumberedLine& l : status)
    if (startsWith(trim(l.text), "Active:")) return l.line;
  return status.empty() ? 0 : status[0].line;
}

bool hasProcess(const BundleFacts& facts, const char* search) {
  if (facts.processes)
    for (const Process& p : facts.processes->processes)
      if (p.search == search) return true;
  return false;
}


// Why facts.json gives nothing: absent (an older collector), or there but
// unreadable (its note says why).
std::string noFacts(const BundleFacts& f, const std::string& what) {
  for (const MemberSummary& m : f.members)
    if (m.name == bundle_json::facts::kFile) return "facts.json could not be read, so " + what + " are unknown";
  return "the bundle has no facts.json with " + what;
}

// What a newer collector records per query (facts.json: "queries", keyed by
// the query's name, e.g. "time", with its exit status and when it was
// asked); nothing when absent.
const QueryRecord* recordedQuery(const BundleFacts& f, const std::string& key) {
  if (!f.collected) return nullptr;
  auto it = f.collected->queries.find(key);
  return it == f.collected->queries.end() ? nullptr : &it->second;
}
std::optional<std::int64_t> recordedExit(const BundleFacts& f, const std::string& key) {
  const QueryRecord* q = recordedQuery(f, key);
  return q ? q->exitStatus : std::nullopt;
}

// Running means active with a process: "active (exited)" is a unit whose
// process has ended.
bool unitRuns(const std::optional<std::string>& state, const std::optional<std::string>& sub) {
  return state == "active" && (!sub || sub == "running");
}
std::string unitText(const std::optional<std::string>& state, const std::optional<std::string>& sub) {
  if (!state) return "in an unknown state";
  return *state + (sub ? " (" + *sub + ")" : "");
}

// `part` of `whole` in percent, rounded up as df does, computed in 128 bits
// so that no count up to 2^64-1 overflows: 0 of 2^64-1 free is 100% used.
std::uint64_t percentRoundedUp(std::uint64_t part, std::uint64_t whole) {
  using Wide = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<Wide>(part) * 100 + whole - 1) / whole);
}

// How full a file system is as df counts it: used against used and what
// unprivileged users may still fill (the root reserve left out), in
// percent. Nothing when either figure is absent or both are 0.
std::optional<std::uint64_t> usedPercent(const FileSystemFacts& fs) {
  if (!fs.usedBytes || !fs.freeBytes) return std::nullopt;
  const unsigned __int128 usable = static_cast<unsigned __int128>(*fs.usedBytes) + *fs.freeBytes;
  if (usable == 0) return std::nullopt;
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(*fs.usedBytes) * 100 + usable - 1) / usable);
}

// A figure of facts.json as a finding shows it: "absent" when not read.
std::string figure(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "absent"; }

std::vector<Hit> daemonNotRunning(const BundleFacts& f) {
  if (f.systemctl && f.systemctl->state) {
    const Systemctl& s = *f.systemctl;
    if (unitRuns(s.state, s.subState)) return {};
    Hit h = hit("systemctl.log", activeLine(s.status), "the unit is " + unitText(s.state, s.subState));
    h.compared = "active (running)";
    return {h};
  }
  if (f.daemonProcesses) {
    if (!f.daemonProcesses->empty()) return {};
    Hit h = hit("proclist.txt", 1, "no Halvermoorixd process in the process list");
    h.compared = "systemctl.log gives no unit state";
    return {h};
  }
  return {notEvaluated("systemctl.log gives no unit state and proclist.txt is missing")};
}

// The process list is taken before the collector stops the daemon, so it
// shows the daemon as it was before the run; the unit's state in
// systemctl.log is taken after the collector's own restart.
std::vector<Hit> daemonWasDownBeforeRun(const BundleFacts& f) {
  if (!f.daemonProcesses || !f.processes) return {notEvaluated("proclist.txt is missing")};
  if (!f.daemonProcesses->empty()) return {};
  std::size_t found = 0;
  for (const Process& p : f.processes->processes) found += p.search == "Halver";
  Hit h = hit("proclist.txt", 1, "no Halvermoorixd process when the collector started");
  h.compared = std::to_string(found) + " processes matched the search, none is the program Halvermoorixd";
  return {h};
}

std::vector<Hit> daemonSecondInstance(const BundleFacts& f) {
  if (!f.daemonProcesses) return {notEvaluated("proclist.txt is missing")};
  const std::vector<DaemonProcess>& own = *f.daemonProcesses;
  if (own.size() < 2) return {};
  Hit h = hit("proclist.txt", own[1].line, std::to_string(own.size()) + " Halvermoorixd processes");
  h.compared = "first instance at " + where("proclist.txt", own[0].line);
  return {h};
}

std::vector<Hit> daemonDidNotRestart(const BundleFacts& f) {
  if (!f.daemonControl)
    return {notEvaluated("daemonControl.txt is missing: without the password the collector does not restart the daemon")};
  const DaemonControl& c = *f.daemonControl;
  if (c.afterStatus.empty()) {
    if (!c.toolFound) return {};  // nothing was stopped, nothing to restart
    return {notEvaluated("daemonControl.txt holds no status after the start", "daemonControl.txt")};
  }
  if (unitRuns(c.after, c.afterSub)) return {};
  Hit h = hit("daemonControl.txt", activeLine(c.afterStatus), "after the start the unit is " + unitText(c.after, c.afterSub));
  h.compared = "active (running)";
  return {h};
}

// The words that say a query failed or was refused, matched as whole words
// in what a line says (see answerValue). "fail" is in "Fail: ..." but not
// in a host called "failover01".
constexpr const char* kFailureWords[] = {"error", "failed", "failure", "fail", "unable", "cannot", "can't",
                                         "could not", "refused", "timed out", "timeout", "not running",
                                         "denied", "no such", "not found", "unreachable"};
constexpr const char* kRefusalWords[] = {"invalid credentials", "invalid password", "invalid user",
                                         "invalid username", "wrong password", "bad password",
                                         "incorrect password", "authentication failed", "authentication failure",
                                         "login failed", "not authorized", "unauthorized", "access denied"};

// The part of an answer line that is the answer: in "Label: value" lines
// the value, since a label names a figure ("Denied checkouts today: 0");
// but a label that is a program or a failure word ("quorControl: error:
// ...", "Error: ...") is part of the message, so then the whole line.
std::string_view answerValue(std::string_view line) {
  std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return line;
  std::string_view label = line.substr(0, colon);
  if (label.find(' ') == std::string_view::npos) return line;  // "quorControl:", "Error:", "warning:"
  return line.substr(colon + 2);
}

template <std::size_t N>
const char* matchedWord(std::string_view line, const char* const (&words)[N]) {
  std::string_view value = answerValue(line);
  for (const char* w : words)
    if (findWords(value, w) != std::string_view::npos) return w;
  return nullptr;
}

// Each answered query: its key, its heading line and its lines.
template <typename Visit>
void eachAnswerLine(const DaemonControl& c, Visit visit) {
  for (const auto& field : decltype(c.answers)::fields) {
    const std::optional<Answer>& answer = c.answers.*(field.member);
    if (!answer) continue;
    const std::string key = field.key;
    const std::string& t = answer->text;
    int no = answer->line;
    std::size_t pos = 0;
    while (pos <= t.size()) {
      std::size_t end = t.find('\n', pos);
      if (end == std::string::npos) end = t.size();
      ++no;
      if (end > pos && visit(key, no, std::string_view(t).substr(pos, end - pos))) break;
      pos = end + 1;
    }
  }
}

std::vector<Hit> controlCredentialsRefused(const BundleFacts& f) {
  if (auto why = withoutQueries(f); !why.empty()) return {notEvaluated(why)};
  std::vector<Hit> hits;
  std::size_t refused = 0, answered = 0;
  for (const auto& field : decltype(f.daemonControl->answers)::fields)
    answered += (f.daemonControl->answers.*(field.member)).has_value();
  eachAnswerLine(*f.daemonControl, [&](const std::string& key, int no, std::string_view line) {
    const char* w = matchedWord(line, kRefusalWords);
    if (!w) return false;
    ++refused;
    if (hits.empty()) {
      hits.push_back(hit("daemonControl.txt", no, key + " was refused"));
      hits.back().decided = w;
      if (auto exit = recordedExit(f, key))
        hits.back().compared = "the control tool exited with status " + std::to_string(*exit);
    }
    return true;
  });
  if (!hits.empty()) hits[0].detail += " (" + std::to_string(refused) + " of " + std::to_string(answered) + " answers refuse the login)";
  return hits;
}

// Failed queries of one cause (all timed out, all answered "error", all
// exited with status 1) are one finding: its count and the queries named,
// at the first one's line. A hung daemon gives one finding, not seven.
struct FailedQuery {
  Hit hit;
  std::string key;
  std::string cause;  // how the group of this cause is told
};
std::vector<Hit> foldByCause(std::vector<FailedQuery> failed) {
  std::vector<Hit> hits;
  std::vector<std::pair<std::string, std::vector<const FailedQuery*>>> groups;  // in order of first line
  for (const FailedQuery& q : failed) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == q.cause; });
    if (it == groups.end()) it = groups.insert(groups.end(), {q.cause, {}});
    it->second.push_back(&q);
  }
  for (const auto& [cause, members] : groups) {
    Hit h = members[0]->hit;
    if (members.size() > 1) {
      std::string keys;
      for (const FailedQuery* q : members) keys += (keys.empty() ? "" : ", ") + q->key;
      h.detail = std::to_string(members.size()) + " queries, " + cause + ": " + keys;
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

std::vector<Hit> controlQueryFailed(const BundleFacts& f) {
  if (!f.daemonControl) return {notEvaluated(withoutQueries(f))};
  const DaemonControl& c = *f.daemonControl;
  if (!c.toolFound) return {hit("daemonControl.txt", 0, "the control tool or the service manager was not found")};
  std::vector<FailedQuery> failed;
  for (const auto& field : decltype(c.answers)::fields) {
    const std::optional<Answer>& answer = c.answers.*(field.member);
    if (answer && trim(answer->text).empty())
      failed.push_back({hit("daemonControl.txt", answer->line, std::string(field.key) + ": no answer"), field.key,
                        "no answer"});
  }
  std::map<std::string, bool> reported;
  eachAnswerLine(c, [&](const std::string& key, int no, std::string_view line) {
    // The collector's own line that the tool did not answer in time.
    if (matchFormat(line, msg::kTimedOut)) {
      Hit h = hit("daemonControl.txt", no, key + ": the control tool did not answer in time");
      h.decided = "timed out";
      reported[key] = true;
      failed.push_back({h, key, "the control tool did not answer in time"});
      return true;
    }
    if (matchedWord(line, kRefusalWords)) return true;  // control-credentials-refused tells that
    // The daemon's verdict on its licence is an answer, whatever words its
    // reason holds ("INVALID - signature check failed"): licence-rejected.
    const bool licenceQuery = key == bundle_json::facts::kQueryLicenseStatus ||
                              key == bundle_json::facts::kQueryLicenseSource ||
                              key == bundle_json::facts::kQueryLicenseUsage;
    if (licenceQuery && licenceVerdictOf(line)) return false;
    const char* w = matchedWord(line, kFailureWords);
    if (!w) return false;
    Hit h = hit("daemonControl.txt", no, key);
    h.decided = w;
    reported[key] = true;
    failed.push_back({h, key, std::string("the answer says \"") + w + "\""});
    return true;
  });
  // A newer collector records the tool's exit status: a failure even when
  // the answer's words do not say so.
  for (const auto& field : decltype(c.answers)::fields) {
    const std::optional<Answer>& answer = c.answers.*(field.member);
    const std::string key = field.key;
    auto exit = recordedExit(f, key);
    if (!answer || !exit || *exit == 0 || reported[key]) continue;
    const std::string cause = "the control tool exited with status " + std::to_string(*exit);
    Hit h = hit("daemonControl.txt", answer->line, key + ": " + cause);
    h.compared = "exit status 0";
    failed.push_back({h, key, cause});
  }
  return foldByCause(std::move(failed));
}

// Where a licence status says when the licence starts ("valid from
// 2027-03-01", "not valid before ..."): the phrase and the date after it.
struct StartDate {
  std::string phrase;
  std::size_t at = 0;
  std::optional<std::pair<std::int64_t, std::string>> date;
  std::size_t dateEnd = 0;  // in the status text, after the date
};
std::optional<StartDate> startDate(const std::string& t) {
  for (const char* phrase : {"not yet valid", "not valid before", "not valid until", "valid from", "valid after",
                             "starts on", "start date", "starting"}) {
    std::size_t at = findWords(t, phrase);
    if (at == std::string::npos) continue;
    StartDate s{phrase, at, findDate(std::string_view(t).substr(at)), 0};
    if (s.date) s.dateEnd = t.find(s.date->second, at) + s.date->second.size();
    return s;
  }
  return std::nullopt;
}

// The licence's expiry date in a status text: its first date, not counting
// the date it starts.
std::optional<std::pair<std::int64_t, std::string>> expiryDate(const std::string& t) {
  auto start = startDate(t);
  if (!start || !start->date) return findDate(t);
  if (auto before = findDate(std::string_view(t).substr(0, start->at))) return before;
  return findDate(std::string_view(t).substr(start->dateEnd));
}

// The licence status answer with its first line, or why there is none to read.
const Answer* statusAnswer(const BundleFacts& f, std::vector<Hit>& notEvaluatedOut) {
  if (auto why = withoutQueries(f); !why.empty()) {
    notEvaluatedOut = {notEvaluated(why)};
    return nullptr;
  }
  const std::optional<Answer>& answer = f.daemonControl->answers.licenseStatus;
  if (!answer) {
    notEvaluatedOut = {notEvaluated("daemonControl.txt holds no licence status answer", "daemonControl.txt")};
    return nullptr;
  }
  std::string firstLine = answer->text.substr(0, answer->text.find('\n'));
  if ((matchedWord(firstLine, kFailureWords) || matchedWord(firstLine, kRefusalWords)) && !licenceVerdictOf(firstLine)) {
    notEvaluatedOut = {notEvaluated("the licence status query failed", "daemonControl.txt")};
    return nullptr;
  }
  return &*answer;
}

// "Seats in use: 3 of 25" (or "3/25") in the licence usage answer: the
// seats in use and in all, with the line that says so.
struct SeatCount {
  std::uint64_t used = 0, total = 0;
  int line = 0;
  std::string text;
};
std::optional<SeatCount> seatCount(const DaemonControl& c) {
  const std::optional<Answer>& usage = c.answers.licenseUsage;
  if (!usage) return std::nullopt;
  int no = usage->line;
  for (const Line& l : splitLines(usage->text)) {
    std::string_view t = l.text;
    for (std::string_view sep : {std::string_view(" of "), std::string_view("/")}) {
      std::size_t at = t.find(sep);
      if (at == std::string_view::npos || at == 0) continue;
      std::size_t begin = t.find_last_not_of("0123456789", at - 1);
      begin = begin == std::string_view::npos ? 0 : begin + 1;
      std::string_view after = t.substr(at + sep.size());
      auto used = parseUnsigned(t.substr(begin, at - begin));
      auto total = parseUnsigned(after.substr(0, after.find_first_not_of("0123456789")));
      if (used && total) return SeatCount{*used, *total, no + l.no, std::string(t)};
    }
  }
  return std::nullopt;
}

// A licence that is not valid yet ("valid from" a date after the collection,
// "not yet valid"): critical when it leaves no seat to use.
std::vector<Hit> licenceNotYetValid(const BundleFacts& f) {
  std::vector<Hit> why;
  const Answer* answer = statusAnswer(f, why);
  if (!answer) return why;
  const DaemonControl& c = *f.daemonControl;
  const std::string& t = answer->text;
  auto start = startDate(t);
  if (!start) return {};
  Hit h = hit("daemonControl.txt", answer->line + 1);
  if (start->date) {
    auto today = parseCtime(text(c.timestamp));
    if (!today) return {notEvaluated("daemonControl.txt has no timestamp to compare the start date with", "daemonControl.txt")};
    const std::int64_t days = start->date->first - *today / 86400;
    // The daemon's own word that the licence is not valid yet stands even
    // when its start date is not after the collection: then the host's
    // clock (which dated the collection) and the licence's start disagree.
    const bool daemonsWord = start->phrase == "not yet valid" || start->phrase == "not valid before" ||
                             start->phrase == "not valid until";
    if (days <= 0 && !daemonsWord) return {};
    if (days > 0)
      h.detail = "the licence starts " + std::to_string(days) + " days after the collection, on " + start->date->second;
    else
      h.detail = "the daemon says the licence is not valid yet, though it starts on " + start->date->second + ", " +
                 (days == 0 ? std::string("the day of the collection") : std::to_string(-days) + " days before the collection") +
                 ": the host's clock and the licence's start disagree (is the daemon's or the host's clock wrong?)";
    h.decided = t.substr(start->at, start->dateEnd - start->at);
    h.compared = "the collection date, " + where("daemonControl.txt", 1) + " " + text(c.timestamp);
  } else {
    if (start->phrase != "not yet valid") return {};
    h.detail = "the licence is not valid yet";
    h.decided = start->phrase;
  }
  if (h.decided.size() > 80) h.decided = start->phrase;
  // No seat to use: the usage answer counts none, or the status says so.
  auto seats = seatCount(c);
  const bool noSeat = (seats && seats->total == 0) || findWords(t, "0 seats") != std::string::npos ||
                      findWords(t, "no seats") != std::string::npos;
  h.overrideSeverity = true;
  h.severity = noSeat ? Severity::critical : Severity::warning;
  if (noSeat) h.detail += ", and no seat is usable" + (seats ? " (" + where("daemonControl.txt", seats->line) + ": " + seats->text + ")" : std::string());
  return {h};
}

// A licence issued for another host ("INVALID - licence is for host ID ..."):
// the daemon serves no seat from it.
std::vector<Hit> licenceWrongHost(const BundleFacts& f) {
  std::vector<Hit> why;
  const Answer* answer = statusAnswer(f, why);
  if (!answer) return why;
  const std::string& t = answer->text;
  std::size_t at = std::string::npos;
  for (const char* phrase : {"is for host", "for host id", "for hostid", "wrong host", "host id mismatch",
                             "hostid mismatch", "another host", "different host", "for computer id"}) {
    at = findWords(t, phrase);
    if (at != std::string::npos) break;
  }
  if (at == std::string::npos) return {};
  // "valid ... for host ID X" where X is this host is no fault: the status
  // must also say that the licence is not valid.
  if (findWords(t, "invalid") == std::string::npos && findWords(t, "not valid") == std::string::npos &&
      findWords(t, "wrong host") == std::string::npos && findWords(t, "mismatch") == std::string::npos)
    return {};
  std::size_t lineStart = t.rfind('\n', at);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  int line = answer->line + 1;
  for (std::size_t i = 0; i < lineStart; ++i) line += t[i] == '\n';
  std::string statusLine = t.substr(lineStart, t.find('\n', lineStart) - lineStart);
  Hit h = hit("daemonControl.txt", line, "the licence is issued for another host");
  h.decided = trim(statusLine).size() <= 120 ? std::string(trim(statusLine)) : t.substr(at, 80);
  const std::optional<Answer>& id = f.daemonControl->answers.computerId;
  if (id && !trim(id->text).empty())
    h.compared = "this host's id, " + where("daemonControl.txt", id->line + 1) + ": " +
                 std::string(trim(id->text.substr(0, id->text.find('\n'))));
  else
    h.compared = "this host's id (the computer id answer is missing)";
  return {h};
}

// Every seat taken: checkouts are refused. The answer's denials are named.
std::vector<Hit> licenceSeatsExhausted(const BundleFacts& f) {
  if (auto why = withoutQueries(f); !why.empty()) return {notEvaluated(why)};
  const DaemonControl& c = *f.daemonControl;
  if (!c.answers.licenseUsage)
    return {notEvaluated("daemonControl.txt holds no licence usage answer", "daemonControl.txt")};
  auto seats = seatCount(c);
  if (!seats) {
    Hit h = notEvaluated("the licence usage answer counts no seats (\"N of M\")", "daemonControl.txt");
    h.line = c.answers.licenseUsage->line + 1;
    return {h};
  }
  if (seats->total == 0 || seats->used < seats->total) return {};
  Hit h = hit("daemonControl.txt", seats->line,
              "all " + std::to_string(seats->total) + " seats are in use");
  h.decided = seats->text;
  h.compared = std::to_string(seats->total) + " seats";
  // The answer's lines that count refused checkouts, when they count any.
  std::string denials;
  int no = c.answers.licenseUsage->line;
  for (const Line& l : splitLines(c.answers.licenseUsage->text)) {
    std::string_view v = answerValue(l.text);
    bool counted = findWords(l.text, "denied") != std::string_view::npos ||
                   findWords(l.text, "denials") != std::string_view::npos ||
                   findWords(l.text, "rejected") != std::string_view::npos;
    auto n = parseUnsigned(trim(v).substr(0, trim(v).find_first_not_of("0123456789")));
    if (counted && n && *n > 0) denials += (denials.empty() ? "" : "; ") + where("daemonControl.txt", no + l.no) + " " + std::string(l.text);
  }
  if (!denials.empty()) h.detail += ", checkouts denied: " + denials;
  return {h};
}

// The unit started again and again: the journal's starts on its last day,
// or the service manager's restart counter.
std::vector<Hit> daemonRestartLoop(const BundleFacts& f) {
  if (!f.journal) return {notEvaluated("journalctl.log is missing")};
  const JournalRestarts& r = f.journal->restarts;
  const bool byCounter = r.counter >= r.starts && r.counter > 0;
  const std::uint64_t n = byCounter ? r.counter : r.starts;
  if (n < kRestartsWarning) return {};
  Hit h = hit("journalctl.log", byCounter ? r.counterLine : r.lastStartLine,
              byCounter ? "the service manager's restart counter is at " + std::to_string(n)
                        : "the unit started " + std::to_string(n) + " times on " + r.day);
  h.decided = std::to_string(n);
  h.compared = std::to_string(kRestartsWarning) + " restarts (warning), " + std::to_string(kRestartsCritical) +
               " (critical)";
  h.overrideSeverity = true;
  h.severity = n >= kRestartsCritical ? Severity::critical : Severity::warning;
  if (f.systemctl)
    for (const NumberedLine& l : f.systemctl->status)
      if (startsWith(trim(l.text), "Active:")) h.detail += "; now " + std::string(trim(l.text)) + " (" + where("systemctl.log", l.line) + ")";
  return {h};
}

// The same error line many times within a minute, in the journal or a
// daemon log.
std::vector<Hit> logErrorBurst(const BundleFacts& f) {
  bool haveLog = f.journal.has_value();
  for (const MemberSummary& m : f.members) haveLog |= m.name.find('/') == std::string::npos && endsWith(m.name, "log") &&
                                                      m.name != "systemctl.log" && m.name != "journalctl.log";
  if (!haveLog) return {notEvaluated("journalctl.log is missing and the bundle holds no daemon log")};
  std::vector<Hit> hits;
  for (const ErrorBurst& b : f.errorBursts) {
    Hit h = hit(b.report, b.line, std::to_string(b.count) + " times within " + std::to_string(b.seconds) +
                                      " s from " + where(b.report, b.firstLine) + ": \"" + b.text + "\"");
    h.decided = b.text;
    h.compared = std::to_string(kErrorBurstLines) + " times within " + std::to_string(kErrorBurstSeconds) + " s";
    hits.push_back(std::move(h));
  }
  return hits;
}

// Inodes in use per file system (facts.json): a file system without a free
// inode takes no new file whatever its free bytes.
std::vector<Hit> diskInodesExhausted(const BundleFacts& f) {
  if (!f.collected || f.collected->fileSystems.empty())
    return {notEvaluated(!f.collected ? noFacts(f, "the file systems' inode counts") : "facts.json records no file system")};
  // Directories on one file system (the same figures) give one finding.
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>, std::vector<std::string>> groups;
  bool counted = false;
  for (const auto& [dir, fs] : f.collected->fileSystems) {
    // Some file systems count no inodes; a count not read is no count.
    if (!fs || !fs->totalInodes || *fs->totalInodes == 0 || !fs->freeInodes) continue;
    counted = true;
    groups[{*fs->totalInodes, *fs->freeInodes, fs->totalBytes.value_or(0), fs->freeBytes.value_or(0)}].push_back(dir);
  }
  if (!counted) return {notEvaluated("facts.json records no inode counts (the file systems do not count inodes)")};
  std::vector<Hit> hits;
  for (const auto& [key, dirs] : groups) {
    const auto& fs = *f.collected->fileSystems.at(dirs[0]);
    const std::uint64_t totalInodes = *fs.totalInodes, freeInodes = *fs.freeInodes;
    const std::uint64_t used = totalInodes - std::min(freeInodes, totalInodes);
    const std::uint64_t percent = percentRoundedUp(used, totalInodes);
    if (percent < kInodesWarningPercent) continue;
    std::string names;
    for (const std::string& d : dirs) names += (names.empty() ? "" : ", ") + d;
    auto bytes = usedPercent(fs);
    Hit h = hit("facts.json", 0,
                names + ": " + std::to_string(freeInodes) + " of " + std::to_string(totalInodes) +
                    " inodes free (" + std::to_string(percent) + "% used), " +
                    (fs.freeBytes ? std::to_string(*fs.freeBytes) + " bytes free" : std::string("free bytes absent")) +
                    (bytes ? " (" + std::to_string(*bytes) + "% used)" : std::string()));
    h.decided = std::to_string(percent) + "% of inodes used";
    h.compared = std::to_string(kInodesWarningPercent) + "% (warning), " + std::to_string(kInodesCriticalPercent) +
                 "% (critical)";
    h.fact = "fileSystems[\"" + dirs[0] + "\"]: totalInodes " + std::to_string(totalInodes) + ", freeInodes " +
             std::to_string(freeInodes) + ", totalBytes " + figure(fs.totalBytes) + ", freeBytes " +
             figure(fs.freeBytes);
    h.overrideSeverity = true;
    // Critical only when not one inode is left: rounded up, 99.99% shows as 100.
    h.severity = freeInodes == 0 ? Severity::critical : Severity::warning;
    hits.push_back(std::move(h));
  }
  return hits;
}

std::vector<Hit> licenceExpired(const BundleFacts& f) {
  if (auto why = withoutQueries(f); !why.empty()) return {notEvaluated(why)};
  const DaemonControl& c = *f.daemonControl;
  const std::optional<Answer>& answer = c.answers.licenseStatus;
  if (!answer) return {notEvaluated("daemonControl.txt holds no licence status answer", "daemonControl.txt")};
  const std::string& t = answer->text;
  int line = answer->line + 1;
  std::string firstLine = t.substr(0, t.find('\n'));
  if ((matchedWord(firstLine, kFailureWords) || matchedWord(firstLine, kRefusalWords)) && !licenceVerdictOf(firstLine))
    return {notEvaluated("the licence status query failed", "daemonControl.txt")};
  auto date = expiryDate(t);
  const std::size_t expiredAt = findWords(t, "expired");
  if (expiredAt != std::string::npos) {
    Hit h = hit("daemonControl.txt", line, date ? "expired on " + date->second : "the licence has expired");
    h.decided = date ? t.substr(expiredAt, date->second.size() + (t.find(date->second) - expiredAt)) : "expired";
    if (h.decided.size() > 80) h.decided = "expired";
    return {h};
  }
  for (const char* forever : {"permanent", "perpetual", "never expires", "unlimited"})
    if (findWords(t, forever) != std::string::npos) return {};
  if (!date) return {notEvaluated("the licence status answer names no expiry date", "daemonControl.txt")};
  auto today = parseCtime(text(c.timestamp));
  if (!today) return {notEvaluated("daemonControl.txt has no timestamp to compare the expiry with", "daemonControl.txt")};
  std::int64_t days = date->first - *today / 86400;
  if (days > kExpiryWarningDays) return {};
  Hit h = hit("daemonControl.txt", line, days < 0 ? "expired " + std::to_string(-days) + " days before the collection"
                                                   : "expires " + std::to_string(days) + " days after the collection");
  h.decided = date->second;
  h.compared = "the collection date, " + where("daemonControl.txt", 1) + " " + text(c.timestamp);
  if (days >= 0) {
    h.overrideSeverity = true;
    h.severity = Severity::warning;
  }
  return {h};
}

std::vector<Hit> daemonConfigMissing(const BundleFacts& f) {
  if (!f.config) {
    if (auto why = withoutQueries(f); !why.empty())
      return {notEvaluated(!f.daemonControl
                               ? "daemonControl.txt is missing: without the password the configuration is not copied"
                               : why)};
    return {notEvaluated("the bundle holds neither Halvermoorixd.conf nor Halvermoorixd.noconf")};
  }
  if (f.config->present) return {};
  Hit h = hit("Halvermoorixd.noconf", 0, "/etc/quorbelin/Halvermoorixd.conf did not exist");
  h.decided = "Halvermoorixd.noconf";
  return {h};
}

bool isDaemonProgram(const std::optional<std::string>& program) { return startsWith(text(program), kDaemonProgram); }

// Only root can see which process holds a socket: a run without root's
// rights (the manifest's uid) has a socket table without owners, where "no
// listening socket is the daemon's" would be a guess. Empty when owners
// could be read.
std::string socketOwnersUnread(const BundleFacts& f) {
  if (f.manifest && f.manifest->uid && *f.manifest->uid != 0)
    return "the collector ran without root's rights (uid " + std::to_string(*f.manifest->uid) +
           "), so the socket table has no owners";
  return {};
}

// The port the daemon should listen on: the configured one, when the
// configuration was copied; its usual port when the copy names none. Nothing
// when the configuration was not copied (no password, no control tool) or
// did not exist: then the port is unknown, with `why` saying so.
std::optional<std::uint64_t> expectedPort(const BundleFacts& f, std::string& from, std::string& why) {
  if (!f.config) {
    why = !f.daemonControl ? "the configuration is copied only with the daemon's password (no daemonControl.txt)"
                           : "the bundle holds no copy of Halvermoorixd.conf (the control tool was not found)";
    return std::nullopt;
  }
  if (!f.config->present) {
    why = "/etc/quorbelin/Halvermoorixd.conf did not exist (Halvermoorixd.noconf)";
    return std::nullopt;
  }
  if (f.config->settings && f.config->settings->port) {
    from = "the configured port " + std::to_string(*f.config->settings->port) + ", " +
           where("Halvermoorixd.conf", f.config->settings->line);
    return *f.config->settings->port;
  }
  from = "the daemon's usual port " + std::to_string(kUsualPort) + " (Halvermoorixd.conf sets none)";
  return kUsualPort;
}

std::vector<Hit> daemonNotListening(const BundleFacts& f) {
  if (!f.network || !f.network->sockets) return {notEvaluated("network.txt has no socket table")};
  const std::vector<Socket>& sockets = *f.network->sockets;
  if (std::string why = socketOwnersUnread(f); !why.empty()) return {notEvaluated(why)};
  std::size_t listening = 0;
  for (const Socket& s : sockets) {
    if (s.state != "LISTEN") continue;
    if (isDaemonProgram(s.program)) return {};
    ++listening;
  }
  // Who holds the daemon's port, when anyone does: the likeliest reason it
  // could not listen.
  std::string from, why;
  const std::uint64_t port = expectedPort(f, from, why).value_or(kUsualPort);
  if (from.empty()) from = "the daemon's usual port " + std::to_string(kUsualPort);
  for (const Socket& s : sockets) {
    if (s.state != "LISTEN" || s.local.port != std::to_string(port)) continue;
    Hit h = hit("network.txt", s.line,
                "port " + std::to_string(port) + " is held by " + (s.program ? *s.program : "an unknown program") +
                    (s.pid ? " (pid " + *s.pid + ")" : ""));
    h.decided = s.local.address + ":" + text(s.local.port) + " " + text(s.pid) + "/" + text(s.program);
    h.compared = from;
    return {h};
  }
  Hit h = hit("network.txt", f.network->socketHeaderLine, "no listening socket is Halvermoorixd's");
  h.compared = std::to_string(sockets.size()) + " sockets in the table, " + std::to_string(listening) +
               " listening, none held by Halvermoorixd, none on " + from;
  return {h};
}

std::vector<Hit> daemonUnexpectedPort(const BundleFacts& f) {
  if (!f.network || !f.network->sockets) return {notEvaluated("network.txt has no socket table")};
  if (std::string why = socketOwnersUnread(f); !why.empty()) return {notEvaluated(why)};
  std::string expectedFrom, why;
  auto expected = expectedPort(f, expectedFrom, why);
  if (!expected) return {notEvaluated("the daemon's port is not known: " + why)};
  const Socket* first = nullptr;
  for (const Socket& s : *f.network->sockets) {
    if (s.state != "LISTEN" || !isDaemonProgram(s.program)) continue;
    if (!first) first = &s;
    if (s.local.port == std::to_string(*expected)) return {};
  }
  if (!first) return {};  // not listening at all: daemon-not-listening
  Hit h = hit("network.txt", first->line, "listening on port " + text(first->local.port));
  h.decided = first->local.address + ":" + text(first->local.port);
  h.compared = expectedFrom;
  return {h};
}

bool isLoopback(const std::string& address) {
  return startsWith(address, "127.") || address == "::1" || startsWith(address, "::ffff:127.") ||
         address == "0:0:0:0:0:0:0:1";
}

// Listening on loopback only, the daemon answers no client but the host
// itself.
std::vector<Hit> daemonLoopbackOnly(const BundleFacts& f) {
  if (!f.network || !f.network->sockets) return {notEvaluated("network.txt has no socket table")};
  if (std::string why = socketOwnersUnread(f); !why.empty()) return {notEvaluated(why)};
  const Socket* first = nullptr;
  for (const Socket& s : *f.network->sockets) {
    if (s.state != "LISTEN" || !isDaemonProgram(s.program)) continue;
    if (!isLoopback(s.local.address)) return {};
    if (!first) first = &s;
  }
  if (!first) return {};  // not listening at all: daemon-not-listening
  Hit h = hit("network.txt", first->line, "Halvermoorixd listens on " + first->local.address + ":" +
                                              text(first->local.port) + " only, which no other host can reach");
  h.decided = first->local.address;
  h.compared = "a listening address other hosts can reach (0.0.0.0, :: or one of the host's own)";
  return {h};
}

// Failed connection tests, split by cause: a named test that fails where
// the numeric address of the same port answers is a name-resolution problem.
std::vector<Hit> connectionTests(const BundleFacts& f, bool resolution) {
  if (!f.network || !f.network->connectionTests) return {notEvaluated("network.txt has no connection tests")};
  // Without a default route no connection leaves the host: no-default-route
  // tells the failures, with the tests named.
  if (!resolution && lacksDefaultRoute(f)) return {};
  const std::vector<ConnectionTest>& tests = *f.network->connectionTests;
  std::vector<Hit> hits;
  for (const ConnectionTest& t : tests) {
    if (t.success) continue;
    const ConnectionTest* numericWorks = nullptr;
    for (const ConnectionTest& u : tests)
      if (u.numeric && u.port == t.port && u.success) numericWorks = &u;
    bool isResolution = !t.numeric && numericWorks;
    if (isResolution == resolution) {
      hits.push_back(hit("network.txt", t.line, t.endpoint + " port " + std::to_string(t.port)));
      hits.back().decided = "failure";
      if (numericWorks) hits.back().compared = "the address answers, " + where("network.txt", numericWorks->line);
    }
  }
  return hits;
}
std::vector<Hit> connectionTestFailed(const BundleFacts& f) { return connectionTests(f, false); }
std::vector<Hit> nameResolutionFailed(const BundleFacts& f) { return connectionTests(f, true); }

std::vector<Hit> diskNearlyFull(const BundleFacts& f) {
  const bool haveSizes = f.collected && !f.collected->fileSystems.empty();
  if (!f.diskSpace && !haveSizes) return {notEvaluated("diskspace.txt is missing")};
  // /etc holds the daemon's files (/etc/quorbelin); /var its logs and PID
  // file. A file system is nearly full with less than 1 GiB free
  // (diskspace.txt), or at 90% used or more (facts.json's sizes): one
  // finding per directory, saying both when both hold.
  auto isWatched = [](const std::string& dir) { return dir == "/var" || dir == "/etc" || dir == "/tmp"; };
  std::map<std::string, std::string> full;  // dir -> "95% used (N used, F free bytes)"
  if (haveSizes)
    for (const auto& [dir, fs] : f.collected->fileSystems) {
      if (!isWatched(dir) || !fs) continue;
      auto percent = usedPercent(*fs);
      if (percent && *percent >= kDiskFullPercent)
        full[dir] = std::to_string(*percent) + "% used (" + std::to_string(*fs->usedBytes) + " used, " +
                    std::to_string(*fs->freeBytes) + " free bytes)";
    }
  const std::string percentRule = std::to_string(kDiskFullPercent) + "% used";
  std::vector<Hit> hits;
  if (f.diskSpace)
    for (const DirSpace& d : f.diskSpace->dirs) {
      const std::string& dir = d.dir;
      if (!isWatched(dir) || !d.free || *d.free >= kDiskFreeBytes) continue;
      std::string detail = dir + " has " + std::to_string(*d.free) + " bytes free";
      std::string compared = "1 GiB (1073741824 bytes)";
      if (auto it = full.find(dir); it != full.end()) {
        detail += ", " + it->second;
        compared += " and " + percentRule;
        full.erase(it);
      }
      hits.push_back(hit("diskspace.txt", d.line, detail));
      hits.back().compared = compared;
    }
  for (const auto& [dir, what] : full) {
    hits.push_back(hit("facts.json", 0, dir + " is " + what));
    hits.back().compared = percentRule;
    const FileSystemFacts& fs = *f.collected->fileSystems.at(dir);
    hits.back().fact = "fileSystems[\"" + dir + "\"]: usedBytes " + figure(fs.usedBytes) + ", freeBytes " +
                       figure(fs.freeBytes) + ", totalBytes " + figure(fs.totalBytes);
  }
  return hits;
}

std::vector<Hit> stalePidFile(const BundleFacts& f) {
  if (!f.pidFiles || !f.processes) return {notEvaluated(!f.pidFiles ? "pidlist.txt is missing" : "proclist.txt is missing")};
  // The process list only holds the daemon's and the database server's
  // processes, so only their PID files can be judged.
  std::vector<Hit> hits;
  for (const ListingEntry& p : f.pidFiles->files) {
    const std::string& name = p.name;
    const char* search = startsWith(name, "Halver") ? "Halver"
                         : (contains(name, "postgres") || contains(name, "postmaster")) ? "postgres"
                                                                                         : nullptr;
    if (!search) continue;
    // A newer collector writes the file's first line under the listing:
    // the pid it names must be one of the program's processes.
    const PidFileLine* first = nullptr;
    for (const PidFileLine& l : f.pidFiles->firstLines)
      if (l.name == name) first = &l;
    const std::string pid = first ? std::string(trim(first->text)) : std::string();
    if (first && parseUnsigned(pid)) {
      bool running = false;
      for (const Process& proc : f.processes->processes) running |= proc.search == search && proc.pid == pid;
      if (running) continue;
      hits.push_back(hit("pidlist.txt", first->line, name + " names pid " + pid + ", which is not running"));
      hits.back().decided = pid;
      hits.back().compared = std::string("the pids of the search for \"") + search + "\" in proclist.txt";
      continue;
    }
    if (!hasProcess(f, search)) {
      hits.push_back(hit("pidlist.txt", p.line, name));
      hits.back().compared = std::string("no process of the search for \"") + search + "\" in proclist.txt";
    }
  }
  return hits;
}

// The collector copies a file of /etc/quorbelin whose name ends with "lic",
// "list" or "lmd", where the first occurrence of the pattern ends the name.
bool isLicenceName(std::string_view name) {
  for (std::string_view pattern : {"lic", "list", "lmd"}) {
    std::size_t first = name.find(pattern);
    if (first != std::string_view::npos && first + pattern.size() == name.size()) return true;
  }
  return false;
}

std::vector<Hit> licenceFilesMissing(const BundleFacts& f) {
  if (!f.daemonInfo) return {notEvaluated("daemon.txt is missing")};
  const DaemonInfo& info = *f.daemonInfo;
  std::vector<Hit> hits;
  const std::vector<std::string>& copied = f.licences.copied;
  auto wasCopied = [&](const std::string& name) { return std::find(copied.begin(), copied.end(), name) != copied.end(); };
  auto failed = [&](const std::string& name) {
    for (const LicenceCopyFailure& c : info.copyFailures)
      if (c.name == name) return true;
    return false;
  };
  // The listing shows what /etc/quorbelin held; a licence there that was
  // neither copied nor failed is not a regular file: a symbolic link, or,
  // shown as "????", one an older collector could not follow. A link whose
  // target is a name in the same folder that the listing lacks is broken.
  auto listedHere = [&](const std::string& name) {
    for (const ListingEntry& e : info.files)
      if (text(e.path) == "/etc/quorbelin/" + name) return true;
    return false;
  };
  auto brokenLink = [&](const ListingEntry& e) {
    if (!e.mode) return true;
    if (!e.linkTarget || e.linkTarget->empty() || e.linkTarget->find('/') != std::string::npos) return false;
    return !listedHere(*e.linkTarget);
  };
  std::size_t readableLinks = 0;
  for (const ListingEntry& e : info.files) {
    const std::string& name = e.name;
    if (text(e.path) != "/etc/quorbelin/" + name || !isLicenceName(name)) continue;
    if (e.mode && (*e.mode)[0] == 'd') continue;
    if (wasCopied(name) || failed(name)) continue;
    Hit h = hit("daemon.txt", e.line, name + " is listed but not copied");
    h.overrideSeverity = true;
    if (brokenLink(e)) {
      h.detail += ": it cannot be read (a broken link?)";
      h.severity = Severity::warning;
    } else {
      h.detail += ": a symbolic link or not a regular file, its target is read by the daemon";
      h.severity = Severity::info;
      ++readableLinks;
    }
    hits.push_back(h);
  }
  // No licence at all: none copied and none that is a link to a readable file.
  if (copied.empty() && readableLinks == 0) {
    int line = 0;
    for (const ListingEntry& e : info.files)
      if (!line) line = e.line > 1 ? e.line - 1 : 0;  // the "/etc/quorbelin:" heading
    Hit h = hit("daemon.txt", info.installDirReadable ? line : info.unreadableLine.value_or(0),
                info.installDirReadable ? "no readable licence file in /etc/quorbelin"
                                        : "/etc/quorbelin could not be opened");
    h.overrideSeverity = true;
    h.severity = Severity::critical;
    h.compared = "files named *lic, *list or *lmd";
    hits.insert(hits.begin(), h);
  }
  for (const LicenceCopyFailure& c : info.copyFailures) {
    hits.push_back(hit("daemon.txt", c.line, c.name + " not copied"));
    // Without root's rights a licence readable by root alone cannot be
    // copied: collected-without-root says so, with the advice.
    if (f.manifest && f.manifest->uid && *f.manifest->uid != 0) {
      hits.back().detail += " (the collector ran without root's rights)";
      hits.back().overrideSeverity = true;
      hits.back().severity = Severity::info;
    }
  }
  return hits;
}

// The host's offset from UTC in seconds: from what a newer collector
// records (facts.json "utcOffsetSeconds", or a "timeZone" of UTC), else
// from the zone word of the journal's first line when it is UTC or GMT.
// `zoneWord` gets the journal's zone word, when there is one.
std::optional<std::int64_t> hostOffset(const BundleFacts& f, std::string& zoneWord, std::string& from) {
  if (f.collected && f.collected->utcOffsetSeconds) {
    from = "the host's zone recorded in facts.json";
    return *f.collected->utcOffsetSeconds;
  }
  std::string zoneName = f.collected ? f.collected->timeZone.value_or("") : "";
  if (zoneName == "UTC" || zoneName == "Etc/UTC" || zoneName == "GMT" || zoneName == "Etc/GMT") {
    from = "the host's zone " + zoneName + " recorded in facts.json";
    return 0;
  }
  const std::optional<JournalZone>& zone = f.journal ? f.journal->zone : std::nullopt;
  zoneWord = zone ? zone->zone : std::string();
  if (zoneWord == "UTC" || zoneWord == "GMT" || zoneWord == "UCT") {
    from = "the host's zone " + zoneWord + ", " + where("journalctl.log", zone->line);
    return 0;
  }
  return std::nullopt;
}

// A time as "2026-12-07 09:00:00 UTC" (seconds since the epoch), or as the
// same figures without a zone when they are the host's local time.
std::string localText(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!gmtime_r(&tt, &tm)) return std::to_string(t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}
std::string utcText(std::int64_t t) { return localText(t) + " UTC"; }

std::vector<Hit> clockSkew(const BundleFacts& f) {
  if (auto why = withoutQueries(f); !why.empty()) return {notEvaluated(why)};
  const DaemonControl& c = *f.daemonControl;
  const std::optional<Answer>& answer = c.answers.time;
  if (!answer) return {notEvaluated("daemonControl.txt holds no time answer", "daemonControl.txt")};
  const std::string& answerText = answer->text;
  auto reading = findClockReading(answerText);
  if (!reading) {
    Hit h = notEvaluated("the time answer is in no form this check reads", "daemonControl.txt");
    h.line = answer->line + 1;
    return {h};
  }
  int answerLine = answer->line + 1;
  {
    // The line of the answer that holds the reading.
    std::size_t pos = answerText.find(reading->text);
    for (std::size_t i = 0; i < pos && pos != std::string::npos; ++i) answerLine += answerText[i] == '\n';
  }

  // When the question was asked: recorded by a newer collector, else
  // between daemonControl.txt's header (written before the stop) and
  // systemctl.log's (written after the queries). Both headers are the
  // host's local time.
  const QueryRecord* timeQuery = recordedQuery(f, bundle_json::facts::kQueryTime);
  const std::optional<std::int64_t> asked = timeQuery ? timeQuery->askedAt : std::nullopt;
  std::string zoneWord, zoneFrom;
  auto offset = hostOffset(f, zoneWord, zoneFrom);
  std::int64_t low = 0, high = 0;
  std::string compared;
  bool absolute = false;  // the interval is in UTC, not host-local figures
  bool utcScale = false;  // the figures compared are UTC (else the host's local time)
  if (asked) {
    low = high = *asked;
    absolute = utcScale = true;
    compared = "the time the question was asked, " + utcText(*asked) + " (facts.json: queries[\"time\"].askedAt " +
               std::to_string(*asked) + ")";
  } else {
    const std::string systemctlTimestamp = f.systemctl ? text(f.systemctl->timestamp) : std::string();
    auto start = parseCtime(text(c.timestamp));
    auto end = parseCtime(systemctlTimestamp);
    if (!start) return {notEvaluated("daemonControl.txt has no timestamp header", "daemonControl.txt")};
    if (!end) return {notEvaluated("systemctl.log has no timestamp header: the time of the question is not bounded", "systemctl.log")};
    low = *start;
    high = std::max(*start, *end);
    compared = "the host's local time between " + where("daemonControl.txt", 1) + " \"" + text(c.timestamp) +
               "\" and " + where("systemctl.log", 1) + " \"" + systemctlTimestamp + "\"";
  }

  // Bring the answer and the interval to the same scale.
  std::int64_t value = reading->wall;
  if (reading->offset) {
    value -= *reading->offset;  // now UTC
    if (!absolute) {
      if (!offset) {
        if (!reading->zone.empty() && reading->zone == zoneWord) {
          value = reading->wall;  // the same zone as the host's clock: compare as written
        } else {
          Hit h = notEvaluated("the answer is in " + reading->zone + " but the host's time zone is unknown" +
                                   (zoneWord.empty() ? "" : " (its journal names " + zoneWord + ")"),
                               "daemonControl.txt");
          h.line = answerLine;
          return {h};
        }
      } else {
        low -= *offset;
        high -= *offset;
        utcScale = true;
        compared += ", " + zoneFrom;
      }
    }
  } else if (!reading->zone.empty()) {
    // A zone word whose offset is unknown: comparable only with a host
    // clock known to be in the same zone.
    if (absolute || reading->zone != zoneWord) {
      Hit h = notEvaluated("the answer names the zone " + reading->zone + ", whose offset from UTC is unknown",
                           "daemonControl.txt");
      h.line = answerLine;
      return {h};
    }
  } else if (absolute) {
    if (!offset) {
      Hit h = notEvaluated("the answer names no zone and the host's time zone is unknown", "daemonControl.txt");
      h.line = answerLine;
      return {h};
    }
    value -= *offset;  // an answer without a zone is the host's local time
  }
  std::int64_t diff = value < low ? value - low : value > high ? value - high : 0;
  if (std::llabs(diff) <= kMaxSkewSeconds) return {};
  Hit h = hit("daemonControl.txt", answerLine,
              "the daemon's clock is " + std::to_string(std::llabs(diff)) + " s " + (diff < 0 ? "behind" : "ahead") +
                  ": the daemon said " + reading->text + " (" + where("daemonControl.txt", answerLine) +
                  "), the host's clock " + (low == high ? "said " : "was between ") + (utcScale ? utcText(low) : localText(low)) +
                  (low == high ? std::string() : " and " + (utcScale ? utcText(high) : localText(high))) + " (" +
                  (asked ? "facts.json" : where("daemonControl.txt", 1) + ", " + where("systemctl.log", 1)) + ")");
  h.decided = reading->text;
  h.compared = compared;
  return {h};
}

// 10 per mille as "1%", 5 as "0.5%".
std::string perMilleText(std::uint64_t perMille) {
  return std::to_string(perMille / 10) + (perMille % 10 ? "." + std::to_string(perMille % 10) : "") + "%";
}

// Error and drop counters: in network.txt when the collector writes them,
// or in facts.json ("interfaces": {"eth0": {"tx_dropped": 500, ...}}). A
// counter is judged against the packets of its direction: a few drops
// among thousands of packets are a working link.
std::vector<Hit> interfaceErrors(const BundleFacts& f) {
  std::vector<Hit> hits;
  bool seen = false;
  auto isErrorCounter = [](const std::string& name) {
    return contains(name, "err") || contains(name, "drop") || name == bundle_json::kCollisions;
  };
  auto judge = [&](const std::string& iface, const std::map<std::string, std::uint64_t>& counters,
                   const std::string& report, int line) {
    for (const auto& [name, value] : counters) {
      if (!isErrorCounter(name)) continue;
      seen = true;
      // rx_* against rx_packets; tx_* and collisions against tx_packets.
      const std::string packetsName = startsWith(name, "rx") ? bundle_json::kRxPackets : bundle_json::kTxPackets;
      auto packets = counters.find(packetsName);
      std::string compared;
      if (packets != counters.end()) {
        // In 128 bits: a counter near 2^64 must not wrap to a small figure.
        using Wide = unsigned __int128;
        if (value < kInterfaceErrorFloor ||
            static_cast<Wide>(value) * 1000 < static_cast<Wide>(packets->second) * kInterfaceErrorPerMille)
          continue;
        compared = perMilleText(kInterfaceErrorPerMille) + " of " + packetsName + " " +
                   std::to_string(packets->second) + " (and at least " + std::to_string(kInterfaceErrorFloor) + ")";
      } else {
        if (value < kInterfaceErrorCount) continue;
        compared = std::to_string(kInterfaceErrorCount) + " (" + packetsName + " not recorded)";
      }
      Hit h = hit(report, line, iface + " " + name + " = " + std::to_string(value));
      if (packets != counters.end())
        h.detail += " of " + std::to_string(packets->second) + " packets";
      h.decided = name + " = " + std::to_string(value);
      h.compared = compared;
      if (report == "facts.json") {
        h.fact = "interfaces[\"" + iface + "\"]: " + name + " " + std::to_string(value);
        if (packets != counters.end()) h.fact += ", " + packetsName + " " + std::to_string(packets->second);
      }
      hits.push_back(std::move(h));
    }
  };
  if (f.network)
    for (const Interface& i : f.network->interfaces) judge(i.name, i.counters, "network.txt", i.line);
  if (f.collected)
    for (const auto& [iface, counters] : f.collected->interfaces) judge(iface, counters, "facts.json", 0);
  if (!seen)
    return {notEvaluated(!f.collected ? noFacts(f, "the interfaces' error counters") + " (network.txt records none)"
                                      : "facts.json records no error or drop counters of the interfaces")};
  return hits;
}

// Lines that are normal on hosts without ifcfg scripts, persistent-net
// rules or a web server: RHEL 9 and later, and hosts of other families
// (no /etc/redhat-release at all).
bool absentByDesign(const BundleFacts& f, const std::string& line) {
  if (!f.webpage) return false;
  bool modern = !f.webpage->release;  // not of the RHEL family
  if (!modern) {
    const std::string& release = *f.webpage->release;
    std::size_t at = release.find("release ");
    if (at != std::string::npos) {
      auto major = parseUnsigned(std::string_view(release).substr(at + 8, release.find_first_not_of("0123456789", at + 8) - at - 8));
      modern = major && *major >= 9;
    }
  }
  if (!modern) return false;
  const std::string normal[] = {
      std::string(formatPrefix(msg::kDirectoryOpenError)) + "/etc/sysconfig/network-scripts/",
      std::string(formatPrefix(msg::kFileOpenError)) + "/etc/udev/rules.d/70-persistent-net.rules",
      std::string(formatPrefix(msg::kFailureToOpen)) + "/etc/httpd/logs/error_log",
      std::string(formatPrefix(msg::kFileOpenError)) + "/etc/redhat-release"};
  for (const std::string& n : normal)
    if (startsWith(line, n)) return true;
  return false;
}

// The step a time-out, crash or cap line names, or "".
std::string stepNamedBy(std::string_view line) {
  if (auto fields = matchFormat(line, msg::kTimedOut)) return std::string(fields->back());
  if (auto fields = matchFormat(line, msg::kSectionCrashed)) return std::string(fields->back());
  for (const char* capped : {msg::kCapped, msg::kCappedForSpace})
    if (auto fields = matchFormat(line, capped); fields && fields->size() == 3) return std::string((*fields)[1]);
  return {};
}

// A command as the manifest names it: a report's line names it with the
// redirections the shell would have been given (" 2>&1", "> /dev/null"),
// which are not part of the command.
std::string withoutRedirections(std::string_view command) {
  std::string out;
  bool skipNext = false;
  std::size_t pos = 0;
  while (pos < command.size()) {
    std::size_t end = command.find(' ', pos);
    if (end == std::string_view::npos) end = command.size();
    std::string_view word = command.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue;
    if (skipNext) {
      skipNext = false;
      continue;
    }
    std::string_view op = word.substr(word.find_first_not_of("0123456789&") == std::string_view::npos
                                          ? word.size()
                                          : word.find_first_not_of("0123456789&"));
    if (!op.empty() && (op[0] == '>' || op[0] == '<')) {
      // "2>&1", ">/dev/null": the redirection and its target in one word;
      // ">" or "2>" alone: the target is the next word.
      if (op.find_first_not_of("<>&") == std::string_view::npos && op.back() != '&') skipNext = true;
      continue;
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// "section \"network\" timed-out after 60012 ms: 1834 bytes written, 0 left out"
std::string stepSummary(const ManifestStep& s) {
  std::string out = (s.kind.empty() ? "step" : s.kind) + " \"" + s.name + "\" " + s.outcome + " after " +
                    std::to_string(s.durationMs) + " ms: " + std::to_string(s.bytesWritten) + " bytes written, " +
                    std::to_string(s.bytesLeftOut) + " left out";
  if (s.exitStatus) out += ", exit status " + std::to_string(*s.exitStatus);
  return out;
}

// A step that timed out, crashed, lost bytes to a cap or could not write
// all it had. A word this reader does not know (a newer collector's) is
// not taken for trouble.
bool endedBadly(const ManifestStep& s) {
  std::optional<bundle_json::StepOutcome> outcome = bundle_json::outcomeNamed(s.outcome);
  if (!outcome) return false;
  switch (*outcome) {
    case bundle_json::StepOutcome::TimedOut:
    case bundle_json::StepOutcome::Crashed:
    case bundle_json::StepOutcome::Capped:
    case bundle_json::StepOutcome::IncompleteWrite: return true;
    case bundle_json::StepOutcome::Ok:
    case bundle_json::StepOutcome::Skipped: return false;
  }
  return false;
}

// The uid the collector ran as, when the manifest says it was not root.
std::optional<std::uint64_t> nonRootUid(const BundleFacts& f) {
  if (f.manifest && f.manifest->uid && *f.manifest->uid != 0) return f.manifest->uid;
  return std::nullopt;
}

// A run without root's rights cannot open other users' /proc entries, the
// journal or root's files: its "continuing..." lines about what could not
// be opened or stat-ed are one cause, told once by collected-without-root.
// Time-outs, crashes and caps are not folded: root does not mend them.
bool foldedIntoNoRoot(const BundleFacts& f, const CollectionNote& n) {
  return nonRootUid(f) && n.line > 0 && stepNamedBy(n.text).empty() && !absentByDesign(f, n.text);
}

// The count of "capped: N more lines of REPORT that say the collection was
// incomplete left out", or nothing for another note.
std::optional<std::uint64_t> notesLeftOut(const std::string& note) {
  if (!startsWith(note, "capped: ") || !endsWith(note, " that say the collection was incomplete left out"))
    return std::nullopt;
  std::string_view digits = std::string_view(note).substr(8);
  return parseUnsigned(digits.substr(0, digits.find(' ')));
}

std::vector<Hit> collectedWithoutRoot(const BundleFacts& f) {
  // A note, not a warning: what such a run could not see is told by the
  // checks that needed it (not evaluated, with this reason).
  if (!f.manifest) return {notEvaluated("the bundle has no manifest.json, which records the user the collector ran as")};
  if (!f.manifest->uid) return {notEvaluated("manifest.json records no uid")};
  auto uid = nonRootUid(f);
  if (!uid) return {};
  std::size_t folded = 0;
  std::string first;
  for (const CollectionNote& n : f.incomplete)
    if (foldedIntoNoRoot(f, n) && folded++ < 3) first += (first.empty() ? "" : "; ") + where(n.report, n.line) + " " + n.text;
  for (const std::string& n : f.bundleNotes) folded += notesLeftOut(n).value_or(0);
  Hit h = hit("manifest.json", 0, "the collector ran as uid " + std::to_string(*uid));
  if (folded)
    h.detail += "; " + std::to_string(folded) + " lines of the reports say what it could not read (" + first +
                (folded > 3 ? "; ..." : "") + ")";
  h.decided = "uid " + std::to_string(*uid);
  h.compared = "uid 0 (root)";
  h.fact = "uid " + std::to_string(*uid);
  return {h};
}

// A name the archive holds twice: the inspector reads the last copy, as
// `tar -x` leaves it, but whoever read the first (another tool, a listing)
// may have seen other facts.
std::vector<Hit> bundleDuplicateMember(const BundleFacts& f) {
  std::vector<Hit> hits;
  for (const DuplicateMember& d : f.duplicateMembers) {
    Hit h = hit(d.name, 0,
                d.name + " is in the bundle " + std::to_string(d.copies) + " times; the last copy is read, and the copies " +
                    (d.differ ? "differ" : "are the same"));
    h.decided = std::to_string(d.copies) + " copies";
    h.compared = "1 copy";
    h.fact = "member \"" + d.name + "\": " + std::to_string(d.copies) + " copies, " + (d.differ ? "differing" : "identical");
    hits.push_back(std::move(h));
  }
  return hits;
}

std::vector<Hit> collectionIncomplete(const BundleFacts& f) {
  std::vector<Hit> hits;
  // A report that is not in the bundle. Two are absent by design in some
  // runs: daemonControl.txt without the password, syslog.txt on hosts that
  // log elsewhere; those are only worth a note.
  struct Expected {
    const char* report;
    bool present;
    const char* why;  // for a report absent by design in some runs; else nullptr
  };
  const Expected expected[] = {
      {"daemon.txt", f.daemonInfo.has_value(), nullptr},
      {"webpage.txt", f.webpage.has_value(), nullptr},
      {"diskspace.txt", f.diskSpace.has_value(), nullptr},
      {"pidlist.txt", f.pidFiles.has_value(), nullptr},
      {"proclist.txt", f.processes.has_value(), nullptr},
      {"network.txt", f.network.has_value(), nullptr},
      {"systemctl.log", f.systemctl.has_value(), nullptr},
      {"journalctl.log", f.journal.has_value(), nullptr},
      {"syslog.txt", f.syslog.has_value(), " (the system log could not be read)"},
      {"daemonControl.txt", f.daemonControl.has_value(), " (collected without the daemon's password)"},
  };
  for (const Expected& e : expected)
    if (!e.present) {
      Hit h = hit(e.report, 0, std::string(e.report) + " is missing");
      if (e.why) {
        h.overrideSeverity = true;
        h.severity = Severity::info;
        h.detail += e.why;
      }
      hits.push_back(h);
    }
  // The manifest's steps that did not end well: each goes with the line
  // of the report that says so (the time-out, crash or cap line names the
  // step), or stands alone when no line does.
  std::vector<const ManifestStep*> troubled;
  if (f.manifest)
    for (const ManifestStep& s : f.manifest->steps)
      if (endedBadly(s)) troubled.push_back(&s);
  auto takeStep = [&](const std::string& name) -> const ManifestStep* {
    if (name.empty()) return nullptr;
    for (auto it = troubled.begin(); it != troubled.end(); ++it)
      if (withoutRedirections((*it)->name) == withoutRedirections(name)) {
        const ManifestStep* s = *it;
        troubled.erase(it);
        return s;
      }
    return nullptr;
  };
  // Time-outs of one report are one finding: a hung daemon times out every
  // query, and seven findings would say one thing seven times. The first
  // is shown; the others are counted with their lines.
  std::map<std::string, std::pair<std::size_t, std::vector<int>>> timeOuts;  // report -> first hit, other lines
  std::map<std::string, std::string> firstTimeOut;  // report -> the first time-out's line
  for (const CollectionNote& n : f.incomplete) {
    if (foldedIntoNoRoot(f, n)) continue;  // collected-without-root tells them
    if (n.line > 0 && matchFormat(n.text, msg::kTimedOut)) {
      auto [it, first] = timeOuts.try_emplace(n.report, hits.size(), std::vector<int>{});
      if (first) firstTimeOut[n.report] = n.text;
      if (!first) {
        takeStep(stepNamedBy(n.text));  // its manifest step is told by this line, not on its own
        it->second.second.push_back(n.line);
        continue;
      }
    }
    Hit h = hit(n.report, n.line);
    if (n.line == 0) {  // a note on a record of the collector, not a report line
      h.detail = n.text;
      h.fact = n.text;
      hits.push_back(h);
      continue;
    }
    const std::string& line = n.text;
    if (absentByDesign(f, line)) {
      h.overrideSeverity = true;
      h.severity = Severity::info;
      h.detail = line + " (normal on this kind of host)";
    } else if (const ManifestStep* s = takeStep(stepNamedBy(line))) {
      h.detail = line + " (" + stepSummary(*s) + ")";
    }
    hits.push_back(h);
  }
  for (const auto& [report, folded] : timeOuts) {
    const std::vector<int>& lines = folded.second;
    if (lines.empty()) continue;
    Hit& h = hits[folded.first];
    std::string more;
    for (int line : lines) more += (more.empty() ? "" : ", ") + std::to_string(line);
    // Without a detail the message is the line itself (see runChecks).
    if (h.detail.empty()) h.detail = firstTimeOut[report];
    h.detail += " (and " + std::to_string(lines.size()) + (lines.size() == 1 ? " more time-out" : " more time-outs") +
                " in " + report + ", at line" + (lines.size() == 1 ? " " : "s ") + more + ")";
  }
  for (const ManifestStep* s : troubled) {
    hits.push_back(hit("manifest.json", 0, stepSummary(*s)));
    hits.back().fact = "steps[\"" + s->name + "\"]: outcome " + s->outcome + ", durationMs " +
                       std::to_string(s->durationMs) + ", bytesWritten " + std::to_string(s->bytesWritten) +
                       ", bytesLeftOut " + std::to_string(s->bytesLeftOut);
  }
  for (const std::string& n : f.bundleNotes)
    if (!(nonRootUid(f) && notesLeftOut(n))) hits.push_back(hit("", 0, n));
  return hits;
}

}  // namespace

const char* severityName(Severity s) {
  switch (s) {
    case Severity::critical: return "critical";
    case Severity::warning: return "warning";
    case Severity::info: return "info";
  }
  return "info";
}

const std::vector<Check>& checkTable() {
  static const std::vector<Check> kTable = {
      {"daemon-not-running", Severity::critical, "systemctl.log (else proclist.txt)",
       "The licensing daemon is not running",
       "Start it with \"systemctl start quordaemon\" and read journalctl.log for why it stopped.",
       daemonNotRunning},
      {"daemon-was-down-before-run", Severity::critical, "proclist.txt",
       "The daemon was not running when the collector started",
       "The collector's restart may have brought it back: read journalctl.log and the server log for why it was "
       "down, and check that the unit is enabled.",
       daemonWasDownBeforeRun},
      {"daemon-second-instance", Severity::warning, "proclist.txt",
       "More than one daemon process runs",
       "Stop the instance that the service manager did not start; two daemons contend for the port and the licences.",
       daemonSecondInstance},
      {"daemon-did-not-restart", Severity::critical, "daemonControl.txt",
       "The daemon did not come back after the collector restarted it",
       "Start it by hand and read its server log and journalctl.log for the start-up error.", daemonDidNotRestart},
      {"control-credentials-refused", Severity::warning, "daemonControl.txt (facts.json: exit status)",
       "The daemon refused the admin login",
       "Run the collector again with the daemon's current admin password.", controlCredentialsRefused},
      {"control-query-failed", Severity::warning, "daemonControl.txt (facts.json: exit status)",
       "A control-tool query got no proper answer",
       "Check that the daemon answers on its control port.", controlQueryFailed},
      {"licence-expired", Severity::critical, "daemonControl.txt",
       "The daemon's licence has expired or expires soon",
       "Renew the licence with Quorbelin and install the new licence file.", licenceExpired},
      {"licence-not-yet-valid", Severity::critical, "daemonControl.txt",
       "The daemon's licence is not valid yet",
       "Check the licence's start date with Quorbelin, or install the licence that is valid now.",
       licenceNotYetValid},
      {"licence-wrong-host", Severity::critical, "daemonControl.txt",
       "The daemon's licence is issued for another host",
       "Request a licence for this host's computer id from Quorbelin, or run the daemon on the host it names.",
       licenceWrongHost},
      {"licence-rejected", Severity::critical, "daemonControl.txt (the licence answers)",
       "The daemon does not accept its licence",
       "Read the daemon's reason shown: request a licence file that this daemon version accepts from Quorbelin "
       "(signature, version, product), install it and restart the daemon.",
       licenceRejected},
      {"licence-seats-exhausted", Severity::warning, "daemonControl.txt",
       "Every licence seat is in use",
       "Users are refused checkouts: free seats (stale sessions) or buy more seats from Quorbelin.",
       licenceSeatsExhausted},
      {"daemon-config-missing", Severity::warning, "Halvermoorixd.conf, Halvermoorixd.noconf",
       "The daemon has no configuration file",
       "Restore /etc/quorbelin/Halvermoorixd.conf (port, log and licence settings) and restart the daemon.",
       daemonConfigMissing},
      {"daemon-not-listening", Severity::critical, "network.txt",
       "The daemon holds no listening socket",
       "Clients cannot reach it: check its port setting and whether another program holds the port.",
       daemonNotListening},
      {"daemon-unexpected-port", Severity::warning, "network.txt, Halvermoorixd.conf",
       "The daemon listens, but not on its port",
       "Clients look for the configured port: check the port setting and whether another program held it at start.",
       daemonUnexpectedPort},
      {"daemon-loopback-only", Severity::warning, "network.txt",
       "The daemon listens on loopback only",
       "No client can reach it: set it to listen on the host's address (or all addresses) and restart it.",
       daemonLoopbackOnly},
      {"daemon-restart-loop", Severity::warning, "journalctl.log (systemctl.log)",
       "The daemon restarts again and again",
       "Read journalctl.log and the server log for why it exits; a unit that restarts serves no licence for long.",
       daemonRestartLoop},
      {"daemon-oom-killed", Severity::warning, "journalctl.log, syslog.txt, the daemon's logs (systemctl.log)",
       "The kernel killed the daemon for want of memory",
       "Find what uses the host's memory (the daemon's own growth, or another program), add memory or swap, and "
       "start the daemon again if it is down.",
       daemonOomKilled},
      {"log-error-burst", Severity::warning, "journalctl.log, the daemon's logs",
       "The same error is logged many times a minute",
       "Read the line shown: its cause repeats without pause (and can fill the disk).", logErrorBurst},
      {"connection-test-failed", Severity::warning, "network.txt",
       "The host cannot reach Quorbelin's web service",
       "Online activation and licence checks need ports 80 and 443 open towards Quorbelin; check the firewall and proxy.",
       connectionTestFailed},
      {"name-resolution-failed", Severity::warning, "network.txt",
       "Quorbelin's web service answers by address but not by name",
       "Fix the host's name resolution (/etc/resolv.conf, /etc/hosts).", nameResolutionFailed},
      {"no-default-route", Severity::warning, "network.txt (routes, connection tests)",
       "The host has no default route",
       "Nothing outside the local networks is reachable: add the default gateway to the host's network "
       "configuration (or routes to Quorbelin's service and the clients).",
       noDefaultRoute},
      {"interface-down", Severity::warning, "facts.json (links), network.txt",
       "A network interface that carries addresses or routes is down",
       "Check the cable and the switch port (no carrier) or bring the interface up (ip link set NAME up) and "
       "make it start at boot.",
       interfaceDown},
      {"disk-nearly-full", Severity::warning, "diskspace.txt",
       "Little free space where the daemon keeps its files",
       "Free space on that file system: the daemon cannot write its logs or licence state when it is full.",
       diskNearlyFull},
      {"disk-inodes-exhausted", Severity::warning, "facts.json (file systems)",
       "A file system is running out of inodes",
       "No file can be created there whatever its free bytes: remove the many small files (old sessions, spool).",
       diskInodesExhausted},
      {"filesystem-read-only", Severity::warning, "facts.json (mounts), journalctl.log, syslog.txt, the daemon's logs",
       "A file system the daemon writes to is read-only",
       "The kernel remounts a file system read-only after errors: read the kernel log for the cause, repair the "
       "file system, remount it read-write and restart the daemon.",
       filesystemReadOnly},
      {"daemon-near-fd-limit", Severity::warning, "facts.json (daemonProcesses)",
       "The daemon has nearly used up its open-files limit",
       "At the limit it refuses clients and cannot open its files: raise LimitNOFILE in the unit (or the "
       "system's limits) and look for descriptors it leaks.",
       daemonNearFdLimit},
      {"stale-pid-file", Severity::warning, "pidlist.txt, proclist.txt",
       "A PID file names a program that is not running",
       "Remove the stale PID file; it can stop the service from starting.", stalePidFile},
      {"licence-files-missing", Severity::warning, "daemon.txt, license/",
       "Licence files are missing from the bundle",
       "Check /etc/quorbelin for the licence files (*.lic, *.list, *.lmd) and their permissions.",
       licenceFilesMissing},
      {"clock-skew", Severity::warning, "daemonControl.txt, systemctl.log, journalctl.log (facts.json: time asked, zone)",
       "The daemon's clock differs from the host's",
       "Licences are time-bound: synchronise the clock (NTP).", clockSkew},
      {"interface-errors", Severity::warning, "network.txt (facts.json: counters)",
       "A network interface counts errors or dropped packets",
       "Check the cable, the driver and the link settings of that interface.", interfaceErrors},
      {"collected-without-root", Severity::info, "manifest.json (uid)",
       "The collector ran without root's rights",
       "Run the collector again as root: without it the process, socket owner and journal reports are incomplete.",
       collectedWithoutRoot},
      {"bundle-duplicate-member", Severity::warning, "the bundle's member list",
       "The bundle holds a member more than once",
       "The inspector read the last copy, which tar -x leaves; ask how the bundle was made (a collector writes each "
       "report once) and compare both copies (tar -xf BUNDLE --occurrence=1 MEMBER gives the first).",
       bundleDuplicateMember},
      {"collection-incomplete", Severity::warning, "every report",
       "Part of the collection is missing",
       "Read the line shown; run the collector again as root with the password if a report is missing.",
       collectionIncomplete},
  };
  return kTable;
}

namespace {

// The text of one line of a report; each report is split once per bundle.
class Evidence {
 public:
  explicit Evidence(const Bundle& bundle) : bundle_(bundle) {}
  std::string line(const std::string& report, int no) {
    if (no <= 0 || report.empty()) return {};
    auto it = lines_.find(report);
    if (it == lines_.end()) {
      const Member* m = bundle_.find(report);
      it = lines_.emplace(report, m ? splitLines(m->text) : std::vector<Line>{}).first;
    }
    return static_cast<std::size_t>(no) <= it->second.size() ? std::string(it->second[no - 1].text) : std::string();
  }

 private:
  const Bundle& bundle_;
  std::map<std::string, std::vector<Line>> lines_;
};

int rank(const std::string& severity) {
  return severity == "critical" ? 0 : severity == "warning" ? 1 : severity == "info" ? 2 : 3;
}

}  // namespace

json runChecks(const BundleFacts& facts, const Bundle& bundle) {
  json findings = json::array();
  Evidence evidence(bundle);
  for (const Check& c : checkTable()) {
    for (const Hit& h : c.find(facts)) {
      Severity severity = h.overrideSeverity ? h.severity : c.severity;
      std::string ev = evidence.line(h.report, h.line);
      if (ev.empty()) ev = h.fact;
      if (h.notEvaluated) {
        findings.push_back({{"id", c.id},
                            {"severity", "not-evaluated"},
                            {"checkSeverity", severityName(c.severity)},
                            {"report", h.report},
                            {"line", h.line},
                            {"message", "not evaluated: " + h.detail},
                            {"reason", h.detail},
                            {"advice", ""},
                            {"evidence", ev},
                            {"decided", ""},
                            {"compared", ""}});
        continue;
      }
      std::string message = c.message;
      if (!h.detail.empty()) message += ": " + h.detail;
      if (c.find == collectionIncomplete && h.detail.empty()) message += ": " + ev;
      findings.push_back({{"id", c.id},
                          {"severity", severityName(severity)},
                          {"report", h.report},
                          {"line", h.line},
                          {"message", message},
                          {"advice", c.advice},
                          {"evidence", ev},
                          {"decided", h.decided.empty() ? ev : h.decided},
                          {"compared", h.compared}});
    }
  }
  std::stable_sort(findings.begin(), findings.end(), [](const json& a, const json& b) {
    return rank(a["severity"].get<std::string>()) < rank(b["severity"].get<std::string>());
  });
  return findings;
}

std::string hostState(const json& findings) {
  std::string state = "ok";
  bool unknownCritical = false;
  for (const auto& f : findings) {
    if (f["severity"] == "critical") return "critical";
    if (f["severity"] == "warning") state = "warning";
    if (f["severity"] == "not-evaluated" && f.value("checkSeverity", "") == "critical") unknownCritical = true;
  }
  return state == "ok" && unknownCritical ? "incomplete" : state;
}

}  // namespace grindle::inspect
