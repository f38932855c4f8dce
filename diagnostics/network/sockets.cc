#include "network/sockets.h"

#include <algorithm>
#include <vector>

#include "network/decode.h"
#include "network/owners.h"
#include "privacy/obfuscate.h"

namespace grindle {
namespace {

// An address field "<address hex>:<port hex>", decoded; false when it is
// not of the kernel's form.
bool decodeAddress(std::string_view field, AddressFamily family, std::string& address,
                   std::string& port) {
  const std::size_t digits = family == AddressFamily::IPv4 ? 8 : 32;
  if (field.size() != digits + 5 || field[digits] != ':') return false;
  std::string_view hexAddress = field.substr(0, digits), hexPort = field.substr(digits + 1);
  if (!allHexDigits(hexAddress) || !allHexDigits(hexPort)) return false;
  std::optional<std::string> a =
      family == AddressFamily::IPv4 ? hex2ip(hexAddress) : hex2ip6(hexAddress);
  std::optional<std::string> p = hex2port(hexPort);
  if (!a || !p) return false;
  address = std::move(*a);
  port = std::move(*p);
  return true;
}

// One address column: "address:port", a tab, and more tabs for short texts
// so that the columns line up. A long IPv6 address is cut at a colon.
std::string column(AddressFamily family, std::string address, const std::string& port) {
  if (family == AddressFamily::IPv6 && address.size() + port.size() > 23)
    ipv6chop(address, static_cast<int>(23 - port.size()));
  const std::size_t width = address.size() + port.size();
  std::string text = address + ":" + port + "\t";
  if (width <= 14) text += "\t";
  if (family == AddressFamily::IPv6 && width <= 6) text += "\t";
  return text;
}

// An IPv6 address's 16 bytes as this table spells them: as the kernel's
// hex field would decode (four 32-bit words, each in host order).
std::string tableSpelling(const unsigned char (&bytes)[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (int word = 0; word < 4; ++word)
    for (int i = 3; i >= 0; --i) {
      const unsigned char b = bytes[4 * word + i];
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
  return hex2ip6(hex).value_or("");
}

// The rows of one kernel table; false when it cannot be opened.
bool listTable(Report& fp, const std::string& path, const char* prefix, AddressFamily family,
               const OwnerLookup& owner, bool headings, Obfuscator* obfuscator) {
  File table = openRead(path);
  if (!table) {
    fp.printf(msg::kFileOpenErrorNoNewline, path.c_str());
    return false;
  }
  LineReader lines(table.get());
  lines.next();  // the kernel's heading line
  if (headings) {
    fp.write(layout::kSocketsTitle);
    fp.write(layout::kSocketsHeader);
  }
  while (std::optional<std::string_view> line = lines.next()) {
    std::optional<SocketRow> row = parseSocketLine(*line, family);
    if (!row) continue;
    if (obfuscator)
      fp.writeOwn(rowColumns(prefix, *row, obfuscator));
    else
      fp.write(rowColumns(prefix, *row));
    if (row->inode)
      owner(*row->inode, fp);
    else
      fp.write("--\n");
  }
  return true;
}

}  // namespace

std::optional<SocketRow> parseSocketLine(std::string_view line, AddressFamily family) {
  std::vector<std::string_view> fields = splitFields(line);
  if (fields.size() < 4) return std::nullopt;

  SocketRow row{family, {}, {}, {}, {}, {}, {}};
  if (!decodeAddress(fields[1], family, row.localAddress, row.localPort) ||
      !decodeAddress(fields[2], family, row.remoteAddress, row.remotePort))
    return std::nullopt;
  if (fields[3].size() != 2 || !allHexDigits(fields[3])) return std::nullopt;
  row.state = std::string(fields[3]);
  // The inode is the sixth field after the state.
  if (fields.size() > 9) {
    std::string_view inode = fields[9];
    if (!std::all_of(inode.begin(), inode.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    row.inode = std::string(inode);
  }
  return row;
}

const char* stateText(std::string_view state) {
  switch (state.size() < 2 ? '\0' : state[1]) {
    case '1': return "ESTABLISHED\t";
    case '2': return "SYN_SENT\t";
    case '3': return "SYN_RECV\t";
    case '4': return "FIN_WAIT1\t";
    case '5': return "FIN_WAIT2\t";
    case '6': return "TIME_WAIT\t";
    case '7': return "CLOSE\t\t";
    case '8': return "CLOSE_WAIT\t";
    case '9': return "LAST_ACK\t";
    case 'A': case 'a': return "LISTEN\t\t";
    case 'B': case 'b': return "CLOSING\t\t";
    case 'C': case 'c': return "NEW_SYN_RECV\t";
    default: return "\t\t";
  }
}

std::string rowColumns(const char* prefix, const SocketRow& row, Obfuscator* obfuscator) {
  // The whole address is replaced before a long IPv6 one is cut to fit
  // its column, so the cut keeps the pseudonym's first groups.
  auto shown = [&](const std::string& address) {
    return obfuscator ? pseudonymousAddress(*obfuscator, address, tableSpelling) : address;
  };
  return prefix + column(row.family, shown(row.localAddress), row.localPort) +
         column(row.family, shown(row.remoteAddress), row.remotePort) + stateText(row.state);
}

void netstat6(Report& fp, const OwnerLookup& owner, const std::string& path,
              Obfuscator* obfuscator) {
  listTable(fp, path, "tcp6\t", AddressFamily::IPv6, owner, false, obfuscator);
}

void udp(Report& fp, const OwnerLookup& owner, const std::string& path, Obfuscator* obfuscator) {
  listTable(fp, path, "udp\t", AddressFamily::IPv4, owner, false, obfuscator);
}

void udp6(Report& fp, const OwnerLookup& owner, const std::string& path, Obfuscator* obfuscator) {
  listTable(fp, path, "udp6\t", AddressFamily::IPv6, owner, false, obfuscator);
}

void netstat(Report& fp, const SocketTablePaths& paths, const OwnerLookup& owner,
             Obfuscator* obfuscator) {
  fp.write(layout::kNetstatTitle);
  listTable(fp, paths.tcp, "tcp\t", AddressFamily::IPv4, owner, true, obfuscator);
  netstat6(fp, owner, paths.tcp6, obfuscator);
  udp(fp, owner, paths.udp, obfuscator);
  udp6(fp, owner, paths.udp6, obfuscator);
  fp.separator();
}

void netstat(Report& fp, const SocketTablePaths& paths, Obfuscator* obfuscator) {
  SocketOwners owners = SocketOwners::take(paths.proc);
  netstat(
      fp, paths,
      [&owners](std::string_view inode, Report& out) { owners.printPIDandProgramName(inode, out); },
      obfuscator);
}

}  // namespace grindle
