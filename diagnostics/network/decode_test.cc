#include "network/decode.h"

#include <gtest/gtest.h>

#include <vector>

namespace grindle {
namespace {

struct Case {
  std::string_view in;
  std::optional<std::string> want;
};

TEST(Decode, Hex2ip) {
  const std::vector<Case> cases = {
      {"0100007F", "127.0.0.1"},
      {"0101A8C0", "192.168.1.1"},
      {"0101a8c0", "192.168.1.1"},
      {"00000000", "0.0.0.0"},
      {"FFFFFFFF", "255.255.255.255"},
      {"0100007F:0050", "127.0.0.1"},  // the rest of the field is ignored
      {"0100007G", "112.0.0.1"},       // a non-digit counts as 0: "7G" is 0x70
      {"0100007", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hex2ip(c.in), c.want) << c.in;
}

TEST(Decode, Hex2port) {
  const std::vector<Case> cases = {
      {"0050", "80"},  {"01BB", "443"}, {"01bb", "443"},    {"FFFF", "65535"},
      {"0000", "*"},   {"0001", "1"},   {"0G50", "80"},     {"0050:rest", "80"},
      {"005", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hex2port(c.in), c.want) << c.in;
}

TEST(Decode, Hex2ip6) {
  const std::vector<Case> cases = {
      {"00000000000000000000000001000000", "::1"},
      {"00000000000000000000000000000000", "::"},
      {"0000000000000000FFFF00000100007F", "::ffff:7f00:1"},
      {"0000000000000000ffff00000100007f", "::ffff:7f00:1"},
      {"000080FE00000000FF221102554433FE", "fe80::0211:22ff:fe33:4455"},
      {"B80D0120000000000000000001000000", "2001:0db8::1"},
      // Not hexadecimal, but 32 characters: grouped all the same, lower-cased.
      {"ZYXWVUTSRQPONMLKJIHGFEDCBA987654", "tsvu:xwzy:lknm:porq:dcfe:hgji:5476:98ba"},
      {"0000000000000000000000000100000", std::nullopt},
      {"000000000000000000000000010000000", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hex2ip6(c.in), c.want) << c.in;
}

// The collector's own compression: the first run of two or more zero groups
// (not the longest), single zero groups kept, one leading zero kept.
TEST(Decode, Ipv6shorten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0000:0000:0000:0000:0000:0000:0000:0000", "::"},
      {"0000:0000:0000:0000:0000:0000:0000:0001", "::1"},
      {"0000:0000:0000:0000:0000:ffff:7f00:0001", "::ffff:7f00:1"},
      {"0000:0000:0000:0000:0000:ffff:c0a8:0105", "::ffff:c0a8:0105"},
      {"fe80:0000:0000:0000:0211:22ff:fe33:4455", "fe80::0211:22ff:fe33:4455"},
      {"fe80:0000:0000:0000:0000:0000:0000:0001", "fe80::1"},
      {"ff02:0000:0000:0000:0000:0000:0000:0001", "ff02::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:0db8::1"},
      {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", "2001:0db8:85a3::8a2e:0370:7334"},
      {"2001:0db8:0001:0002:0003:0004:0000:0000", "2001:0db8:1:2:3:4::"},
      {"2001:0db8:0001:0002:0003:0004:0005:0000", "2001:0db8:1:2:3:4:5:0"},
      {"0001:0000:0002:0000:0000:0003:0000:0004", "1:0:2::3:0:4"},
      {"0001:0000:0000:0002:0000:0000:0000:0003", "1::2:0:0:0:3"},
      {"0000:0001:0000:0000:0000:0000:0000:0000", "0:1::"},
      {"0000:0000:0000:0000:0000:0000:0001:0000", "::1:0"},
      {"0a00:000a:1000:0100:0010:0001:00a0:a000", "0a00:a:1000:0100:10:1:a0:a000"},
      {"1000:0000:0000:0000:0000:0000:0000:0001", "1000::1"},
      {"1230:0000:0000:0004:0005:0006:0007:0008", "1230::4:5:6:7:8"},
      {"abcd:ef01:2345:6789:abcd:ef01:2345:6789", "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
      // Texts that are not eight groups are worked on all the same, safely.
      {"", ""},
      {"0", "0"},
      {"00", "0"},
      {"0:0", "::"},
      {":", "::"},
      {"000a", "a"},
  };
  for (auto [in, want] : cases) {
    std::string ip = in;
    ipv6shorten(ip);
    EXPECT_EQ(ip, want) << in;
  }
}

TEST(Decode, Ipv6chop) {
  struct Chop {
    std::string in;
    int len;
    std::string want;
  };
  const std::vector<Chop> cases = {
      {"2001:0db8:85a3::8a2e:0370:7334", 20, "2001:0db8:85a3::"},
      {"fe80::0211:22ff:fe33:4455", 18, "fe80::0211:22ff:"},
      {"abcdef", 3, "a"},
      {"abc:def", 4, "abc:"},  // the colon at the last searched position stays
      {"abc:def", 3, "a"},
      {"a:b", 100, "a:"},      // a length beyond the text searches all of it
      {"a:b", 0, "a"},
      {"", 5, ""},
  };
  for (const Chop& c : cases) {
    std::string ip = c.in;
    ipv6chop(ip, c.len);
    EXPECT_EQ(ip, c.want) << c.in << " " << c.len;
  }
}

}  // namespace
}  // namespace grindle
