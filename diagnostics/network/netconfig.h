// Three sections of the network report: the interface configuration
// scripts, the persistent device naming rules, and the kernel's IPv4 route
// table. Each writes into the open network report and ends with the
// separator line; the paths are parameters so tests can point them at
// fixture files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report/report.h"

namespace grindle {

inline constexpr const char* kNetworkScriptsDir = "/etc/sysconfig/network-scripts/";
inline constexpr const char* kNetRulesFile = "/etc/udev/rules.d/70-persistent-net.rules";
inline constexpr const char* kRouteTable = "/proc/net/route";

// Every regular file in `dir` (given with its closing "/") whose name holds
// "ifcfg", in directory order: its path, its text, a newline.
void ifcfg(Report& fp, const std::string& dir = kNetworkScriptsDir);

// The naming rules file, copied whole after its path.
void udevRules(Report& fp, const std::string& path = kNetRulesFile);

// One route of the kernel's table, its addresses as dotted quads.
struct RouteRow {
  std::string iface;
  std::string destination;
  std::string gateway;
  std::string mask;
};

// A line of the route table decoded, or nothing when it lacks a field up to
// the mask or one of its address fields is not eight hexadecimal digits.
std::optional<RouteRow> parseRouteLine(std::string_view line);

// The route table as destination, gateway, mask and interface columns.
// Lines that do not decode are left out; the rest are still reported.
void routes(Report& fp, const std::string& path = kRouteTable);

}  // namespace grindle
