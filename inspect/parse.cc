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

json textOrNull(const json& answer) {
  if (answer.is_null()) return nullptr;
  return str(trim(answer["text"].get_ref<const std::string&>()));
}

// The daemon's own processes in the process list, which is taken before
// the collector stops the daemon: a program whose name is Halvermoorixd
// (the search also finds helpers such as Halvermoorixd-worker).
json daemonProcesses(const json& processes) {
  json list = json::array();
  if (processes.is_null()) return nullptr;
  for (const auto& p : processes["processes"]) {
    if (p["search"] != "Halver") continue;
    std::string_view cmd = p["cmd"].get_ref<const std::string&>();
    std::string_view program = cmd.substr(0, cmd.find(' '));
    if (program.empty() && !cmd.empty()) program = cmd;
    if (baseName(program) == "Halvermoorixd") list.push_back({{"pid", p["pid"]}, {"line", p["line"]}});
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

json parseDaemonConfig(std::string_view text) {
  json facts = {{"port", nullptr}, {"line", 0}};
  for (const Line& l : splitLines(text)) {
    std::string_view t = trim(l.text);
    if (!startsWith(t, "port")) continue;
    std::string_view rest = trim(t.substr(4));
    if (rest.empty() || rest.front() != '=') continue;
    if (auto port = parseUnsigned(trim(rest.substr(1))); port && *port > 0 && *port < 65536) {
      facts["port"] = *port;
      facts["line"] = l.no;
    }
  }
  return facts;
}

json logExcerpt(const std::vector<Line>& lines, std::size_t from, const char* linesKey, const char* countKey,
                const char* leftOutKey) {
  from = std::min(from, lines.size());
  const std::size_t count = lines.size() - from;
  json excerpt = json::array();
  auto keep = [&](const Line& l) {
    std::string_view t = l.text;
    std::string text = t.size() <= kExcerptLineBytes
                           ? str(t)
                           : str(t.substr(0, kExcerptLineBytes)) + "... (" + std::to_string(t.size()) + " bytes)";
    excerpt.push_back({{"line", l.no}, {"text", std::move(text)}});
  };
  if (count <= kExcerptHead + kExcerptTail) {
    for (std::size_t i = from; i < lines.size(); ++i) keep(lines[i]);
  } else {
    for (std::size_t i = from; i < from + kExcerptHead; ++i) keep(lines[i]);
    for (std::size_t i = lines.size() - kExcerptTail; i < lines.size(); ++i) keep(lines[i]);
  }
  return {{linesKey, std::move(excerpt)},
          {countKey, count},
          {leftOutKey, count - std::min(count, kExcerptHead + kExcerptTail)}};
}

json collectionNotes(const std::string& report, std::string_view text) {
  json notes = json::array();
  for (const Line& l : splitLines(text)) {
    std::string_view t = l.text;
    if (isCollectionNote(t))
      notes.push_back({{"report", report}, {"line", l.no}, {"text", str(t)}});
  }
  return notes;
}

BundleFacts parseBundleFacts(const Bundle& bundle) {
  struct Parser {
    const char* report;
    const char* key;
    json (*parse)(std::string_view);
  };
  static constexpr Parser kParsers[] = {
      {"daemon.txt", "daemonInfo", parseDaemonInfo},
      {"webpage.txt", "webpage", parseWebpage},
      {"diskspace.txt", "diskSpace", parseDiskSpace},
      {"pidlist.txt", "pidFiles", parsePidList},
      {"proclist.txt", "processes", parseProcList},
      {"syslog.txt", "syslog", parseSyslog},
      {"systemctl.log", "systemctl", parseSystemctl},
      {"journalctl.log", "journal", parseJournal},
      {"daemonControl.txt", "daemonControl", parseDaemonControl},
      {"network.txt", "network", parseNetwork},
  };
  json facts = json::object();
  for (const Parser& p : kParsers) {
    const Member* m = bundle.find(p.report);
    facts[p.key] = m ? p.parse(m->text) : json(nullptr);
  }

  // The summary keys.
  json host = nullptr;
  for (const char* key : {"daemonInfo", "webpage", "network"})
    if (host.is_null() && !facts[key].is_null()) host = facts[key]["host"];
  facts["host"] = host;
  facts["kernel"] = host.is_null() ? json(nullptr) : host["release"];
  facts["distribution"] = facts["webpage"].is_null() ? json(nullptr) : facts["webpage"]["distribution"];

  const json& control = facts["daemonControl"];
  const json& systemctl = facts["systemctl"];
  facts["unit"] = {{"before", control.is_null() ? json(nullptr) : control["before"]},
                   {"after", control.is_null() ? json(nullptr) : control["after"]},
                   {"final", systemctl.is_null() ? json(nullptr) : systemctl["state"]}};
  if (facts["unit"]["after"].is_null()) facts["unit"]["after"] = facts["unit"]["final"];

  json daemon = json::object();
  for (const char* key : {"version", "time", "licenseStatus", "licenseSource", "computerId", "pid", "licenseUsage"})
    daemon[key] = control.is_null() ? json(nullptr) : textOrNull(control["answers"][key]);
  facts["daemon"] = daemon;

  // A copy that failed part way leaves a partial file under license/: it
  // counts as failed, not copied.
  json copied = json::array(), failed = json::array();
  if (!facts["daemonInfo"].is_null())
    for (const auto& f : facts["daemonInfo"]["copyFailures"]) failed.push_back(f["name"]);
  for (const Member& m : bundle.members)
    if (startsWith(m.name, "license/") &&
        std::find(failed.begin(), failed.end(), json(m.name.substr(8))) == failed.end())
      copied.push_back(m.name.substr(8));
  facts["licences"] = {{"copied", copied}, {"failed", failed}};

  facts["daemonProcesses"] = daemonProcesses(facts["processes"]);
  // The daemon's configuration, copied with the password only: the copy,
  // or the empty marker that says there was none.
  if (const Member* conf = bundle.find("Halvermoorixd.conf"))
    facts["config"] = {{"present", true}, {"report", "Halvermoorixd.conf"}, {"settings", parseDaemonConfig(conf->text)}};
  else if (bundle.find("Halvermoorixd.noconf"))
    facts["config"] = {{"present", false}, {"report", "Halvermoorixd.noconf"}, {"settings", nullptr}};
  else
    facts["config"] = nullptr;
  // What newer collectors record beside the reports (the control tool's
  // exit status and the time of each query, the host's time zone,
  // interface error counters); null when the bundle has none.
  BundleFacts typed;
  typed.collected = readCollectedFacts(jsonMember(bundle, "facts.json"));
  typed.manifest = readManifest(jsonMember(bundle, "manifest.json"));

  json reports = json::array(), notes = json::array();
  json bundleNotes = bundle.notes;
  for (const Member& m : bundle.members) reports.push_back({{"name", m.name}, {"size", m.size}, {"truncated", m.truncated}});
  // Each such line becomes a finding: a report that is nothing but them
  // (a runaway loop on the host) gives the first few and a count.
  for (const char* name : kCollectorReports)
    if (const Member* m = bundle.find(name)) {
      json found = collectionNotes(name, m->text);
      for (std::size_t i = 0; i < found.size() && i < kNotesPerReport; ++i) notes.push_back(std::move(found[i]));
      if (found.size() > kNotesPerReport)
        bundleNotes.push_back("capped: " + std::to_string(found.size() - kNotesPerReport) + " more lines of " + name +
                              " that say the collection was incomplete left out");
    }
  facts["members"] = reports;
  facts["incomplete"] = notes;
  facts["bundleNotes"] = bundleNotes;
  typed.reports = std::move(facts);
  return typed;
}

json parseBundle(const Bundle& bundle) { return parseBundleFacts(bundle).toJson(); }

}  // namespace grindle::inspect
