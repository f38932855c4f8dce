// The interface section of the network report: the kernel's identification,
// then one block per network interface with its link counters, hardware
// address and IPv4/IPv6 addresses.
//
// The platform's interface list is first decoded into plain IfaceEntry
// records, and the blocks are written from those, so the walk over the list
// (which entries make a block, which are passed over) can be tested with a
// made-up list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"

namespace grindle {

class Obfuscator;

// How many interface names the table of reported names holds.
inline constexpr std::size_t SNSZ = 64;

// The link counters a block shows, as the kernel's 64-bit counters (the
// 32-bit ones wrap at 4 GiB, which makes a busy link look idle).
struct LinkCounters {
  std::uint64_t rxPackets = 0;
  std::uint64_t txPackets = 0;
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
};

// One entry of the platform's interface list, in the list's order.
struct IfaceEntry {
  std::string name;
  bool hasAddress = false;  // the entry carries an address at all
  int family = 0;           // the address's family (AF_PACKET, AF_INET, AF_INET6, ...)

  // Link-layer (AF_PACKET) entries: the counters, when the platform gives
  // them, and the first six bytes of the hardware address.
  std::optional<LinkCounters> counters;
  std::array<unsigned char, 6> mac{};

  // Other entries: the address as numeric host text (converted with the
  // length of an IPv4 record for AF_INET, of an IPv6 record otherwise), or
  // nothing when it cannot be converted.
  std::optional<std::string> host;
};

// The names of the interfaces already reported: at most SNSZ names, each
// kept and compared on its first 63 characters.
class SeenTable {
 public:
  // Adds `name`; false, storing nothing, when the table is full.
  bool add(std::string_view name);
  bool contains(std::string_view name) const;

 private:
  std::vector<std::string> names_;
};

// The platform's interface list, decoded; nothing when it cannot be had.
std::optional<std::vector<IfaceEntry>> readInterfaceList();

// The blocks for `list`, in list order. Conversion failures are said on
// standard output. With an obfuscator (--obfuscate), each address and MAC
// is replaced as the value it is before its line is written.
void writeInterfaceBlocks(Report& fp, const std::vector<IfaceEntry>& list, SeenTable& seen,
                          Obfuscator* obfuscator = nullptr);

// The whole section for a list already read (nothing when it could not be).
void writeInterfaceSection(Report& fp, const std::optional<std::vector<IfaceEntry>>& list,
                           SeenTable& seen, Obfuscator* obfuscator = nullptr);

// The whole section for this host, into the open network report; `seen` is
// the run's table of names already reported.
void interfaces(Report& fp, SeenTable& seen, Obfuscator* obfuscator = nullptr);

}  // namespace grindle
