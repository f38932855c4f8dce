#include "diff.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "checks.h"
#include "parse.h"
#include "text.h"

namespace grindle::inspect {

using nlohmann::json;

namespace {

// Free space that moved by less than this share of the larger figure is
// the same free space: logs grow and rotate between any two runs.
constexpr double kFreeSpaceTolerance = 0.05;
// Above this many cells the line alignment of a configuration file falls
// back to matching equal lines wherever they are (files that large are
// not hand-edited configuration).
constexpr std::size_t kMaxAlignmentCells = 4u << 20;

std::string text(const std::optional<std::string>& s) { return s.value_or(std::string()); }

// A finding's fields (the findings are the checks' JSON output).
std::string text(const json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }
int lineNo(const json& j) { return j.is_number_integer() ? j.get<int>() : 0; }
const json& at(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace

// One bundle with its facts and findings, and its reports split into lines
// once, for the evidence lines.
struct DiffSide {
  const Bundle& bundle;
  BundleFacts facts;
  json findings;
  std::map<std::string, std::vector<Line>> lines;

  explicit DiffSide(const Bundle& b) : bundle(b), facts(parseBundleFacts(b)), findings(runChecks(facts, b)) {}

  const std::vector<Line>& linesOf(const std::string& report) {
    auto it = lines.find(report);
    if (it != lines.end()) return it->second;
    const Member* m = bundle.find(report);
    return lines[report] = m ? splitLines(m->text) : std::vector<Line>{};
  }
  DiffEvidence evidence(const std::string& report, int line) {
    DiffEvidence e{report, line, {}};
    const auto& ls = linesOf(report);
    if (line >= 1 && static_cast<std::size_t>(line) <= ls.size()) e.text = std::string(ls[line - 1].text);
    return e;
  }
  // The first line from `from` on that contains `needle` (the item lines of
  // an interface block carry no number of their own), else `from`.
  DiffEvidence evidenceFrom(const std::string& report, int from, std::string_view needle) {
    const auto& ls = linesOf(report);
    for (std::size_t i = from > 0 ? from - 1 : 0; i < ls.size(); ++i)
      if (contains(ls[i].text, needle)) return evidence(report, ls[i].no);
    return evidence(report, from);
  }
  std::string host() const { return facts.host ? facts.host->nodename : std::string(); }
};

namespace {

// A named fact of one bundle: its value and the line that shows it. When
// both sides give `amount`, the values are equal within `tolerance` (a
// share of the larger amount) whatever their text.
struct Fact {
  Fact(std::string v, DiffEvidence w, std::optional<double> a = std::nullopt, double t = 0)
      : value(std::move(v)), where(std::move(w)), amount(a), tolerance(t) {}
  std::string value;
  DiffEvidence where;
  std::optional<double> amount;
  double tolerance = 0;
  std::string shown;  // the fact's name as shown, when not its key
};
using Facts = std::map<std::string, Fact>;

// Adds a fact; a second fact of the same name (two routes to one
// destination, two findings of one check) gets "#2" and so on.
void put(Facts& facts, const std::string& name, Fact f) {
  std::string key = name;
  for (int n = 2; facts.count(key); ++n) key = name + " #" + std::to_string(n);
  facts.emplace(key, std::move(f));
}

// ---- The fact groups --------------------------------------------------------

// The daemon's answers that describe it. Its clock, its process id and its
// seat count move between any two runs; they are not compared.
void daemonFacts(DiffSide& s, Facts& out) {
  using Answers = PerQuery<std::optional<Answer>>;
  static constexpr std::pair<std::optional<Answer> Answers::*, const char*> kAnswers[] = {
      {&Answers::version, "version"},
      {&Answers::licenseStatus, "licence status"},
      {&Answers::licenseSource, "licence source"},
      {&Answers::computerId, "computer id"},
  };
  if (s.facts.daemonControl)
    for (const auto& [member, name] : kAnswers) {
      const std::optional<Answer>& a = s.facts.daemonControl->answers.*member;
      if (!a) continue;
      int line = a->line + (a->lines > 0 ? 1 : 0);
      put(out, name, {std::string(trim(a->text)), s.evidence("daemonControl.txt", line)});
    }
  const auto& procs = s.facts.daemonProcesses;
  if (procs && !procs->empty())
    put(out, "processes of the daemon", {std::to_string(procs->size()), s.evidence("proclist.txt", (*procs)[0].line)});
  if (const auto& config = s.facts.config)
    put(out, "configuration file", {config->present ? "present" : "missing", s.evidence(config->report, 0)});
}

// The unit's "Active:" state before and after the restart, and at the end.
void unitFacts(DiffSide& s, Facts& out) {
  auto active = [&](const std::vector<NumberedLine>& status, const std::string& report, const char* name) {
    for (const NumberedLine& l : status) {
      if (!startsWith(trim(l.text), "Active:")) continue;
      std::string state = text(unitState(status));
      if (auto sub = unitSubState(status)) state += " (" + *sub + ")";
      put(out, name, {state, s.evidence(report, l.line)});
      return;
    }
  };
  if (const auto& control = s.facts.daemonControl) {
    active(control->beforeStatus, "daemonControl.txt", "quordaemon before the restart");
    active(control->afterStatus, "daemonControl.txt", "quordaemon after the restart");
  }
  if (s.facts.systemctl) active(s.facts.systemctl->status, "systemctl.log", "quordaemon");
}

// Listening TCP sockets and bound UDP ones, by protocol and local address,
// with the program that owns them (its process id moves; it is left out).
void socketFacts(DiffSide& s, Facts& out) {
  if (!s.facts.network || !s.facts.network->sockets) return;
  std::map<std::string, std::pair<std::set<std::string>, int>> listening;
  for (const Socket& row : *s.facts.network->sockets) {
    bool udp = startsWith(row.proto, "udp");
    if (!udp && row.state != "LISTEN") continue;
    if (udp && text(row.remote.port) != "*" && text(row.remote.port) != "0") continue;
    std::string name = row.proto + " " + row.local.address + ":" + text(row.local.port);
    std::string program = row.program.value_or("owner unknown");
    auto& entry = listening[name];
    if (entry.first.empty()) entry.second = row.line;
    entry.first.insert(program);
  }
  for (const auto& [name, entry] : listening) {
    std::string owners;
    for (const auto& p : entry.first) owners += (owners.empty() ? "" : ", ") + p;
    put(out, name, {owners, s.evidence("network.txt", entry.second)});
  }
}

// Interfaces, their hardware address and each address (counters move).
void interfaceFacts(DiffSide& s, Facts& out) {
  if (!s.facts.network) return;
  for (const Interface& i : s.facts.network->interfaces) {
    const std::string& name = i.name;
    int line = i.line;
    put(out, name, {"present", s.evidence("network.txt", line)});
    if (i.mac) put(out, name + " hardware address", {*i.mac, s.evidenceFrom("network.txt", line, "mac: [")});
    for (const auto& [family, addresses] : {std::pair{"ip4", &i.ip4}, std::pair{"ip6", &i.ip6}})
      for (const std::string& address : *addresses) {
        put(out, name + " address " + address,
            {"present", s.evidenceFrom("network.txt", line, std::string(family) + ": [" + address + "]")});
      }
  }
}

void routeFacts(DiffSide& s, Facts& out) {
  if (!s.facts.network || !s.facts.network->routes) return;
  for (const Route& r : *s.facts.network->routes)
    put(out, r.destination + "/" + r.mask, {"via " + r.gateway + " on " + r.iface, s.evidence("network.txt", r.line)});
}

void connectionFacts(DiffSide& s, Facts& out) {
  if (!s.facts.network || !s.facts.network->connectionTests) return;
  for (const ConnectionTest& t : *s.facts.network->connectionTests)
    put(out, "port " + std::to_string(t.port) + " of " + t.endpoint,
        {t.success ? "success" : "failure", s.evidence("network.txt", t.line)});
}

// A listing entry's kind, permissions and owners; its size too unless it
// is a log or a PID file, whose size moves by itself. Dates always move.
std::string entryValue(const ListingEntry& e, bool withSize) {
  if (!e.mode) return "unreadable";
  // A directory's size is that of its entry table, which grows and
  // shrinks with what is in it.
  if (startsWith(*e.mode, "d")) withSize = false;
  std::string v = *e.mode + " " + e.owner + ":" + e.group;
  if (withSize) v += " " + std::to_string(e.size) + " bytes";
  return v;
}

bool sizeMoves(const std::string& name) { return endsWith(name, ".log") || contains(name, ".log.") || endsWith(name, "pid"); }

void pidFileFacts(DiffSide& s, Facts& out) {
  if (!s.facts.pidFiles) return;
  for (const ListingEntry& f : s.facts.pidFiles->files)
    put(out, "/var/run/" + f.name, {entryValue(f, false), s.evidence("pidlist.txt", f.line)});
}

void diskFacts(DiffSide& s, Facts& out) {
  if (!s.facts.diskSpace) return;
  for (const DirSpace& d : s.facts.diskSpace->dirs) {
    Fact f{"unreadable", s.evidence("diskspace.txt", d.line), std::nullopt, kFreeSpaceTolerance};
    if (d.free) {
      double free = static_cast<double>(*d.free);
      char shown[64];
      std::snprintf(shown, sizeof shown, "%.1f GiB free", free / (1024.0 * 1024 * 1024));
      f.value = shown;
      f.amount = free;
    }
    put(out, d.dir, std::move(f));
  }
}

void installFileFacts(DiffSide& s, Facts& out) {
  if (!s.facts.daemonInfo) return;
  for (const ListingEntry& f : s.facts.daemonInfo->files) {
    std::string path = text(f.path);
    put(out, path, {entryValue(f, !sizeMoves(path)), s.evidence("daemon.txt", f.line)});
  }
}

// A process number named in a message ("held by python3 (pid 113)") moves
// with every restart of its holder: the name keeps "(pid)" without it.
std::string withoutPids(const std::string& message) {
  static constexpr std::string_view kPid = "(pid ";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = message.find(kPid, from)) != std::string::npos;) {
    std::size_t end = at + kPid.size();
    while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
    if (end == at + kPid.size() || end >= message.size() || message[end] != ')') {
      out.append(message, from, end - from);
      from = end;
      continue;
    }
    out.append(message, from, at - from).append("(pid)");
    from = end + 1;
  }
  return out.append(message, from, std::string::npos);
}

// Findings by check and message. The checks below put figures that move
// between runs into their messages (a skew, free bytes, error counts, days
// since an expiry, bytes left out): those figures are not part of the name.
// Other messages name ports and addresses, which are; process numbers never.
void findingFacts(DiffSide& s, Facts& out) {
  static const std::set<std::string> kMovingFigures = {"clock-skew",      "disk-nearly-full",
                                                       "interface-errors", "licence-expired",
                                                       "collection-incomplete", "control-credentials-refused",
                                                       "disk-inodes-exhausted", "daemon-restart-loop",
                                                       "log-error-burst", "collected-without-root",
                                                       "licence-not-yet-valid", "stale-pid-file",
                                                       "daemon-oom-killed", "no-default-route",
                                                       "filesystem-read-only", "daemon-near-fd-limit"};
  for (const auto& f : s.findings) {
    std::string severity = text(at(f, "severity"));
    if (severity == "not-evaluated") continue;
    std::string id = text(at(f, "id"));
    std::string shown = id + ": " + text(at(f, "message"));
    std::string name;
    for (char c : withoutPids(shown))
      if (!kMovingFigures.count(id) || !std::isdigit(static_cast<unsigned char>(c))) name += c;
    DiffEvidence e = s.evidence(text(at(f, "report")), lineNo(at(f, "line")));
    if (e.text.empty()) e.text = text(at(f, "evidence"));
    Fact fact(severity, std::move(e));
    fact.shown = std::move(shown);
    put(out, name, std::move(fact));
  }
}

// ---- Configuration files: changed lines ------------------------------------

// A configuration file of a bundle: a copied member, or one that the
// network report holds inline (ifcfg scripts, the persistent-net rules).
struct ConfigText {
  std::string report;  // where its lines are
  int firstLine = 1;   // report line of its first line
  std::vector<std::string_view> lines;
};

bool isConfigMember(std::string_view name) {
  return (endsWith(name, ".conf") || startsWith(name, "license/")) && name != "Halvermoorixd.noconf";
}

std::map<std::string, ConfigText> configFiles(DiffSide& s) {
  std::map<std::string, ConfigText> files;
  for (const Member& m : s.bundle.members) {
    if (!isConfigMember(m.name)) continue;
    ConfigText c{m.name, 1, {}};
    for (const Line& l : s.linesOf(m.name)) c.lines.push_back(l.text);
    files[m.name] = std::move(c);
  }
  if (!s.facts.network) return files;
  const Network& network = *s.facts.network;
  const auto& report = s.linesOf("network.txt");
  if (network.ifcfg)
    for (const IfcfgScript& script : *network.ifcfg) {
      if (!script.text) continue;
      ConfigText c{"network.txt", script.line + 1, {}};
      std::size_t n = splitLines(*script.text).size();
      for (std::size_t i = 0; i < n && c.firstLine - 1 + i < report.size(); ++i)
        c.lines.push_back(report[c.firstLine - 1 + i].text);
      files[script.path] = std::move(c);
    }
  if (network.udevRules) {
    constexpr std::string_view kPath = "/etc/udev/rules.d/70-persistent-net.rules";
    for (std::size_t i = 1; i < report.size(); ++i) {
      if (report[i].text != kPath || report[i - 1].text != "" || i < 2 || report[i - 2].text != "udev rules:") continue;
      ConfigText c{"network.txt", report[i].no + 1, {}};
      std::size_t n = splitLines(*network.udevRules).size();
      for (std::size_t k = i + 1; k < report.size() && c.lines.size() < n; ++k) c.lines.push_back(report[k].text);
      files[std::string(kPath)] = std::move(c);
      break;
    }
  }
  return files;
}

// The setting a "name = value" or "name=value" line sets, or "" (a
// comment, a rule that compares with "==", anything else).
std::string settingOf(std::string_view line) {
  std::string_view t = trim(line);
  if (t.empty() || t[0] == '#' || t[0] == ';') return "";
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos || eq == 0 || (eq + 1 < t.size() && t[eq + 1] == '=')) return "";  // "==" compares
  std::string_view name = trim(t.substr(0, eq));
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return "";
  return std::string(name);
}

// Which lines of `a` and `b` are kept: pairs of equal lines in order, as
// many as can be (a longest common subsequence), the unchanged start and
// end first.
std::vector<std::pair<std::size_t, std::size_t>> alignLines(const std::vector<std::string_view>& a,
                                                            const std::vector<std::string_view>& b) {
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) kept.push_back({head, head}), ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  std::size_t n = a.size() - head - tail, m = b.size() - head - tail;
  if (n > 0 && m > 0 && (n + 1) * (m + 1) <= kMaxAlignmentCells) {
    std::vector<std::uint32_t> len((n + 1) * (m + 1), 0);
    auto L = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return len[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
      for (std::size_t j = m; j-- > 0;)
        L(i, j) = a[head + i] == b[head + j] ? L(i + 1, j + 1) + 1 : std::max(L(i + 1, j), L(i, j + 1));
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
      if (a[head + i] == b[head + j]) kept.push_back({head + i++, head + j++});
      else if (L(i + 1, j) >= L(i, j + 1)) ++i;
      else ++j;
    }
  } else if (n > 0 && m > 0) {
    // Too large to align: a line is kept where its next copy is.
    std::map<std::string_view, std::vector<std::size_t>> where;
    for (std::size_t j = m; j-- > 0;) where[b[head + j]].push_back(head + j);
    std::size_t lastJ = head;
    for (std::size_t i = 0; i < n; ++i) {
      auto it = where.find(a[head + i]);
      if (it == where.end()) continue;
      while (!it->second.empty() && it->second.back() < lastJ) it->second.pop_back();
      if (it->second.empty()) continue;
      kept.push_back({head + i, it->second.back()});
      lastJ = it->second.back() + 1;
      it->second.pop_back();
    }
  }
  for (std::size_t k = tail; k-- > 0;) kept.push_back({a.size() - 1 - k, b.size() - 1 - k});
  return kept;
}

