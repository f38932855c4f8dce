/*
 * Reads the fleet playbook's per-host status record and turns it into rows for hosts that produced
 * no bundle. readFleetStatus opens the record in a directory with bounded, non-blocking I/O and
 * passes the text to parseFleetStatus, which keeps each host entry as a HostOutcome. The
 * HostOutcome keeps only string fields that are present and bounded, and numbers taken from either
 * JSON integers or digit text. hostsWithoutBundle compares those outcomes with the base names of
 * the bundles being inspected. For each missing bundle it uses noBundleReason to build a one-line
 * explanation of what happened.
 */
#include "fleet_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "text.h"

namespace grindle::inspect {

using nlohmann::json;

namespace {

// A record of 10,000 hosts is well under this.
constexpr off_t kMaxStatusBytes = 16 << 20;
// Caps each text field so that one long message cannot swell a row. A longer value is cut to 2000
// bytes and gets "..." appended, giving at most 2003 bytes.
constexpr std::size_t kMaxFieldBytes = 2000;

std::string field(const json& record, const char* key) {
  auto it = record.find(key);
  // A missing key and a non-string value, such as a number or null, both give "", so callers
  // cannot tell them apart.
  if (it == record.end() || !it->is_string()) return "";
  std::string s = utf8Safe(it->get_ref<const std::string&>());
  if (s.size() > kMaxFieldBytes) s = s.substr(0, kMaxFieldBytes) + "...";
  return s;
}

std::optional<long long> number(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  // JSON integers pass through as they are, negative ones included.
  if (it->is_number_integer()) return it->get<long long>();
  // Ansible may hand a number over as its text.
  if (it->is_string())
    if (auto v = parseUnsigned(trim(it->get_ref<const std::string&>())); v && *v < (1ull << 62))
      return static_cast<long long>(*v);
  return std::nullopt;
}

// "2026-12-12T18:30:05.123456+00:00" shown as "2026-12-12 18:30:05 UTC".
std::string shownTime(const std::string& iso) {
  // Reshapes only text shaped like YYYY-MM-DDThh:mm:ss...; anything shorter, or without 'T' at
  // index 10, is shown unchanged. Characters 0-9 and 11-18 are kept, so fractions of a second and
  // any offset after them are dropped.
  if (iso.size() < 19 || iso[10] != 'T') return iso;
  return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
}

std::string baseNameOf(const std::string& path) {
  std::string name(baseName(path));
  // Strips the directory and a trailing ".tgz", so "dir/ok-1.tgz" becomes "ok-1". The result is
  // matched against host names.
  return endsWith(name, ".tgz") ? name.substr(0, name.size() - 4) : name;
}


}  // namespace

FleetStatus parseFleetStatus(const std::string& path, const std::string& text) {
  FleetStatus status;
  status.path = path;
  // Deeper than any record the playbook writes: not parsed.
  json doc = nestsDeeperThan(text, 16) ? json() : json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("hosts") || !doc["hosts"].is_array()) {
    status.error = path + ": not a fleet status record";
    return status;
  }
  // Entries that are not objects, and entries without a non-empty string "host", are skipped
  // silently rather than turned into an error.
  for (const json& r : doc["hosts"]) {
    if (!r.is_object()) continue;
    HostOutcome h;
    h.host = field(r, "host");
    if (h.host.empty()) continue;
    h.outcome = field(r, "outcome");
    h.message = field(r, "message");
    h.task = field(r, "task");
    h.meaning = field(r, "meaning");
    h.time = field(r, "time");
    h.since = field(r, "since");
    h.exitStatus = number(r, "exit");
    h.limit = number(r, "limit");
    status.hosts.push_back(std::move(h));
  }
  return status;
}

std::optional<FleetStatus> readFleetStatus(const std::string& dir) {
  std::string path = dir + (endsWith(dir, "/") ? "" : "/") + kFleetStatusFile;
  // O_NONBLOCK lets opening a FIFO return at once instead of waiting for a writer. The S_ISREG
  // check below then rejects it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A missing record is not an error, since there is simply nothing to add. Any other open
    // failure returns a status that carries the error and no hosts.
    if (errno == ENOENT) return std::nullopt;
    return FleetStatus{path, {}, path + ": cannot read: " + std::strerror(errno)};
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return FleetStatus{path, {}, path + ": not a regular file"};
  // Limits the allocation to 16 MiB before reading.
  if (st.st_size > kMaxStatusBytes) return FleetStatus{path, {}, path + ": too large for a fleet status record"};
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // Loops because read may return fewer bytes than asked for. It retries on EINTR and stops at end
  // of file or on an error, keeping what was read.
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Shrinks the buffer if the file yielded fewer bytes than fstat reported.
  text.resize(got);
  return parseFleetStatus(path, text);
}

std::string noBundleReason(const HostOutcome& h) {
  // The exit text is used only in the "failed" branch below.
  std::string exit = h.exitStatus ? "exit status " + std::to_string(*h.exitStatus) : "";
  if (h.exitStatus && !h.meaning.empty()) exit += " (" + h.meaning + ")";
  std::string why;
  if (h.outcome == "unreachable") {
    why = "unreachable";
    // Prefers "since", the start of the unreachable streak, over the time of this run.
    std::string since = !h.since.empty() ? h.since : h.time;
    if (!since.empty()) why += " since " + shownTime(since);
  } else if (h.outcome == "timed-out") {
    // For example, limit 900 gives "within 900 s"; with no limit the text says "its limit".
    why = "timed out: the collector did not end within " + (h.limit ? std::to_string(*h.limit) + " s" : "its limit");
    if (!h.time.empty()) why += " (" + shownTime(h.time) + ")";
  } else if (h.outcome == "failed") {
    // An exit status takes precedence over a failing task name.
    if (h.exitStatus) why = "the collector failed with " + exit;
    else if (!h.task.empty()) why = "failed at \"" + h.task + "\"";
    else why = "failed";
  } else if (h.outcome == "fetched") {
    why = "fetched, but its bundle is not among those read";
  } else {
    // Unknown outcomes are shown as their own text.
    why = h.outcome.empty() ? "no record of what happened" : h.outcome;
  }
  // The playbook's message is always appended last, whatever the outcome.
  if (!h.message.empty()) why += ": " + h.message;
  return "no bundle: " + why;
}

json hostsWithoutBundle(const FleetStatus& status, const std::vector<std::string>& bundles) {
  std::set<std::string> present;
  // Bundles with no matching host, such as "other.tgz", are simply ignored.
  for (const std::string& b : bundles) present.insert(baseNameOf(b));
  json out = json::array();
  for (const HostOutcome& h : status.hosts) {
    bool hasBundle = present.count(h.host) > 0;
    // The only hosts omitted are those fetched whose bundle is present.
    if (h.outcome == "fetched" && hasBundle) continue;
    std::string reason = noBundleReason(h);
    // A bundle of the same name, when the record says none was made, is
    // one left from an earlier run.
    if (h.outcome != "fetched" && hasBundle) reason += " (the bundle " + h.host + ".tgz is from an earlier run)";
    // Each HostOutcome yields at most one row, so a host listed twice in the record gets two rows.
    out.push_back({{"host", h.host},
                   {"outcome", h.outcome.empty() ? "unknown" : h.outcome},
                   {"reason", reason},
                   {"time", h.time},
                   {"statusFile", status.path}});
  }
  return out;
}

}  // namespace grindle::inspect
