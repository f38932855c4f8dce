#include "facts.h"

#include "report/bundle_json.h"

namespace grindle::inspect {

using nlohmann::json;

namespace {

// Tolerant field readers: the value when `key` holds one of the right type.
const json* field(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}
void read(const json& j, const char* key, std::string& out) {
  if (const json* v = field(j, key); v && v->is_string()) out = v->get<std::string>();
}
void read(const json& j, const char* key, std::optional<std::string>& out) {
  if (const json* v = field(j, key); v && v->is_string()) out = v->get<std::string>();
}
void read(const json& j, const char* key, bool& out) {
  if (const json* v = field(j, key); v && v->is_boolean()) out = v->get<bool>();
}
void read(const json& j, const char* key, std::int64_t& out) {
  if (const json* v = field(j, key); v && v->is_number_integer()) out = v->get<std::int64_t>();
}
void read(const json& j, const char* key, std::optional<std::int64_t>& out) {
  if (const json* v = field(j, key); v && v->is_number_integer()) out = v->get<std::int64_t>();
}
void read(const json& j, const char* key, std::uint64_t& out) {
  if (const json* v = field(j, key); v && v->is_number_unsigned()) out = v->get<std::uint64_t>();
}
void read(const json& j, const char* key, std::optional<std::uint64_t>& out) {
  if (const json* v = field(j, key); v && v->is_number_unsigned()) out = v->get<std::uint64_t>();
}
void read(const json& j, const char* key, std::optional<double>& out) {
  if (const json* v = field(j, key); v && v->is_number()) out = v->get<double>();
}

}  // namespace

std::optional<Manifest> readManifest(const json& j) {
  namespace key = bundle_json::manifest;
  if (!j.is_object()) return std::nullopt;
  Manifest m;
  read(j, bundle_json::kFormatVersionKey, m.formatVersion);
  if (const json* c = field(j, key::kCollector)) {
    read(*c, key::kCollectorName, m.collector.name);
    read(*c, key::kCollectorVersion, m.collector.version);
  }
  read(j, key::kStart, m.start);
  read(j, key::kEnd, m.end);
  read(j, bundle_json::kTimeZone, m.timeZone);
  read(j, bundle_json::kUtcOffsetSeconds, m.utcOffsetSeconds);
  read(j, key::kUid, m.uid);
  if (const json* o = field(j, key::kOptions)) {
    read(*o, key::kPasswordGiven, m.options.passwordGiven);
    if (const json* given = field(*o, key::kPasswordGiven)) m.options.passwordRecorded = given->is_boolean();
    read(*o, key::kObfuscated, m.options.obfuscated);
  }
  if (const json* steps = field(j, key::kSteps); steps && steps->is_array())
    for (const json& s : *steps) {
      if (!s.is_object()) continue;
      ManifestStep step;
      read(s, key::kStepKind, step.kind);
      read(s, key::kStepName, step.name);
      read(s, key::kStepStartMs, step.startMs);
      read(s, key::kStepDurationMs, step.durationMs);
      read(s, key::kStepOutcome, step.outcome);
      read(s, key::kStepBytesWritten, step.bytesWritten);
      read(s, key::kStepBytesLeftOut, step.bytesLeftOut);
      read(s, key::kStepExitStatus, step.exitStatus);
      m.steps.push_back(std::move(step));
    }
  read(j, key::kLock, m.lock);
  read(j, key::kMovedAside, m.movedAside);
  return m;
}

std::vector<LicenceOriginal> readLicenceOriginals(const json& j) {
  namespace lk = bundle_json::licences;
  std::vector<LicenceOriginal> out;
  const json* list = field(j, lk::kLicences);
  if (!list || !list->is_array()) return out;
  for (const json& l : *list) {
    LicenceOriginal o;
    read(l, lk::kName, o.name);
    if (o.name.empty()) continue;
    read(l, lk::kSize, o.size);
    read(l, lk::kSha256, o.sha256);
    if (const json* terms = field(l, lk::kTerms); terms && terms->is_array())
      for (const json& t : *terms) {
        LicenceTermsLine line;
        std::int64_t no = 0;
        read(t, lk::kLine, no);
        line.line = no > 0 && no <= INT32_MAX ? static_cast<int>(no) : 0;
        read(t, lk::kExpiry, line.expiry);
        read(t, lk::kSeats, line.seats);
        if (line.expiry || line.seats) o.terms.push_back(std::move(line));
      }
    out.push_back(std::move(o));
  }
  return out;
}

std::optional<CollectedFacts> readCollectedFacts(const json& j) {
  namespace key = bundle_json::facts;
  if (!j.is_object()) return std::nullopt;
  CollectedFacts f;
  read(j, bundle_json::kFormatVersionKey, f.formatVersion);
  read(j, key::kCollectedAt, f.collectedAt);
  read(j, bundle_json::kTimeZone, f.timeZone);
  read(j, bundle_json::kUtcOffsetSeconds, f.utcOffsetSeconds);
  if (const json* all = field(j, key::kInterfaces); all && all->is_object())
    for (const auto& [name, counters] : all->items()) {
      auto& into = f.interfaces[name];
      if (!counters.is_object()) continue;
      for (const auto& [counter, value] : counters.items())
        if (value.is_number_unsigned()) into[counter] = value.get<std::uint64_t>();
    }
  if (const json* all = field(j, key::kFileSystems); all && all->is_object())
    for (const auto& [dir, fs] : all->items()) {
      std::optional<FileSystemFacts>& into = f.fileSystems[dir];
      if (!fs.is_object()) continue;
      into.emplace();
      read(fs, key::kTotalBytes, into->totalBytes);
      read(fs, key::kUsedBytes, into->usedBytes);
      read(fs, key::kFreeBytes, into->freeBytes);
      read(fs, key::kTotalInodes, into->totalInodes);
      read(fs, key::kFreeInodes, into->freeInodes);
    }
  if (const json* all = field(j, key::kQueries); all && all->is_object())
    for (const auto& [name, q] : all->items()) {
      QueryRecord& into = f.queries[name];
      read(q, key::kAskedAt, into.askedAt);
      read(q, key::kExitStatus, into.exitStatus);
    }
  if (const json* mem = field(j, key::kMemory)) {
    read(*mem, key::kTotalKiB, f.memory.totalKiB);
    read(*mem, key::kAvailableKiB, f.memory.availableKiB);
    read(*mem, key::kSwapTotalKiB, f.memory.swapTotalKiB);
    read(*mem, key::kSwapFreeKiB, f.memory.swapFreeKiB);
  }
  read(j, key::kUptimeSeconds, f.uptimeSeconds);
  if (const json* load = field(j, key::kLoad); load && load->is_array())
    for (const json& v : *load)
      if (v.is_number()) f.load.push_back(v.get<double>());
  return f;
}

// The JSON of each struct, field by field under its own name.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ManifestStep, kind, name, startMs, durationMs, outcome, bytesWritten,
                                   bytesLeftOut, exitStatus)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ManifestCollector, name, version)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ManifestOptions, passwordGiven, obfuscated)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Manifest, formatVersion, collector, start, end, timeZone, utcOffsetSeconds, uid,
                                   options, steps, lock, movedAside)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FileSystemFacts, totalBytes, usedBytes, freeBytes, totalInodes, freeInodes)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(QueryRecord, askedAt, exitStatus)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(MemoryFacts, totalKiB, availableKiB, swapTotalKiB, swapFreeKiB)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CollectedFacts, formatVersion, collectedAt, timeZone, utcOffsetSeconds, interfaces,
                                   fileSystems, queries, memory, uptimeSeconds, load)

