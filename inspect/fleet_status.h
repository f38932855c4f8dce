// The fleet playbook's record of what happened on each host of a run
// (bundle fetched, collector failed, timed out, host unreachable), kept as
// fleet-status.json beside the bundles. The fleet page and the summary read
// it so that a host that gave no bundle still has its row and is counted.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace grindle::inspect {

inline constexpr const char* kFleetStatusFile = "fleet-status.json";

// One host's record, as the playbook writes it.
struct HostOutcome {
  std::string host;     // the inventory name; its bundle is <host>.tgz
  std::string outcome;  // "fetched", "failed", "timed-out", "unreachable"
  std::string message;  // what the failing step said
  std::string task;     // the step that failed, when not the collector
  std::string meaning;  // what the collector's exit status means
  std::string time;     // when it was recorded (UTC, ISO 8601)
  std::string since;    // unreachable: since when, over consecutive runs
  std::optional<long long> exitStatus;
  std::optional<long long> limit;  // timed out: the per-host limit in seconds
};

struct FleetStatus {
  std::string path;
  std::vector<HostOutcome> hosts;
  std::string error;  // set when the file is there but cannot be used
};

// The record in directory `dir`, or nothing when it holds none. Only a
// regular file of a bounded size is read; a record that is not what the
// playbook writes gives `error` and no hosts.
std::optional<FleetStatus> readFleetStatus(const std::string& dir);

// The same from text (tests).
FleetStatus parseFleetStatus(const std::string& path, const std::string& text);

// Why a host has no bundle, as one line: "unreachable since ...: ...",
// "the collector did not end within 900 s", ...
std::string noBundleReason(const HostOutcome& h);

// The hosts of `status` without a bundle of this run among `bundles` (the
// paths being inspected): every host whose record is not "fetched", and a
// fetched one whose bundle is not there. JSON objects: host, outcome,
// reason, time, statusFile.
nlohmann::json hostsWithoutBundle(const FleetStatus& status, const std::vector<std::string>& bundles);

}  // namespace grindle::inspect
