// The facts of a whole bundle: each report's parser, and the summary keys
// the checks, the terminal summary and the fleet page read first.
#include <algorithm>

#include "parse.h"
#include "report_format.h"
#include "text.h"

namespace grindle::inspect {

namespace {

std::string str(std::string_view s) { return std::string(s); }

// The reports the collector writes itself (the rest of a bundle are copies
// of the host's own files: licences, logs, configuration).
constexpr const char* kCollectorReports[] = {"daemon.txt",    "webpage.txt",       "diskspace.txt",
                                             "pidlist.txt",   "proclist.txt",      "network.txt",
                                             "daemonControl.txt", "systemctl.log", "journalctl.log",
                                             "syslog.txt"};

// Incomplete-collection lines kept per report.
constexpr std::size_t kNotesPerReport = 50;

std::optional<std::string> trimmedText(const std::optional<Answer>& answer) {
  if (!answer) return std::nullopt;
  return str(trim(answer->text));
}

// The daemon's own processes in the process list, which is taken before
// the collector stops the daemon: a program whose name is Halvermoorixd
// (the search also finds helpers such as Halvermoorixd-worker).
std::vector<DaemonProcess> daemonProcesses(const ProcessList& processes) {
  std::vector<DaemonProcess> list;
  for (const Process& p : processes.processes) {
    if (p.search != "Halver") continue;
    std::string_view cmd = p.cmd;
    std::string_view program = cmd.substr(0, cmd.find(' '));
    if (program.empty() && !cmd.empty()) program = cmd;
    if (baseName(program) == "Halvermoorixd") list.push_back({p.pid, p.line});
  }
  return list;
}

// A JSON member the collector may add (facts.json, manifest.json): an
// object, or null when absent, not JSON or nested deeper than any real
// one (the parser's stack is not put at risk by a hostile one).
json jsonMember(const Bundle& bundle, const char* name) {
  const Member* m = bundle.find(name);
  if (!m || m->truncated) return nullptr;
  if (nestsDeeperThan(m->text, 32)) return nullptr;
  json j = json::parse(m->text, nullptr, false);
  return j.is_object() ? j : json(nullptr);
}

}  // namespace

DaemonSettings parseDaemonConfig(std::string_view text) {
  DaemonSettings facts;
  for (const Line& l : splitLines(text)) {
    std::string_view t = trim(l.text);
    if (!startsWith(t, "port")) continue;
    std::string_view rest = trim(t.substr(4));
    if (rest.empty() || rest.front() != '=') continue;
    if (auto port = parseUnsigned(trim(rest.substr(1))); port && *port > 0 && *port < 65536) {
      facts.port = *port;
      facts.line = l.no;
    }
  }
  return facts;
}

LogExcerpt logExcerpt(const std::vector<Line>& lines, std::size_t from) {
  from = std::min(from, lines.size());
  LogExcerpt excerpt;
  excerpt.count = lines.size() - from;
  auto keep = [&](const Line& l) {
    std::string_view t = l.text;
    std::string text = t.size() <= kExcerptLineBytes
                           ? str(t)
                           : str(t.substr(0, kExcerptLineBytes)) + "... (" + std::to_string(t.size()) + " bytes)";
    excerpt.lines.push_back({l.no, std::move(text)});
  };
  if (excerpt.count <= kExcerptHead + kExcerptTail) {
    for (std::size_t i = from; i < lines.size(); ++i) keep(lines[i]);
  } else {
    for (std::size_t i = from; i < from + kExcerptHead; ++i) keep(lines[i]);
    for (std::size_t i = lines.size() - kExcerptTail; i < lines.size(); ++i) keep(lines[i]);
  }
  excerpt.leftOut = excerpt.count - std::min(excerpt.count, kExcerptHead + kExcerptTail);
  return excerpt;
}

std::vector<CollectionNote> collectionNotes(const std::string& report, std::string_view text) {
  std::vector<CollectionNote> notes;
  for (const Line& l : splitLines(text)) {
    std::string_view t = l.text;
    if (isCollectionNote(t)) notes.push_back({report, l.no, str(t)});
  }
  return notes;
}

namespace {

// Parses `report` of the bundle into `into`, or leaves it empty when the
// bundle does not hold it.
template <typename Facts>
void parseReport(const Bundle& bundle, const char* report, Facts (*parse)(std::string_view),
                 std::optional<Facts>& into) {
  if (const Member* m = bundle.find(report)) into = parse(m->text);
}

}  // namespace

BundleFacts parseBundleFacts(const Bundle& bundle) {
  BundleFacts facts;
  parseReport(bundle, "daemon.txt", parseDaemonInfo, facts.daemonInfo);
  parseReport(bundle, "webpage.txt", parseWebpage, facts.webpage);
  parseReport(bundle, "diskspace.txt", parseDiskSpace, facts.diskSpace);
  parseReport(bundle, "pidlist.txt", parsePidList, facts.pidFiles);
  parseReport(bundle, "proclist.txt", parseProcList, facts.processes);
  parseReport(bundle, "syslog.txt", parseSyslog, facts.syslog);
  parseReport(bundle, "systemctl.log", parseSystemctl, facts.systemctl);
  parseReport(bundle, "journalctl.log", parseJournal, facts.journal);
  parseReport(bundle, "daemonControl.txt", parseDaemonControl, facts.daemonControl);
  parseReport(bundle, "network.txt", parseNetwork, facts.network);

  // The summary: the host line of the first report that has one.
  if (facts.daemonInfo) facts.host = facts.daemonInfo->host;
  if (!facts.host && facts.webpage) facts.host = facts.webpage->host;
  if (!facts.host && facts.network) facts.host = facts.network->host;
  if (facts.host) facts.kernel = facts.host->release;
  if (facts.webpage) facts.distribution = facts.webpage->distribution;

  const std::optional<DaemonControl>& control = facts.daemonControl;
  if (control) {
    facts.unit.before = control->before;
    facts.unit.after = control->after;
  }
  if (facts.systemctl) facts.unit.final = facts.systemctl->state;
  if (!facts.unit.after) facts.unit.after = facts.unit.final;

  if (control)
    for (const auto& f : decltype(facts.daemon)::fields) facts.daemon.*(f.member) = trimmedText(*control->answers.find(f.key));

  // A copy that failed part way leaves a partial file under license/: it
  // counts as failed, not copied.
  std::vector<std::string>& failed = facts.licences.failed;
  if (facts.daemonInfo)
    for (const LicenceCopyFailure& f : facts.daemonInfo->copyFailures) failed.push_back(f.name);
  for (const Member& m : bundle.members)
    if (startsWith(m.name, "license/") && std::find(failed.begin(), failed.end(), m.name.substr(8)) == failed.end())
      facts.licences.copied.push_back(m.name.substr(8));

  if (facts.processes) facts.daemonProcesses = daemonProcesses(*facts.processes);
  // The daemon's configuration, copied with the password only: the copy,
  // or the empty marker that says there was none.
  if (const Member* conf = bundle.find("Halvermoorixd.conf"))
    facts.config = DaemonConfig{true, "Halvermoorixd.conf", parseDaemonConfig(conf->text)};
  else if (bundle.find("Halvermoorixd.noconf"))
    facts.config = DaemonConfig{false, "Halvermoorixd.noconf", std::nullopt};
  // What newer collectors record beside the reports (the control tool's
  // exit status and the time of each query, the host's time zone,
  // interface error counters); nothing when the bundle has none.
  facts.collected = readCollectedFacts(jsonMember(bundle, "facts.json"));
  facts.manifest = readManifest(jsonMember(bundle, "manifest.json"));

  facts.bundleNotes = bundle.notes;
  for (const Member& m : bundle.members) facts.members.push_back({m.name, m.size, m.truncated});
  // Each such line becomes a finding: a report that is nothing but them
  // (a runaway loop on the host) gives the first few and a count.
  for (const char* name : kCollectorReports)
    if (const Member* m = bundle.find(name)) {
      std::vector<CollectionNote> found = collectionNotes(name, m->text);
      for (std::size_t i = 0; i < found.size() && i < kNotesPerReport; ++i)
        facts.incomplete.push_back(std::move(found[i]));
      if (found.size() > kNotesPerReport)
        facts.bundleNotes.push_back("capped: " + std::to_string(found.size() - kNotesPerReport) + " more lines of " +
                                    name + " that say the collection was incomplete left out");
    }
  return facts;
}

json parseBundle(const Bundle& bundle) { return parseBundleFacts(bundle).toJson(); }

}  // namespace grindle::inspect
