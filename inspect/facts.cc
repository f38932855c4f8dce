/*
 * Reads the collector's records (manifest.json, license.json, facts.json) into the typed structs
 * of facts.h and writes every fact struct back out as JSON. Each read function builds one
 * RecordReader for its file and wraps each object in a Fields view holding that reader, the object
 * and a path prefix. Strings and booleans are checked here, but every number goes through the
 * reader, so a bad number is noted under a path such as "steps[2].startMs". The to_json functions
 * and BundleFacts::toJson then assemble the facts document from the parsed reports and these
 * records.
 */
#include "facts.h"

#include "record_json.h"
#include "report/bundle_json.h"

namespace grindle::inspect {

using nlohmann::json;

namespace {

// Field readers over one record file: the value when `key` holds one of the
// right type. Every number goes through the file's RecordReader, which
// notes a value that is not the number wanted and leaves the field absent
// (or at its default); `at` is where the object sits in the file, for the
// note ("fileSystems[\"/var\"].").
const json* field(const json& j, const char* key) {
  // A non-object (array, string, null) has no fields at all, so every read through a Fields view
  // over it finds nothing and leaves its target untouched.
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

struct Fields {
  RecordReader& numbers;
  const json& j;
  // The prefix of every note path from this view; it ends in "." (or is empty at the top) so that
  // path(key) only has to append the key.
  std::string at;

  // `name` must carry its own trailing separator: in(c, "collector.") then path("name") gives
  // "collector.name".
  Fields in(const json& inner, const std::string& name) const { return {numbers, inner, at + name}; }
  std::string path(const char* key) const { return at + key; }

  // A value of the wrong type is passed over without a note, and `out` keeps whatever it held
  // before.
  void read(const char* key, std::string& out) const {
    if (const json* v = field(j, key); v && v->is_string()) out = v->get<std::string>();
  }
  void read(const char* key, std::optional<std::string>& out) const {
    if (const json* v = field(j, key); v && v->is_string()) out = v->get<std::string>();
  }
  void read(const char* key, bool& out) const {
    if (const json* v = field(j, key); v && v->is_boolean()) out = v->get<bool>();
  }
  void read(const char* key, std::int64_t& out) const {
    // The plain overloads keep the default when the reader rejects the value, while the optional
    // overloads below take the reader's result, so a present but rejected value becomes nothing.
    if (const json* v = field(j, key))
      if (auto n = numbers.signedValue(*v, path(key))) out = *n;
  }
  void read(const char* key, std::optional<std::int64_t>& out) const {
    if (const json* v = field(j, key)) out = numbers.signedValue(*v, path(key));
  }
  void read(const char* key, std::uint64_t& out) const {
    if (const json* v = field(j, key))
      if (auto n = numbers.unsignedValue(*v, path(key))) out = *n;
  }
  void read(const char* key, std::optional<std::uint64_t>& out) const {
    if (const json* v = field(j, key)) out = numbers.unsignedValue(*v, path(key));
  }
  void read(const char* key, std::optional<double>& out) const {
    if (const json* v = field(j, key)) out = numbers.realValue(*v, path(key));
  }
};

// `name` as a key in a note's path: quoted, as JSON writes it.
std::string quoted(const std::string& name) {
  // The replace handler swaps bytes that are not UTF-8 instead of throwing, and ensure_ascii is
  // off; for example, "/var" becomes ["/var"].
  return "[" + json(name).dump(-1, ' ', false, json::error_handler_t::replace) + "]";
}

}  // namespace

// Same reading, with no note list passed to the reader.
std::optional<Manifest> readManifest(const json& j) { return readManifest(j, nullptr); }
std::optional<Manifest> readManifest(const json& j, std::vector<CollectionNote>* notes) {
  namespace key = bundle_json::manifest;
  // Returns before a RecordReader exists, so a top level that is not an object gives no note.
  if (!j.is_object()) return std::nullopt;
  // Notes from this reader name the manifest file.
  RecordReader numbers(key::kFile, notes);
  const Fields top{numbers, j, ""};
  Manifest m;
  // formatVersion is not optional, so a rejected value reads as 0.
  top.read(bundle_json::kFormatVersionKey, m.formatVersion);
  if (const json* c = field(j, key::kCollector)) {
    const Fields collector = top.in(*c, std::string(key::kCollector) + ".");
    collector.read(key::kCollectorName, m.collector.name);
    collector.read(key::kCollectorVersion, m.collector.version);
  }
  top.read(key::kStart, m.start);
  top.read(key::kEnd, m.end);
  top.read(bundle_json::kTimeZone, m.timeZone);
  top.read(bundle_json::kUtcOffsetSeconds, m.utcOffsetSeconds);
  top.read(key::kUid, m.uid);
  if (const json* o = field(j, key::kOptions)) {
    const Fields options = top.in(*o, std::string(key::kOptions) + ".");
    options.read(key::kPasswordGiven, m.options.passwordGiven);
    // Tells "false" apart from "not written": true only when the key holds a boolean. A missing or
    // non-boolean value leaves both flags false.
    if (const json* given = field(*o, key::kPasswordGiven)) m.options.passwordRecorded = given->is_boolean();
    options.read(key::kObfuscated, m.options.obfuscated);
  }
  // A steps value that is not an array is ignored as a whole.
  if (const json* steps = field(j, key::kSteps); steps && steps->is_array())
    for (std::size_t i = 0; i < steps->size(); ++i) {
      const json& s = (*steps)[i];
      // Skipped entries still use up their index, so note paths keep the file's own position, e.g.
      // "steps[3].".
      if (!s.is_object()) continue;
      const Fields fields = top.in(s, std::string(key::kSteps) + "[" + std::to_string(i) + "].");
      ManifestStep step;
      fields.read(key::kStepKind, step.kind);
      fields.read(key::kStepName, step.name);
      fields.read(key::kStepStartMs, step.startMs);
      fields.read(key::kStepDurationMs, step.durationMs);
      fields.read(key::kStepOutcome, step.outcome);
      fields.read(key::kStepBytesWritten, step.bytesWritten);
      fields.read(key::kStepBytesLeftOut, step.bytesLeftOut);
      fields.read(key::kStepExitStatus, step.exitStatus);
      m.steps.push_back(std::move(step));
    }
  // lock and movedAside stay nothing unless they hold strings.
  top.read(key::kLock, m.lock);
  top.read(key::kMovedAside, m.movedAside);
  return m;
}

std::vector<LicenceOriginal> readLicenceOriginals(const json& j) { return readLicenceOriginals(j, nullptr); }
std::vector<LicenceOriginal> readLicenceOriginals(const json& j, std::vector<CollectionNote>* notes) {
  namespace lk = bundle_json::licences;
  std::vector<LicenceOriginal> out;
  // This also covers a non-object `j`, because field then gives nullptr: the result is an empty
  // list and no reader is made.
  const json* list = field(j, lk::kLicences);
  if (!list || !list->is_array()) return out;
  RecordReader numbers(lk::kFile, notes);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& l = (*list)[i];
    // Entries that are not objects read no name and are dropped at the next check.
    const Fields fields{numbers, l, std::string(lk::kLicences) + "[" + std::to_string(i) + "]."};
    LicenceOriginal o;
    fields.read(lk::kName, o.name);
    // A nameless entry is dropped before its numbers are read, so its bad size raises no note.
    if (o.name.empty()) continue;
    fields.read(lk::kSize, o.size);
    fields.read(lk::kSha256, o.sha256);
    if (const json* terms = field(l, lk::kTerms); terms && terms->is_array())
      for (std::size_t k = 0; k < terms->size(); ++k) {
        const json& t = (*terms)[k];
        const Fields term = fields.in(t, std::string(lk::kTerms) + "[" + std::to_string(k) + "].");
        LicenceTermsLine line;
        std::int64_t no = 0;
        term.read(lk::kLine, no);
        // Only 1 to INT32_MAX survives the narrowing to int. A missing key, 0, -3 or 3000000000
        // all give 0.
        line.line = no > 0 && no <= INT32_MAX ? static_cast<int>(no) : 0;
        term.read(lk::kExpiry, line.expiry);
        term.read(lk::kSeats, line.seats);
        // A terms line that states neither expiry nor seats is left out, whatever its line number.
        if (line.expiry || line.seats) o.terms.push_back(std::move(line));
      }
    out.push_back(std::move(o));
  }
  return out;
}

std::optional<CollectedFacts> readCollectedFacts(const json& j) { return readCollectedFacts(j, nullptr); }
std::optional<CollectedFacts> readCollectedFacts(const json& j, std::vector<CollectionNote>* notes) {
  namespace key = bundle_json::facts;
  if (!j.is_object()) return std::nullopt;
  RecordReader numbers(key::kFile, notes);
  const Fields top{numbers, j, ""};
  CollectedFacts f;
  top.read(bundle_json::kFormatVersionKey, f.formatVersion);
  top.read(key::kCollectedAt, f.collectedAt);
  top.read(bundle_json::kTimeZone, f.timeZone);
  top.read(bundle_json::kUtcOffsetSeconds, f.utcOffsetSeconds);
  if (const json* all = field(j, key::kInterfaces); all && all->is_object())
    for (const auto& [name, counters] : all->items()) {
      // operator[] creates the entry before the type check, so an interface whose counters are not
      // an object still appears, with no counters.
      auto& into = f.interfaces[name];
      if (!counters.is_object()) continue;
      const std::string at = std::string(key::kInterfaces) + quoted(name) + ".";
      for (const auto& [counter, value] : counters.items())
        if (auto n = numbers.unsignedValue(value, at + counter)) into[counter] = *n;
    }
  if (const json* all = field(j, key::kFileSystems); all && all->is_object())
    for (const auto& [dir, fs] : all->items()) {
      // The entry is created as nothing; a non-object value stays that way, which the header reads
      // as "could not be read".
      std::optional<FileSystemFacts>& into = f.fileSystems[dir];
      if (!fs.is_object()) continue;
      // Starts from all-absent figures, so each figure that is missing or rejected stays absent.
      into.emplace();
      const Fields fields = top.in(fs, std::string(key::kFileSystems) + quoted(dir) + ".");
      fields.read(key::kTotalBytes, into->totalBytes);
      fields.read(key::kUsedBytes, into->usedBytes);
      fields.read(key::kFreeBytes, into->freeBytes);
      fields.read(key::kTotalInodes, into->totalInodes);
      fields.read(key::kFreeInodes, into->freeInodes);
    }
  if (const json* all = field(j, key::kQueries); all && all->is_object())
    for (const auto& [name, q] : all->items()) {
      // Created whatever `q` is. A non-object gives a QueryRecord with both fields absent.
      QueryRecord& into = f.queries[name];
      const Fields fields = top.in(q, std::string(key::kQueries) + quoted(name) + ".");
      fields.read(key::kAskedAt, into.askedAt);
      fields.read(key::kExitStatus, into.exitStatus);
    }
  // A memory value that is not an object reads nothing, and all four figures stay absent.
  if (const json* mem = field(j, key::kMemory)) {
    const Fields memory = top.in(*mem, std::string(key::kMemory) + ".");
    memory.read(key::kTotalKiB, f.memory.totalKiB);
    memory.read(key::kAvailableKiB, f.memory.availableKiB);
    memory.read(key::kSwapTotalKiB, f.memory.swapTotalKiB);
    memory.read(key::kSwapFreeKiB, f.memory.swapFreeKiB);
  }
  top.read(key::kUptimeSeconds, f.uptimeSeconds);
  // A rejected entry is skipped, so later values move up: [1.0, "x", 0.5] gives {1.0, 0.5}.
  if (const json* load = field(j, key::kLoad); load && load->is_array())
    for (std::size_t i = 0; i < load->size(); ++i)
      if (auto v = numbers.realValue((*load)[i], std::string(key::kLoad) + "[" + std::to_string(i) + "]"))
        f.load.push_back(*v);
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
  // With no mode, "mode" is written as null through the optional serializer in facts.h, and owner,
  // group, size and date are left out entirely.
  j = {{"mode", v.mode}, {"name", v.name}};
  if (v.mode) {
    j["owner"] = v.owner;
    j["group"] = v.group;
    j["size"] = v.size;
    j["date"] = v.date;
  }
  // path and linkTarget are omitted when absent, unlike the optional fields of the FIELDS_TO_JSON
  // structs, which are written as null.
  if (v.path) j["path"] = *v.path;
  if (v.linkTarget) j["linkTarget"] = *v.linkTarget;
  j["line"] = v.line;
}

// Each macro-made function writes every listed field, even an empty or absent one. Fields not
// listed (routesHeaderLine, passwordRecorded) never reach the document.
FIELDS_TO_JSON(CopyFailure, path, line)
FIELDS_TO_JSON(LicenceCopyFailure, path, name, line)

void to_json(json& j, const DaemonInfo& v) {
  j = {{"timestamp", v.timestamp},
       {"host", v.host},
       {"installDirReadable", v.installDirReadable},
       {"copyFailures", v.copyFailures},
       {"files", v.files}};
  // Written as an object {"line": n}, and only when there is such a line.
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
FIELDS_TO_JSON(DuplicateMember, name, copies, differ)
FIELDS_TO_JSON(CollectionNote, report, line, text)

json BundleFacts::toJson() const {
  // Each value goes through the to_json functions above. The default nlohmann object keeps its
  // keys sorted, so the document lists them by name, not in this order.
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
          {"duplicateMembers", duplicateMembers},
          {"incomplete", incomplete},
          {"bundleNotes", bundleNotes},
          {"errorBursts", errorBursts},
          {"manifest", manifest},
          {"collected", collected},
          {"hostState", hostState}};
}

}  // namespace grindle::inspect