void diffConfigFiles(DiffSide& o, DiffSide& n, std::vector<Difference>& out) {
  auto oldFiles = configFiles(o), newFiles = configFiles(n);
  std::set<std::string> names;
  for (const auto& [name, _] : oldFiles) names.insert(name);
  for (const auto& [name, _] : newFiles) names.insert(name);
  auto ev = [](DiffSide& s, const ConfigText& c, std::size_t i) { return s.evidence(c.report, c.firstLine + static_cast<int>(i)); };
  for (const std::string& name : names) {
    auto oi = oldFiles.find(name), ni = newFiles.find(name);
    if (oi == oldFiles.end() || ni == newFiles.end()) {
      bool added = oi == oldFiles.end();
      const ConfigText& c = added ? ni->second : oi->second;
      Difference d{"configuration", name, added ? "added" : "removed", "", "", std::nullopt, std::nullopt};
      DiffEvidence e = c.lines.empty() ? (added ? n : o).evidence(c.report, c.firstLine - 1) : ev(added ? n : o, c, 0);
      (added ? d.newValue : d.oldValue) = std::to_string(c.lines.size()) + (c.lines.size() == 1 ? " line" : " lines");
      (added ? d.after : d.before) = e;
      out.push_back(std::move(d));
      continue;
    }
    const auto& a = oi->second.lines;
    const auto& b = ni->second.lines;
    auto kept = alignLines(a, b);
    kept.push_back({a.size(), b.size()});  // closes the last run of changes
    std::size_t i = 0, j = 0;
    for (const auto& [ki, kj] : kept) {
      // Lines a[i..ki) went and b[j..kj) came: paired in order as changed
      // lines, the rest of the longer run added or removed.
      std::size_t gone = ki - i, came = kj - j;
      for (std::size_t k = 0; k < std::max(gone, came); ++k) {
        Difference d{"configuration", name, "changed", "", "", std::nullopt, std::nullopt};
        if (k < gone) d.oldValue = std::string(a[i + k]), d.before = ev(o, oi->second, i + k);
        if (k < came) d.newValue = std::string(b[j + k]), d.after = ev(n, ni->second, j + k);
        if (k >= gone) d.change = "added";
        if (k >= came) d.change = "removed";
        std::string setting = settingOf(k < gone ? d.oldValue : d.newValue);
        if (!setting.empty() && (d.change != "changed" || settingOf(d.newValue) == setting)) d.fact += ": " + setting;
        out.push_back(std::move(d));
      }
      i = ki + 1;
      j = kj + 1;
    }
  }
}

