#include "network/decode.h"

#include <algorithm>
#include <cstdio>

namespace grindle {
namespace {

// A hexadecimal digit's value; any other character counts as 0, so a
// damaged field still gives a text rather than nothing.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool allHexDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

std::optional<std::string> hex2ip(std::string_view hex) {
  if (hex.size() < 8) return std::nullopt;
  int pair[4];
  for (int i = 0; i < 4; ++i)
    pair[i] = 16 * digitValue(hex[2 * i]) + digitValue(hex[2 * i + 1]);
  // The kernel prints the address as one little-endian number: the last
  // pair is the first byte of the dotted quad.
  char ip[32];
  std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", pair[3] % 1000, pair[2] % 1000,
                pair[1] % 1000, pair[0] % 1000);
  return std::string(ip);
}

std::optional<std::string> hex2port(std::string_view hex) {
  if (hex.size() < 4) return std::nullopt;
  int port = 4096 * digitValue(hex[0]) + 256 * digitValue(hex[1]) +
             16 * digitValue(hex[2]) + digitValue(hex[3]);
  if (port == 0) return std::string("*");
  return std::to_string(port);
}

std::optional<std::string> hex2ip6(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  // Four 32-bit words, each printed little-endian: within a word the byte
  // pairs come in reverse order, the words themselves keep theirs.
  std::string ip;
  ip.reserve(40);
  for (int word = 0; word < 4; ++word) {
    for (int half = 0; half < 2; ++half) {
      if (!ip.empty()) ip += ':';
      int hi = word * 8 + (half == 0 ? 6 : 2);  // the group's first byte pair
      int lo = hi - 2;                           // and its second
      ip += lowerAscii(hex[hi]);
      ip += lowerAscii(hex[hi + 1]);
      ip += lowerAscii(hex[lo]);
      ip += lowerAscii(hex[lo + 1]);
    }
  }
  ipv6shorten(ip);
  return ip;
}

void ipv6shorten(std::string& ip) {
  // Leading zeros: a group starting with two or more zeros loses them all
  // ("0000" keeps one); a group with a single leading zero keeps it.
  for (std::size_t i = 0; i < ip.size(); ++i) {
    if (i != 0 && ip[i - 1] != ':') continue;
    bool deleted = false;
    while (i + 1 < ip.size() && ip[i] == '0' && ip[i + 1] == '0') {
      ip.erase(i + 1, 1);
      deleted = true;
    }
    if (deleted && ip[i] == '0' && i + 1 < ip.size() && ip[i + 1] != ':') ip.erase(i, 1);
  }

  // The first run of two or more "0" groups becomes the empty field of "::".
  auto wholeZeroGroup = [&ip](std::size_t j) {
    return j < ip.size() && ip[j] == '0' && (j == 0 || ip[j - 1] == ':') &&
           (j + 1 == ip.size() || ip[j + 1] == ':');
  };
  for (std::size_t i = 0; i + 1 < ip.size(); ++i) {
    bool deleted = false;
    while (wholeZeroGroup(i) && ip[i + 1] == ':' && wholeZeroGroup(i + 2)) {
      ip.erase(i + 1, 2);
      deleted = true;
    }
    if (deleted) {
      if (i == 0)
        ip[0] = ':';
      else
        ip.erase(i, 1);
      break;
    }
  }

  // A run at the end leaves one colon; the empty field needs two.
  if (!ip.empty() && ip.back() == ':') ip += ':';
}

void ipv6chop(std::string& ip, int len) {
  if (ip.empty()) return;
  const std::size_t searched =
      len <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(len), ip.size());
  std::size_t cut = 0;
  for (std::size_t j = 0; j < searched; ++j)
    if (ip[j] == ':') cut = j;
  ip.resize(cut + 1);
}

}  // namespace grindle
