// The facts of a bundle as the checks read them, all typed: what each
// report's parser (parse.h) found, the summary drawn from them, and what the
// collector records beside its reports (manifest.json, facts.json). A check
// or a diff group names the fields it reads, so a field renamed here breaks
// their build instead of turning into "nothing found". The to_json
// functions (facts.cc) are the one place the facts document of --json,
// --html and diff is made; every string is still raw report bytes until
// utf8Safe runs over that document.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle.h"
#include "host_state.h"
#include "report/bundle_json.h"

namespace nlohmann {
// An absent value is JSON null, both ways.
template <typename T>
struct adl_serializer<std::optional<T>> {
  static void to_json(json& j, const std::optional<T>& v) {
    if (v) j = *v;
    else j = nullptr;
  }
  static void from_json(const json& j, std::optional<T>& v) {
    if (j.is_null()) v.reset();
    else v = j.get<T>();
  }
};
}  // namespace nlohmann

namespace grindle::inspect {

// manifest.json: what the run did.
struct ManifestStep {
  std::string kind;  // bundle_json::manifest::kSection or kCommand
  std::string name;
  std::int64_t startMs = 0;
  std::int64_t durationMs = 0;
  std::string outcome;  // bundle_json::outcomeName(), kept as written: a newer collector may add words
  std::uint64_t bytesWritten = 0;
  std::uint64_t bytesLeftOut = 0;
  std::optional<std::int64_t> exitStatus;
};
struct ManifestCollector {
  std::string name;
  std::string version;
};
struct ManifestOptions {
  bool passwordGiven = false;
  bool obfuscated = false;
  bool passwordRecorded = false;  // passwordGiven was in the manifest (not written out)
};
struct Manifest {
  std::int64_t formatVersion = 0;
  ManifestCollector collector;
  std::string start;  // ISO 8601, UTC
  std::string end;
  std::string timeZone;
  std::optional<std::int64_t> utcOffsetSeconds;
  std::optional<std::uint64_t> uid;
  ManifestOptions options;
  std::vector<ManifestStep> steps;
  std::optional<std::string> lock;
  std::optional<std::string> movedAside;
};

// facts.json: the numbers the reports lack.
// Each figure is nothing when the file does not hold it as a number of
// 0 to 2^64-1 (a wrong value is read as absent, never as 0).
struct FileSystemFacts {
  std::optional<std::uint64_t> totalBytes;
  std::optional<std::uint64_t> usedBytes;
  std::optional<std::uint64_t> freeBytes;
  std::optional<std::uint64_t> totalInodes;
  std::optional<std::uint64_t> freeInodes;
};
struct QueryRecord {
  std::optional<std::int64_t> askedAt;  // seconds since the epoch
  std::optional<std::int64_t> exitStatus;
};
struct MemoryFacts {
  std::optional<std::uint64_t> totalKiB;
  std::optional<std::uint64_t> availableKiB;
  std::optional<std::uint64_t> swapTotalKiB;
  std::optional<std::uint64_t> swapFreeKiB;
};
struct CollectedFacts {
  std::int64_t formatVersion = 0;
  std::optional<std::int64_t> collectedAt;
  std::optional<std::string> timeZone;
  std::optional<std::int64_t> utcOffsetSeconds;
  // Per interface, its counters by their sysfs name (rx_errors, tx_dropped...).
  std::map<std::string, std::map<std::string, std::uint64_t>> interfaces;
  // Per directory of the disk space report; nothing when it could not be read.
  std::map<std::string, std::optional<FileSystemFacts>> fileSystems;
  std::map<std::string, QueryRecord> queries;  // by the query's key ("time", ...)
  MemoryFacts memory;
  std::optional<double> uptimeSeconds;
  std::vector<double> load;
};

struct CollectionNote;

// Each reads what it can: a value of the wrong type, or missing, is left at
// its default, so a damaged or hostile member never stops the reading.
// Every number is read by one bounded reader (record_json.h): a value that
// is not the number a key wants (out of range, not an integer, past
// 2^64-1, a string) is absent, with a note into `notes` naming the file,
// the key and the value. Nothing when `j` is not an object.
std::optional<Manifest> readManifest(const nlohmann::json& j);
std::optional<Manifest> readManifest(const nlohmann::json& j, std::vector<CollectionNote>* notes);
std::optional<CollectedFacts> readCollectedFacts(const nlohmann::json& j);
std::optional<CollectedFacts> readCollectedFacts(const nlohmann::json& j, std::vector<CollectionNote>* notes);

void to_json(nlohmann::json& j, const ManifestStep& v);
void to_json(nlohmann::json& j, const ManifestCollector& v);
void to_json(nlohmann::json& j, const ManifestOptions& v);
void to_json(nlohmann::json& j, const Manifest& v);
void to_json(nlohmann::json& j, const FileSystemFacts& v);
void to_json(nlohmann::json& j, const QueryRecord& v);
void to_json(nlohmann::json& j, const MemoryFacts& v);
void to_json(nlohmann::json& j, const CollectedFacts& v);

// ---- What the parsers find in the reports --------------------------------

// A report line with its 1-based number.
struct NumberedLine {
  int line = 0;
  std::string text;
};

// The host line ("sysname nodename release version machine").
struct HostLine {
  std::string sysname;
  std::string nodename;
  std::string release;
  std::string version;
  std::string machine;
};

// One long-listing line. An entry the collector could not stat ("????")
// has a name only: no mode, owner, group, size or date.
struct ListingEntry {
  std::optional<std::string> mode;
  std::string owner;
  std::string group;
  std::uint64_t size = 0;
  std::string date;
  std::string name;
  std::optional<std::string> path;  // directory and name, in the listings under a directory heading
  std::optional<std::string> linkTarget;  // a link's target, as "name -> target" shows it
  int line = 0;
};

// A copy that failed ("failure to open PATH, continuing...").
struct CopyFailure {
  std::string path;
  int line = 0;
};
struct LicenceCopyFailure {
  std::string path;
  std::string name;  // the file name of `path`
  int line = 0;
};

// daemon.txt
struct DaemonInfo {
  std::optional<std::string> timestamp;
  std::optional<HostLine> host;
  bool installDirReadable = true;
  std::optional<int> unreadableLine;  // the line that says /etc/quorbelin could not be opened
  std::vector<LicenceCopyFailure> copyFailures;
  std::vector<ListingEntry> files;
};

// webpage.txt
struct Webpage {
  std::optional<std::string> timestamp;
  std::optional<std::string> release;       // the release file's whole text
  std::optional<std::string> distribution;  // its first line, trimmed
  std::optional<HostLine> host;
  std::vector<ListingEntry> files;
};

// diskspace.txt
struct DirSpace {
  std::string dir;
  std::optional<std::uint64_t> free;  // nothing: the directory could not be stat-ed
  int line = 0;
};
struct DiskSpace {
  std::vector<DirSpace> dirs;
};

// pidlist.txt
struct PidFileLine {
  std::string name;
  int line = 0;
  std::string text;  // the file's first line, as much as the collector keeps
};
struct PidFiles {
  std::vector<ListingEntry> files;
  std::vector<PidFileLine> firstLines;  // a newer collector's, under the listing
};

// proclist.txt
struct Process {
  std::optional<std::string> search;  // "Halver" or "postgres": the search that found it
  std::optional<std::string> user;
  int line = 0;
  std::string pid;
  std::string cmd;
};
struct ProcessList {
  std::vector<Process> processes;
};

// The bounded excerpt of a log (see logExcerpt in parse.h).
struct LogExcerpt {
  std::vector<NumberedLine> lines;
  std::size_t count = 0;
  std::size_t leftOut = 0;
};

// syslog.txt
struct Syslog {
  std::vector<NumberedLine> matches;
  std::size_t matchCount = 0;
  std::size_t matchesLeftOut = 0;
};

// journalctl.log
struct JournalZone {
  std::string zone;  // the zone word of the journal's first line ("UTC", "EST")
  int line = 0;
};
// The unit's starts as the journal tells them: the service manager's
// "Started ..." lines on the journal's last day ("Dec 07"), and the highest
// "restart counter is at N" it logged.
struct JournalRestarts {
  std::string day;
  std::uint64_t starts = 0;
  int lastStartLine = 0;
  std::uint64_t counter = 0;
  int counterLine = 0;
};
struct Journal {
  std::vector<NumberedLine> entries;
  std::size_t entryCount = 0;
  std::size_t entriesLeftOut = 0;
  std::optional<JournalZone> zone;
  JournalRestarts restarts;
};

// systemctl.log
struct Systemctl {
  std::vector<NumberedLine> status;
  std::optional<std::string> state;     // "active", "failed"...
  std::optional<std::string> subState;  // "running", "exited"...
  std::optional<std::string> mainPid;
  std::optional<std::string> timestamp;
};

// One value per question to the daemon, by the question's key
// (layout::kDaemonQueries). `fields` lists them in the order of their keys,
// the order the JSON document and the findings have always had.
template <typename T>
struct PerQuery {
  T version{};
  T time{};
  T licenseStatus{};
  T licenseSource{};
  T computerId{};
  T pid{};
  T licenseUsage{};

