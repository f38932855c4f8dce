// Decoding of the kernel's hexadecimal address and port fields, as found in
// /proc/net/tcp, tcp6, udp, udp6 and route, into the text the network
// report shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace grindle {

// Whether every character of `text` is a hexadecimal digit, of either case.
bool allHexDigits(std::string_view text);

// The first eight characters of `hex` (an IPv4 address as the kernel prints
// it, in host byte order) as a dotted quad: "0100007F" gives "127.0.0.1".
// Further characters are ignored. Nothing when `hex` is shorter than 8.
std::optional<std::string> hex2ip(std::string_view hex);

// The first four characters of `hex` as a decimal port, "*" for port 0.
// Nothing when `hex` is shorter than 4.
std::optional<std::string> hex2port(std::string_view hex);

// Exactly 32 characters (an IPv6 address as the kernel prints it) as a
// shortened IPv6 text. Nothing for any other length.
std::optional<std::string> hex2ip6(std::string_view hex);

// The collector's own zero compression of an eight-group IPv6 text, in place.
void ipv6shorten(std::string& ip);

// Cuts an IPv6 text after the last ":" among its first `len` characters
// (after its first character when there is none), in place.
void ipv6chop(std::string& ip, int len);

}  // namespace grindle
