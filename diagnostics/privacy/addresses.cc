// IPv4, IPv6 and hardware addresses: each form found where a run of
// text may hold one, and its token by the keyed permutations of its class.

#include "privacy/obfuscator_impl.h"

namespace grindle {

using namespace privacy;

bool Obfuscator::Impl::keptV4(std::uint32_t v) const {
  std::uint32_t a = v >> 24;
  return a == 0 || a == 127 || a >= 224 || isNetmask(v) || keptV4Set.count(v);
}

std::uint32_t Obfuscator::Impl::permuteV4Octet(int position, std::uint32_t prefix,
                                              std::uint32_t octet, std::uint32_t lo,
                                              std::uint32_t hi) {
  // One HMAC per (position, original octets before it, range) gives the
  // four round functions: 16 four-bit entries each.
  const std::uint64_t context = std::uint64_t(position) | std::uint64_t(prefix) << 2 |
                                std::uint64_t(lo) << 26 | std::uint64_t(hi) << 34;
  auto it = v4Rounds.find(context);
  if (it == v4Rounds.end()) {
    char bytes[6] = {static_cast<char>(position), static_cast<char>(lo), static_cast<char>(hi),
                     static_cast<char>(prefix >> 16), static_cast<char>(prefix >> 8),
                     static_cast<char>(prefix)};
    it = v4Rounds.emplace(context, keyed("ipv4-octet", std::string_view(bytes, sizeof bytes)))
             .first;
  }
  const Digest& d = it->second;
  return permuteWithin(octet, lo, hi, [&d](int round, std::uint32_t half) -> std::uint32_t {
    std::uint8_t byte = d[(round * 16 + half) / 2];
    return half % 2 ? byte >> 4 : byte & 15;
  });
}

// The keyed permutation of one class of addresses (see obfuscate.cc).
std::uint32_t Obfuscator::Impl::mapV4(std::uint32_t v) {
  std::uint32_t a = v >> 24, b = v >> 16 & 0xff, c = v >> 8 & 0xff, d = v & 0xff;
  auto middle = [&](int position, std::uint32_t prefix, std::uint32_t octet) {
    std::uint32_t lo = octet < 10 ? 0 : octet < 100 ? 10 : 100;
    std::uint32_t hi = octet < 10 ? 9 : octet < 100 ? 99 : 255;
    return permuteV4Octet(position, prefix, octet, lo, hi);
  };
  std::uint32_t na = a, nb = b;
  if (a == 10) {
    nb = middle(1, a, b);
  } else if (a == 172 && b >= 16 && b <= 31) {
    nb = permuteV4Octet(1, a, b, 16, 31);
  } else if ((a == 192 && b == 168) || (a == 169 && b == 254)) {
    // both kept
  } else if (a == 100 && b >= 64 && b <= 127) {
    nb = b < 100 ? permuteV4Octet(1, a, b, 64, 99) : permuteV4Octet(1, a, b, 100, 127);
  } else {
    // Public: the first two octets together, walked on while they land in
    // a private or kept range.
    auto isPublic = [](std::uint32_t x, std::uint32_t y) {
      return x != 10 && x != 127 && !(x == 172 && y >= 16 && y <= 31) &&
             !(x == 192 && y == 168) && !(x == 169 && y == 254) && !(x == 100 && y >= 64 && y <= 127);
    };
    std::uint32_t lo = a < 10 ? 1 : a < 100 ? 10 : 100, hi = a < 10 ? 9 : a < 100 ? 99 : 223;
    do {
      std::uint32_t x = permuteV4Octet(0, 0, na, lo, hi);
      nb = middle(1, na, nb);
      na = x;
    } while (!isPublic(na, nb));
  }
  std::uint32_t nc = middle(2, a << 8 | b, c);
  std::uint32_t nd = d;
  if (d != 0 && d != 255) {
    std::uint32_t lo = d < 10 ? 1 : d < 100 ? 10 : 100, hi = d < 10 ? 9 : d < 100 ? 99 : 254;
    nd = permuteV4Octet(3, a << 16 | b << 8 | c, d, lo, hi);
  }
  return na << 24 | nb << 16 | nc << 8 | nd;
}

// The slot of an address, made (and the address mapped) when it is new.
Obfuscator::Impl::V4Tokens& Obfuscator::Impl::v4Entry(std::uint32_t value) {
  static_assert(std::is_trivial_v<V4Tokens>, "slots live in zeroed pages as they are");
  auto slotOf = [](std::uint32_t v, std::size_t mask) {
    return static_cast<std::size_t>((v * 0x9e3779b97f4a7c15ull) >> 32) & mask;
  };
  // At most one slot in two taken.
  if ((v4Count + 1) * 2 > v4Capacity) {
    const std::size_t capacity = v4Capacity ? v4Capacity * 2 : 1024;
    Pages pages(capacity * sizeof(V4Tokens));
    V4Tokens* slots = std::launder(reinterpret_cast<V4Tokens*>(pages.data()));
    for (std::size_t k = 0; k < v4Capacity; ++k) {
      if (!v4Memo[k].used) continue;
      std::size_t i = slotOf(v4Memo[k].value, capacity - 1);
      while (slots[i].used) i = (i + 1) & (capacity - 1);
      slots[i] = v4Memo[k];
    }
    v4Pages = std::move(pages);
    v4Memo = slots;
    v4Capacity = capacity;
  }
  const std::size_t mask = v4Capacity - 1;
  std::size_t i = slotOf(value, mask);
  while (v4Memo[i].used && v4Memo[i].value != value) i = (i + 1) & mask;
  V4Tokens& t = v4Memo[i];
  if (!t.used) {
    const bool kept = keptV4(value);
    std::uint32_t mapped = value;
    if (!kept) {
      mapped = mapV4(value);
      // A result that would read as kept (a netmask, a kept address) is
      // mapped on: the walk stays a permutation of the replaced addresses.
      for (int k = 0; keptV4(mapped) && k < 1 << 20; ++k) mapped = mapV4(mapped);
    }
    t = {value, mapped, true, kept, false, false};
    ++v4Count;
  }
  return t;
}

// The tokens of an address, or null when it is kept.
Obfuscator::Impl::V4Tokens* Obfuscator::Impl::v4Tokens(std::uint32_t value) {
  V4Tokens& t = v4Entry(value);
  return t.kept ? nullptr : &t;
}

// The token of a replaced address as written with `sep` (recorded the
// first time it is written so); the view holds until the next call.
std::string_view Obfuscator::Impl::v4Text(V4Tokens& t, char sep) {
  v4Buffer.clear();
  formatQuad(v4Buffer, t.mapped, sep);
  bool& recorded = sep == '.' ? t.dottedRecorded : t.dashedRecorded;
  if (!recorded) {
    std::string original;
    formatQuad(original, t.value, sep);
    record(v4Buffer, original);
    recorded = true;
  }
  return v4Buffer;
}

// Whether the word just before p (past blanks, '=' or ':') says the dotted
// number after it is a version.
bool Obfuscator::Impl::followsVersionWord(const Scan& sc, std::size_t p) const {
  long i = static_cast<long>(p) - 1;
  for (int k = 0; k < 3; ++k) {
    char c = sc.at(i);
    if (c != ' ' && c != '\t' && c != '=' && c != ':') break;
    --i;
  }
  char word[8];
  int n = 0;
  while (n < 8 && isLetter(sc.at(i))) word[n++] = lower(sc.at(i--));
  if (n == 0 || n == 8 || isLetter(sc.at(i))) return false;
  std::reverse(word, word + n);
  std::string_view w(word, static_cast<std::size_t>(n));
  return w == "version" || w == "ver" || w == "v" || w == "release";
}

std::size_t Obfuscator::Impl::tryV4(Scan& sc, std::size_t p, std::size_t e, char sep,
                                    bool glued) {
  const char* s = sc.text.data();
  auto quad = parseQuad(s, p, e, sep);
  if (!quad) return 0;
  std::size_t q = quad->second;
  if (q < e && (isAlnum(s[q]) || (s[q] == sep && q + 1 < e && isDigit(s[q + 1])))) return 0;
  if (sep == '.' && followsVersionWord(sc, p)) return 0;
  if (glued && q - p == 7) {
    // Glued to a word, a public-looking number of four single digits is a
    // version ("pkg-7.2.1.5"); any other is taken for the address it may be.
    const std::uint32_t a = quad->first >> 24, b = quad->first >> 16 & 0xff;
    if (!(a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168))) return 0;
  }
  // A reverse-DNS name ("3.2.1.10.in-addr.arpa") holds the address
  // backwards: mapped as the address it names, written backwards again.
  static constexpr std::string_view kReverse = ".in-addr.arpa";
  if (sep == '.' && e - q >= kReverse.size() &&
      equalsNoCase(std::string_view(s + q, kReverse.size()), kReverse)) {
    const std::uint32_t v = quad->first;
    const std::uint32_t forward = (v & 0xff) << 24 | (v >> 8 & 0xff) << 16 | (v >> 16 & 0xff) << 8 | v >> 24;
    V4Tokens* t = v4Tokens(forward);
    if (!t) return q;
    const std::uint32_t m = t->mapped;
    std::string backwards;
    formatQuad(backwards, (m & 0xff) << 24 | (m >> 8 & 0xff) << 16 | (m >> 16 & 0xff) << 8 | m >> 24, '.');
    memoKey.assign("r");
    memoKey.append(s + p, q - p);
    if (!findToken(memoKey)) {
      keepAndRecord(memoKey, backwards);
    }
    sc.emit(p, q, backwards);
    return q;
  }
  V4Tokens* t = v4Tokens(quad->first);
  if (t) sc.emit(p, q, v4Text(*t, sep));
  return q;
}

