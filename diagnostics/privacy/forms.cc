/*
 * Parses and writes the text forms that address replacement works on: dotted quads with either
 * separator, IPv6 text with each written group's index, offset and width, and hardware addresses.
 * Each parser reads from p up to the limit e. It returns the value and the position just past it,
 * or nothing when the text is not that form or runs on into more of a value. The remaining
 * functions are small checks on tokens: copying case, ordinary words, label tokens and
 * socket-table lines.
 */
#include "privacy/forms.h"

#include "privacy/chars.h"
#include "privacy/obfuscate.h"

#include <algorithm>
#include <unordered_set>

namespace grindle::privacy {

std::optional<std::pair<std::uint32_t, std::size_t>> parseQuad(const char* s, std::size_t p,
                                                               std::size_t e, char sep) {
  std::uint32_t value = 0;
  std::size_t q = p;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (q >= e || s[q] != sep) return std::nullopt;
      ++q;
    }
    std::size_t start = q;
    std::uint32_t octet = 0;
    while (q < e && isDigit(s[q]) && q - start < 4) octet = octet * 10 + (s[q++] - '0');
    std::size_t digits = q - start;
    if (digits == 0 || digits > 3 || octet > 255 || (digits > 1 && s[start] == '0'))
      return std::nullopt;
    value = value << 8 | octet;
  }
  return std::make_pair(value, q);
}

// Appends to out without clearing it; 0x0A000307 with '-' appends "10-0-3-7".
void formatQuad(std::string& out, std::uint32_t v, char sep) {
  for (int k = 3; k >= 0; --k) {
    const unsigned octet = v >> (8 * k) & 0xff;
    if (octet >= 100) out += static_cast<char>('0' + octet / 100);
    if (octet >= 10) out += static_cast<char>('0' + octet / 10 % 10);
    out += static_cast<char>('0' + octet % 10);
    if (k) out += sep;
  }
}

// Only a ':' and exactly five digits, not continued by a letter or digit, count as a port here.
// Shorter digit runs after a ':' stay readable as IPv6 groups.
bool portFollows(const char* s, std::size_t q, std::size_t e) {
  if (q + 6 > e || s[q] != ':') return false;
  for (std::size_t i = q + 1; i < q + 6; ++i)
    if (!isDigit(s[i])) return false;
  return q + 6 == e || !isAlnum(s[q + 6]);
}