// ---- The table ----------------------------------------------------------------

struct Group {
  const char* name;
  void (*collect)(DiffSide&, Facts&);                                // named facts, or
  void (*compare)(DiffSide&, DiffSide&, std::vector<Difference>&);  // a comparison of its own
};

const Group kGroups[] = {
    {"daemon", daemonFacts, nullptr},
    {"unit", unitFacts, nullptr},
    {"listening sockets", socketFacts, nullptr},
    {"interfaces", interfaceFacts, nullptr},
    {"routes", routeFacts, nullptr},
    {"connection tests", connectionFacts, nullptr},
    {"PID files", pidFileFacts, nullptr},
    {"disk", diskFacts, nullptr},
    {"files under /etc/quorbelin", installFileFacts, nullptr},
    {"configuration", nullptr, diffConfigFiles},
    {"findings", findingFacts, nullptr},
};

bool sameFact(const Fact& a, const Fact& b) {
  if (a.amount && b.amount) {
    double larger = std::max(std::fabs(*a.amount), std::fabs(*b.amount));
    return std::fabs(*a.amount - *b.amount) <= a.tolerance * larger;
  }
  return a.value == b.value;
}

void compareFacts(const char* group, const Facts& a, const Facts& b, std::vector<Difference>& out) {
  auto ai = a.begin(), bi = b.begin();
  while (ai != a.end() || bi != b.end()) {
    auto name = [](const auto& it) { return it->second.shown.empty() ? it->first : it->second.shown; };
    if (bi == b.end() || (ai != a.end() && ai->first < bi->first)) {
      out.push_back({group, name(ai), "removed", ai->second.value, "", ai->second.where, std::nullopt});
      ++ai;
    } else if (ai == a.end() || bi->first < ai->first) {
      out.push_back({group, name(bi), "added", "", bi->second.value, std::nullopt, bi->second.where});
      ++bi;
    } else {
      if (!sameFact(ai->second, bi->second))
        out.push_back({group, name(bi), "changed", ai->second.value, bi->second.value, ai->second.where, bi->second.where});
      ++ai, ++bi;
    }
  }
}