  struct Field {
    const char* key;
    T PerQuery::*member;
  };
  static constexpr Field fields[] = {
      {bundle_json::facts::kQueryComputerId, &PerQuery::computerId},
      {bundle_json::facts::kQueryLicenseSource, &PerQuery::licenseSource},
      {bundle_json::facts::kQueryLicenseStatus, &PerQuery::licenseStatus},
      {bundle_json::facts::kQueryLicenseUsage, &PerQuery::licenseUsage},
      {bundle_json::facts::kQueryPid, &PerQuery::pid},
      {bundle_json::facts::kQueryTime, &PerQuery::time},
      {bundle_json::facts::kQueryVersion, &PerQuery::version},
  };
  // The value of the question `key`, or nothing when no field has that key.
  T* find(std::string_view key) {
    for (const Field& f : fields)
      if (key == f.key) return &(this->*f.member);
    return nullptr;
  }
  const T* find(std::string_view key) const {
    for (const Field& f : fields)
      if (key == f.key) return &(this->*f.member);
    return nullptr;
  }
};

// daemonControl.txt: what one question got.
struct Answer {
  std::string text;  // the lines between the heading and the separator
  int line = 0;      // the heading's line; the answer starts on the next
  std::size_t lines = 0;
};
struct DaemonControl {
  std::optional<std::string> timestamp;
  bool toolFound = true;  // false: the control tool or the service manager was not found
  std::optional<std::string> before, after;        // the unit's state after the stop, after the start
  std::optional<std::string> beforeSub, afterSub;  // their words in parentheses
  std::vector<NumberedLine> beforeStatus, afterStatus;
  PerQuery<std::optional<Answer>> answers;
  std::vector<CopyFailure> copyFailures;
};

// network.txt
struct Interface {
  std::string name;
  int line = 0;
  std::map<std::string, std::uint64_t> counters;  // "rx_errors" -> 3
  std::optional<std::string> mac;
  std::vector<std::string> ip4, ip6;
};
struct IfcfgScript {
  std::string path;
  int line = 0;
  std::optional<std::string> text;  // nothing: it could not be opened
};
struct Route {
  std::string destination, gateway, mask, iface;
  int line = 0;
};
struct ConnectionTest {
  std::uint64_t port = 0;
  std::string endpoint;
  bool numeric = false;  // the endpoint is an address, not a name
  bool success = false;
  int line = 0;
};
struct Endpoint {
  std::string address;
  std::optional<std::string> port;
};
struct Socket {
  std::string proto;
  Endpoint local, remote;
  std::optional<std::string> state;    // nothing: a state word the table does not name
  std::optional<std::string> pid;      // the owner, when the collector could read it
  std::optional<std::string> program;
  int line = 0;
};
// A part that is nothing was not in the report, or said it could not be read.
struct Network {
  std::optional<std::string> timestamp;
  std::optional<HostLine> host;
  std::vector<Interface> interfaces;
  std::optional<std::vector<IfcfgScript>> ifcfg;
  std::optional<std::string> udevRules;
  std::optional<std::vector<Route>> routes;
  std::optional<std::vector<ConnectionTest>> connectionTests;
  std::optional<std::vector<Socket>> sockets;
  int socketHeaderLine = 0;
  int routesHeaderLine = 0;  // "Kernel IP routing table"; 0 when there is none
};

// Halvermoorixd.conf
struct DaemonSettings {
  std::optional<std::uint64_t> port;
  int line = 0;
};
struct DaemonConfig {
  bool present = false;  // the copy, or the marker that says there was none
  std::string report;    // "Halvermoorixd.conf" or "Halvermoorixd.noconf"
  std::optional<DaemonSettings> settings;
};

// ---- The summary the checks, the terminal and the fleet page read first ---

struct UnitSummary {
  std::optional<std::string> before, after, final;
};
// What license.json records of a licence file copied whole: the
// original's size and SHA-256, and the terms it states (expiry, seats) as
// they stand, so a bundle whose copies carry pseudonyms reads as a plain
// one. Nothing from a collector that wrote no license.json.
struct LicenceTermsLine {
  int line = 0;
  std::optional<std::string> expiry, seats;
};
struct LicenceOriginal {
  std::string name;  // the copy's name under license/
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<LicenceTermsLine> terms;
};
struct Licences {
  std::vector<std::string> copied, failed;  // names under license/
  std::vector<LicenceOriginal> originals;   // from license.json
};
// license.json's records; entries without a name are passed over.
std::vector<LicenceOriginal> readLicenceOriginals(const nlohmann::json& j);
std::vector<LicenceOriginal> readLicenceOriginals(const nlohmann::json& j, std::vector<CollectionNote>* notes);
struct DaemonProcess {
  std::string pid;
  int line = 0;
};
struct MemberSummary {
  std::string name;
  std::uint64_t size = 0;
  bool truncated = false;
};
// One error message repeated often within a short time in the journal or a
// daemon log (its text without the time and the process id).
struct ErrorBurst {
  std::string report;
  int line = 0;       // the repetition that reached `count`
  int firstLine = 0;  // the first repetition in that window
  std::uint64_t count = 0;
  std::int64_t seconds = 0;  // the window's width
  std::string text;
};
// A report line that says the collection was incomplete.
struct CollectionNote {
  std::string report;
  int line = 0;
  std::string text;
};

// A bundle's facts. A report's facts are nothing when the report is not in
// the bundle.
struct BundleFacts {
  std::optional<DaemonInfo> daemonInfo;
  std::optional<Webpage> webpage;
  std::optional<DiskSpace> diskSpace;
  std::optional<PidFiles> pidFiles;
  std::optional<ProcessList> processes;
  std::optional<Syslog> syslog;
  std::optional<Systemctl> systemctl;
  std::optional<Journal> journal;
  std::optional<DaemonControl> daemonControl;
  std::optional<Network> network;