std::array<std::uint16_t, 8> Obfuscator::Impl::mapV6(const V6Text& v,
                                                     const std::array<std::uint16_t, 8>& g) {
  std::array<std::uint16_t, 8> out = g;
  int from = 1;  // the first group mapped
  std::uint32_t firstLo = 0, firstHi = 0;
  if ((g[0] & 0xffc0) == 0xfe80) {
    from = 4;  // link-local: the interface id only
  } else if ((g[0] & 0xfe00) == 0xfc00) {
    from = 0, firstLo = 0xfc00, firstHi = 0xfdff;
  } else if ((g[0] & 0xe000) == 0x2000) {
    from = 0, firstLo = 0x2000, firstHi = 0x3fff;
  }
  for (const V6Text::Written& w : v.written) {
    if (w.index < from) continue;
    std::uint32_t lo, hi;
    if (w.index == 0) {
      lo = firstLo, hi = firstHi;
    } else {
      // Within the values written with as many digits; leading zeros as
      // written keep any value of that width.
      const bool padded = w.length > 1 && g[w.index] < (1u << (4 * (w.length - 1)));
      hi = (1u << (4 * w.length)) - 1;
      lo = padded || w.length == 1 ? 0 : 1u << (4 * (w.length - 1));
    }
    std::string context;
    context += static_cast<char>(w.index);
    for (std::uint32_t x : {lo, hi}) context += {static_cast<char>(x >> 8), static_cast<char>(x)};
    for (int i = 0; i < w.index; ++i)
      context += {static_cast<char>(g[i] >> 8), static_cast<char>(g[i])};
    out[w.index] = static_cast<std::uint16_t>(
        permuteWithin(g[w.index], lo, hi, [&](int round, std::uint32_t half) -> std::uint32_t {
          std::string m = context;
          m += {static_cast<char>(round), static_cast<char>(half >> 8), static_cast<char>(half)};
          Digest d = keyed("ipv6-group", m);
          return std::uint32_t(d[0]) << 8 | d[1];
        }));
  }
  return out;
}

