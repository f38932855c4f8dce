// Pseudonyms of values the collector decoded itself (see obfuscate.h).
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "privacy/obfuscate.h"

namespace grindle {
namespace {

std::string inetSpelling(const unsigned char (&bytes)[16]) {
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, bytes, text, sizeof text) ? text : "";
}

}  // namespace

std::string pseudonymousAddress(Obfuscator& obfuscator, std::string_view address,
                                SpellIPv6 spell) {
  const std::string text(address);
  in6_addr v6;
  // Standing alone, an address is read by the scanner as the one value it
  // is: nothing glued to it can be taken for a part of it.
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1 || !IN6_IS_ADDR_V4MAPPED(&v6))
    return obfuscator.apply(address);
  const unsigned char* v4 = v6.s6_addr + 12;
  const std::string dotted = std::to_string(v4[0]) + '.' + std::to_string(v4[1]) + '.' +
                             std::to_string(v4[2]) + '.' + std::to_string(v4[3]);
  const std::string shown = obfuscator.apply(dotted);
  in_addr mapped;
  if (shown == dotted || inet_pton(AF_INET, shown.c_str(), &mapped) != 1) return text;
  unsigned char bytes[16];
  std::memcpy(bytes, v6.s6_addr, 12);
  std::memcpy(bytes + 12, &mapped.s_addr, 4);
  const std::string token = (spell ? spell : inetSpelling)(bytes);
  if (token.empty()) return obfuscator.apply(address);
  obfuscator.record(token, text);
  return token;
}

std::string pseudonymousMac(Obfuscator& obfuscator, std::string_view mac) {
  // Standing alone, six hex pairs are read by the scanner as the one MAC
  // they are.
  return obfuscator.apply(mac);
}

std::string pseudonymousHostName(Obfuscator& obfuscator, std::string_view name) {
  return obfuscator.hostName(name);
}

std::string pseudonymousInterface(Obfuscator& obfuscator, std::string_view name) {
  return obfuscator.apply(name);
}

}  // namespace grindle
