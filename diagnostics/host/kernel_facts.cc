#include "host/kernel_facts.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "report/bundle_json.h"
#include "report/files.h"

namespace grindle {
namespace {

using nlohmann::json;
namespace key = bundle_json::facts;

// The directories of the disk space report.
constexpr const char* kDirectories[] = {"/boot", "/etc", "/home", "/usr", "/var"};
// The daemon's program name, as its processes' first argument ends.
constexpr std::string_view kDaemonProgram = "Halvermoorixd";

// The first line of a small kernel file, or nothing.
std::optional<std::string> firstLine(const std::string& path) {
  File in = openRead(path);
  if (!in) return std::nullopt;
  char line[512];
  if (!std::fgets(line, sizeof line, in.get())) return std::nullopt;
  return std::string(line);
}

json interfaces(const std::string& root) {
  json all = json::object();
  std::optional<std::vector<DirEntry>> names = listDirectory(root + "sys/class/net", Order::ByName);
  if (!names) return all;
  for (const DirEntry& entry : *names) {
    if (isDotOrDotDot(entry.name)) continue;
    json counters = json::object();
    for (const char* counter : bundle_json::kInterfaceCounters) {
      std::optional<std::string> value =
          firstLine(root + "sys/class/net/" + entry.name + "/statistics/" + counter);
      char* end = nullptr;
      if (value) {
        unsigned long long n = std::strtoull(value->c_str(), &end, 10);
        if (end != value->c_str()) counters[counter] = n;
      }
    }
    all[entry.name] = std::move(counters);
  }
  return all;
}

json fileSystems(const std::string& root) {
  json all = json::object();
  for (const char* dir : kDirectories) {
    struct statvfs fs;
    if (statvfs((root + (dir + 1)).c_str(), &fs) != 0) {
      all[dir] = nullptr;
      continue;
    }
    const unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    all[dir] = {{key::kTotalBytes, fs.f_blocks * unit},
                {key::kUsedBytes, (fs.f_blocks - fs.f_bfree) * unit},
                {key::kFreeBytes, fs.f_bavail * unit},
                {key::kTotalInodes, static_cast<unsigned long long>(fs.f_files)},
                {key::kFreeInodes, static_cast<unsigned long long>(fs.f_favail)}};
  }
  return all;
}

// The first whole line of a small kernel file, without its newline.
std::optional<std::string> lineOf(const std::string& path) {
  std::optional<std::string> line = firstLine(path);
  if (line && !line->empty() && line->back() == '\n') line->pop_back();
  return line;
}

std::optional<unsigned long long> numberIn(const std::optional<std::string>& text, int base = 10) {
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(text->c_str(), &end, base);
  if (end == text->c_str() || errno == ERANGE || (*end != '\0' && *end != '\n')) return std::nullopt;
  return n;
}

// Each interface's link state from sysfs. The UP flag is bit 0 of "flags";
// LOWER_UP is what "carrier" says, which the kernel answers only while the
// interface is up (a down interface has no carrier to speak of).
json links(const std::string& root) {
  json all = json::object();
  std::optional<std::vector<DirEntry>> names = listDirectory(root + "sys/class/net", Order::ByName);
  if (!names) return all;
  for (const DirEntry& entry : *names) {
    if (isDotOrDotDot(entry.name)) continue;
    const std::string dir = root + "sys/class/net/" + entry.name + "/";
    json link = json::object();
    if (std::optional<std::string> state = lineOf(dir + "operstate")) link[key::kOperState] = *state;
    std::optional<unsigned long long> flags = numberIn(lineOf(dir + "flags"), 16);
    if (flags) {
      const bool up = (*flags & 0x1) != 0;
      link[key::kUp] = up;
      if (!up) link[key::kLowerUp] = false;
      else if (std::optional<unsigned long long> carrier = numberIn(lineOf(dir + "carrier")))
        link[key::kLowerUp] = *carrier == 1;
    }
    if (std::optional<unsigned long long> mtu = numberIn(lineOf(dir + "mtu"))) link[key::kMtu] = *mtu;
    all[entry.name] = std::move(link);
  }
  return all;
}

// The kernel's escapes in a mount table field ("\040" for a space).
std::string unescapeMountField(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i >= 4 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Whether `dir` lies under the mount point `point` (both absolute).
bool under(const std::string& dir, const std::string& point) {
  if (point == "/") return true;
  return dir.compare(0, point.size(), point) == 0 && (dir.size() == point.size() || dir[point.size()] == '/');
}

bool hasOption(const std::string& options, std::string_view word) {
  std::size_t pos = 0;
  while (pos <= options.size()) {
    std::size_t end = options.find(',', pos);
    if (end == std::string::npos) end = options.size();
    if (std::string_view(options).substr(pos, end - pos) == word) return true;
    pos = end + 1;
  }
  return false;
}

struct MountLine {
  std::string point, options;
  bool superReadOnly = false;  // the file system itself is read-only
};

// The mount table as this process sees it: mount point, the mount's own
// options (rw/ro, nosuid, relatime...), and whether the file system's
// options say "ro", in the table's order. The file system's options are not
// kept: a network file system's name its server's address or a user name
// there. A line longer than the buffer is passed over whole.
std::vector<MountLine> mountTable(const std::string& root) {
  std::vector<MountLine> table;
  File in = openRead(root + "proc/self/mountinfo");
  if (!in) return table;
  char line[4096];
  bool skipping = false;
  while (std::fgets(line, sizeof line, in.get())) {
    const bool whole = std::strchr(line, '\n') != nullptr;
    if (skipping || !whole) {
      skipping = !whole;
      continue;
    }
    std::vector<std::string_view> fields = splitFields(line);
    // id parent major:minor root point options [optional...] - type source superoptions
    if (fields.size() < 6) continue;
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    const bool superReadOnly = dash + 3 < fields.size() && hasOption(std::string(fields[dash + 3]), "ro");
    table.push_back({unescapeMountField(fields[4]), std::string(fields[5]), superReadOnly});
  }
  return table;
}


// The file system under each directory of the disk space report and under
// the daemon's own folder: the deepest mount point above it (the last one
// listed when mounts are stacked), its options, and whether it is
// read-only, as the file system itself says (statvfs) or its options do.
json mounts(const std::string& root) {
  json all = json::object();
  const std::vector<MountLine> table = mountTable(root);
  std::vector<std::string> dirs(std::begin(kDirectories), std::end(kDirectories));
  dirs.push_back("/etc/quorbelin");
  for (const std::string& dir : dirs) {
    const MountLine* found = nullptr;
    for (const MountLine& m : table)
      if (under(dir, m.point) && (!found || m.point.size() >= found->point.size())) found = &m;
    struct statvfs fs;
    const bool stated = statvfs((root + dir.substr(1)).c_str(), &fs) == 0;
    if (!found && !stated) continue;  // not there
    json mount = json::object();
    mount[key::kMountPoint] = found ? json(found->point) : json(nullptr);
    mount[key::kMountOptions] = found ? json(found->options) : json(nullptr);
    if (stated || found)
      mount[key::kReadOnly] = (stated && (fs.f_flag & ST_RDONLY)) ||
                              (found && (found->superReadOnly || hasOption(found->options, "ro")));
    all[dir] = std::move(mount);
  }
  return all;
}

// "Max open files            1024                 4096                 files":
// the soft and the hard limit, each a number or "unlimited".
void openFilesLimits(const std::string& path, json& into) {
  File in = openRead(path);
  if (!in) return;
  char line[512];
  constexpr std::string_view kName = "Max open files";
  while (std::fgets(line, sizeof line, in.get())) {
    std::string_view text(line);
    if (text.substr(0, kName.size()) != kName) continue;
    std::vector<std::string_view> values = splitFields(text.substr(kName.size()));
    const char* keys[] = {key::kOpenFilesSoftLimit, key::kOpenFilesHardLimit};
    for (std::size_t i = 0; i < 2 && i < values.size(); ++i) {
      if (values[i] == key::kUnlimited) into[keys[i]] = key::kUnlimited;
      else if (std::optional<unsigned long long> n = numberIn(std::string(values[i]))) into[keys[i]] = *n;
    }
    return;
  }
}

// The daemon's processes: those whose first argument's last component is
// the daemon's program name (the name it was started under, as the process
// search shows it).
json daemonProcesses(const std::string& root) {
  json all = json::array();
  std::optional<std::vector<DirEntry>> pids = listDirectory(root + "proc", Order::AsRead);
  if (!pids) return all;
  for (const DirEntry& entry : *pids) {
    if (entry.name.empty() || entry.name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string dir = root + "proc/" + entry.name + "/";
    File cmdline = openRead(dir + "cmdline");
    if (!cmdline) continue;
    char argv0[4096] = {};
    const std::size_t got = std::fread(argv0, 1, sizeof argv0 - 1, cmdline.get());
    std::string_view program(argv0, std::strlen(argv0) < got ? std::strlen(argv0) : got);
    if (std::size_t slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
    if (program != kDaemonProgram) continue;
    json process = {{key::kPid, std::strtoull(entry.name.c_str(), nullptr, 10)}};
    if (std::optional<std::vector<DirEntry>> fds = listDirectory(dir + "fd", Order::AsRead)) {
      std::size_t open = 0;
      for (const DirEntry& fd : *fds) open += !isDotOrDotDot(fd.name);
      process[key::kOpenFiles] = open;
    }
    openFilesLimits(dir + "limits", process);
    all.push_back(std::move(process));
  }
  return all;
}

json memory(const std::string& root) {
  json mem = json::object();
  File in = openRead(root + "proc/meminfo");
  if (!in) return mem;
  char line[256];
  while (std::fgets(line, sizeof line, in.get())) {
    char name[64];
    unsigned long long kib = 0;
    if (std::sscanf(line, "%63[^:]: %llu kB", name, &kib) != 2) continue;
    std::string field = name;
    if (field == "MemTotal") mem[key::kTotalKiB] = kib;
    if (field == "MemAvailable") mem[key::kAvailableKiB] = kib;
    if (field == "SwapTotal") mem[key::kSwapTotalKiB] = kib;
    if (field == "SwapFree") mem[key::kSwapFreeKiB] = kib;
  }
  return mem;
}

}  // namespace

std::string kernelFactsJson(const std::string& root) {
  json facts = {{key::kInterfaces, interfaces(root)}, {key::kFileSystems, fileSystems(root)},
                {key::kMemory, memory(root)},           {key::kLinks, links(root)},
                {key::kMounts, mounts(root)},           {key::kDaemonProcesses, daemonProcesses(root)}};
  if (std::optional<std::string> up = firstLine(root + "proc/uptime"))
    facts[key::kUptimeSeconds] = std::strtod(up->c_str(), nullptr);
  if (std::optional<std::string> load = firstLine(root + "proc/loadavg")) {
    double one = 0, five = 0, fifteen = 0;
    if (std::sscanf(load->c_str(), "%lf %lf %lf", &one, &five, &fifteen) == 3)
      facts[key::kLoad] = {one, five, fifteen};
  }
  return facts.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace grindle
