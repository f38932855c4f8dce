#include "checks_daemon_state.h"

#include <algorithm>
#include <map>

#include "report/bundle_json.h"
#include "text.h"
#include "thresholds.h"

namespace grindle::inspect {

namespace {

using namespace thresholds;

std::string orNone(const std::optional<std::string>& s) { return s.value_or("-"); }

// Why facts.json gives none of `what`: an older collector wrote none, or
// the bundle has none at all.
std::string notRecorded(const BundleFacts& f, const std::string& what) {
  for (const MemberSummary& m : f.members)
    if (m.name == bundle_json::facts::kFile)
      return "facts.json records no " + what + " (a collector older than this check, or unreadable)";
  return "the bundle has no facts.json with " + what;
}

// ---- The daemon's verdict ---------------------------------------------------

// Words of a licence in force.
constexpr std::string_view kHealthyStates[] = {"valid", "ok", "active", "licensed", "good", "current"};
// Words of a licence not in force, however they are written.
constexpr std::string_view kRejectedStates[] = {"invalid",   "expired",  "rejected", "revoked",  "suspended",
                                                "disabled",  "unlicensed", "blocked", "inactive", "corrupt",
                                                "corrupted", "tampered", "untrusted", "unsupported", "mismatch"};
// Phrases at the start of a value that say the same.
constexpr std::string_view kRejectedPhrases[] = {"not yet valid", "not valid", "not licensed", "no valid licence",
                                                 "no valid license"};
// Words of a failed query, not of a licence: such a line is the tool's
// complaint (control-query-failed tells it).
constexpr std::string_view kQueryFailureWords[] = {"error", "failed", "failure", "fail", "fatal", "timeout",
                                                   "unable", "cannot", "warning", "denied", "refused", "unknown"};
// A line about the admin login is a refusal (control-credentials-refused).
constexpr std::string_view kLoginWords[] = {"credentials", "password", "login", "authentication", "unauthorized",
                                            "authorized", "user"};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The separators between a state word and its reason: blanks, dashes
// (ASCII and the UTF-8 en and em dash), colons, commas, parentheses.
std::string_view stripSeparators(std::string_view s) {
  for (;;) {
    if (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '-' || s[0] == ':' || s[0] == ',' || s[0] == '(' ||
                       s[0] == ';' || s[0] == '.')) {
      s.remove_prefix(1);
    } else if (s.size() >= 3 && s.substr(0, 2) == "\xe2\x80" && (s[2] == '\x93' || s[2] == '\x94')) {
      s.remove_prefix(3);
    } else {
      break;
    }
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == ')' || s.back() == '.' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of an answer line: after a label that names the licence or a
// state ("License status: ", "Status: ") or that is several words (a
// figure's name); a one-word label that is not one of those ("quorControl:",
// "Error:") is part of the message.
std::string_view answerValueOf(std::string_view line) {
  std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return line;
  const std::string label = lowerAscii(line.substr(0, colon));
  if (label.find(' ') != std::string::npos || label.find("status") != std::string::npos ||
      label.find("licen") != std::string::npos || label == "state")
    return line.substr(colon + 2);
  return line;
}

}  // namespace

std::optional<LicenceVerdict> licenceVerdictOf(std::string_view line) {
  for (std::string_view w : kLoginWords)
    if (findWords(line, w) != std::string_view::npos) return std::nullopt;
  std::string_view value = trim(answerValueOf(line));
  const std::string lowered = lowerAscii(value);
  for (std::string_view phrase : kRejectedPhrases)
    if (findWords(lowered, phrase) == 0)
      return LicenceVerdict{std::string(value.substr(0, phrase.size())),
                            std::string(stripSeparators(value.substr(phrase.size())))};
  std::size_t end = 0;
  while (end < value.size() && (isLetter(value[end]) || (end > 0 && value[end] == '_'))) ++end;
  if (end < 2) return std::nullopt;
  // A word that ends in a colon is a label ("ERROR: ..."), not a state.
  if (end < value.size() && value[end] == ':') return std::nullopt;
  std::string_view word = value.substr(0, end);
  const std::string w = lowerAscii(word);
  for (std::string_view healthy : kHealthyStates)
    if (w == healthy) return std::nullopt;
  for (std::string_view failure : kQueryFailureWords)
    if (w == failure) return std::nullopt;
  bool rejected = std::find(std::begin(kRejectedStates), std::end(kRejectedStates), w) != std::end(kRejectedStates);
  // Any other state word the daemon shouts is a state too: the list above
  // cannot hold every word a daemon version may use.
  const bool capitals = end >= 3 && std::all_of(word.begin(), word.end(), [](char c) {
                          return (c >= 'A' && c <= 'Z') || c == '_';
                        });
  if (!rejected && !capitals) return std::nullopt;
  std::string_view rest = value.substr(end);
  if (!rejected) {
    // A word in capitals is a state only when it stands alone or a
    // separator sets its reason apart ("REVOKED (contract ended)"): in
    // "CONNECTION REFUSED" it is the first word of a complaint.
    std::string_view after = trim(rest);
    const bool setApart = after.empty() || after[0] == '-' || after[0] == ':' || after[0] == '(' ||
                          after[0] == ',' || after[0] == ';' ||
                          (after.size() >= 3 && after.substr(0, 2) == "\xe2\x80" && (after[2] == '\x93' || after[2] == '\x94'));
    if (!setApart) return std::nullopt;
  }
  return LicenceVerdict{std::string(word), std::string(stripSeparators(rest))};
}

bool holdsLicenceVerdict(std::string_view text) {
  for (const Line& l : splitLines(text))
    if (licenceVerdictOf(l.text)) return true;
  return false;
}

namespace {

// Verdicts a check of their own reads more closely: an expiry
// (licence-expired), a start in the future (licence-not-yet-valid), another
// host (licence-wrong-host).
bool toldByOwnCheck(const LicenceVerdict& v) {
  const std::string state = lowerAscii(v.state);
  if (state == "expired" || state == "not yet valid") return true;
  for (std::string_view w : {"host", "hostid", "host id", "computer id", "computerid"})
    if (findWords(v.reason, w) != std::string::npos) return true;
  return false;
}

// "3 of 25" or "3/25" on a line of the usage answer: the seats the licence
// gives; nothing when no line counts them.
std::optional<std::pair<std::uint64_t, int>> totalSeats(const DaemonControl& c, std::string& lineText) {
  const std::optional<Answer>& usage = c.answers.licenseUsage;
  if (!usage) return std::nullopt;
  for (const Line& l : splitLines(usage->text)) {
    std::string_view t = l.text;
    for (std::string_view sep : {std::string_view(" of "), std::string_view("/")}) {
      std::size_t at = t.find(sep);
      if (at == std::string_view::npos || at == 0 || t[at - 1] < '0' || t[at - 1] > '9') continue;
      std::string_view after = t.substr(at + sep.size());
      auto total = parseUnsigned(after.substr(0, after.find_first_not_of("0123456789")));
      if (!total) continue;
      lineText = std::string(t);
      return std::pair{*total, usage->line + l.no};
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<Hit> licenceRejected(const BundleFacts& f) {
  if (auto why = withoutQueries(f); !why.empty()) return {notEvaluated(why)};
  const DaemonControl& c = *f.daemonControl;
  if (!c.answers.licenseStatus)
    return {notEvaluated("daemonControl.txt holds no licence status answer", "daemonControl.txt")};
  // The licence answers, the status first: the first verdict that no
  // closer check tells.
  for (const std::optional<Answer>* answer : {&c.answers.licenseStatus, &c.answers.licenseSource, &c.answers.licenseUsage}) {
    if (!*answer) continue;
    for (const Line& l : splitLines((*answer)->text)) {
      std::optional<LicenceVerdict> v = licenceVerdictOf(l.text);
      if (!v || toldByOwnCheck(*v)) continue;
      const int line = (*answer)->line + l.no;
      Hit h = hit("daemonControl.txt", line,
                    "the daemon says \"" + std::string(trim(l.text)) + "\"" +
                        (v->reason.empty() ? std::string() : " (reason: " + v->reason + ")"));
      h.decided = v->state;
      h.compared = "a licence the daemon calls valid";
      // No seat to use: the usage answer counts none, or an answer says so.
      std::string seatsLine;
      auto seats = totalSeats(c, seatsLine);
      bool noSeat = seats && seats->first == 0;
      for (const std::optional<Answer>* a : {&c.answers.licenseStatus, &c.answers.licenseUsage})
        if (*a && (findWords((*a)->text, "0 seats") != std::string::npos ||
                   findWords((*a)->text, "no seats") != std::string::npos))
          noSeat = true;
      h.overrideSeverity = true;
      h.severity = noSeat ? Severity::critical : Severity::warning;
      if (noSeat)
        h.detail += ", and no seat is usable" + (seats ? " (" + where("daemonControl.txt", seats->second) + ": " + seatsLine + ")" : std::string());
      else if (seats)
        h.detail += "; the usage answer still counts " + std::to_string(seats->first) + " seats (" +
                    where("daemonControl.txt", seats->second) + ")";
      return {h};
    }
  }
  return {};
}

// ---- Killed for memory --------------------------------------------------------

std::vector<Hit> daemonOomKilled(const BundleFacts& f) {
  const HostState& s = f.hostState;
  if (s.logsRead.empty()) return {notEvaluated("journalctl.log, syslog.txt and the daemon's logs are all missing")};
  if (s.oomKills.count == 0) return {};
  const LogMention& first = s.oomKills.first.front();
  Hit h = hit(first.report, first.line,
                std::to_string(s.oomKills.count) + (s.oomKills.count == 1 ? " log line names" : " log lines name") +
                    " the daemon killed by the kernel for want of memory");
  if (s.oomKills.count > 1) {
    const LogMention& last = s.oomKills.first.back();
    h.detail += " (first " + where(first.report, first.line) + ", then " + where(last.report, last.line) +
                (s.oomKills.count > s.oomKills.first.size() ? ", ..." : "") + ")";
  }
  // Down now: the unit's state after the run, else the process list.
  bool down = false;
  std::string now;
  if (f.systemctl && f.systemctl->state) {
    down = !(f.systemctl->state == "active" && (!f.systemctl->subState || f.systemctl->subState == "running"));
    now = "the unit is " + *f.systemctl->state + (f.systemctl->subState ? " (" + *f.systemctl->subState + ")" : "");
  } else if (f.daemonProcesses) {
    down = f.daemonProcesses->empty();
    now = down ? "no daemon process in proclist.txt" : "a daemon process in proclist.txt";
  }
  if (!now.empty()) h.detail += "; " + now;
  h.overrideSeverity = true;
  h.severity = down ? Severity::critical : Severity::warning;
  h.decided = first.text;
  h.compared = "lines of the kernel (\"Out of memory: Killed process N (Halvermoorixd)\", \"oom-kill:...task=Halvermoorixd\") "
               "or of the service manager (\"quordaemon.service: ... OOM killer\")";
  return {h};
}

// ---- Routes ---------------------------------------------------------------

bool lacksDefaultRoute(const BundleFacts& f) {
  if (!f.network || !f.network->routes) return false;
  for (const Route& r : *f.network->routes)
    if (r.destination == "0.0.0.0" && r.mask == "0.0.0.0") return false;
  return true;
}

std::vector<Hit> noDefaultRoute(const BundleFacts& f) {
  if (!f.network) return {notEvaluated("network.txt is missing")};
  if (!f.network->routes) return {notEvaluated("network.txt has no routes table (/proc/net/route could not be read)", "network.txt")};
  if (!lacksDefaultRoute(f)) return {};
  const std::vector<Route>& routes = *f.network->routes;
  int line = f.network->routesHeaderLine;
  Hit h = hit("network.txt", line,
                "the routes table has " + std::to_string(routes.size()) +
                    (routes.size() == 1 ? " route" : " routes") + ", none to 0.0.0.0/0");
  h.decided = "no route with destination 0.0.0.0 and mask 0.0.0.0";
  h.compared = "a default route (destination 0.0.0.0, mask 0.0.0.0)";
  // The connection tests' failures follow from it; they are told here, not
  // one finding each. A name that fails where its address answers is a
  // name problem (name-resolution-failed) and not folded.
  std::vector<const ConnectionTest*> failed;
  std::size_t tests = 0;
  if (f.network->connectionTests)
    for (const ConnectionTest& t : *f.network->connectionTests) {
      ++tests;
      if (t.success) continue;
      bool numericWorks = false;
      for (const ConnectionTest& u : *f.network->connectionTests)
        numericWorks |= u.numeric && u.port == t.port && u.success;
      if (!(!t.numeric && numericWorks)) failed.push_back(&t);
    }
  if (!failed.empty()) {
    h.detail += "; " + std::to_string(failed.size()) + " of " + std::to_string(tests) +
                " connection tests to Quorbelin's web service failed:";
    for (const ConnectionTest* t : failed)
      h.detail += " " + t->endpoint + " port " + std::to_string(t->port) + " (" + where("network.txt", t->line) + ")";
  } else if (tests > 0) {
    // Every test got through (the service is on a route of its own): a
    // host without a default route by design.
    h.detail += "; the connection tests got through all the same";
    h.overrideSeverity = true;
    h.severity = Severity::info;
  }
  if (line == 0 && routes.empty()) h.fact = "routes: none";
  return {h};
}

// ---- Read-only file systems ---------------------------------------------

std::vector<Hit> filesystemReadOnly(const BundleFacts& f) {
  const HostState& s = f.hostState;
  if (!s.mounts && s.logsRead.empty())
    return {notEvaluated(notRecorded(f, "mount options") + ", and the bundle holds no log to read")};
  const bool logSays = s.readOnlyErrors.count >= kReadOnlyErrorLines;
  std::string logText;
  if (s.readOnlyErrors.count > 0) {
    const LogMention& first = s.readOnlyErrors.first.front();
    logText = std::to_string(s.readOnlyErrors.count) + " log lines say \"Read-only file system\" (first " +
              where(first.report, first.line) + ")";
  }
  std::vector<Hit> hits;
  // The daemon's folders: its files under /etc/quorbelin, its logs, PID
  // file and state under /var. One finding per file system.
  std::map<std::string, std::vector<std::string>> readOnly;  // mount point -> directories
  if (s.mounts)
    for (const char* dir : {"/etc/quorbelin", "/etc", "/var"}) {
      auto it = s.mounts->find(dir);
      if (it == s.mounts->end() || it->second.readOnly != true) continue;
      readOnly[it->second.mountPoint.value_or(dir)].push_back(dir);
    }
  for (const auto& [point, dirs] : readOnly) {
    const MountState& m = s.mounts->at(dirs.front());
    std::string names;
    for (const std::string& d : dirs) names += (names.empty() ? "" : ", ") + d;
    Hit h = hit("facts.json", 0, names + " lies on " + point + ", mounted read-only (" + orNone(m.options) + ")");
    if (!logText.empty()) h.detail += "; " + logText;
    h.decided = "readOnly true";
    h.compared = "a file system the daemon can write";
    h.fact = "mounts[\"" + dirs.front() + "\"]: mountPoint " + point + ", options " + orNone(m.options) + ", readOnly true";
    h.overrideSeverity = true;
    h.severity = logSays ? Severity::critical : Severity::warning;
    hits.push_back(std::move(h));
  }
  if (hits.empty() && logSays) {
    const LogMention& first = s.readOnlyErrors.first.front();
    Hit h = hit(first.report, first.line, logText);
    h.decided = "Read-only file system";
    h.compared = std::to_string(kReadOnlyErrorLines) + " lines";
    hits.push_back(std::move(h));
  }
  return hits;
}

// ---- Interfaces -----------------------------------------------------------

std::vector<Hit> interfaceDown(const BundleFacts& f) {
  const HostState& s = f.hostState;
  if (!s.links) return {notEvaluated(notRecorded(f, "link state of the interfaces"))};
  std::vector<Hit> hits;
  for (const auto& [name, link] : *s.links) {
    const std::string state = link.operstate.value_or("");
    const bool down = link.up == false || link.lowerUp == false || state == "down" || state == "lowerlayerdown" ||
                      state == "notpresent";
    if (!down) continue;
    // An interface that is down and carries nothing is a spare: it matters
    // when it was set up (and has no carrier), holds an address, or a route
    // leads through it.
    const Interface* block = nullptr;
    if (f.network)
      for (const Interface& i : f.network->interfaces)
        if (i.name == name) block = &i;
    std::vector<std::string> addresses;
    if (block) {
      addresses = block->ip4;
      addresses.insert(addresses.end(), block->ip6.begin(), block->ip6.end());
    }
    const Route* route = nullptr;
    bool defaultRoute = false;
    if (f.network && f.network->routes)
      for (const Route& r : *f.network->routes)
        if (r.iface == name) {
          if (!route) route = &r;
          defaultRoute |= r.destination == "0.0.0.0" && r.mask == "0.0.0.0";
        }
    if (link.up != true && addresses.empty() && !route) continue;
    std::string why = link.up == false ? "set down" : "set up but without a carrier (LOWER_UP not set)";
    Hit h = block ? hit("network.txt", block->line, "") : hit("facts.json", 0, "");
    h.detail = name + " is " + why + ", operstate " + (state.empty() ? "unknown" : state);
    if (!addresses.empty()) {
      h.detail += "; it holds " + addresses.front();
      if (addresses.size() > 1) h.detail += " and " + std::to_string(addresses.size() - 1) + " more addresses";
    }
    if (route) h.detail += "; routes lead through it (" + where("network.txt", route->line) + ")";
    if (link.mtu) h.detail += "; MTU " + std::to_string(*link.mtu);
    h.decided = "operstate " + (state.empty() ? std::string("unknown") : state) +
                (link.up ? std::string(", UP ") + (*link.up ? "set" : "not set") : std::string()) +
                (link.lowerUp ? std::string(", LOWER_UP ") + (*link.lowerUp ? "set" : "not set") : std::string());
    h.compared = "operstate up, with UP and LOWER_UP";
    h.fact = "links[\"" + name + "\"]: operstate " + (state.empty() ? "null" : state) + ", up " +
             (link.up ? (*link.up ? "true" : "false") : "null") + ", lowerUp " +
             (link.lowerUp ? (*link.lowerUp ? "true" : "false") : "null") + ", mtu " +
             (link.mtu ? std::to_string(*link.mtu) : std::string("null"));
    if (defaultRoute) {
      h.overrideSeverity = true;
      h.severity = Severity::critical;
      h.detail += "; the default route leads through it";
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

// ---- Descriptors ------------------------------------------------------------

std::vector<Hit> daemonNearFdLimit(const BundleFacts& f) {
  const HostState& s = f.hostState;
  if (!s.daemonDescriptors) return {notEvaluated(notRecorded(f, "descriptor counts of the daemon"))};
  std::vector<Hit> hits;
  bool judged = false;
  for (const DaemonDescriptors& d : *s.daemonDescriptors) {
    if (!d.openFiles || !d.softLimit) continue;
    judged = true;
    if (d.softLimit->unlimited || d.softLimit->value == 0) continue;
    const std::uint64_t open = *d.openFiles, limit = d.softLimit->value;
    // Shares in 128 bits: no count near 2^64 can wrap.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(open) * 100;
    if (scaled < static_cast<unsigned __int128>(limit) * kFdWarningPercent) continue;
    const std::uint64_t percent = static_cast<std::uint64_t>(std::min<unsigned __int128>(scaled / limit, 1000));
    const std::string pid = d.pid ? std::to_string(*d.pid) : std::string("?");
    const std::string hard = !d.hardLimit ? "unknown" : d.hardLimit->unlimited ? "unlimited" : std::to_string(d.hardLimit->value);
    Hit h = hit("facts.json", 0,
                  "pid " + pid + " holds " + std::to_string(open) + " open descriptors of its soft limit " +
                      std::to_string(limit) + " (" + std::to_string(percent) + "%), hard limit " + hard);
    h.decided = std::to_string(percent) + "% of the soft limit";
    h.compared = std::to_string(kFdWarningPercent) + "% (warning), " + std::to_string(kFdCriticalPercent) + "% (critical)";
    h.fact = "daemonProcesses[pid " + pid + "]: openFiles " + std::to_string(open) + ", openFilesSoftLimit " +
             std::to_string(limit) + ", openFilesHardLimit " + hard;
    h.overrideSeverity = true;
    h.severity = scaled >= static_cast<unsigned __int128>(limit) * kFdCriticalPercent ? Severity::critical
                                                                                       : Severity::warning;
    hits.push_back(std::move(h));
  }
  if (!judged && !s.daemonDescriptors->empty())
    return {notEvaluated("facts.json records the daemon's process but not its descriptors or limit (unreadable /proc/PID)")};
  return hits;
}

}  // namespace grindle::inspect
