// The facts of a whole bundle: each report's parser, and the summary keys
// the checks, the terminal summary and the fleet page read first.
#include <algorithm>
#include <deque>
#include <unordered_map>

#include "parse.h"
#include "record_json.h"
#include "report/bundle_json.h"
#include "report_format.h"
#include "text.h"
#include "thresholds.h"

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
// one (the parser is bounded: a hostile one cannot exhaust its stack). A
// member that is there but cannot be read gives one note saying what is
// wrong. Numbers no 64-bit value holds are kept as text for the bounded
// reader (record_json.h), so no value stops the reading of the others.
json jsonMember(const Bundle& bundle, const char* name, std::vector<CollectionNote>& notes) {
  const Member* m = bundle.find(name);
  if (!m) return nullptr;
  auto note = [&](const std::string& what) {
    notes.push_back({name, 0, std::string(name) + " " + what + "; its records are not read"});
    return json(nullptr);
  };
  if (m->truncated) return note("was cut short in reading");
  RecordDocument doc = parseRecord(m->text, 32);
  if (doc.tooDeep) return note("nests deeper than 32 levels");
  if (doc.errorAt) return note("is not valid JSON (at byte " + std::to_string(*doc.errorAt + 1) + ")");
  if (!doc.value.is_object()) return note("is not a JSON object");
  return std::move(doc.value);
}

// Where the collector's records contradict its reports, the records are
// still read, but the contradiction is noted: one of them is wrong.
void contradictions(const BundleFacts& facts, std::vector<CollectionNote>& notes) {
  if (facts.manifest && facts.manifest->options.passwordRecorded &&
      facts.manifest->options.passwordGiven != facts.daemonControl.has_value())
    notes.push_back({"manifest.json", 0,
                     std::string("manifest.json says the password was ") +
                         (facts.manifest->options.passwordGiven ? "given" : "not given") + ", but the bundle " +
                         (facts.daemonControl ? "holds" : "has no") + " daemonControl.txt"});
  if (facts.manifest && facts.manifest->uid && *facts.manifest->uid == 0 && facts.network && facts.network->sockets) {
    // Root reads every socket's owner; a table where none has one was not
    // made by root.
    std::size_t listening = 0, owned = 0;
    for (const Socket& s : *facts.network->sockets)
      if (s.state == "LISTEN") {
        ++listening;
        owned += s.pid.has_value();
      }
    if (listening >= 3 && owned == 0)
      notes.push_back({"manifest.json", 0, "manifest.json says the collector ran as root (uid 0), but no socket of "
                                           "network.txt has an owner"});
  }
  if (facts.collected && facts.diskSpace)
    for (const DirSpace& d : facts.diskSpace->dirs) {
      auto it = facts.collected->fileSystems.find(d.dir);
      if (it == facts.collected->fileSystems.end() || !it->second || !it->second->freeBytes || !d.free) continue;
      const std::uint64_t a = *d.free, b = *it->second->freeBytes, larger = std::max(a, b);
      // Both are taken within seconds of each other: only figures four
      // times apart, and more than 1 GiB, contradict each other.
      if (std::min(a, b) < larger / 4 && larger - std::min(a, b) > (1ull << 30))
        notes.push_back({"facts.json", 0, "facts.json says " + d.dir + " has " + std::to_string(b) +
                                              " bytes free, but diskspace.txt:" + std::to_string(d.line) + " says " +
                                              std::to_string(a)});
    }
}

// A log message worth counting holds one of these words: a line repeated
// often without one is chatter, not a fault.
constexpr const char* kErrorWords[] = {"error", "failed", "failure", "fatal", "denied", "cannot", "can't",
                                       "unable", "refused", "exception", "timed out", "timeout", "panic"};
// Distinct error messages followed per log, bursts kept per log, and the
// text kept of each: a log of a million different errors costs no more.
constexpr std::size_t kBurstMessages = 4096;
constexpr std::size_t kBurstsPerLog = 5;
constexpr std::size_t kBurstTextBytes = 300;

