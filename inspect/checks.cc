#include "checks.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "text.h"

namespace grindle::inspect {

using nlohmann::json;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::int64_t kMaxSkewSeconds = 120;

std::string text(const json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }
int lineOf(const json& j) { return j.is_object() && j.contains("line") ? j["line"].get<int>() : 0; }

Hit hit(const char* report, int line, std::string detail = {}) { return {report, line, std::move(detail)}; }

// The "Active:" line of a status capture, for the finding's line.
int activeLine(const json& status) {
  for (const auto& l : status)
    if (startsWith(trim(text(l["text"])), "Active:")) return l["line"].get<int>();
  return status.empty() ? 0 : status[0]["line"].get<int>();
}

bool hasProcess(const json& facts, const char* search) {
  for (const auto& p : facts["processes"]["processes"])
    if (p["search"] == search) return true;
  return false;
}

std::vector<Hit> daemonNotRunning(const json& f) {
  const json& s = f["systemctl"];
  if (!s.is_null() && s["state"].is_string()) {
    if (s["state"] == "active") return {};
    return {hit("systemctl.log", activeLine(s["status"]), "the unit is " + text(s["state"]))};
  }
  if (!f["processes"].is_null() && !hasProcess(f, "Halver"))
    return {hit("proclist.txt", 1, "no Halvermoorixd process in the process list")};
  return {};
}

std::vector<Hit> daemonDidNotRestart(const json& f) {
  const json& c = f["daemonControl"];
  if (c.is_null() || c["afterStatus"].empty() || c["after"] == "active") return {};
  return {hit("daemonControl.txt", activeLine(c["afterStatus"]),
              "after the start the unit is " + (c["after"].is_string() ? text(c["after"]) : "in an unknown state"))};
}

bool looksLikeFailure(std::string answer) {
  std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"error", "fail", "unable", "cannot", "can't", "could not", "refused", "timed out",
                           "not running", "denied", "no such", "not found"})
    if (contains(answer, word)) return true;
  return false;
}

std::vector<Hit> controlQueryFailed(const json& f) {
  const json& c = f["daemonControl"];
  if (c.is_null()) return {};
  if (!c["toolFound"].get<bool>())
    return {hit("daemonControl.txt", 0, "the control tool or the service manager was not found")};
  std::vector<Hit> hits;
  for (const auto& [key, answer] : c["answers"].items()) {
    if (answer.is_null()) continue;
    std::string t = std::string(trim(text(answer["text"])));
    if (t.empty()) hits.push_back(hit("daemonControl.txt", lineOf(answer), key + ": no answer"));
    else if (looksLikeFailure(t)) hits.push_back(hit("daemonControl.txt", lineOf(answer) + 1, key));
  }
  return hits;
}

std::vector<Hit> daemonNotListening(const json& f) {
  const json& sockets = f["network"].is_null() ? json(nullptr) : f["network"]["sockets"];
  if (!sockets.is_array()) return {};
  for (const auto& s : sockets)
    if (s["state"] == "LISTEN" && contains(text(s["program"]), "Halver")) return {};
  return {hit("network.txt", 0)};
}

// Failed connection tests, split by cause: a named test that fails where
// the numeric address of the same port answers is a name-resolution problem.
std::vector<Hit> connectionTests(const json& f, bool resolution) {
  const json& tests = f["network"].is_null() ? json(nullptr) : f["network"]["connectionTests"];
  if (!tests.is_array()) return {};
  std::vector<Hit> hits;
  for (const auto& t : tests) {
    if (t["success"].get<bool>()) continue;
    bool numericWorks = false;
    for (const auto& u : tests)
      if (u["numeric"].get<bool>() && u["port"] == t["port"] && u["success"].get<bool>()) numericWorks = true;
    bool isResolution = !t["numeric"].get<bool>() && numericWorks;
    if (isResolution == resolution)
      hits.push_back(hit("network.txt", lineOf(t), text(t["endpoint"]) + " port " + std::to_string(t["port"].get<int>())));
  }
  return hits;
}
std::vector<Hit> connectionTestFailed(const json& f) { return connectionTests(f, false); }
std::vector<Hit> nameResolutionFailed(const json& f) { return connectionTests(f, true); }

