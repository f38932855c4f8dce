/*
 * Extracts a host's link, mount and daemon file-descriptor state from the collected facts JSON. It
 * also scans log text for kills of the daemon by the out-of-memory killer and for read-only file
 * system errors. Numbers go through one RecordReader per call, which records a CollectionNote for
 * a value it rejects. Each section stays nullopt when its key is absent or has the wrong JSON
 * type, so "not collected" is distinct from "collected but empty". Log scanning appends to the
 * same HostState: each match adds to a count, and only the first few mentions are kept. The
 * to_json overloads serialise the result with the same optionals.
 */
#include "host_state.h"

#include "facts.h"  // the JSON form of an optional value
#include "record_json.h"
#include "report/bundle_json.h"
#include "text.h"

namespace grindle::inspect {

namespace {

using nlohmann::json;
namespace key = bundle_json::facts;

// Yields null both for a missing member and for a container that is not an object. The helpers
// below rely on this to treat both as absent.
const json* member(const json& j, const char* name) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

// A count: a whole number from 0 to 2^64-1, read by the bounded reader;
// anything else (a fraction, a negative number, text) is no count, with its
// note. Never throws.
std::optional<std::uint64_t> countOf(RecordReader& numbers, const json* v, const std::string& at) {
  // An absent member returns before the reader is called, so it leaves no note.
  if (!v) return std::nullopt;
  return numbers.unsignedValue(*v, at);
}
std::optional<bool> flagOf(const json* v) {
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}
std::optional<std::string> textOf(const json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}
std::optional<FileLimit> limitOf(RecordReader& numbers, const json* v, const std::string& at) {
  // The unlimited marker string maps to {unlimited, 0}. Any other value must be a count.
  if (v && v->is_string() && v->get<std::string>() == key::kUnlimited) return FileLimit{true, 0};
  if (auto n = countOf(numbers, v, at)) return FileLimit{false, *n};
  return std::nullopt;
}

constexpr std::string_view kDaemonProgram = "Halvermoorixd";
constexpr std::string_view kUnitName = "quordaemon.service";

}  // namespace

void LogMentions::add(const std::string& report, int line, std::string_view text) {
  // Counts every mention but keeps only the first kMentionsKept. Each kept text is cut to
  // kMentionTextBytes bytes.
  ++count;
  if (first.size() < kMentionsKept)
    first.push_back({report, line, std::string(text.substr(0, kMentionTextBytes))});
}

HostState readHostState(const json& collected, std::vector<CollectionNote>* notes) {
  RecordReader numbers(key::kFile, notes);
  HostState s;
  if (const json* all = member(collected, key::kLinks); all && all->is_object()) {
    s.links.emplace();
    for (const auto& [name, link] : all->items()) {
      // Keyed by the link's name, so the map mirrors the JSON object's keys.
      LinkState& into = (*s.links)[name];
      into.operstate = textOf(member(link, key::kOperState));
      into.up = flagOf(member(link, key::kUp));
      into.lowerUp = flagOf(member(link, key::kLowerUp));
      // The location string, built as links["<name>"].<mtu key>, tells the reader's note which
      // value was rejected.
      into.mtu = countOf(numbers, member(link, key::kMtu),
                         std::string(key::kLinks) + "[\"" + name + "\"]." + key::kMtu);
    }
  }
  if (const json* all = member(collected, key::kMounts); all && all->is_object()) {
    s.mounts.emplace();
    for (const auto& [dir, mount] : all->items()) {
      MountState& into = (*s.mounts)[dir];
      into.mountPoint = textOf(member(mount, key::kMountPoint));
      into.options = textOf(member(mount, key::kMountOptions));
      into.readOnly = flagOf(member(mount, key::kReadOnly));
    }
  }
  if (const json* all = member(collected, key::kDaemonProcesses); all && all->is_array()) {
    s.daemonDescriptors.emplace();
    for (const json& p : *all) {
      if (!p.is_object()) continue;
      // The index is the number of entries kept so far, not the position in the array. In [1,
      // {...}], the object is labelled [0] because the non-object before it was skipped.
      const std::string at = std::string(key::kDaemonProcesses) + "[" +
                             std::to_string(s.daemonDescriptors->size()) + "].";
      DaemonDescriptors d;
      d.pid = countOf(numbers, member(p, key::kPid), at + key::kPid);
      d.openFiles = countOf(numbers, member(p, key::kOpenFiles), at + key::kOpenFiles);
      d.softLimit = limitOf(numbers, member(p, key::kOpenFilesSoftLimit), at + key::kOpenFilesSoftLimit);
      d.hardLimit = limitOf(numbers, member(p, key::kOpenFilesHardLimit), at + key::kOpenFilesHardLimit);
      s.daemonDescriptors->push_back(d);
    }
  }
  return s;
}

bool namesDaemonOomKill(std::string_view line) {
  // The daemon named as the kernel names a killed task, or its unit as the
  // service manager does; a line of the daemon's own that merely says
  // "out of memory" is its complaint, not a kill.
  static const std::string inParentheses = "(" + std::string(kDaemonProgram) + ")";
  static const std::string task = "task=" + std::string(kDaemonProgram);
  static const std::string taskThenComma = task + ",";
  static const std::string unit = std::string(kUnitName) + ":";
  // The last pattern requires "task=<program>" to end the line; otherwise a trailing comma is
  // required.
  const bool namesDaemon = contains(line, inParentheses) || contains(line, taskThenComma) || endsWith(line, task) ||
                           contains(line, unit);
  // Both tests must pass: the daemon must be named, and the lowercased line must contain an
  // OOM-kill phrase.
  if (!namesDaemon) return false;
  const std::string l = lowerAscii(line);
  return contains(l, "out of memory: kill") || contains(l, "oom-kill") || contains(l, "oom killer") ||
         contains(l, "oom_reaper: reaped process");
}

void scanLogForHostState(const std::string& report, std::string_view text, HostState& into) {
  // The report is recorded as read even when its text is empty and yields no lines.
  into.logsRead.push_back(report);
  // Line by line in place: a log of millions of lines costs no index.
  int no = 0;
  // Line numbers start at 1. Text ending in '\n' does not count an empty final line: for "a\n" one
  // line is seen, then pos equals the size and the loop stops.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    ++no;
    // A single line can count as both an OOM kill and a read-only error.
    if (namesDaemonOomKill(line)) into.oomKills.add(report, no, line);
    // The C library's text for EROFS, as every program logs it.
    if (contains(line, "Read-only file system")) into.readOnlyErrors.add(report, no, line);
    pos = end + 1;
  }
}