// With cut set, the text was cut after a ':', so fewer than eight groups are accepted without a
// "::".
std::optional<V6Text> parseV6(const char* s, std::size_t p, std::size_t e, bool cut) {
  // A quick look first (times "12:34:56" and "host:port" are common): an
  // address has a "::" or seven ':' (six before a dotted tail).
  int colons = 0;
  bool doubleColon = false, dotted = false;
  for (std::size_t i = p; i < e && i < p + 45 && (cls(s[i]) & (kHex | kColon | kDot)); ++i) {
    if (s[i] == ':') {
      ++colons;
      doubleColon |= i > p && s[i - 1] == ':';
    }
    dotted |= s[i] == '.';
  }
  // Rejects before any group is read: "12:34:56" has two colons and no "::", so it fails unless
  // cut.
  if (colons < 2 || (!cut && !doubleColon && colons < (dotted ? 6 : 7))) return std::nullopt;

  V6Text v;
  struct Group {
    std::uint16_t value;
    std::size_t offset, length;
  };
  Group head[8], tail[8];
  int headCount = 0, tailCount = 0;
  bool compressed = false;
  std::uint32_t v4 = 0;
  std::size_t q = p;
  // A leading ':' is accepted only as the start of "::".
  if (s[q] == ':') {
    if (q + 1 >= e || s[q + 1] != ':') return std::nullopt;
    compressed = true;
    q += 2;
  }
  while (q < e && isHex(s[q])) {
    std::size_t start = q;
    std::uint32_t value = 0;
    while (q < e && isHex(s[q]) && q - start < 5) value = value << 4 | hexValue(s[q++]);
    if (q - start > 4) return std::nullopt;
    bool decimal = true;
    for (std::size_t i = start; i < q; ++i) decimal &= isDigit(s[i]);
    // An all-decimal group followed by '.' and a digit starts an IPv4 tail. The tail counts as the
    // last two groups and ends the address.
    if (decimal && q + 1 < e && s[q] == '.' && isDigit(s[q + 1])) {  // a dotted IPv4 tail
      auto quad = parseQuad(s, start, e, '.');
      if (!quad) return std::nullopt;
      v.v4Tail = true;
      v.v4Offset = start - p;
      v.v4Length = quad->second - start;
      v4 = quad->first;
      q = quad->second;
      break;
    }
    Group g{static_cast<std::uint16_t>(value), start - p, q - start};
    if (compressed ? tailCount >= 8 : headCount >= 8) return std::nullopt;
    (compressed ? tail[tailCount++] : head[headCount++]) = g;
    if (q + 1 < e && s[q] == ':' && s[q + 1] == ':') {
      if (compressed) return std::nullopt;
      compressed = true;
      q += 2;
    } else if (q + 1 < e && s[q] == ':' && isHex(s[q + 1]) && !portFollows(s, q, e)) {
      ++q;
    } else {
      break;
    }
  }
  int total = headCount + tailCount + (v.v4Tail ? 2 : 0);
  // Since "::" stands for at least one zero group, a compressed or cut form may write at most
  // seven groups; otherwise all eight are needed.
  if (compressed || cut ? total > 7 : total != 8) return std::nullopt;
  // What follows must not continue it.
  if (q < e && (isAlnum(s[q]) || (s[q] == ':' && q + 1 < e && isAlnum(s[q + 1]) && !portFollows(s, q, e)) ||
                (s[q] == '.' && q + 1 < e && isDigit(s[q + 1]))))
    return std::nullopt;
  // A run of hex letters and colons with no digit is not taken for an address.
  bool anyDigit = false;
  for (std::size_t i = p; i < q && !anyDigit; ++i) anyDigit = isDigit(s[i]);
  if (!anyDigit) return std::nullopt;
  for (int i = 0; i < headCount; ++i) {
    v.groups[i] = head[i].value;
    v.written.push_back({i, head[i].offset, head[i].length});
  }
  // Groups after "::" are right-aligned: in "fe80::1" the head group is index 0 and the tail group
  // is index 7.
  int tailStart = 8 - tailCount - (v.v4Tail ? 2 : 0);
  for (int i = 0; i < tailCount; ++i) {
    v.groups[tailStart + i] = tail[i].value;
    v.written.push_back({tailStart + i, tail[i].offset, tail[i].length});
  }
  if (v.v4Tail) {
    v.groups[6] = static_cast<std::uint16_t>(v4 >> 16);
    v.groups[7] = static_cast<std::uint16_t>(v4 & 0xffff);
  }
  v.length = q - p;
  return v;
}

std::optional<std::pair<std::vector<std::uint8_t>, std::size_t>> parseHardware(
    const char* s, std::size_t p, std::size_t e) {
  // Seventeen characters is the shortest six-byte form, "aa:bb:cc:dd:ee:ff"; the third character
  // fixes the separator.
  if (p + 17 > e || !isHex(s[p]) || !isHex(s[p + 1])) return std::nullopt;
  const char sep = s[p + 2];
  if (sep != ':' && sep != '-') return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::size_t q = p;
  for (;;) {
    if (q + 2 > e || !isHex(s[q]) || !isHex(s[q + 1])) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hexValue(s[q]) << 4 | hexValue(s[q + 1])));
    q += 2;
    // A separator is taken only before exactly two hex digits, so every group has two digits.
    if (q + 2 < e && s[q] == sep && isHex(s[q + 1]) && isHex(s[q + 2]) &&
        (q + 3 >= e || !isAlnum(s[q + 3])))
      ++q;
    else
      break;
  }
  // The ':' form may hold more than six bytes; the '-' form must hold exactly six.
  if (bytes.size() < 6 || (sep == '-' && bytes.size() != 6)) return std::nullopt;
  if (q < e && (isAlnum(s[q]) || (s[q] == sep && q + 1 < e && isAlnum(s[q + 1]))))
    return std::nullopt;
  return std::make_pair(std::move(bytes), q);
}