bool Obfuscator::Impl::keptV6(const std::array<std::uint16_t, 8>& g) const {
  bool zero = true;
  for (int i = 0; i < 7; ++i) zero &= g[i] == 0;
  return (zero && g[7] <= 1) || keptV6Set.count(g) > 0;
}

// Whether p lies on a line of a socket table (its first field a protocol
// or a socket's state, as netstat and ss write them): there an IPv6
// address's last ':' and digits are its port, however many digits.
bool Obfuscator::Impl::inSocketLine(const Scan& sc, std::size_t p) const {
  std::string line;
  return sc.lineBefore(p, line) && isSocketLine(line);
}

std::size_t Obfuscator::Impl::tryV6(Scan& sc, std::size_t p, std::size_t e) {
  const char* s = sc.text.data();
  auto v = parseV6(s, p, e);
  // A socket table writes "address:port" without brackets, and a long
  // address cut after a ':' to fit its column ("fd00:1:2:3:4:5:6::443").
  std::size_t portColon = e;
  while (portColon > p && isDigit(s[portColon - 1])) --portColon;
  if (portColon > p + 2 && portColon < e && e - portColon <= 5 && s[portColon - 1] == ':' &&
      (!v || p + v->length > portColon - 1) && inSocketLine(sc, p)) {
    --portColon;
    v = parseV6(s, p, portColon);
    if ((!v || p + v->length != portColon) && s[portColon - 1] == ':' && s[portColon - 2] != ':')
      v = parseV6(s, p, portColon - 1, /*cut=*/true);
  }
  if (!v) return 0;
  const std::size_t end = p + v->length;
  const std::string_view original(s + p, v->length);
  memoKey.assign("6");
  memoKey.append(original);
  if (auto known = findToken(memoKey)) {
    if (*known != original) sc.emit(p, end, *known);
    return end;
  }
  std::string token(original);
  const auto& g = v->groups;
  const bool kept = keptV6(g) || (g[0] >> 8) == 0xff;
  if (kept) {
    // as written
  } else if (v->v4Tail) {
    std::uint32_t v4 = std::uint32_t(g[6]) << 16 | g[7];
    if (V4Tokens* t = v4Tokens(v4)) token.replace(v->v4Offset, v->v4Length, v4Text(*t, '.'));
  } else {
    auto mapped = mapV6(*v, g);
    for (int i = 0; keptV6(mapped) && i < 1 << 16; ++i) mapped = mapV6(*v, mapped);
    bool upperCase = false;
    for (char c : original) upperCase |= (cls(c) & kUpper) != 0;
    static const char kDigitsLower[] = "0123456789abcdef", kDigitsUpper[] = "0123456789ABCDEF";
    const char* digits = upperCase ? kDigitsUpper : kDigitsLower;
    for (const V6Text::Written& w : v->written)
      for (std::size_t k = 0; k < w.length; ++k)
        token[w.offset + k] = digits[mapped[w.index] >> (4 * (w.length - 1 - k)) & 15];
  }
  keepAndRecord(memoKey, token);
  if (token != original) sc.emit(p, end, token);
  return end;
}

