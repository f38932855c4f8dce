#include "privacy/obfuscate.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <regex>
#include <set>
#include <sstream>

namespace grindle {
namespace {

ObfuscationPolicy hostPolicy(std::string key = std::string(32, '\x5a')) {
  ObfuscationPolicy p;
  p.key = std::move(key);
  p.hostNames = {"lichost", "lichost.corp.example.com", "dbserver01"};
  p.domains = {"corp.example.com"};
  p.words = {"Acme"};
  p.keptAddresses = {"198.51.100.7", "2001:db8:ffff::7", "license.quorbelin.example"};
  return p;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Each form is replaced by a token of its shape (the pattern), or left as
// it is (no pattern).
TEST(Obfuscator, ReplacesEachFormByATokenOfItsShapeAndLeavesTheRest) {
  struct {
    const char* text;
    const char* shape;  // nullptr: must come out unchanged
    bool grows = false;  // a name's token may be longer than the name
  } cases[] = {
      // IPv4, with what surrounds it kept.
      {"from 10.1.2.3 port", R"(from 10\.\d\.\d\.\d port)"},
      {"10.20.30.40:8080", R"(10\.\d\d\.\d\d\.\d\d:8080)"},
      {"10.1.2.0/24 via 10.1.2.254", R"(10\.\d\.\d\.0/24 via 10\.\d\.\d\.\d{3})"},
      {"bcast 10.1.2.255", R"(bcast 10\.\d\.\d\.255)"},
      {"172.20.30.40", R"(172\.(1[6-9]|2\d|3[01])\.\d\d\.\d\d)"},
      {"192.168.100.200", R"(192\.168\.\d{3}\.\d{3})"},
      {"169.254.12.1", R"(169\.254\.\d\d\.\d)"},
      {"100.72.1.9", R"(100\.(6[4-9]|[7-9]\d)\.\d\.\d)"},
      {"peer=203.0.113.45,", R"(peer=\d{3}\.\d\.\d{3}\.\d\d,)"},
      {"addr:10.1.2.3.", R"(addr:10\.\d\.\d\.\d\.)"},
      // Addresses inside names.
      {"ip-10-1-2-3.ec2.internal", R"(ip-10-\d-\d-\d\.ec2\.internal)"},
      {"dhcp-10-1-2-3", R"(dhcp-10-\d-\d-\d)"},
      // IPv6.
      {"2001:db8:1:2::5/64", R"([23][0-9a-f]{3}:[0-9a-f]{3}:[0-9a-f]:[0-9a-f]::[0-9a-f]/64)"},
      {"[2001:DB8::ABCD]:443", R"(\[[23][0-9A-F]{3}:[0-9A-F]{3}::[0-9A-F]{4}\]:443)"},
      {"fe80::a00:27ff:fe4e:66a1%eth0",
       R"(fe80::[0-9a-f]{3}:[0-9a-f]{4}:[0-9a-f]{4}:[0-9a-f]{4}%eth0)"},
      {"fd12:3456:789a::1", R"(f[cd][0-9a-f]{2}:[0-9a-f]{4}:[0-9a-f]{4}::[0-9a-f])"},
      {"::ffff:10.1.2.3", R"(::ffff:10\.\d\.\d\.\d)"},
      {"inet6 2001:db8::1: failed", R"(inet6 [23][0-9a-f]{3}:[0-9a-f]{3}::[0-9a-f]: failed)"},
      // Hardware addresses.
      {"link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff",
       R"(link/ether [0-9a-f][26ae](:[0-9a-f]{2}){5} brd ff:ff:ff:ff:ff:ff)"},
      {"HWADDR=00-1A-2B-3C-4D-5E", R"(HWADDR=[0-9A-F][26AE](-[0-9A-F]{2}){5})"},
      // Names, label by label; the top-level label stays. A label's token
      // is as long as the label, and never shorter than 8.
      {"lichost", R"(h-[0-9a-f]{6})", true},
      {"LICHOST:", R"(H-[0-9A-F]{6}:)", true},
      {"lichost.corp.example.com", R"(h-[0-9a-f]{6}\.d-[0-9a-f]{6}\.d-[0-9a-f]{6}\.com)", true},
      {"mail.corp.example.com.", R"(h-[0-9a-f]{6}\.d-[0-9a-f]{6}\.d-[0-9a-f]{6}\.com\.)", true},
      {"ssh to db-7.Corp.Example.COM",
       R"(ssh to h-[0-9a-f]{6}\.D-[0-9a-f]{6}\.D-[0-9a-f]{6}\.COM)", true},
      {"10.1.2.3.corp.example.com", R"(10\.\d\.\d\.\d\.d-[0-9a-f]{6}\.d-[0-9a-f]{6}\.com)", true},
      {"dbserver01 up", R"(h-[0-9a-f]{8} up)"},
      {"lichost-backup.log", R"(h-[0-9a-f]{6}-backup\.log)", true},
      // Words, wherever no letter is glued to them.
      {"Licensed to ACME Corp", R"(Licensed to W-[0-9A-F]{6} Corp)", true},
      {"acme_prod ACME01", R"(w-[0-9a-f]{6}_prod W-[0-9A-F]{6}01)", true},

      // Left alone: versions, times, masks, program text, hashes...
      {"version 7.2.1.5", nullptr},
      {"Version: 10.1.2.3", nullptr},
      {"v7.2.1.5 ver 7.2.1.5", nullptr},
      {"Halvermoorixd-7.2.1.5", nullptr},
      {"7.2.1.5.1 and 10.1.2.3.4", nullptr},
      {"10.1.2.256 1.2.3 10.01.2.3", nullptr},
      {"Dec  7 12:34:56 12:34:56.789 2026-12-12T10:00:00", nullptr},
      {"255.255.255.0 255.255.0.0 128.0.0.0 0.0.0.0 255.255.255.255", nullptr},
      {"127.0.0.1 127.1.2.3 224.0.0.251 239.1.2.3", nullptr},
      {"std::string boost::asio::ip dead::beef", nullptr},
      {"::1 :: ff02::1 [::]:22", nullptr},
      {"sha256 5a1f93c2deadbeef0123456789abcdef 12:34", nullptr},
      {"00:00:00:00:00:00 01:00:5e:00:00:fb 33:33:00:00:00:01", nullptr},
      // The kept addresses and names.
      {"198.51.100.7:443 2001:db8:ffff::7 license.quorbelin.example", nullptr},
      // Near misses of the host's names and words.
      {"lichostess lichost2 xlichost example.com corp.example.org acmebank", nullptr},
      // A name glued to an address is not one.
      {"build-10-1-2 10-1-2-3", nullptr},
  };
  Obfuscator obfuscator(hostPolicy());
  for (const auto& c : cases) {
    std::string out = obfuscator.apply(c.text);
    if (!c.shape) {
      EXPECT_EQ(out, c.text);
      continue;
    }
    EXPECT_NE(out, c.text);
    if (!c.grows) {
      EXPECT_EQ(out.size(), std::string(c.text).size()) << c.text << " -> " << out;
    }
    EXPECT_TRUE(std::regex_match(out, std::regex(c.shape))) << c.text << " -> " << out;
  }
}

// Aligned tables of addresses keep their columns: every line without a
// name keeps its length, and nothing of the host's own shows.
TEST(Obfuscator, AddressLinesKeepTheirLengthAndNoOriginalIsLeft) {
  const std::string network =
      "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UP\n"
      "    link/ether 52:54:00:ab:cd:ef brd ff:ff:ff:ff:ff:ff\n"
      "    inet 10.40.7.21/24 brd 10.40.7.255 scope global eth0\n"
      "    inet 203.0.113.45/28 scope global eth0:1\n"
      "    inet6 2001:db8:40:7::21/64 scope global\n"
      "    inet6 fe80::5054:ff:feab:cdef/64 scope link\n"
      "Destination     Gateway         Genmask         Flags Iface\n"
      "0.0.0.0         10.40.7.1       0.0.0.0         UG    eth0\n"
      "10.40.7.0       0.0.0.0         255.255.255.0   U     eth0\n"
      "Proto Local Address          Foreign Address        State\n"
      "tcp   10.40.7.21:27000       10.40.9.133:51234      ESTABLISHED\n"
      "tcp   10.40.7.21:22          203.0.113.200:60022    ESTABLISHED\n"
      "127.0.0.1   localhost\n"
      "10.40.7.21  lichost.corp.example.com lichost\n"
      "10.40.7.22  dbserver01.corp.example.com dbserver01\n"
      "Dec  7 10:00:00 lichost Halvermoorixd[4242]: checkout by ACME user from ws-17.corp.example.com\n";
  Obfuscator obfuscator(hostPolicy());
  const std::string out = obfuscator.apply(network);
  auto before = lines(network), after = lines(out);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < 13; ++i)  // up to the first line with a name
    EXPECT_EQ(after[i].size(), before[i].size()) << before[i] << "\n" << after[i];
  for (const char* canary : {"10.40.7.21", "10.40.9.133", "203.0.113.45", "203.0.113.200",
                             "52:54:00:ab:cd:ef", "2001:db8:40:7::21", "5054:ff:feab:cdef",
                             "lichost", "dbserver01", "ACME", "ws-17", "example"})
    EXPECT_EQ(out.find(canary), std::string::npos) << canary << " in\n" << out;
  // What must stay for the table to be read.
  for (const char* kept : {"0.0.0.0         ", "255.255.255.0", "127.0.0.1   localhost",
                           "ff:ff:ff:ff:ff:ff", ":27000", "Halvermoorixd[4242]"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept;
}

std::uint32_t parse(const std::string& dotted) {
  std::uint32_t a, b, c, d;
  char tail;
  EXPECT_EQ(std::sscanf(dotted.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail), 4) << dotted;
  return a << 24 | b << 16 | c << 8 | d;
}

std::string dotted(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." +
         std::to_string(v >> 8 & 255) + "." + std::to_string(v & 255);
}

// Addresses of one subnet share the mapped subnet, and distinct addresses
// stay distinct: a keyed permutation that keeps prefixes.
TEST(Obfuscator, KeepsSubnetsAndMapsDistinctAddressesApart) {
  Obfuscator obfuscator(hostPolicy());
  for (std::uint32_t net : {parse("10.1.2.0"), parse("192.168.7.0"), parse("203.0.113.0"),
                            parse("172.16.200.0"), parse("8.8.8.0")}) {
    std::set<std::string> seen;
    std::string prefix;
    for (std::uint32_t host = 1; host < 255; ++host) {
      std::uint32_t mapped = parse(obfuscator.apply(dotted(net | host)));
      std::string mappedPrefix = dotted(mapped).substr(0, dotted(mapped).rfind('.'));
      if (prefix.empty()) prefix = mappedPrefix;
      EXPECT_EQ(mappedPrefix, prefix) << dotted(net | host);
      EXPECT_EQ(std::to_string(mapped & 255).size(), std::to_string(host).size());
      seen.insert(dotted(mapped));
    }
    EXPECT_EQ(seen.size(), 254u) << "two hosts of " << dotted(net) << " share a token";
  }
  // Neighbouring subnets: the same /16, different /24s.
  std::string a = obfuscator.apply("10.1.2.3"), b = obfuscator.apply("10.1.3.3");
  EXPECT_EQ(a.substr(0, a.find('.', 3)), b.substr(0, b.find('.', 3)));
  EXPECT_NE(a.substr(0, a.rfind('.')), b.substr(0, b.rfind('.')));
  // IPv6: one /64, one mapped /64.
  std::string x = obfuscator.apply("2001:db8:1:2::5"), y = obfuscator.apply("2001:db8:1:2::6");
  EXPECT_EQ(x.substr(0, x.find("::")), y.substr(0, y.find("::")));
  EXPECT_NE(x, y);
}

bool isPrivateOrSpecial(std::uint32_t v) {
  std::uint32_t a = v >> 24, b = v >> 16 & 255;
  return a == 0 || a == 10 || a == 127 || a >= 224 || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 168) || (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
}

// Public addresses stay public, private ones in their range, and every
// octet keeps its number of digits.
TEST(Obfuscator, KeepsTheClassAndTheDigitsOfEveryOctet) {
  Obfuscator obfuscator(hostPolicy());
  std::uint32_t lcg = 7;
  for (int i = 0; i < 20000; ++i) {
    lcg = lcg * 1103515245u + 12345u;
    std::uint32_t v = lcg;
    if (i % 4 == 1) v = (v & 0x00ffffff) | 10u << 24;
    if (i % 4 == 2) v = (v & 0x000fffff) | (172u << 24 | 16u << 16);
    if (i % 4 == 3) v = (v & 0x003fffff) | (100u << 24 | 64u << 16);
    std::uint32_t a = v >> 24, b = v >> 16 & 255;
    if (a == 0 || a == 127 || a >= 224) continue;  // kept
    std::string original = dotted(v), out = obfuscator.apply(original);
    if (out == original) {
      // Only the ends of a subnet (x.y.z.0 / x.y.z.255 keep their last
      // octet) or a mask may stay whole, and only by chance.
      continue;
    }
    std::uint32_t m = parse(out);
    ASSERT_EQ(out.size(), original.size());
    for (int k = 3; k >= 0; --k)
      EXPECT_EQ(std::to_string(m >> 8 * k & 255).size(), std::to_string(v >> 8 * k & 255).size())
          << original << " -> " << out;
    if (a == 10) {
      EXPECT_EQ(m >> 24, 10u) << original << " -> " << out;
    }
    if (a == 172 && b >= 16 && b <= 31) {
      EXPECT_EQ(m >> 24, 172u);
      EXPECT_TRUE((m >> 16 & 255) >= 16 && (m >> 16 & 255) <= 31) << original << " -> " << out;
    }
    if (a == 100 && b >= 64 && b <= 127) {
      EXPECT_EQ(m >> 24, 100u);
      EXPECT_TRUE((m >> 16 & 255) >= 64 && (m >> 16 & 255) <= 127) << original << " -> " << out;
    }
    if (!isPrivateOrSpecial(v)) {
      EXPECT_FALSE(isPrivateOrSpecial(m)) << original << " -> " << out;
    }
    if ((v & 255) == 0 || (v & 255) == 255) {
      EXPECT_EQ(m & 255, v & 255);
    }
  }
  // MACs become locally administered unicast ones.
  for (const char* mac : {"00:1a:2b:3c:4d:5e", "fc:ff:ff:ff:ff:fe", "52:54:00:12:34:56"}) {
    std::string out = obfuscator.apply(mac);
    unsigned first = std::stoul(out.substr(0, 2), nullptr, 16);
    EXPECT_EQ(first & 3, 2u) << mac << " -> " << out;
  }
}

// One key gives the same tokens in every run, whatever came first; another
// key gives none of them.
TEST(Obfuscator, TokensDependOnTheKeyAlone) {
  const std::string text =
      "lichost.corp.example.com 10.40.7.21 203.0.113.45 52:54:00:ab:cd:ef "
      "2001:db8:40:7::21 dbserver01 ACME ip-10-40-9-133\n";
  Obfuscator first(hostPolicy()), second(hostPolicy()), other(hostPolicy(std::string(32, 'k')));
  second.apply("ws-17.corp.example.com 10.40.7.22 and more 192.168.1.1\n");  // other values first
  EXPECT_EQ(first.apply(text), second.apply(text));
  const std::string elsewhere = other.apply(text);
  for (const auto& [token, original] : first.mapping()) {
    if (text.find(original) == std::string::npos) continue;
    EXPECT_EQ(elsewhere.find(token), std::string::npos) << token << " for " << original;
    EXPECT_EQ(other.mapping().count(token), 0u) << token;
  }
}

// No two originals share a token, so the way back is never wrong: 22,000
// host names, addresses and MACs give as many tokens, and every line comes
// back as it was. Text that was never obfuscated comes back unchanged.
TEST(Obfuscator, GivesEveryOriginalATokenOfItsOwn) {
  Obfuscator obfuscator(hostPolicy());
  const int kCount = 22000;
  std::vector<std::string> originals, hidden;
  std::set<std::string> names, addresses, macs;
  for (int i = 0; i < kCount; ++i) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "pc%04d.corp.example.com at 10.%d.%d.%d mac 52:54:%02x:%02x:%02x:%02x\n", i,
                  i / 62500, i / 250 % 250, i % 250 + 1, i >> 24, (i >> 16) & 255, (i >> 8) & 255,
                  i & 255);
    originals.push_back(line);
    hidden.push_back(obfuscator.apply(line));
    std::istringstream words(hidden.back());
    std::string name, at, address, mac, hw;
    words >> name >> at >> address >> mac >> hw;
    names.insert(name);
    addresses.insert(address);
    macs.insert(hw);
  }
  EXPECT_EQ(names.size(), std::size_t(kCount));
  EXPECT_EQ(macs.size(), std::size_t(kCount));
  EXPECT_EQ(addresses.size(), std::size_t(kCount));
  // The first values again, after the tables grew many times over: the
  // same tokens, and no pair made twice.
  int told = 0;
  obfuscator.onNewToken([&told](std::string_view, std::string_view) { ++told; });
  for (int i = 0; i < 500; ++i) ASSERT_EQ(obfuscator.apply(originals[i]), hidden[i]);
  EXPECT_EQ(told, 0);
  std::string all;
  for (const std::string& line : hidden) all += line;
  const std::vector<std::string> revealed = lines(reveal(all, obfuscator.mapping()));
  ASSERT_EQ(revealed.size(), originals.size());
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(revealed[i] + '\n', originals[i]) << hidden[i];
  const std::string prose =
      "the web db on pc12 logged mp3 x86 utf8 md5 ab12 cafe deadbeef 2026-12-12 10:00:00\n";
  EXPECT_EQ(reveal(prose, obfuscator.mapping()), prose);
}

// The host's map of earlier runs is the arbiter: a token it gives one
// original is never given another, and its original keeps it.
TEST(Obfuscator, NeverGivesATokenOfTheMapToAnotherOriginal) {
  Obfuscator first(hostPolicy());
  const std::string alpha = first.apply("alpha.corp.example.com");
  const std::string alphaLabel = alpha.substr(0, alpha.find('.'));
  const std::string mac = first.apply("52:54:00:12:34:56");

  Obfuscator second(hostPolicy());
  second.know(alphaLabel, "bravo");
  second.know(mac, "52:54:00:65:43:21");
  const std::string bravo = second.apply("bravo.corp.example.com");
  EXPECT_EQ(bravo.substr(0, bravo.find('.')), alphaLabel);
  const std::string alphaNow = second.apply("alpha.corp.example.com");
  EXPECT_NE(alphaNow.substr(0, alphaNow.find('.')), alphaLabel);
  EXPECT_EQ(second.apply("52:54:00:65:43:21"), mac);
  const std::string otherMac = second.apply("52:54:00:12:34:56");
  EXPECT_NE(otherMac, mac);

  std::map<std::string, std::string> map = second.mapping();
  map.emplace(alphaLabel, "bravo");
  map.emplace(mac, "52:54:00:65:43:21");
  EXPECT_EQ(reveal(alphaNow + " " + bravo + " " + otherMac + " " + mac, map),
            "alpha.corp.example.com bravo.corp.example.com 52:54:00:12:34:56 52:54:00:65:43:21");
}

// The forms a value takes in logs and listings: each is found (the
// original is gone) and what surrounds it stays; what is only like a value
// stays whole.
TEST(Obfuscator, FindsValuesInEveryFormTheyTake) {
  struct {
    const char* text;
    const char* gone;  // nullptr: the text must come out unchanged
    const char* kept;
  } cases[] = {
      // IPv6 and a five-digit port, as a socket table writes them.
      {"tcp6 fd00:1:2:3::5:27000 LISTEN", "fd00:1:2:3::5", ":27000 LISTEN"},
      {"[fd00:1:2:3::5]:27000", "fd00:1:2:3::5", "]:27000"},
      // The host's name and domain inside a longer name.
      {"lichost.corp.example.com.log", "corp", ".com.log"},
      {"pid file dbserver01.corp.example.com.pid", "dbserver01", ".com.pid"},
      {"lichost.corp.example.com-2026.tar", "corp.example", "-2026.tar"},
      {"web.corp.example.com-backup-1.log", "corp.example", "-backup-1.log"},
      // Addresses glued to words, after "word:".
      {"backup-10.1.2.3.tar", "10.1.2.3", "backup-10."},
      {"src-192.168.7.9 dst", "192.168.7.9", "src-192.168."},
      {"host:fd00::5 up", "fd00::5", "host:f"},
      {"mac:52:54:00:12:34:56", "52:54:00:12:34:56", "mac:"},
      {"ip:10.1.2.3", "10.1.2.3", "ip:10."},
      // Reverse DNS, and a MAC written with dashes.
      {"3.2.1.10.in-addr.arpa", "3.2.1", ".10.in-addr.arpa"},
      {"HWADDR 52-54-00-12-34-56", "52-54-00-12-34-56", "HWADDR "},
      // Only like a value: versions, times, dates, ports, error codes, and a
      // public-looking dotted number glued to a word (a version, mostly).
      {"Halvermoorixd-7.2.1.5 version 7.2.1 at 12:34:56 on 2026-12-07", nullptr, nullptr},
      {"port 27000 error 10054 release 3.10.2", nullptr, nullptr},
      // After a URL's escape.
      {"GET /?peer%3Dlichost%2Ecorp.example.com&x=1", "lichost", "GET /?peer%3D"},
      {"GET /?peer%3Dlichost%2Ecorp.example.com&x=1", "corp", "%2E"},
      // A public address glued to a word (four single digits there are a
      // version, above).
      {"backup-203.0.113.9.tar", "203.0.113.9", "backup-"},
      {"src-198.18.70.9 dst", "198.18.70.9", "src-"},
      // A MAC without separators, as a host id; not a longer or shorter
      // hex string, a decimal number, a word of hex letters, mixed case.
      {"hostid 525400a1b2c3 ok", "525400a1b2c3", "hostid "},
      {"HOSTID=525400A1B2C3", "525400A1B2C3", "HOSTID="},
      {"id:525400a1b2c3", "525400a1b2c3", "id:"},
      {"bytes 123456789012 deadbeefcafe 5254001a2b3c4d 5254001a2b3 525400A1b2c3", nullptr, nullptr},
      // IPv6 and a port of any length on a socket table's line, and an
      // address cut after a ':' to fit its column.
      {"tcp6\tfd00:1:2:3::5:443\t\tfd00:1:2:3::6:*\tLISTEN", "fd00:1:2:3::5", ":443\t\t"},
      {"tcp6\tfd00:1:2:3::5:443\t\tfd00:1:2:3::6:*\tLISTEN", "fd00:1:2:3::6", ":*\tLISTEN"},
      {"udp6  0  0 2001:db8:1::5:123  :::*", "2001:db8:1::5", ":123  :::*"},
      {"tcp6\tfd00:1234:5678:9abc::443\t", "1234:5678:9abc", "::443\t"},
      {"ESTAB 0 0 fd00:1:2:3::5:8443 fd00:1:2:3::7:51234", "fd00:1:2:3::5", ":8443 "},
      // Reverse DNS of IPv6: an address, and a network's zone.
      {"5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.3.0.0.0.2.0.0.0.1.0.0.0.0.0.d.f.ip6.arpa",
       "3.0.0.0.2.0.0.0.1.0.0.0.0.0.d.f", ".ip6.arpa"},
      {"zone 8.b.d.0.1.0.0.2.ip6.arpa.", "8.b.d.0.1.0.0.2", ".ip6.arpa."},
      {"1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa", nullptr, nullptr},
  };
  Obfuscator obfuscator(hostPolicy());
  for (const auto& c : cases) {
    const std::string out = obfuscator.apply(c.text);
    if (!c.gone) {
      EXPECT_EQ(out, c.text);
      continue;
    }
    EXPECT_EQ(out.find(c.gone), std::string::npos) << c.text << " -> " << out;
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.text << " -> " << out;
    EXPECT_EQ(reveal(out, obfuscator.mapping()), c.text) << out;
  }
}

// A host name that is an ordinary word is replaced only where it stands as
// a name; as prose, in a heading or a folder's name it stays.
TEST(Obfuscator, ReplacesAnOrdinaryWordOnlyWhereItStandsAsAName) {
  ObfuscationPolicy policy = hostPolicy();
  policy.hostNames.push_back("license");
  policy.hostNames.push_back("mail.corp.example.com");
  policy.hostNames.push_back("db");  // as short as a word: the same rule
  policy.hostNames.push_back("x");
  struct {
    const char* text;
    const char* kept;  // must stay as it is in the result
    const char* gone;  // must not be in the result (nullptr: nothing)
  } cases[] = {
      {"license/server.lic: license status: EXPIRED\n", "license/server.lic: license status", nullptr},
      {"you have mail, MAIL and Mail\n", "you have mail, MAIL and Mail", nullptr},
      {"10.1.2.3\tlicense lichost\n", "\t", "license"},
      {"10.1.2.3 lichost license\n", " ", "license"},
      {"checkout by admin@license\n", "checkout by admin@", "license"},
      {"see https://license:8443/x\n", "see https://", "license"},
      {"mail.corp.example.com accepted\n", " accepted", "mail"},
      {"lichost is up\n", " is up", "lichost"},
      {"the db is slow; x marks the spot; db.log\n", "the db is slow; x marks the spot; db.log", nullptr},
      {"10.1.2.3\tdb x\n", "\th-", " db"},
      {"10.1.2.4\tdb x\n", "\th-", " x\n"},
      {"ssh admin@x\n", "admin@h-", "@x"},
      {"db.corp.example.com up\n", " up", "db."},
  };
  Obfuscator obfuscator(policy);
  for (const auto& c : cases) {
    const std::string out = obfuscator.apply(c.text);
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.text << " -> " << out;
    if (c.gone) {
      EXPECT_EQ(out.find(c.gone), std::string::npos) << c.text << " -> " << out;
    }
  }
}

// Values the collector decoded itself: the node's name is the host's name
// whatever its form; an interface's name has the values in it replaced and
// nothing of its own layout taken for them.
TEST(Obfuscator, ReplacesTypedValuesAsWhatTheyAre) {
  ObfuscationPolicy policy = hostPolicy();
  policy.hostNames.push_back("license");
  policy.hostNames.push_back("x");
  Obfuscator obfuscator(policy);
  for (const char* node : {"license", "x", "lichost", "lichost.corp.example.com"}) {
    const std::string token = pseudonymousHostName(obfuscator, node);
    EXPECT_TRUE(std::regex_match(token, std::regex(R"(h-[0-9a-f]{6,}(\.d-[0-9a-f]{6,})*(\.com)?)")))
        << node << " -> " << token;
    EXPECT_EQ(reveal(token, obfuscator.mapping()), node);
    // The same token as where the scanner finds it as a name.
    const std::string hostsLine = obfuscator.apply(std::string("10.1.2.3 ") + node);
    EXPECT_EQ(hostsLine.substr(hostsLine.find(' ') + 1), token) << node;
  }
  EXPECT_EQ(pseudonymousHostName(obfuscator, "localhost"), "localhost");
  EXPECT_EQ(pseudonymousInterface(obfuscator, "eth0"), "eth0");
  EXPECT_EQ(pseudonymousInterface(obfuscator, "license"), "license");
  const std::string bridge = pseudonymousInterface(obfuscator, "lichost-br");
  EXPECT_TRUE(std::regex_match(bridge, std::regex(R"(h-[0-9a-f]{6}-br)"))) << bridge;
}

// The host's people: user names of its accounts where they stand as names
// (an ordinary word only there), and email addresses, local part and
// domain.
TEST(Obfuscator, FindsTheHostsPeopleWhereTheyStandAsNames) {
  ObfuscationPolicy policy = hostPolicy();
  policy.userNames = {"jdoe", "backup", "al"};
  struct {
    const char* text;
    const char* gone;  // nullptr: the text must come out unchanged
    const char* kept;
  } cases[] = {
      {"Accepted publickey for jdoe from 10.1.2.3", "jdoe", "Accepted publickey for u-"},
      {"JDoe logged in", "JDoe", "U-"},
      {"/home/backup/.profile", "backup", "/home/u-"},
      {"session opened for user=backup by", "backup", "user=u-"},
      {"type=USER_LOGIN acct=\"backup\" exe=", "backup", "acct=\"u-"},
      {"-rw-r--r-- 1 backup backup 4096 Dec  7 10:00 x.tar", "backup", "-rw-r--r-- 1 u-"},
      {"backup    4242  0.0  0.1 /usr/bin/rsync", "backup", "    4242  0.0"},
      {"backup@lichost:~$", "backup", "@h-"},
      {"notify jdoe@bank.example now", "bank.example", "notify u-"},
      {"From: <Ops.Team@bank.example>", "Ops.Team", "From: <E-"},
      {"mailto:x@corp.example.com", "x@", "mailto:e-"},
      {"href=mailto%3Aops.team%40bank.example>", "ops.team", "mailto%3Ae-"},
      {"href=mailto%3Aops.team%40bank.example>", "bank", "%40d-"},
      {"admin@lichost.corp.example.com", "admin@", ".com"},
      // Left alone: an ordinary word in prose, a unit of the service
      // manager, a package's version, a name of two characters.
      {"run a backup, then test the backup: backup done", nullptr, nullptr},
      {"user@1000.service getty@tty1.service started", nullptr, nullptr},
      {"pkg@1.2.3 al is short", nullptr, nullptr},
  };
  Obfuscator obfuscator(policy);
  for (const auto& c : cases) {
    const std::string out = obfuscator.apply(c.text);
    if (!c.gone) {
      EXPECT_EQ(out, c.text);
      continue;
    }
    EXPECT_EQ(out.find(c.gone), std::string::npos) << c.text << " -> " << out;
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.text << " -> " << out;
    EXPECT_EQ(reveal(out, obfuscator.mapping()), c.text) << out;
  }
}

// A reverse-DNS name of an address becomes that of the address's token, so
// both spellings of one address still meet in the bundle.
TEST(Obfuscator, ReverseNamesFollowTheirAddresses) {
  Obfuscator obfuscator(hostPolicy());
  auto reverse6 = [](const std::string& address) {
    unsigned char bytes[16];
    EXPECT_EQ(inet_pton(AF_INET6, address.c_str(), bytes), 1) << address;
    std::string name;
    for (int i = 15; i >= 0; --i)
      for (int nibble : {bytes[i] & 15, bytes[i] >> 4}) name += {"0123456789abcdef"[nibble], '.'};
    return name + "ip6.arpa";
  };
  for (const char* address : {"fd00:1:2:3::5", "2001:db8:40:7:1:2:3:4", "fe80::5054:ff:fe12:3456"}) {
    const std::string token = obfuscator.apply(address);
    EXPECT_NE(token, address);
    EXPECT_EQ(obfuscator.apply(reverse6(address)), reverse6(token)) << address;
  }
  const std::string token = obfuscator.apply("1.2.3.4 ");
  unsigned a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(std::sscanf(token.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d), 4);
  const std::string expected = std::to_string(d) + "." + std::to_string(c) + "." +
                               std::to_string(b) + "." + std::to_string(a) + ".in-addr.arpa";
  EXPECT_EQ(obfuscator.apply("4.3.2.1.in-addr.arpa"), expected);
}

// The text is scanned in blocks of 64 bytes: wherever their edges fall, in
// a value or in a run longer than a block, the same values are found.
TEST(Obfuscator, FindsTheSameValuesWhereverTheTextStarts) {
  const std::string text =
      "lichost sshd[1]: from 10.40.9.133:51234 (ws-17.corp.example.com) 12:34:56\n"
      "a-very-long-run-of-value-characters-that-spans-more-than-one-block:10.40.7.21:443_"
      "2001:db8:40:7::21 52:54:00:ab:cd:ef ACME dbserver01.corp.example.com\n";
  Obfuscator obfuscator(hostPolicy());
  const std::string expected = obfuscator.apply(text);
  for (const char* canary : {"lichost", "10.40.9.133", "ws-17", "10.40.7.21", "2001:db8:40",
                             "52:54:00:ab", "ACME", "dbserver01", "example"})
    EXPECT_EQ(expected.find(canary), std::string::npos) << canary << " in " << expected;
  for (std::size_t shift = 1; shift <= 64; ++shift) {
    const std::string pad(shift, ' ');
    EXPECT_EQ(obfuscator.apply(pad + text), pad + expected) << "shifted by " << shift;
  }
}

// Any cut of the text into pieces gives what the whole gives.
TEST(ObfuscatingStream, GivesTheSameTextWhereverThePiecesAreCut) {
  const std::string text =
      "Dec  7 10:00:00 lichost sshd[1]: from 10.40.9.133:51234 (ws-17.corp.example.com)\n"
      "version 7.2.1.5 on ip-10-1-2-3 mac 52:54:00:ab:cd:ef v6 2001:db8::21 ACME\n"
      "mail to ops.team@bank.example from jdoe, hostid 525400a1b2c3, mailto%3Ax%40y.example\n"
      // Rules that read a line's first fields: a socket table, a hosts file.
      "tcp6\tfd00:1:2:3::5:443\tfd00:1:2:3::6:8443\tLISTEN\n"
      "10.1.2.9\tlicense.corp.example.com license\n";
  ObfuscationPolicy policy = hostPolicy();
  policy.userNames = {"jdoe"};
  policy.hostNames.push_back("license");
  Obfuscator whole(policy);
  const std::string expected = whole.apply(text);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Obfuscator obfuscator(policy);
    ObfuscatingStream stream(&obfuscator);
    std::string out(stream.feed(text.substr(0, cut)));
    out += stream.feed(text.substr(cut));
    out += stream.finish();
    EXPECT_EQ(out, expected) << "cut at " << cut;
  }
  Obfuscator obfuscator(policy);
  ObfuscatingStream bytewise(&obfuscator);
  std::string out;
  for (char c : text) out += bytewise.feed(std::string_view(&c, 1));
  out += bytewise.finish();
  EXPECT_EQ(out, expected);
}

TEST(ObfuscatingStream, HoldsBackOnlyTheRunThatMayGoOn) {
  Obfuscator obfuscator(hostPolicy());
  ObfuscatingStream stream(&obfuscator);
  EXPECT_EQ(stream.feed("host 10.40."), "host ");
  EXPECT_EQ(stream.feed("7.21"), "");
  std::string rest(stream.feed(" up\n"));
  EXPECT_TRUE(std::regex_match(rest, std::regex(R"(10\.\d\d\.\d\.\d\d up\n)"))) << rest;
  EXPECT_EQ(stream.finish(), "");
  // A run longer than what is held is let through as it came.
  std::string longRun(ObfuscatingStream::kHeldAtMost + 10, 'x');
  EXPECT_EQ(stream.feed(longRun), longRun);

  ObfuscatingStream plain(nullptr);
  EXPECT_EQ(plain.feed("10.40.7.21"), "10.40.7.21");
  EXPECT_EQ(plain.finish(), "");
}

// The way back: every token of the mapping turns into its original again.
TEST(Reveal, GivesTheOriginalTextBack) {
  const char* texts[] = {
      "lichost.corp.example.com (10.40.7.21) talks to DBSERVER01.Corp.Example.com\n",
      "Lichost, lichost and LICHOST; lichost-backup.log; mail.corp.example.com.\n",
      "route 10.40.7.0/24 via 10.40.7.1 dev eth0; 203.0.113.45:443; ip-10-40-9-133\n",
      "inet6 2001:db8:40:7::21/64 fe80::5054:ff:feab:cdef ::ffff:10.40.7.21\n",
      "ether 52:54:00:AB:CD:EF, Acme Corp and acme_prod\n",
      "version 7.2.1.5 of lichost stays, and so do 127.0.0.1 and 255.255.255.0\n",
  };
  Obfuscator obfuscator(hostPolicy());
  for (const char* text : texts) {
    std::string hidden = obfuscator.apply(text);
    EXPECT_NE(hidden, text);
    EXPECT_EQ(reveal(hidden, obfuscator.mapping()), text) << hidden;
  }
}

TEST(Reveal, ReplacesWholeTokensOnly) {
  const std::map<std::string, std::string> mapping = {
      {"10.7.9.4", "10.1.2.3"}, {"h-5a1f3", "lichost"}, {"h-5a1f3.d-9c2e1.com", "lichost.example.com"},
      {"2001:db8::5", "2001:db8::9"}};
  EXPECT_EQ(reveal("at 10.7.9.4:443, 110.7.9.4 10.7.9.45 1.10.7.9.4 10.7.9.4.1 h-5a1f3x "
                   "h-5a1f3.d-9c2e1.com h-5a1f3.log 2001:db8::5:1 [2001:db8::5]",
                   mapping),
            "at 10.1.2.3:443, 110.7.9.4 10.7.9.45 1.10.7.9.4 10.7.9.4.1 h-5a1f3x "
            "lichost.example.com lichost.log 2001:db8::5:1 [2001:db8::9]");
}

// The mapping holds the whole name and each label; each new pair is told
// once; pairs from elsewhere are added.
TEST(Obfuscator, TellsEachNewTokenOnceAndRemembersPairsFromElsewhere) {
  Obfuscator obfuscator(hostPolicy());
  std::vector<std::pair<std::string, std::string>> told;
  obfuscator.onNewToken([&](std::string_view t, std::string_view o) { told.emplace_back(t, o); });
  std::string out = obfuscator.apply("lichost.corp.example.com lichost 10.40.7.21 10.40.7.21");
  obfuscator.apply("lichost.corp.example.com 10.40.7.21");
  std::set<std::string> originals;
  for (const auto& [token, original] : told) {
    EXPECT_EQ(obfuscator.mapping().at(token), original);
    originals.insert(original);
  }
  EXPECT_EQ(told.size(), obfuscator.mapping().size());
  EXPECT_EQ(originals, (std::set<std::string>{"lichost.corp.example.com", "lichost", "corp",
                                              "example", "10.40.7.21"}));
  obfuscator.remember("h-00000", "otherhost");
  EXPECT_EQ(obfuscator.mapping().at("h-00000"), "otherhost");
  EXPECT_EQ(told.size(), 5u);

  // Pairs a child process made (and wrote to the host's map) are not made
  // again when this one meets their values: the host's name in another
  // spelling, and a word it had not met.
  Obfuscator child(hostPolicy());
  const std::string upper = child.apply("LICHOST"), word = child.apply("Acme");
  ASSERT_NE(upper, "LICHOST");
  ASSERT_NE(word, "Acme");
  obfuscator.remember(upper, "LICHOST");
  obfuscator.remember(word, "Acme");
  EXPECT_EQ(obfuscator.apply("LICHOST Acme"), upper + " " + word);
  EXPECT_EQ(told.size(), 5u);
}

}  // namespace
}  // namespace grindle