void to_json(json& j, const LinkState& v) {
  j = {{"operstate", v.operstate}, {"up", v.up}, {"lowerUp", v.lowerUp}, {"mtu", v.mtu}};
}
void to_json(json& j, const MountState& v) {
  j = {{"mountPoint", v.mountPoint}, {"options", v.options}, {"readOnly", v.readOnly}};
}
void to_json(json& j, const FileLimit& v) {
  // Mirrors limitOf, so an unlimited value is written back as the same marker string that is read.
  if (v.unlimited) j = key::kUnlimited;
  else j = v.value;
}
void to_json(json& j, const DaemonDescriptors& v) {
  j = {{"pid", v.pid}, {"openFiles", v.openFiles}, {"softLimit", v.softLimit}, {"hardLimit", v.hardLimit}};
}
void to_json(json& j, const LogMention& v) { j = {{"report", v.report}, {"line", v.line}, {"text", v.text}}; }
void to_json(json& j, const LogMentions& v) { j = {{"first", v.first}, {"count", v.count}}; }
void to_json(json& j, const HostState& v) {
  j = {{"links", v.links},
       {"mounts", v.mounts},
       {"daemonDescriptors", v.daemonDescriptors},
       {"logsRead", v.logsRead},
       {"oomKills", v.oomKills},
       {"readOnlyErrors", v.readOnlyErrors}};
}

}  // namespace grindle::inspect
