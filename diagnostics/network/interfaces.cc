#include "network/interfaces.h"

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>
#include <memory>

#include "privacy/obfuscate.h"

namespace grindle {
namespace {

// A stored name is cut to what fits a 64-byte slot with its terminator.
constexpr std::size_t kSlotText = 63;

// Said on standard output (not in the report) when an address has no
// numeric text.

std::string_view slotText(std::string_view name) {
  name = name.substr(0, std::min(name.size(), kSlotText));
  return name.substr(0, std::min(name.size(), name.find('\0')));
}

// ---- the 64-bit link counters, from the kernel's link dump ----

struct NetlinkRequest {
  nlmsghdr header;
  ifinfomsg info;
};

// The 64-bit counters of every link of this network namespace, by index.
// Nothing when the kernel cannot be asked; the caller then falls back to
// the 32-bit counters of the interface list.
std::optional<std::map<int, LinkCounters>> readLinkCounters() {
  Fd sock(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!sock) return std::nullopt;
  // The kernel answers a dump at once; never let a lost answer hang the run.
  timeval wait = {2, 0};
  setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  const std::uint32_t seq = 1;
  NetlinkRequest req{};
  req.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  req.header.nlmsg_type = RTM_GETLINK;
  req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.header.nlmsg_seq = seq;
  req.info.ifi_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(sock.get(), &req, req.header.nlmsg_len, 0,
             reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;

  std::map<int, LinkCounters> counters;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = recv(sock.get(), buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    int left = static_cast<int>(n);
    for (auto* msg = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(msg, left);
         msg = NLMSG_NEXT(msg, left)) {
      if (msg->nlmsg_seq != seq) continue;
      if (msg->nlmsg_type == NLMSG_DONE) return counters;
      if (msg->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (msg->nlmsg_type != RTM_NEWLINK) continue;
      auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(msg));
      int attrLeft = static_cast<int>(IFLA_PAYLOAD(msg));
      for (auto* attr = IFLA_RTA(info); RTA_OK(attr, attrLeft); attr = RTA_NEXT(attr, attrLeft)) {
        if (attr->rta_type != IFLA_STATS64 || RTA_PAYLOAD(attr) < sizeof(rtnl_link_stats64))
          continue;
        rtnl_link_stats64 stats;
        std::memcpy(&stats, RTA_DATA(attr), sizeof stats);
        counters[info->ifi_index] = {stats.rx_packets, stats.tx_packets, stats.rx_bytes,
                                     stats.tx_bytes};
      }
    }
  }
}

struct IfaddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// The numeric host text of an address, converted with the record length of
// an IPv4 address for AF_INET and of an IPv6 address for anything else.
std::optional<std::string> numericHost(const sockaddr* addr) {
  socklen_t len = addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  char host[NI_MAXHOST];
  if (getnameinfo(addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return std::nullopt;
  return std::string(host);
}

IfaceEntry decodeEntry(const ifaddrs& ifa, const std::map<int, LinkCounters>* counters64) {
  IfaceEntry entry;
  entry.name = ifa.ifa_name ? ifa.ifa_name : "";
  if (!ifa.ifa_addr) return entry;
  entry.hasAddress = true;
  entry.family = ifa.ifa_addr->sa_family;
  if (entry.family != AF_PACKET) {
    entry.host = numericHost(ifa.ifa_addr);
    return entry;
  }
  const auto* link = reinterpret_cast<const sockaddr_ll*>(ifa.ifa_addr);
  std::memcpy(entry.mac.data(), link->sll_addr, entry.mac.size());
  if (!ifa.ifa_data) return entry;
  if (counters64) {
    auto found = counters64->find(link->sll_ifindex);
    if (found != counters64->end()) {
      entry.counters = found->second;
      return entry;
    }
  }
  const auto* stats = static_cast<const rtnl_link_stats*>(ifa.ifa_data);
  entry.counters = LinkCounters{stats->rx_packets, stats->tx_packets, stats->rx_bytes,
                                stats->tx_bytes};
  return entry;
}

// ---- the blocks ----

bool hasLinkEntry(const std::vector<IfaceEntry>& list, const std::string& name) {
  for (const IfaceEntry& e : list)
    if (e.hasAddress && e.family == AF_PACKET && e.name == name) return true;
  return false;
}

// "[address]" and a newline, without the scope suffix after the last "%"
// that a link-local IPv6 address carries. With an obfuscator the address is
// replaced as the address it is, and the line is the collector's own text.
void writeAddress(Report& fp, std::string_view host, Obfuscator* obfuscator) {
  std::size_t percent = host.rfind('%');
  if (percent != std::string_view::npos) host = host.substr(0, percent);
  if (obfuscator) {
    fp.writeOwn("[" + pseudonymousAddress(*obfuscator, host) + "]\n");
    return;
  }
  fp.write("[");
  fp.write(host);
  fp.write("]\n");
}

// The address lines of interface `name` from the entries after `from`.
void writeAddressLines(Report& fp, const std::vector<IfaceEntry>& list, std::size_t from,
                       const std::string& name, Obfuscator* obfuscator) {
  for (std::size_t i = from; i < list.size(); ++i) {
    const IfaceEntry& f = list[i];
    if (!f.hasAddress || f.name != name) continue;
    if (f.family != AF_INET && f.family != AF_INET6) continue;
    if (!f.host) {
      std::printf("%s", msg::kGetnameinfoError);
      continue;
    }
    fp.write(f.family == AF_INET ? "\t\tip4: " : "\t\tip6: ");
    writeAddress(fp, *f.host, obfuscator);
  }
}

// "\nname:\t", and a second tab for names that are short enough for it.
// With an obfuscator the name is replaced as the interface name it is, and
// the line is the collector's own text.
void writeBlockStart(Report& fp, const std::string& name, Obfuscator* obfuscator) {
  fp.write("\n");
  if (obfuscator)
    fp.writeOwn(pseudonymousInterface(*obfuscator, name));
  else
    fp.write(name);
  fp.write(layout::kInterfaceBlockStart);
}

void writeNameTab(Report& fp, const std::string& name) {
  if (name.size() <= 7) fp.write("\t");
}

void writeLinkBlock(Report& fp, const std::vector<IfaceEntry>& list, std::size_t at,
                    SeenTable& seen, Obfuscator* obfuscator) {
  const IfaceEntry& e = list[at];
  writeBlockStart(fp, e.name, obfuscator);
  if (!seen.add(e.name))
    fp.printf(msg::kSeenTableFull, e.name.c_str());
  writeNameTab(fp, e.name);
  const LinkCounters& c = *e.counters;
  fp.printf("tx_packets = %10" PRIu64 "; rx_packets = %10" PRIu64
            "\n\t\ttx_bytes   = %10" PRIu64 "; rx_bytes   = %10" PRIu64 "\n",
            c.txPackets, c.rxPackets, c.txBytes, c.rxBytes);
  if (obfuscator) {
    const std::string mac = formatText("%02x:%02x:%02x:%02x:%02x:%02x", e.mac[0], e.mac[1],
                                       e.mac[2], e.mac[3], e.mac[4], e.mac[5]);
    fp.writeOwn("\t\tmac: [" + pseudonymousMac(*obfuscator, mac) + "]\n");
  } else {
    fp.printf("\t\tmac: [%02x:%02x:%02x:%02x:%02x:%02x]\n", e.mac[0], e.mac[1], e.mac[2],
              e.mac[3], e.mac[4], e.mac[5]);
  }
  writeAddressLines(fp, list, at + 1, e.name, obfuscator);
}

// A block for an interface that has addresses but no link-layer entry.
void writeAddressOnlyBlock(Report& fp, const std::vector<IfaceEntry>& list, std::size_t at,
                           SeenTable& seen, Obfuscator* obfuscator) {
  const IfaceEntry& e = list[at];
  writeBlockStart(fp, e.name, obfuscator);
  seen.add(e.name);  // a full table only means later entries get blocks of their own
  writeNameTab(fp, e.name);
  if (!e.host) {
    std::printf("%s", msg::kGetnameinfoError);
    return;
  }
  fp.write(e.family == AF_INET ? "ip4: " : "ip6: ");
  writeAddress(fp, *e.host, obfuscator);
  writeAddressLines(fp, list, at + 1, e.name, obfuscator);
}

}  // namespace

bool SeenTable::add(std::string_view name) {
  if (names_.size() >= SNSZ) return false;
  names_.emplace_back(slotText(name));
  return true;
}

bool SeenTable::contains(std::string_view name) const {
  std::string_view wanted = slotText(name);
  for (const std::string& stored : names_) {
    if (stored.empty()) break;  // an empty slot ends the occupied ones
    if (stored == wanted) return true;
  }
  return false;
}

std::optional<std::vector<IfaceEntry>> readInterfaceList() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  std::optional<std::map<int, LinkCounters>> counters64 = readLinkCounters();
  std::vector<IfaceEntry> entries;
  for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next)
    entries.push_back(decodeEntry(*ifa, counters64 ? &*counters64 : nullptr));
  return entries;
}

void writeInterfaceBlocks(Report& fp, const std::vector<IfaceEntry>& list, SeenTable& seen,
                          Obfuscator* obfuscator) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const IfaceEntry& e = list[i];
    if (!e.hasAddress) continue;
    if (e.family == AF_PACKET && e.counters) {
      writeLinkBlock(fp, list, i, seen, obfuscator);
      continue;
    }
    // Interfaces with a link-layer entry are reported through it alone.
    if (seen.contains(e.name) || hasLinkEntry(list, e.name)) continue;
    writeAddressOnlyBlock(fp, list, i, seen, obfuscator);
  }
}

void writeInterfaceSection(Report& fp, const std::optional<std::vector<IfaceEntry>>& list,
                           SeenTable& seen, Obfuscator* obfuscator) {
  fp.hostLine(obfuscator);
  fp.write(layout::kDevicesHeading);
  if (!list) {
    std::printf("%s", msg::kGetInterfacesError);
    return;
  }
  writeInterfaceBlocks(fp, *list, seen, obfuscator);
  fp.separator();
}

void interfaces(Report& fp, SeenTable& seen, Obfuscator* obfuscator) {
  writeInterfaceSection(fp, readInterfaceList(), seen, obfuscator);
}

}  // namespace grindle