// Which members a comparison reads: the collector's reports, the daemon's
// configuration and licence copies, and what newer collectors add beside
// them. Copied logs are read past, never kept.
bool diffWanted(const std::string& name) {
  static const std::set<std::string> kReports = {
      "daemon.txt",    "webpage.txt",       "diskspace.txt", "pidlist.txt",    "proclist.txt", "network.txt",
      "daemonControl.txt", "systemctl.log", "journalctl.log", "syslog.txt",    "facts.json",   "manifest.json",
      "Halvermoorixd.noconf"};
  return kReports.count(name) || isConfigMember(name);
}

}  // namespace

ReadLimits diffReadLimits() {
  ReadLimits limits;
  limits.decompressPerBundle = std::uint64_t{4} << 30;
  limits.wanted = diffWanted;
  return limits;
}

const std::vector<std::string>& diffGroups() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Group& g : kGroups) v.push_back(g.name);
    return v;
  }();
  return names;
}

DiffReport diffBundles(const Bundle& oldBundle, const Bundle& newBundle) {
  DiffSide o(oldBundle), n(newBundle);
  DiffReport r;
  r.oldBundle = oldBundle.path;
  r.newBundle = newBundle.path;
  r.oldHost = o.host();
  r.newHost = n.host();
  for (const Group& g : kGroups) {
    if (g.compare) {
      g.compare(o, n, r.differences);
      continue;
    }
    Facts a, b;
    g.collect(o, a);
    g.collect(n, b);
    compareFacts(g.name, a, b, r.differences);
  }
  return r;
}

}  // namespace grindle::inspect
