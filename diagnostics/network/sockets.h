// The socket table section of the network report: every TCP and UDP socket,
// IPv4 and IPv6, with its addresses, state and holding process, read from
// the kernel's tables /proc/net/tcp, tcp6, udp and udp6.
//
// Each table line is decoded into a SocketRow first; a line whose fields do
// not decode gives no row, and the rest of the table is still reported.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "report/report.h"

namespace grindle {

class Obfuscator;

enum class AddressFamily { IPv4, IPv6 };

// One decoded line of a kernel socket table.
struct SocketRow {
  AddressFamily family;
  std::string localAddress, localPort;    // as the report shows them
  std::string remoteAddress, remotePort;
  std::string state;                      // the two hexadecimal digits
  std::optional<std::string> inode;       // absent when the line ends early
};

// Decodes one line of a table (with or without its newline). Nothing when
// the line has fewer than four fields, when an address field is not the
// kernel's form for `family` (8 or 32 hex digits, ":", 4 hex digits), when
// the state is not two hex digits, or when the inode is not a number.
std::optional<SocketRow> parseSocketLine(std::string_view line, AddressFamily family);

// The state column's text, chosen by the state's second digit.
const char* stateText(std::string_view state);

// The row's text from its prefix through the state column. With an
// obfuscator (--obfuscate), each address is replaced as the address it is
// before the row is formatted (ports stay): the text is then the
// collector's own, not for the scanner, which would read an IPv6 address
// and its port as one longer address.
std::string rowColumns(const char* prefix, const SocketRow& row, Obfuscator* obfuscator = nullptr);

// Writes the end of a row for an inode: the holder, or "-\n".
using OwnerLookup = std::function<void(std::string_view inode, Report& fp)>;

// Where the tables and the process directories are read from.
struct SocketTablePaths {
  std::string tcp = "/proc/net/tcp";
  std::string tcp6 = "/proc/net/tcp6";
  std::string udp = "/proc/net/udp";
  std::string udp6 = "/proc/net/udp6";
  std::string proc = "/proc";
};

// The whole section: title, headings, the four tables, separator. The
// owners are looked up in one walk over the process directories. With an
// obfuscator, the rows' addresses are replaced as rowColumns says.
void netstat(Report& fp, const SocketTablePaths& paths = SocketTablePaths(),
             Obfuscator* obfuscator = nullptr);

// The same with the owner lookup given by the caller.
void netstat(Report& fp, const SocketTablePaths& paths, const OwnerLookup& owner,
             Obfuscator* obfuscator = nullptr);

// The rows of one table each (after netstat's TCP rows, in this order).
void netstat6(Report& fp, const OwnerLookup& owner, const std::string& path = "/proc/net/tcp6",
              Obfuscator* obfuscator = nullptr);
void udp(Report& fp, const OwnerLookup& owner, const std::string& path = "/proc/net/udp",
         Obfuscator* obfuscator = nullptr);
void udp6(Report& fp, const OwnerLookup& owner, const std::string& path = "/proc/net/udp6",
          Obfuscator* obfuscator = nullptr);

}  // namespace grindle
