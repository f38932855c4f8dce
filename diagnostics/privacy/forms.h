// The written forms of the values the scanner finds: dotted and dashed
// IPv4, IPv6 as written (with where each group stands, so a token can be
// written over it), hardware addresses, and the tests on names and tokens
// the scanner and the token map share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace grindle::privacy {

inline bool isNetmask(std::uint32_t v) { return (~v & (~v + 1)) == 0; }  // ones, then zeros

// "a.b.c.d" at s[p..e) with separator `sep`: the value and the end, or
// nothing. Octets have 1-3 digits, no leading zero, at most 255.
std::optional<std::pair<std::uint32_t, std::size_t>> parseQuad(const char* s, std::size_t p,
                                                               std::size_t e, char sep);
void formatQuad(std::string& out, std::uint32_t v, char sep);

// An IPv6 address as written: its eight groups and where each written group
// stands in the text, so a token can be written over the original.
struct V6Text {
  std::array<std::uint16_t, 8> groups{};
  struct Written {
    int index;  // which of the eight groups
    std::size_t offset, length;
  };
  std::vector<Written> written;
  bool v4Tail = false;
  std::size_t v4Offset = 0, v4Length = 0;
  std::size_t length = 0;  // of the whole address as written
};


// Whether s[q..) is ':' and a five-digit port that ends there: a socket
// table writes "address:port" without brackets, and no group of an IPv6
// address has five digits.
bool portFollows(const char* s, std::size_t q, std::size_t e);
// An IPv6 address at s[p..e). `cut`: the address was cut after a ':' to
// fit a column (its groups are the first ones; fewer than eight).
std::optional<V6Text> parseV6(const char* s, std::size_t p, std::size_t e, bool cut = false);
// Whether a line beginning with `line` is a socket table's: its first field
// a protocol or a socket's state, as netstat and ss write them.
bool isSocketLine(std::string_view line);

// Hardware addresses: two-digit hex groups, six joined by ':' or '-', or
// more joined by ':'. The bytes and the end, or nothing.
std::optional<std::pair<std::vector<std::uint8_t>, std::size_t>> parseHardware(
    const char* s, std::size_t p, std::size_t e);
// The bytes of a whole text that is a hardware address, or nothing.
std::optional<std::string> hardwareBytes(std::string_view t);

// Gives the token the original's case: all upper-case letters make an
// upper-case token, else each upper-case letter's place is upper case.
void followCase(std::string& token, std::string_view original);

// Words a host or alias may be called that are also ordinary words of logs,
// answers and the collector's own text. Such a single label is replaced
// only where it stands as a name; as prose it cannot be told from the word.
bool isOrdinaryWord(std::string_view label);

std::string_view trimDots(std::string_view name);
// "h-5a1f3c0b": a label token's form, in any case.
bool isLabelToken(std::string_view t);
bool isLabel(std::string_view t);

}  // namespace grindle::privacy
