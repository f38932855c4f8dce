#include "host/kernel_facts.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "report/bundle_json.h"
#include "report/files.h"

namespace grindle {
namespace {

using nlohmann::json;
namespace key = bundle_json::facts;

// The directories of the disk space report.
constexpr const char* kDirectories[] = {"/boot", "/etc", "/home", "/usr", "/var"};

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
                {key::kMemory, memory(root)}};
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