  std::optional<HostLine> host;
  std::optional<std::string> kernel;
  std::optional<std::string> distribution;
  UnitSummary unit;
  PerQuery<std::optional<std::string>> daemon;  // each answer's text, trimmed
  Licences licences;
  std::optional<std::vector<DaemonProcess>> daemonProcesses;  // nothing without proclist.txt
  std::optional<DaemonConfig> config;  // nothing: neither the copy nor the marker
  std::vector<MemberSummary> members;
  std::vector<DuplicateMember> duplicateMembers;  // names the archive holds more than once
  std::vector<CollectionNote> incomplete;
  std::vector<std::string> bundleNotes;
  std::vector<ErrorBurst> errorBursts;

  std::optional<Manifest> manifest;
  std::optional<CollectedFacts> collected;
  // Link states, mounts, the daemon's descriptors (facts.json) and the log
  // lines of OOM kills and read-only file systems.
  HostState hostState;

  // The whole facts document, one key per field above.
  nlohmann::json toJson() const;
  // Whether the bundle's manifest says its names and addresses were replaced.
  bool obfuscated() const { return manifest && manifest->options.obfuscated; }
};

void to_json(nlohmann::json& j, const NumberedLine& v);
void to_json(nlohmann::json& j, const HostLine& v);
void to_json(nlohmann::json& j, const ListingEntry& v);
void to_json(nlohmann::json& j, const CopyFailure& v);
void to_json(nlohmann::json& j, const LicenceCopyFailure& v);
void to_json(nlohmann::json& j, const DaemonInfo& v);
void to_json(nlohmann::json& j, const Webpage& v);
void to_json(nlohmann::json& j, const DirSpace& v);
void to_json(nlohmann::json& j, const DiskSpace& v);
void to_json(nlohmann::json& j, const PidFileLine& v);
void to_json(nlohmann::json& j, const PidFiles& v);
void to_json(nlohmann::json& j, const Process& v);
void to_json(nlohmann::json& j, const ProcessList& v);
void to_json(nlohmann::json& j, const Syslog& v);
void to_json(nlohmann::json& j, const JournalZone& v);
void to_json(nlohmann::json& j, const JournalRestarts& v);
void to_json(nlohmann::json& j, const Journal& v);
void to_json(nlohmann::json& j, const ErrorBurst& v);
void to_json(nlohmann::json& j, const Systemctl& v);
void to_json(nlohmann::json& j, const Answer& v);
void to_json(nlohmann::json& j, const DaemonControl& v);
void to_json(nlohmann::json& j, const Interface& v);
void to_json(nlohmann::json& j, const IfcfgScript& v);
void to_json(nlohmann::json& j, const Route& v);
void to_json(nlohmann::json& j, const ConnectionTest& v);
void to_json(nlohmann::json& j, const Endpoint& v);
void to_json(nlohmann::json& j, const Socket& v);
void to_json(nlohmann::json& j, const Network& v);
void to_json(nlohmann::json& j, const DaemonSettings& v);
void to_json(nlohmann::json& j, const DaemonConfig& v);
void to_json(nlohmann::json& j, const UnitSummary& v);
void to_json(nlohmann::json& j, const LicenceTermsLine& v);
void to_json(nlohmann::json& j, const LicenceOriginal& v);
void to_json(nlohmann::json& j, const Licences& v);
void to_json(nlohmann::json& j, const DaemonProcess& v);
void to_json(nlohmann::json& j, const MemberSummary& v);
void to_json(nlohmann::json& j, const DuplicateMember& v);
void to_json(nlohmann::json& j, const CollectionNote& v);

// Each question's value under its key.
template <typename T>
void to_json(nlohmann::json& j, const PerQuery<T>& v) {
  j = nlohmann::json::object();
  for (const auto& f : PerQuery<T>::fields) j[f.key] = v.*(f.member);
}

}  // namespace grindle::inspect