std::vector<Hit> diskNearlyFull(const json& f) {
  if (f["diskSpace"].is_null()) return {};
  std::vector<Hit> hits;
  // /etc holds the daemon's files (/etc/quorbelin); /var its logs and PID file.
  for (const auto& d : f["diskSpace"]["dirs"]) {
    std::string dir = text(d["dir"]);
    if ((dir == "/var" || dir == "/etc" || dir == "/tmp") && d["free"].is_number() &&
        d["free"].get<std::uint64_t>() < kGiB)
      hits.push_back(hit("diskspace.txt", lineOf(d), dir + " has " + std::to_string(d["free"].get<std::uint64_t>()) +
                                                         " bytes free"));
  }
  return hits;
}

std::vector<Hit> stalePidFile(const json& f) {
  if (f["pidFiles"].is_null() || f["processes"].is_null()) return {};
  // The process list only holds the daemon's and the database server's
  // processes, so only their PID files can be judged.
  std::vector<Hit> hits;
  for (const auto& p : f["pidFiles"]["files"]) {
    std::string name = text(p["name"]);
    const char* search = startsWith(name, "Halver") ? "Halver"
                         : (contains(name, "postgres") || contains(name, "postmaster")) ? "postgres"
                                                                                         : nullptr;
    if (search && !hasProcess(f, search)) hits.push_back(hit("pidlist.txt", lineOf(p), name));
  }
  return hits;
}

std::vector<Hit> licenceFilesMissing(const json& f) {
  const json& info = f["daemonInfo"];
  if (info.is_null()) return {};
  std::vector<Hit> hits;
  if (f["licences"]["copied"].empty()) {
    Hit h = hit("daemon.txt", 0, info["installDirReadable"].get<bool>() ? "no licence file was found"
                                                                          : "/etc/quorbelin could not be opened");
    h.overrideSeverity = true;
    h.severity = Severity::critical;
    hits.push_back(h);
  }
  for (const auto& c : info["copyFailures"]) hits.push_back(hit("daemon.txt", lineOf(c), text(c["name"]) + " not copied"));
  return hits;
}

std::vector<Hit> clockSkew(const json& f) {
  const json& c = f["daemonControl"];
  if (c.is_null() || !c["timestamp"].is_string() || c["answers"]["time"].is_null()) return {};
  auto collector = parseCtime(text(c["timestamp"]));
  auto daemon = findIsoTime(text(c["answers"]["time"]["text"]));
  if (!collector || !daemon || std::llabs(*collector - *daemon) <= kMaxSkewSeconds) return {};
  std::int64_t diff = *daemon - *collector;
  return {hit("daemonControl.txt", lineOf(c["answers"]["time"]) + 1,
              "the daemon's clock is " + std::to_string(std::llabs(diff)) + " s " + (diff < 0 ? "behind" : "ahead"))};
}

std::vector<Hit> interfaceErrors(const json& f) {
  if (f["network"].is_null()) return {};
  std::vector<Hit> hits;
  for (const auto& i : f["network"]["interfaces"])
    for (const auto& [name, value] : i["counters"].items())
      if ((contains(name, "err") || contains(name, "drop")) && value.get<std::uint64_t>() != 0)
        hits.push_back(hit("network.txt", lineOf(i),
                           text(i["name"]) + " " + name + " = " + std::to_string(value.get<std::uint64_t>())));
  return hits;
}

