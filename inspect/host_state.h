// The host's state as the checks of the daemon's surroundings read it: what
// a newer collector records in facts.json (each interface's link state, the
// mount options of the file systems that hold the daemon's folders, the
// daemon's open descriptors and open-files limits), and the log lines that
// name the daemon killed for memory or a file system that refuses writes,
// counted over whole logs (the facts' log excerpts keep only their ends).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace grindle::inspect {

// facts.json "links": one interface. A value the collector could not read
// is nothing.
struct LinkState {
  std::optional<std::string> operstate;  // "up", "down", "lowerlayerdown", "unknown"...
  std::optional<bool> up;                // the UP flag: set up by the administrator
  std::optional<bool> lowerUp;           // the LOWER_UP flag: a carrier
  std::optional<std::uint64_t> mtu;
};

// facts.json "mounts": the file system under one directory.
struct MountState {
  std::optional<std::string> mountPoint;
  std::optional<std::string> options;
  std::optional<bool> readOnly;
};

// An open-files limit: a number, or none at all ("unlimited").
struct FileLimit {
  bool unlimited = false;
  std::uint64_t value = 0;
};

// facts.json "daemonProcesses": one of the daemon's processes.
struct DaemonDescriptors {
  std::optional<std::uint64_t> pid;
  std::optional<std::uint64_t> openFiles;
  std::optional<FileLimit> softLimit, hardLimit;
};

// A log line that tells of one cause, with where it is.
struct LogMention {
  std::string report;
  int line = 0;
  std::string text;  // cut to kMentionTextBytes
};
// The first few lines of one cause and how many there are in all.
struct LogMentions {
  std::vector<LogMention> first;  // at most kMentionsKept
  std::uint64_t count = 0;
  void add(const std::string& report, int line, std::string_view text);
};
inline constexpr std::size_t kMentionsKept = 5;
inline constexpr std::size_t kMentionTextBytes = 300;

struct HostState {
  // Nothing: facts.json does not record them (an older collector, or none).
  std::optional<std::map<std::string, LinkState>> links;
  std::optional<std::map<std::string, MountState>> mounts;
  std::optional<std::vector<DaemonDescriptors>> daemonDescriptors;

  // The logs read for the lines below (journalctl.log, syslog.txt, the
  // daemon's own logs), and what they say.
  std::vector<std::string> logsRead;
  LogMentions oomKills;        // the daemon's process killed for memory
  LogMentions readOnlyErrors;  // "Read-only file system"
};

struct CollectionNote;

// The facts.json part of it (its numbers read by the bounded reader, whose
// notes go to `notes`); a key that is absent or of the wrong shape
// stays nothing, a value of the wrong type is left out.
HostState readHostState(const nlohmann::json& collected, std::vector<CollectionNote>* notes = nullptr);

// Counts the lines of one log that name an OOM kill of the daemon or a
// write refused by a read-only file system.
void scanLogForHostState(const std::string& report, std::string_view text, HostState& into);

// A line that names the daemon's process (or its unit) killed by the
// kernel's out-of-memory killer: "Out of memory: Killed process 4242
// (Halvermoorixd)", "oom-kill:...,task=Halvermoorixd,...", "quordaemon.service:
// A process of this unit has been killed by the OOM killer."
bool namesDaemonOomKill(std::string_view line);

void to_json(nlohmann::json& j, const LinkState& v);
void to_json(nlohmann::json& j, const MountState& v);
void to_json(nlohmann::json& j, const FileLimit& v);
void to_json(nlohmann::json& j, const DaemonDescriptors& v);
void to_json(nlohmann::json& j, const LogMention& v);
void to_json(nlohmann::json& j, const LogMentions& v);
void to_json(nlohmann::json& j, const HostState& v);

}  // namespace grindle::inspect
