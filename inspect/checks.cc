#include "checks.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "report_format.h"
#include "text.h"

namespace grindle::inspect {

using nlohmann::json;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
// A file system this full (used against usable space) is nearly full.
constexpr std::uint64_t kFullPercent = 90;
// The time answer may differ this much from the interval in which it was
// asked before it counts as skew.
constexpr std::int64_t kMaxSkewSeconds = 120;
constexpr std::int64_t kExpiryWarningDays = 30;
// The daemon's port when its configuration does not name one.
constexpr std::uint64_t kUsualPort = 27000;
constexpr const char* kDaemonProgram = "Halvermoorixd";

std::string text(const std::optional<std::string>& s) { return s.value_or(std::string()); }

Hit hit(std::string report, int line, std::string detail = {}) {
  Hit h;
  h.report = std::move(report);
  h.line = line;
  h.detail = std::move(detail);
  return h;
}
Hit notEvaluated(std::string reason, std::string report = {}) {
  Hit h = hit(std::move(report), 0, std::move(reason));
  h.notEvaluated = true;
  return h;
}
std::string where(const std::string& report, int line) { return report + ":" + std::to_string(line); }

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

// The reason a check that needs the control sequence cannot run, or empty.
std::string withoutQueries(const BundleFacts& f) {
  if (!f.daemonControl)
    return "daemonControl.txt is missing: collected without the daemon's password, so no query was made";
  if (!f.daemonControl->toolFound) return "the control tool or the service manager was not found, so no query was made";
  return {};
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

std::vector<Hit> controlQueryFailed(const BundleFacts& f) {
  if (!f.daemonControl) return {notEvaluated(withoutQueries(f))};
  const DaemonControl& c = *f.daemonControl;
  if (!c.toolFound) return {hit("daemonControl.txt", 0, "the control tool or the service manager was not found")};
  std::vector<Hit> hits;
  for (const auto& field : decltype(c.answers)::fields) {
    const std::optional<Answer>& answer = c.answers.*(field.member);
    if (answer && trim(answer->text).empty())
      hits.push_back(hit("daemonControl.txt", answer->line, std::string(field.key) + ": no answer"));
  }
  std::map<std::string, bool> reported;
  eachAnswerLine(c, [&](const std::string& key, int no, std::string_view line) {
    if (matchedWord(line, kRefusalWords)) return true;  // control-credentials-refused tells that
    const char* w = matchedWord(line, kFailureWords);
    if (!w) return false;
    Hit h = hit("daemonControl.txt", no, key);
    h.decided = w;
    reported[key] = true;
    hits.push_back(h);
    return true;
  });
  // A newer collector records the tool's exit status: a failure even when
  // the answer's words do not say so.
  for (const auto& field : decltype(c.answers)::fields) {
    const std::optional<Answer>& answer = c.answers.*(field.member);
    const std::string key = field.key;
    auto exit = recordedExit(f, key);
    if (!answer || !exit || *exit == 0 || reported[key]) continue;
    Hit h = hit("daemonControl.txt", answer->line, key + ": the control tool exited with status " + std::to_string(*exit));
    h.compared = "exit status 0";
    hits.push_back(h);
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
  if (matchedWord(firstLine, kFailureWords) || matchedWord(firstLine, kRefusalWords))
    return {notEvaluated("the licence status query failed", "daemonControl.txt")};
  auto date = findDate(t);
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
  Hit h = hit("network.txt", f.network->socketHeaderLine, "no listening socket is Halvermoorixd's");
  h.compared = std::to_string(sockets.size()) + " sockets in the table, " + std::to_string(listening) +
               " listening, none held by Halvermoorixd";
  return {h};
}

std::vector<Hit> daemonUnexpectedPort(const BundleFacts& f) {
  if (!f.network || !f.network->sockets) return {notEvaluated("network.txt has no socket table")};
  if (std::string why = socketOwnersUnread(f); !why.empty()) return {notEvaluated(why)};
  std::uint64_t expected = kUsualPort;
  std::string expectedFrom = "the daemon's usual port " + std::to_string(kUsualPort) + " (no configured port in the bundle)";
  if (f.config && f.config->settings && f.config->settings->port) {
    expected = *f.config->settings->port;
    expectedFrom = "the configured port " + std::to_string(expected) + ", " +
                   where("Halvermoorixd.conf", f.config->settings->line);
  }
  const Socket* first = nullptr;
  for (const Socket& s : *f.network->sockets) {
    if (s.state != "LISTEN" || !isDaemonProgram(s.program)) continue;
    if (!first) first = &s;
    if (s.local.port == std::to_string(expected)) return {};
  }
  if (!first) return {};  // not listening at all: daemon-not-listening
  Hit h = hit("network.txt", first->line, "listening on port " + text(first->local.port));
  h.decided = first->local.address + ":" + text(first->local.port);
  h.compared = expectedFrom;
  return {h};
}

// Failed connection tests, split by cause: a named test that fails where
// the numeric address of the same port answers is a name-resolution problem.
std::vector<Hit> connectionTests(const BundleFacts& f, bool resolution) {
  if (!f.network || !f.network->connectionTests) return {notEvaluated("network.txt has no connection tests")};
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

// How full a file system is as df counts it: used against used and what
// unprivileged users may still fill (the root reserve left out), in percent.
std::optional<std::uint64_t> usedPercent(const FileSystemFacts& fs) {
  const std::uint64_t usable = fs.usedBytes + fs.freeBytes;
  if (usable == 0) return std::nullopt;
  return (fs.usedBytes * 100 + usable - 1) / usable;  // rounded up, as df does
}

std::vector<Hit> diskNearlyFull(const BundleFacts& f) {
  const bool haveSizes = f.collected && !f.collected->fileSystems.empty();
  if (!f.diskSpace && !haveSizes) return {notEvaluated("diskspace.txt is missing")};
  // /etc holds the daemon's files (/etc/quorbelin); /var its logs and PID
  // file. A file system is nearly full with less than 1 GiB free
  // (diskspace.txt), or at 90% used or more (facts.json's sizes): one
  // finding per directory, saying both when both hold.
  auto isWatched = [](const std::string& dir) { return dir == "/var" || dir == "/etc" || dir == "/tmp"; };
  std::map<std::string, std::string> full;  // dir -> "95% used (N of M bytes)"
  if (haveSizes)
    for (const auto& [dir, fs] : f.collected->fileSystems) {
      if (!isWatched(dir) || !fs) continue;
      auto percent = usedPercent(*fs);
      if (percent && *percent >= kFullPercent)
        full[dir] = std::to_string(*percent) + "% used (" + std::to_string(fs->usedBytes) + " of " +
                    std::to_string(fs->usedBytes + fs->freeBytes) + " bytes)";
    }
  const std::string percentRule = std::to_string(kFullPercent) + "% used";
  std::vector<Hit> hits;
  if (f.diskSpace)
    for (const DirSpace& d : f.diskSpace->dirs) {
      const std::string& dir = d.dir;
      if (!isWatched(dir) || !d.free || *d.free >= kGiB) continue;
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
    if (search && !hasProcess(f, search)) {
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
  // neither copied nor failed is not a regular file: a symbolic link (the
  // listing shows its target's mode) or, shown as "????", a broken one.
  std::size_t readableLinks = 0;
  for (const ListingEntry& e : info.files) {
    const std::string& name = e.name;
    if (text(e.path) != "/etc/quorbelin/" + name || !isLicenceName(name)) continue;
    if (e.mode && (*e.mode)[0] == 'd') continue;
    if (wasCopied(name) || failed(name)) continue;
    Hit h = hit("daemon.txt", e.line, name + " is listed but not copied");
    h.overrideSeverity = true;
    if (!e.mode) {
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
  for (const LicenceCopyFailure& c : info.copyFailures) hits.push_back(hit("daemon.txt", c.line, c.name + " not copied"));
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
  const QueryRecord* timeQuery = recordedQuery(f, "time");
  const std::optional<std::int64_t> asked = timeQuery ? timeQuery->askedAt : std::nullopt;
  std::string zoneWord, zoneFrom;
  auto offset = hostOffset(f, zoneWord, zoneFrom);
  std::int64_t low = 0, high = 0;
  std::string compared;
  bool absolute = false;  // the interval is in UTC, not host-local figures
  if (asked) {
    low = high = *asked;
    absolute = true;
    compared = "the time the question was asked (facts.json)";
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
              "the daemon's clock is " + std::to_string(std::llabs(diff)) + " s " + (diff < 0 ? "behind" : "ahead"));
  h.decided = reading->text;
  h.compared = compared;
  return {h};
}

// Error and drop counters: in network.txt when the collector writes them,
// or in facts.json ("interfaces": {"eth0": {"tx_dropped": 500, ...}}).
std::vector<Hit> interfaceErrors(const BundleFacts& f) {
  std::vector<Hit> hits;
  bool seen = false;
  auto isErrorCounter = [](const std::string& name) { return contains(name, "err") || contains(name, "drop"); };
  if (f.network)
    for (const Interface& i : f.network->interfaces)
      for (const auto& [name, value] : i.counters) {
        if (!isErrorCounter(name)) continue;
        seen = true;
        if (value == 0) continue;
        hits.push_back(hit("network.txt", i.line, i.name + " " + name + " = " + std::to_string(value)));
        hits.back().decided = name;
        hits.back().compared = "0";
      }
  if (f.collected)
    for (const auto& [iface, counters] : f.collected->interfaces)
      for (const auto& [name, value] : counters) {
        if (!isErrorCounter(name)) continue;
        seen = true;
        if (value == 0) continue;
        hits.push_back(hit("facts.json", 0, iface + " " + name + " = " + std::to_string(value)));
        hits.back().decided = name;
        hits.back().compared = "0";
      }
  if (!seen)
    return {notEvaluated(!f.collected ? "the bundle has no facts.json with the interfaces' error counters "
                                        "(network.txt records none)"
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

// "section \"network\" timed-out after 60012 ms: 1834 bytes written, 0 left out"
std::string stepSummary(const ManifestStep& s) {
  std::string out = (s.kind.empty() ? "step" : s.kind) + " \"" + s.name + "\" " + s.outcome + " after " +
                    std::to_string(s.durationMs) + " ms: " + std::to_string(s.bytesWritten) + " bytes written, " +
                    std::to_string(s.bytesLeftOut) + " left out";
  if (s.exitStatus) out += ", exit status " + std::to_string(*s.exitStatus);
  return out;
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
      if (s.outcome == "timed-out" || s.outcome == "crashed" || s.outcome == "capped" ||
          s.outcome == "incomplete-write")
        troubled.push_back(&s);
  auto takeStep = [&](const std::string& name) -> const ManifestStep* {
    for (auto it = troubled.begin(); it != troubled.end(); ++it)
      if ((*it)->name == name) {
        const ManifestStep* s = *it;
        troubled.erase(it);
        return s;
      }
    return nullptr;
  };
  for (const CollectionNote& n : f.incomplete) {
    Hit h = hit(n.report, n.line);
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
  for (const ManifestStep* s : troubled) hits.push_back(hit("manifest.json", 0, stepSummary(*s)));
  for (const std::string& n : f.bundleNotes) hits.push_back(hit("", 0, n));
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
      {"connection-test-failed", Severity::warning, "network.txt",
       "The host cannot reach Quorbelin's web service",
       "Online activation and licence checks need ports 80 and 443 open towards Quorbelin; check the firewall and proxy.",
       connectionTestFailed},
      {"name-resolution-failed", Severity::warning, "network.txt",
       "Quorbelin's web service answers by address but not by name",
       "Fix the host's name resolution (/etc/resolv.conf, /etc/hosts).", nameResolutionFailed},
      {"disk-nearly-full", Severity::warning, "diskspace.txt",
       "Little free space where the daemon keeps its files",
       "Free space on that file system: the daemon cannot write its logs or licence state when it is full.",
       diskNearlyFull},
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