std::size_t Obfuscator::Impl::tryHardware(Scan& sc, std::size_t p, std::size_t e) {
  const char* s = sc.text.data();
  auto hw = parseHardware(s, p, e);
  if (!hw) return 0;
  const auto& bytes = hw->first;
  const std::size_t end = hw->second;
  const std::string_view original(s + p, end - p);
  bool zero = true, ones = true;
  for (std::uint8_t b : bytes) zero &= b == 0, ones &= b == 0xff;
  if (zero || ones || (bytes.size() == 6 && (bytes[0] & 1))) return end;  // kept
  memoKey.assign("m");
  memoKey.append(original);
  if (auto known = findToken(memoKey)) {
    sc.emit(p, end, *known);
    return end;
  }
  const std::string claimed = hardwareToken(bytes);
  const std::vector<std::uint8_t> out(claimed.begin(), claimed.end());
  bool upperCase = false;
  for (char c : original) upperCase |= (cls(c) & kUpper) != 0;
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string token(original);
  for (std::size_t i = 0; i < out.size(); ++i) {
    token[3 * i] = digits[out[i] >> 4];
    token[3 * i + 1] = digits[out[i] & 15];
  }
  keepAndRecord(memoKey, token);
  sc.emit(p, end, token);
  return end;
}

// The bytes of a hardware address's token: a locally administered unicast
// address for a MAC, and one token per original whatever its written form.
std::string Obfuscator::Impl::hardwareToken(const std::vector<std::uint8_t>& bytes) {
  const std::string value(bytes.begin(), bytes.end());
  return std::string(claim('m', value, [&](std::uint32_t counter) {
    std::string message = value;
    if (counter) message += '\0' + std::to_string(counter);
    std::string t;
    for (std::uint32_t block = 0; t.size() < bytes.size(); ++block) {
      Digest d = keyed("hardware", message, block);
      t.append(d.begin(), d.begin() + std::min(d.size(), bytes.size() - t.size()));
    }
    if (bytes.size() == 6) t[0] = static_cast<char>((t[0] & 0xfc) | 0x02);
    return t;
  }));
}