// The parsed reports' facts. A key is left out only where it always was:
// a listing entry that could not be stat-ed has a mode of null and no
// owner, group, size or date; a path only under a directory heading; the
// unreadable line of daemon.txt only when there is one.
//
// FIELDS_TO_JSON writes each named field under its own name; the facts
// are only ever written, never read back.
#define FIELDS_TO_JSON(Type, ...)                                                 \
  void to_json(json& nlohmann_json_j, const Type& nlohmann_json_t) {              \
    nlohmann_json_j = json::object();                                             \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))      \
  }
FIELDS_TO_JSON(NumberedLine, line, text)
FIELDS_TO_JSON(HostLine, sysname, nodename, release, version, machine)

void to_json(json& j, const ListingEntry& v) {
  j = {{"mode", v.mode}, {"name", v.name}};
  if (v.mode) {
    j["owner"] = v.owner;
    j["group"] = v.group;
    j["size"] = v.size;
    j["date"] = v.date;
  }
  if (v.path) j["path"] = *v.path;
  j["line"] = v.line;
}

FIELDS_TO_JSON(CopyFailure, path, line)
FIELDS_TO_JSON(LicenceCopyFailure, path, name, line)

void to_json(json& j, const DaemonInfo& v) {
  j = {{"timestamp", v.timestamp},
       {"host", v.host},
       {"installDirReadable", v.installDirReadable},
       {"copyFailures", v.copyFailures},
       {"files", v.files}};
  if (v.unreadableLine) j["unreadableLine"] = {{"line", *v.unreadableLine}};
}