std::vector<Hit> collectionIncomplete(const json& f) {
  std::vector<Hit> hits;
  // A report that is not in the bundle. Two are absent by design in some
  // runs: daemonControl.txt without the password, syslog.txt on hosts that
  // log elsewhere; those are only worth a note.
  struct Expected {
    const char* report;
    const char* key;
    bool optional;
  };
  static constexpr Expected kExpected[] = {
      {"daemon.txt", "daemonInfo", false},   {"webpage.txt", "webpage", false},
      {"diskspace.txt", "diskSpace", false}, {"pidlist.txt", "pidFiles", false},
      {"proclist.txt", "processes", false},  {"network.txt", "network", false},
      {"systemctl.log", "systemctl", false}, {"journalctl.log", "journal", false},
      {"syslog.txt", "syslog", true},        {"daemonControl.txt", "daemonControl", true},
  };
  for (const auto& e : kExpected)
    if (f[e.key].is_null()) {
      Hit h = hit(e.report, 0, std::string(e.report) + " is missing");
      if (e.optional) {
        h.overrideSeverity = true;
        h.severity = Severity::info;
        h.detail += std::string(e.key) == "syslog" ? " (the system log could not be read)"
                                                   : " (collected without the daemon's password)";
      }
      hits.push_back(h);
    }
  for (const auto& n : f["incomplete"]) {
    std::string report = text(n["report"]);
    hits.push_back({report, lineOf(n), {}});
  }
  for (const auto& n : f["bundleNotes"]) hits.push_back({"", 0, text(n)});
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
      {"daemon-not-running", Severity::critical, "systemctl.log, proclist.txt",
       "The licensing daemon is not running",
       "Start it with \"systemctl start quordaemon\" and read journalctl.log for why it stopped.",
       daemonNotRunning},
      {"daemon-did-not-restart", Severity::critical, "daemonControl.txt",
       "The daemon did not come back after the collector restarted it",
       "Start it by hand and read its server log and journalctl.log for the start-up error.", daemonDidNotRestart},
      {"control-query-failed", Severity::warning, "daemonControl.txt",
       "A control-tool query got no proper answer",
       "Check the admin password and that the daemon answers on its control port.", controlQueryFailed},
      {"daemon-not-listening", Severity::critical, "network.txt",
       "The daemon holds no listening socket",
       "Clients cannot reach it: check its port setting and whether another program holds the port.",
       daemonNotListening},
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
      {"clock-skew", Severity::warning, "daemonControl.txt",
       "The daemon's clock differs from the host's",
       "Licences are time-bound: synchronise the clock (NTP). The host's time is local time, the daemon's may be UTC.",
       clockSkew},
      {"interface-errors", Severity::warning, "network.txt",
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

int rank(const std::string& severity) { return severity == "critical" ? 0 : severity == "warning" ? 1 : 2; }

}  // namespace

json runChecks(const json& facts, const Bundle& bundle) {
  json findings = json::array();
  Evidence evidence(bundle);
  for (const Check& c : checkTable()) {
    for (const Hit& h : c.find(facts)) {
      std::string message = c.message;
      if (!h.detail.empty()) message += ": " + h.detail;
      std::string ev = evidence.line(h.report, h.line);
      if (c.find == collectionIncomplete && h.detail.empty()) message += ": " + ev;
      findings.push_back({{"id", c.id},
                          {"severity", severityName(h.overrideSeverity ? h.severity : c.severity)},
                          {"report", h.report},
                          {"line", h.line},
                          {"message", message},
                          {"advice", c.advice},
                          {"evidence", ev}});
    }
  }
  std::stable_sort(findings.begin(), findings.end(), [](const json& a, const json& b) {
    return rank(a["severity"].get<std::string>()) < rank(b["severity"].get<std::string>());
  });
  return findings;
}

std::string hostState(const json& findings) {
  std::string state = "ok";
  for (const auto& f : findings) {
    if (f["severity"] == "critical") return "critical";
    if (f["severity"] == "warning") state = "warning";
  }
  return state;
}

}  // namespace grindle::inspect