// A MAC written without separators ("525400a1b2c3", a host id in the
// control tool's answers): twelve hex digits standing alone, with a digit
// and a letter among them and the letters of one case. A 12-hex-digit id
// of anything else cannot be told from it and is replaced too.
std::size_t Obfuscator::Impl::tryBareHardware(Scan& sc, std::size_t p, std::size_t e) {
  const char* s = sc.text.data();
  constexpr std::size_t kDigits = 12;
  if (p + kDigits > e || (p + kDigits < e && isAlnum(s[p + kDigits]))) return 0;
  std::uint16_t seen = 0;
  for (std::size_t i = p; i < p + kDigits; ++i) {
    if (!isHex(s[i])) return 0;
    seen |= cls(s[i]);
  }
  if (!(seen & kDigit) || !(seen & kLetter) || ((seen & kUpper) && (seen & kLower))) return 0;
  const std::size_t end = p + kDigits;
  std::vector<std::uint8_t> bytes(6);
  for (std::size_t i = 0; i < 6; ++i)
    bytes[i] = static_cast<std::uint8_t>(hexValue(s[p + 2 * i]) << 4 | hexValue(s[p + 2 * i + 1]));
  bool ones = true;
  for (std::uint8_t b : bytes) ones &= b == 0xff;
  if (ones || (bytes[0] & 1)) return end;  // a group address: kept
  const std::string_view original(s + p, kDigits);
  memoKey.assign("M");
  memoKey.append(original);
  if (auto known = findToken(memoKey)) {
    sc.emit(p, end, *known);
    return end;
  }
  const std::string claimed = hardwareToken(bytes);
  const char* digits = (seen & kUpper) ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string token;
  for (char c : claimed) {
    token += digits[static_cast<std::uint8_t>(c) >> 4];
    token += digits[c & 15];
  }
  keepAndRecord(memoKey, token);
  sc.emit(p, end, token);
  return end;
}

// A reverse-DNS name of IPv6 ("5.0.0.0.[...].d.f.ip6.arpa", or a network's
// zone of fewer nibbles): mapped as the address it names would be when
// written in its shortest form, and written back nibble by nibble.
std::size_t Obfuscator::Impl::tryReverseV6(Scan& sc, std::size_t p, std::size_t e) {
  const char* s = sc.text.data();
  std::array<std::uint8_t, 32> nibble{};
  int k = 0;
  std::size_t q = p;
  while (k < 32 && q + 1 < e && isHex(s[q]) && s[q + 1] == '.') nibble[k++] = static_cast<std::uint8_t>(hexValue(s[q])), q += 2;
  static constexpr std::string_view kTail = "ip6.arpa";
  if (k < 4 || e - q < kTail.size() || !equalsNoCase(std::string_view(s + q, kTail.size()), kTail) ||
      (q + kTail.size() < e && isAlnum(s[q + kTail.size()])))
    return 0;
  const std::size_t end = q - 1;  // the last nibble's end; ".ip6.arpa" stays
  const std::string_view original(s + p, end - p);
  memoKey.assign("R");
  memoKey.append(original);
  if (auto known = findToken(memoKey)) {
    if (*known != original) sc.emit(p, end, *known);
    return end;
  }
  // The name holds the address's nibbles backwards.
  std::array<std::uint16_t, 8> g{};
  for (int j = 0; j < k; ++j) g[j / 4] |= static_cast<std::uint16_t>(nibble[k - 1 - j] << (4 * (3 - j % 4)));
  std::string token(original);
  if (!keptV6(g) && (g[0] >> 8) != 0xff) {
    // Its shortest form: the longest run of two or more zero groups left
    // out, every other group written without leading zeros.
    int runStart = -1, runLength = 0;
    for (int i = 0; i < 8;) {
      int j = i;
      while (j < 8 && g[j] == 0) ++j;
      if (j - i > runLength && j - i >= 2) runStart = i, runLength = j - i;
      i = j > i ? j : i + 1;
    }
    V6Text v;
    v.groups = g;
    for (int i = 0; i < 8; ++i) {
      if (i >= runStart && i < runStart + runLength) continue;
      std::size_t digits = 1;
      while (digits < 4 && g[i] >> (4 * digits)) ++digits;
      v.written.push_back({i, 0, digits});
    }
    auto mapped = mapV6(v, g);
    for (int i = 0; keptV6(mapped) && i < 1 << 16; ++i) mapped = mapV6(v, mapped);
    bool upperCase = false;
    for (char c : original) upperCase |= (cls(c) & kUpper) != 0;
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int j = 0; j < k; ++j)
      token[2 * static_cast<std::size_t>(k - 1 - j)] = digits[mapped[j / 4] >> (4 * (3 - j % 4)) & 15];
  }
  keepAndRecord(memoKey, token);
  if (token != original) sc.emit(p, end, token);
  return end;
}

}  // namespace grindle