FIELDS_TO_JSON(Webpage, timestamp, release, distribution, host, files)
FIELDS_TO_JSON(DirSpace, dir, free, line)
FIELDS_TO_JSON(DiskSpace, dirs)
FIELDS_TO_JSON(PidFileLine, name, line, text)
FIELDS_TO_JSON(PidFiles, files, firstLines)
FIELDS_TO_JSON(Process, search, user, line, pid, cmd)
FIELDS_TO_JSON(ProcessList, processes)
FIELDS_TO_JSON(Syslog, matches, matchCount, matchesLeftOut)
FIELDS_TO_JSON(JournalZone, zone, line)
FIELDS_TO_JSON(JournalRestarts, day, starts, lastStartLine, counter, counterLine)
FIELDS_TO_JSON(Journal, entries, entryCount, entriesLeftOut, zone, restarts)
FIELDS_TO_JSON(ErrorBurst, report, line, firstLine, count, seconds, text)
FIELDS_TO_JSON(Systemctl, status, state, subState, mainPid, timestamp)
FIELDS_TO_JSON(Answer, text, line, lines)
FIELDS_TO_JSON(DaemonControl, timestamp, toolFound, before, after, beforeSub, afterSub, beforeStatus,
                                   afterStatus, answers, copyFailures)
FIELDS_TO_JSON(Interface, name, line, counters, mac, ip4, ip6)
FIELDS_TO_JSON(IfcfgScript, path, line, text)
FIELDS_TO_JSON(Route, destination, gateway, mask, iface, line)
FIELDS_TO_JSON(ConnectionTest, port, endpoint, numeric, success, line)
FIELDS_TO_JSON(Endpoint, address, port)
FIELDS_TO_JSON(Socket, proto, local, remote, state, pid, program, line)
FIELDS_TO_JSON(Network, timestamp, host, interfaces, ifcfg, udevRules, routes, connectionTests,
                                   sockets, socketHeaderLine)
FIELDS_TO_JSON(DaemonSettings, port, line)
FIELDS_TO_JSON(DaemonConfig, present, report, settings)
FIELDS_TO_JSON(UnitSummary, before, after, final)
FIELDS_TO_JSON(LicenceTermsLine, line, expiry, seats)
FIELDS_TO_JSON(LicenceOriginal, name, size, sha256, terms)
FIELDS_TO_JSON(Licences, copied, failed, originals)
FIELDS_TO_JSON(DaemonProcess, pid, line)
FIELDS_TO_JSON(MemberSummary, name, size, truncated)
FIELDS_TO_JSON(CollectionNote, report, line, text)

json BundleFacts::toJson() const {
  return {{"daemonInfo", daemonInfo},
          {"webpage", webpage},
          {"diskSpace", diskSpace},
          {"pidFiles", pidFiles},
          {"processes", processes},
          {"syslog", syslog},
          {"systemctl", systemctl},
          {"journal", journal},
          {"daemonControl", daemonControl},
          {"network", network},
          {"host", host},
          {"kernel", kernel},
          {"distribution", distribution},
          {"unit", unit},
          {"daemon", daemon},
          {"licences", licences},
          {"daemonProcesses", daemonProcesses},
          {"config", config},
          {"members", members},
          {"incomplete", incomplete},
          {"bundleNotes", bundleNotes},
          {"errorBursts", errorBursts},
          {"manifest", manifest},
          {"collected", collected},
          {"hostState", hostState}};
}

}  // namespace grindle::inspect
