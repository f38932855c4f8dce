// The facts of a bundle as the checks read them. What the collector records
// beside its reports (manifest.json, facts.json) is read into typed structs,
// so a check names its fields at compile time; the reports' parsed facts
// are still JSON objects (parse.h). BundleFacts::toJson is the one place the
// facts document of --json, --html and diff is made.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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
  std::string kind;  // "section" or "command"
  std::string name;
  std::int64_t startMs = 0;
  std::int64_t durationMs = 0;
  std::string outcome;  // ok, timed-out, crashed, capped, incomplete-write, skipped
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
struct FileSystemFacts {
  std::uint64_t totalBytes = 0;
  std::uint64_t usedBytes = 0;
  std::uint64_t freeBytes = 0;
  std::uint64_t totalInodes = 0;
  std::uint64_t freeInodes = 0;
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

// Each reads what it can: a value of the wrong type, or missing, is left at
// its default, so a damaged or hostile member never stops the reading.
// Nothing when `j` is not an object.
std::optional<Manifest> readManifest(const nlohmann::json& j);
std::optional<CollectedFacts> readCollectedFacts(const nlohmann::json& j);

void to_json(nlohmann::json& j, const ManifestStep& v);
void to_json(nlohmann::json& j, const ManifestCollector& v);
void to_json(nlohmann::json& j, const ManifestOptions& v);
void to_json(nlohmann::json& j, const Manifest& v);
void to_json(nlohmann::json& j, const FileSystemFacts& v);
void to_json(nlohmann::json& j, const QueryRecord& v);
void to_json(nlohmann::json& j, const MemoryFacts& v);
void to_json(nlohmann::json& j, const CollectedFacts& v);

// A bundle's facts: the reports' parsed facts (JSON objects keyed by
// report, plus the summary keys) and the collector's own records, typed.
struct BundleFacts {
  nlohmann::json reports = nlohmann::json::object();
  std::optional<Manifest> manifest;
  std::optional<CollectedFacts> collected;

  // A report's facts, or a summary key: null when absent.
  const nlohmann::json& operator[](const char* key) const;
  // The whole facts document: the reports' keys, "manifest" and "collected".
  nlohmann::json toJson() const;
  // Back from that document (diff and tests hand facts around as JSON).
  static BundleFacts fromJson(const nlohmann::json& doc);
  // Whether the bundle's manifest says its names and addresses were replaced.
  bool obfuscated() const { return manifest && manifest->options.obfuscated; }
};

}  // namespace grindle::inspect