std::optional<std::string> hardwareBytes(std::string_view t) {
  auto hw = parseHardware(t.data(), 0, t.size());
  // The whole view must be one hardware address; its bytes come back as a string.
  if (!hw || hw->second != t.size()) return std::nullopt;
  return std::string(hw->first.begin(), hw->first.end());
}

// If the original has no capitals, token is unchanged. If it is all capitals, the whole token is
// uppercased. For mixed case, capitals are copied by position: original "Web01" turns token
// "xyz99" into "Xyz99".
void followCase(std::string& token, std::string_view original) {
  bool anyLower = false, anyUpper = false;
  for (char c : original) {
    anyLower |= (cls(c) & kLower) != 0;
    anyUpper |= (cls(c) & kUpper) != 0;
  }
  if (!anyUpper) return;
  for (std::size_t i = 0; i < token.size(); ++i)
    if (!anyLower || (i < original.size() && (cls(original[i]) & kUpper)))
      token[i] = upper(token[i]);
}

bool isOrdinaryWord(std::string_view label) {
  static const std::unordered_set<std::string> kWords = {
      "admin",   "api",      "app",      "auth",    "backup",   "build",    "cache",
      "client",  "cloud",    "data",     "database", "db",      "daemon",   "dev",
      "dns",     "files",    "firewall", "ftp",     "gateway",  "git",      "host",
      "imap",    "license",  "licence",  "licenses", "log",     "logs",     "mail",
      "master",  "mirror",   "monitor",  "nas",     "node",     "ntp",      "primary",
      "print",   "printer",  "prod",     "proxy",   "relay",    "repo",     "router",
      "secondary", "server", "service",  "smtp",    "status",   "storage",  "test",
      "time",    "update",   "vpn",      "web",     "www",      "ldap",     "pop",
      "queue",   "report",   "reports",  "search",  "shared",   "staging",  "store",
      "demo",    "deploy",   "guest",    "info",    "operator", "sales",    "student",
      "support", "system",   "user",     "users"};
  // A label over 16 characters is refused before the lowering copy is made.
  if (label.size() > 16) return false;
  return kWords.count(lowered(label)) > 0;
}

std::string_view trimDots(std::string_view name) {
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

bool isLabelToken(std::string_view t) {
  // Takes a type letter h, d, w, u or e in either case, then '-', then only hex digits.
  if (t.size() < kShortestLabelToken || t[1] != '-') return false;
  const char type = lower(t[0]);
  if (type != 'h' && type != 'd' && type != 'w' && type != 'u' && type != 'e') return false;
  for (std::size_t i = 2; i < t.size(); ++i)
    if (!isHex(t[i])) return false;
  return true;
}

bool isLabel(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!(cls(c) & kLabel)) return false;
  return true;
}


bool isSocketLine(std::string_view line) {
  static const std::unordered_set<std::string_view> kFirst = {
      "tcp", "tcp6", "udp", "udp6", "raw", "raw6", "udpl", "LISTEN", "ESTAB", "UNCONN",
      "SYN-SENT", "SYN-RECV", "FIN-WAIT-1", "FIN-WAIT-2", "TIME-WAIT", "CLOSE-WAIT", "LAST-ACK",
      "CLOSING"};
  // The first field, ended by a space or tab, is matched case-sensitively; a blank line is never a
  // socket line.
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
  return kFirst.count(line.substr(start, end - start)) > 0;
}

}  // namespace grindle::privacy