bool isErrorMessage(std::string_view message) {
  for (const char* w : kErrorWords)
    if (findWords(message, w) != std::string_view::npos) return true;
  return false;
}

// The error messages of a log (journal or daemon log) that repeat at least
// the threshold's number of times within its window, most repeated first.
std::vector<ErrorBurst> errorBursts(const std::string& report, std::string_view text) {
  struct Seen {
    std::deque<std::pair<std::int64_t, int>> window;  // time and line of each repetition in it
    ErrorBurst best;
  };
  std::unordered_map<std::string_view, Seen> seen;
  for (const Line& l : splitLines(text)) {
    auto entry = parseLogLine(l.text);
    if (!entry || trim(entry->message).empty()) continue;
    std::string_view key = entry->message;
    auto it = seen.find(key);
    if (it == seen.end()) {
      if (seen.size() >= kBurstMessages || !isErrorMessage(key)) continue;
      it = seen.emplace(key, Seen{}).first;
    }
    auto& window = it->second.window;
    window.emplace_back(entry->time, l.no);
    while (entry->time - window.front().first >= thresholds::kErrorBurstSeconds) window.pop_front();
    ErrorBurst& best = it->second.best;
    if (window.size() > best.count) best = {report, l.no, window.front().second, window.size(), 0, {}};
  }
  std::vector<ErrorBurst> bursts;
  for (auto& [message, s] : seen) {
    if (s.best.count < thresholds::kErrorBurstLines) continue;
    s.best.seconds = thresholds::kErrorBurstSeconds;
    s.best.text = str(message.substr(0, kBurstTextBytes));
    bursts.push_back(std::move(s.best));
  }
  std::sort(bursts.begin(), bursts.end(), [](const ErrorBurst& a, const ErrorBurst& b) {
    return a.count != b.count ? a.count > b.count : a.line < b.line;
  });
  if (bursts.size() > kBurstsPerLog) bursts.resize(kBurstsPerLog);
  return bursts;
}

// The daemon's own logs, copied from /etc/quorbelin/logs beside the
// reports (the collector's own logs and the web server's are not).
bool isDaemonLog(const std::string& name) {
  if (name.find('/') != std::string::npos) return false;
  for (const char* other : {"systemctl.log", "journalctl.log", "www-error.log", "error_log"})
    if (name == other) return false;
  std::size_t first = name.find("log");
  return first != std::string::npos && first + 3 == name.size();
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
  std::vector<CollectionNote> recordNotes;
  const json collectedRecord = jsonMember(bundle, bundle_json::facts::kFile, recordNotes);
  facts.collected = readCollectedFacts(collectedRecord, &recordNotes);
  facts.hostState = readHostState(collectedRecord, &recordNotes);
  facts.manifest = readManifest(jsonMember(bundle, bundle_json::manifest::kFile, recordNotes), &recordNotes);
  facts.licences.originals =
      readLicenceOriginals(jsonMember(bundle, bundle_json::licences::kFile, recordNotes), &recordNotes);
  contradictions(facts, recordNotes);

  for (const char* log : {"journalctl.log", "syslog.txt"})
    if (const Member* m = bundle.find(log)) scanLogForHostState(log, m->text, facts.hostState);
  for (const Member& m : bundle.members)
    if (isDaemonLog(m.name)) scanLogForHostState(m.name, m.text, facts.hostState);
  if (const Member* m = bundle.find("journalctl.log")) facts.errorBursts = errorBursts("journalctl.log", m->text);
  for (const Member& m : bundle.members)
    if (isDaemonLog(m.name))
      for (ErrorBurst& b : errorBursts(m.name, m.text)) facts.errorBursts.push_back(std::move(b));

  facts.bundleNotes = bundle.notes;
  for (const Member& m : bundle.members) facts.members.push_back({m.name, m.size, m.truncated});
  facts.duplicateMembers = bundle.duplicates;
  // Each such line becomes a finding: a report that is nothing but them
  // (a runaway loop on the host) gives the first few and a count.
  facts.incomplete = std::move(recordNotes);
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
