#include "privacy/obfuscate.h"

#include "privacy/token_journal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What is replaced, and how (the README says the same for administrators):
//
// Scanning. The text is cut into runs of the characters a value can hold,
// [A-Za-z0-9._:-]; everything else is copied. Inside a run a value may only
// begin where no letter or digit comes just before it, so nothing is found
// in the middle of a word, a hash or a version string.
//
// IPv4 "a.b.c.d" (no leading zeros). Left alone when a letter, '-' or '.' is
// glued before it, when another ".digit" or a letter or digit follows it,
// and when the word just before it (past blanks, '=' or ':') is "version",
// "ver", "v" or "release": "v7.2.1.5", "pkg-7.2.1.5", "1.2.3.4.5" and
// "version 7.2.1.5" are versions. Never replaced: 0/8, 127/8, 224/3
// (multicast and reserved, 255.255.255.255 among them), netmasks
// (contiguous ones: 255.255.255.0, 128.0.0.0, ...) and the kept addresses.
// Each octet is mapped by a keyed permutation whose key is derived from the
// original octets before it, within its number of digits (0-9, 10-99,
// 100-255), so the length stays and addresses sharing a /8, /16 or /24 share
// the mapped one. The last octet keeps 0 and 255 (network and broadcast
// addresses) and maps 1-254. The class stays: 10/8 keeps "10", 172.16/12
// keeps "172" and maps the second octet within 16-31, 192.168/16 and
// 169.254/16 keep both, 100.64/10 keeps "100" and maps within 64-127; a
// public address keeps its first two octets public (a keyed permutation of
// the pair, walked again while it lands in a private range). "ip-10-1-2-3"
// (after a letter and '-') is an address too, written with '-'.
//
// IPv6. Each written group is mapped within the values written with as
// many digits (a group written with leading zeros within all of them),
// keyed by the original groups before it; "::" stays where it is. Kept: ::,
// ::1, multicast ff00::/8 and the kept addresses. fe80::/10 keeps its first
// 64 bits (the interface id is replaced), fc00::/7 maps its first group
// within fc00-fdff, 2000::/3 within 2000-3fff, any other first group stays.
// An address with a dotted IPv4 tail (::ffff:10.1.2.3) keeps its hex part
// and maps the tail as IPv4. Only text with at least one decimal digit is
// taken for an address ("std::string", "dead::beef" are not).
//
// Hardware addresses: six two-digit hex groups joined by ':' or '-', or more
// joined by ':' (InfiniBand). A MAC becomes a locally administered unicast
// one (bit 0x02 set, 0x01 clear); group addresses (bit 0x01 set, broadcast
// among them) and all zeros stay. Hex letters keep the original's case.
//
// Names. A name is labels of [A-Za-z0-9-] joined by '.'. One equal to a
// host name or a domain, or ending with "." and a domain (all compared
// without case), is replaced label by label: the labels before the domain
// are host labels, the domain's are domain labels, the last label of a
// name of two or more labels (the top-level domain) stays. If the labels
// before the domain are an IPv4 address, that is mapped as an address. A
// host name's first label is also replaced wherever it stands alone (no
// letter or digit glued to it: "lichost-backup", "lichost.log"), and a word
// wherever no letter is glued to it ("ACME01", "acme_prod"). Labels and
// words of 1-2 characters stay; longer ones become "h-" (host), "d-"
// (domain) or "w-" (word) and keyed hex digits, as long as the original
// but never shorter than kShortestLabelToken (8): a shorter token would be
// one of too few, and could read as a word. Letters of a token follow the
// original's case: all upper gives all upper, otherwise each upper-case
// letter's place is upper.
//
// Every token comes from HMAC-SHA256 over a type tag and the value with the
// policy's key, so it is the same wherever and whenever that key is used.
// The permutations are 4-round Feistel networks over the smallest number of
// bits that holds the class, walked again until the value is in the class;
// their round functions are HMAC outputs. Addresses are thus never given
// one token for two originals. Labels, words and MACs are hashed, so two
// may meet: the first to claim a token keeps it (the host's map of earlier
// runs claims first), and the other takes the token derived with a counter
// after its value, the first counter whose token is free.

namespace grindle {
namespace {

// ---- character classes ----

enum : std::uint16_t {
  kToken = 1,  // may be part of a value: [A-Za-z0-9._:-]
  kDigit = 2,
  kHex = 4,
  kLetter = 8,
  kLabel = 16,  // [A-Za-z0-9-]
  kColon = 32,
  kUpper = 64,
  kLower = 128,
  kDot = 256,
  kDash = 512,
  kUnderscore = 1024,
};

struct CharClasses {
  std::uint16_t of[256] = {};
};

constexpr CharClasses makeClasses() {
  CharClasses t;
  for (int c = 0; c < 256; ++c) {
    std::uint16_t v = 0;
    if (c >= '0' && c <= '9') v |= kToken | kDigit | kHex | kLabel;
    if (c >= 'a' && c <= 'z') v |= kToken | kLetter | kLabel | kLower;
    if (c >= 'A' && c <= 'Z') v |= kToken | kLetter | kLabel | kUpper;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) v |= kHex;
    if (c == '-') v |= kToken | kLabel | kDash;
    if (c == '.') v |= kToken | kDot;
    if (c == '_') v |= kToken | kUnderscore;
    if (c == ':') v |= kToken | kColon;
    t.of[c] = v;
  }
  return t;
}

constexpr CharClasses kClasses = makeClasses();
constexpr std::uint16_t kLetterRun = kToken | kLetter | kHex | kLabel | kUpper | kLower;

inline std::uint16_t cls(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }
inline bool isDigit(char c) { return cls(c) & kDigit; }
inline bool isHex(char c) { return cls(c) & kHex; }
inline bool isLetter(char c) { return cls(c) & kLetter; }
inline bool isAlnum(char c) { return cls(c) & (kDigit | kLetter); }
inline bool isToken(char c) { return cls(c) & kToken; }
inline char lower(char c) { return (cls(c) & kUpper) ? static_cast<char>(c + 32) : c; }
inline char upper(char c) { return (cls(c) & kLower) ? static_cast<char>(c - 32) : c; }
inline int hexValue(char c) { return isDigit(c) ? c - '0' : lower(c) - 'a' + 10; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// ---- HMAC-SHA256 with the run's key ----

using Digest = std::array<std::uint8_t, 32>;

class Hmac {
 public:
  explicit Hmac(const std::string& key) {
    // The configuration file is not read: this is a static program, and a
    // host's configuration may name provider modules it would try to load.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx_ = mac_ ? EVP_MAC_CTX_new(mac_) : nullptr;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    static const unsigned char kNoKey = 0;
    const unsigned char* bytes =
        key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
    if (!ctx_ || !EVP_MAC_init(ctx_, bytes, key.size(), params)) {
      release();
      throw std::runtime_error("HMAC-SHA256 is not available from the crypto library");
    }
  }
  ~Hmac() { release(); }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  Digest operator()(std::string_view message) {
    Digest out{};
    std::size_t n = 0;
    // A null key starts again from the key given at first.
    if (!EVP_MAC_init(ctx_, nullptr, 0, nullptr) ||
        !EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(message.data()),
                        message.size()) ||
        !EVP_MAC_final(ctx_, out.data(), &n, out.size()) || n != out.size())
      throw std::runtime_error("HMAC-SHA256 failed");
    return out;
  }

 private:
  void release() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
    ctx_ = nullptr;
    mac_ = nullptr;
  }
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
};

// ---- keyed permutations of small ranges ----

int bitsFor(std::uint32_t n) {  // bits that hold 0..n-1, at least 2
  int bits = 2;
  while ((std::uint32_t{1} << bits) < n) ++bits;
  return bits;
}

// A 4-round unbalanced Feistel network over `bits` bits: each round changes
// one half by the round function of the other, so it is a permutation
// whatever `round` returns.
template <class Round>
std::uint32_t feistel(std::uint32_t x, int bits, Round& round) {
  const int highBits = bits / 2, lowBits = bits - highBits;
  const std::uint32_t highMask = (std::uint32_t{1} << highBits) - 1;
  const std::uint32_t lowMask = (std::uint32_t{1} << lowBits) - 1;
  std::uint32_t high = x >> lowBits, low = x & lowMask;
  for (int r = 0; r < 4; ++r) {
    if (r % 2 == 0)
      high = (high ^ round(r, low)) & highMask;
    else
      low = (low ^ round(r, high)) & lowMask;
  }
  return high << lowBits | low;
}

// A keyed permutation of lo..hi: the network over enough bits, applied again
// while the value falls outside (it comes back into the range, since the
// network permutes the larger set).
template <class Round>
std::uint32_t permuteWithin(std::uint32_t x, std::uint32_t lo, std::uint32_t hi, Round round) {
  const std::uint32_t n = hi - lo + 1;
  const int bits = bitsFor(n);
  std::uint32_t y = x - lo;
  do y = feistel(y, bits, round);
  while (y >= n);
  return y + lo;
}

// ---- address parsing ----

bool isNetmask(std::uint32_t v) { return (~v & (~v + 1)) == 0; }  // ones, then zeros

// "a.b.c.d" at s[p..e) with separator `sep`: the value and the end, or
// nothing. Octets have 1-3 digits, no leading zero, at most 255.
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

void formatQuad(std::string& out, std::uint32_t v, char sep) {
  for (int k = 3; k >= 0; --k) {
    out += std::to_string(v >> (8 * k) & 0xff);
    if (k) out += sep;
  }
}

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
bool portFollows(const char* s, std::size_t q, std::size_t e) {
  if (q + 6 > e || s[q] != ':') return false;
  for (std::size_t i = q + 1; i < q + 6; ++i)
    if (!isDigit(s[i])) return false;
  return q + 6 == e || !isAlnum(s[q + 6]);
}

std::optional<V6Text> parseV6(const char* s, std::size_t p, std::size_t e) {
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
  if (colons < 2 || (!doubleColon && colons < (dotted ? 6 : 7))) return std::nullopt;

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
  if (compressed ? total > 7 : total != 8) return std::nullopt;
  // What follows must not continue it.
  if (q < e && (isAlnum(s[q]) || (s[q] == ':' && q + 1 < e && isAlnum(s[q + 1]) && !portFollows(s, q, e)) ||
                (s[q] == '.' && q + 1 < e && isDigit(s[q + 1]))))
    return std::nullopt;
  bool anyDigit = false;
  for (std::size_t i = p; i < q && !anyDigit; ++i) anyDigit = isDigit(s[i]);
  if (!anyDigit) return std::nullopt;
  for (int i = 0; i < headCount; ++i) {
    v.groups[i] = head[i].value;
    v.written.push_back({i, head[i].offset, head[i].length});
  }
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

// Hardware addresses: two-digit hex groups, six joined by ':' or '-', or
// more joined by ':'. The bytes and the end, or nothing.
std::optional<std::pair<std::vector<std::uint8_t>, std::size_t>> parseHardware(
    const char* s, std::size_t p, std::size_t e) {
  if (p + 17 > e || !isHex(s[p]) || !isHex(s[p + 1])) return std::nullopt;
  const char sep = s[p + 2];
  if (sep != ':' && sep != '-') return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::size_t q = p;
  for (;;) {
    if (q + 2 > e || !isHex(s[q]) || !isHex(s[q + 1])) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hexValue(s[q]) << 4 | hexValue(s[q + 1])));
    q += 2;
    if (q + 2 < e && s[q] == sep && isHex(s[q + 1]) && isHex(s[q + 2]) &&
        (q + 3 >= e || !isAlnum(s[q + 3])))
      ++q;
    else
      break;
  }
  if (bytes.size() < 6 || (sep == '-' && bytes.size() != 6)) return std::nullopt;
  if (q < e && (isAlnum(s[q]) || (s[q] == sep && q + 1 < e && isAlnum(s[q + 1]))))
    return std::nullopt;
  return std::make_pair(std::move(bytes), q);
}

// Gives the token the original's case: all upper-case letters make an
// upper-case token, else each upper-case letter's place is upper case.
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

// The classes of 64 bytes as bit masks (bit i: byte i).
struct BlockMasks {
  std::uint64_t token = 0, digit = 0, letter = 0, colon = 0, dot = 0, dash = 0, underscore = 0;

  // The classes of the bytes [from, to), as the character table gives them.
  std::uint16_t classesBetween(unsigned from, unsigned to) const {
    const std::uint64_t m = (to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1) &
                            (~std::uint64_t{0} << from);
    std::uint16_t c = kToken;
    if (digit & m) c |= kDigit | kHex | kLabel;
    if (letter & m) c |= kLetter | kHex | kLabel | kUpper | kLower;
    if (colon & m) c |= kColon;
    if (dot & m) c |= kDot;
    if (dash & m) c |= kDash | kLabel;
    if (underscore & m) c |= kUnderscore;
    return c;
  }
};

BlockMasks classify(const char* s, std::size_t n) {
  BlockMasks m;
#if defined(__SSE2__)
  if (n == 64) {
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
      auto in = [](__m128i x, char lo, char hi) {  // lo <= x <= hi, as signed bytes
        return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
      };
      auto bits = [k](__m128i x) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))) << (16 * k);
      };
      const __m128i digit = in(v, '0', '9');
      const __m128i letter = in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
      const __m128i colon = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
      const __m128i dot = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
      const __m128i dash = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
      const __m128i underscore = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
      const __m128i token = _mm_or_si128(_mm_or_si128(_mm_or_si128(digit, letter), colon),
                                         _mm_or_si128(_mm_or_si128(dot, dash), underscore));
      m.token |= bits(token);
      m.digit |= bits(digit);
      m.letter |= bits(letter);
      m.colon |= bits(colon);
      m.dot |= bits(dot);
      m.dash |= bits(dash);
      m.underscore |= bits(underscore);
    }
    return m;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t c = cls(s[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c & kToken) m.token |= bit;
    if (c & kDigit) m.digit |= bit;
    if (c & kLetter) m.letter |= bit;
    if (c & kColon) m.colon |= bit;
    if (c & kDot) m.dot |= bit;
    if (c & kDash) m.dash |= bit;
    if (c & kUnderscore) m.underscore |= bit;
  }
  return m;
}

}  // namespace

// ---- the obfuscator ----

struct Obfuscator::Impl {
  explicit Impl(ObfuscationPolicy p);

  // The scanner. `before` is the raw text just before `text`.
  void scan(std::string& out, std::string_view text, std::string_view before);

  struct Scan {
    std::string& out;
    std::string_view text;
    std::string_view before;
    std::size_t copied = 0;
    void emit(std::size_t from, std::size_t to, std::string_view token) {
      out.append(text.data() + copied, from - copied);
      out.append(token);
      copied = to;
    }
    // The character at `i`, which may lie before the text (in `before`).
    char at(long i) const {
      if (i >= 0) return text[static_cast<std::size_t>(i)];
      long j = static_cast<long>(before.size()) + i;
      return j >= 0 ? before[static_cast<std::size_t>(j)] : ' ';
    }
  };
  // `seen`: the classes of the run's characters, together.
  void processRun(Scan& sc, std::size_t b, std::size_t e, std::uint16_t seen);
  std::size_t tryName(Scan& sc, std::size_t p, std::size_t e);
  std::size_t tryNamePrefix(Scan& sc, std::size_t p, std::string_view name);
  enum NameIs { kNotAName = 1, kKeptName, kReplacedName };
  NameIs nameToken(std::string_view name, int labels, std::string& token);
  std::size_t tryPhrase(Scan& sc, std::size_t p, std::size_t e, char prev);
  std::size_t tryHardware(Scan& sc, std::size_t p, std::size_t e);
  std::size_t tryV6(Scan& sc, std::size_t p, std::size_t e);
  std::size_t tryV4(Scan& sc, std::size_t p, std::size_t e, char sep, bool privateOnly = false);
  bool followsVersionWord(const Scan& sc, std::size_t p) const;

  // Tokens.
  std::string labelToken(char type, std::string_view label);
  struct V4Tokens;
  struct V4Slot;
  V4Slot& v4Slot(std::uint32_t value);
  V4Tokens* v4Tokens(std::uint32_t value);
  const std::string& v4Text(V4Tokens& t, std::uint32_t value, char sep);
  std::uint32_t permuteV4Octet(int position, std::uint32_t prefix, std::uint32_t octet,
                               std::uint32_t lo, std::uint32_t hi);
  std::uint32_t mapV4(std::uint32_t value);
  bool keptV4(std::uint32_t value) const;
  std::array<std::uint16_t, 8> mapV6(const V6Text& v, const std::array<std::uint16_t, 8>& groups);
  Digest keyed(std::string_view type, std::string_view value, std::uint32_t block = 0);
  void record(const std::string& token, std::string_view original);

  // The arbiter of hashed tokens: which original of a type (a label type
  // or 'm' for MACs) holds each token, and which token each original
  // holds; both sides in a canonical form (lower case, a MAC's bytes).
  // `derive(counter)` gives the canonical candidates in turn.
  template <class Derive>
  const std::string& claim(char type, std::string_view original, Derive derive);
  void claimPair(const std::string& token, const std::string& original);
  std::unordered_map<std::string, std::string> tokenHolder;  // type + token -> original
  std::unordered_map<std::string, std::string> heldToken;    // type + original -> token
  std::string claimKey;

  ObfuscationPolicy policy;
  Hmac hmac;
  std::map<std::string, std::string> mapping;
  NewToken onNew;
  std::shared_ptr<TokenJournal> journal;

  // The names and words, lower case.
  std::deque<std::string> owned;
  std::unordered_set<std::string_view> hostNames, domains, keptNames;
  std::unordered_set<std::string_view> ordinaryNames;  // host names that are ordinary words
  bool inNameContext(const Scan& sc, std::size_t p) const;
  // Quick refusals: by lower-case first character, bit n is set when a
  // name (or word) of that length begins with it.
  using FirstAndLength = std::array<std::uint64_t, 256>;
  FirstAndLength wholeNames{};   // host names, domains, kept names
  FirstAndLength domainNames{};  // domains
  FirstAndLength anything{};     // all of them and the words
  bool namesActive = false;
  // The names met last, with what they became (logs repeat them).
  struct NameSeen {
    std::string name, token;
    int is = 0;  // a NameIs, 0 when empty
  };
  std::vector<NameSeen> namesSeen = std::vector<NameSeen>(limits::kRecentNames);
  struct Phrase {
    std::string text;  // lower case
    char type;         // 'h' (a host's short name) or 'w'
  };
  std::array<std::vector<Phrase>, 256> phrases;  // by first character, longest first
  bool phrasesActive = false;

  std::unordered_set<std::uint32_t> keptV4Set;
  std::set<std::array<std::uint16_t, 8>> keptV6Set;

  // Memos: each distinct value is derived once.
  struct V4Tokens {
    bool kept;
    std::uint32_t mapped;
    std::string dotted, dashed;  // the token as written, once it was
  };
  std::unordered_map<std::uint32_t, V4Tokens> v4Memo;
  // In front of v4Memo, what the scanner needs of the addresses met last.
  struct V4Slot {
    std::uint32_t value = 0, mapped = 0;
    bool kept = false, dottedRecorded = false;
    V4Tokens* tokens = nullptr;
  };
  std::vector<V4Slot> v4Seen = std::vector<V4Slot>(limits::kRecentAddresses);
  std::unordered_map<std::uint64_t, Digest> v4Rounds;
  std::unordered_map<std::string, std::string> memo;  // type tag + original -> token
  // The memo, with the entries met last in front of it.
  const std::string* findToken(const std::string& key);
  const std::string& keepToken(const std::string& key, const std::string& token);
  struct TokenSeen {
    std::string key;
    const std::string* token = nullptr;
  };
  std::vector<TokenSeen> tokensSeen = std::vector<TokenSeen>(limits::kRecentTokens);
  std::string memoKey, lowerBuf, message;
};

namespace {

using FirstAndLength = std::array<std::uint64_t, 256>;
void mark(FirstAndLength& t, std::string_view lowerText) {
  t[static_cast<unsigned char>(lowerText[0])] |= std::uint64_t{1} << std::min<std::size_t>(lowerText.size(), 63);
}
// Spreads the caches' slots: the length and the first and last eight
// bytes, mixed. Texts alike in those share a slot and take turns in it.
std::size_t hashOf(std::string_view text) {
  std::uint64_t head = 0, tail = 0;
  const std::size_t n = text.size();
  if (n > 0) std::memcpy(&head, text.data(), std::min<std::size_t>(n, 8));
  if (n > 8) std::memcpy(&tail, text.data() + n - std::min<std::size_t>(n - 8, 8), std::min<std::size_t>(n - 8, 8));
  std::uint64_t h = head ^ (tail + n) * 0x9e3779b97f4a7c15ull;
  h = (h ^ h >> 30) * 0xbf58476d1ce4e5b9ull;  // every input bit into the low bits
  h = (h ^ h >> 27) * 0x94d049bb133111ebull;
  return static_cast<std::size_t>(h ^ h >> 31);
}

// The top bits of a 32-bit product pick one of the addresses' slots.
constexpr int bitsFor(std::size_t slots) {
  int bits = 0;
  while ((std::size_t{1} << bits) < slots) ++bits;
  return bits;
}
static_assert((limits::kRecentAddresses & (limits::kRecentAddresses - 1)) == 0, "a power of two");
constexpr int kV4SlotShift = 32 - bitsFor(limits::kRecentAddresses);

bool marked(const FirstAndLength& t, char first, std::size_t n) {
  return t[static_cast<unsigned char>(lower(first))] >> std::min<std::size_t>(n, 63) & 1;
}

// Words a host or alias may be called that are also ordinary words of logs,
// answers and the collector's own text. Such a single label is replaced
// only where it stands as a name; as prose it cannot be told from the word.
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
      "queue",   "report",   "reports",  "search",  "shared",   "staging",  "store"};
  if (label.size() > 16) return false;
  return kWords.count(lowered(label)) > 0;
}

std::string_view trimDots(std::string_view name) {
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

}  // namespace

Obfuscator::Impl::Impl(ObfuscationPolicy p) : policy(std::move(p)), hmac(policy.key) {
  auto own = [&](std::string_view text) -> std::string_view {
    owned.push_back(lowered(text));
    return owned.back();
  };
  auto addPhrase = [&](std::string_view text, char type) {
    if (text.size() < 3) return;  // 1-2 characters stay, as labels do
    std::string low = lowered(text);
    auto& bucket = phrases[static_cast<unsigned char>(low[0])];
    for (const Phrase& ph : bucket)
      if (ph.text == low) return;  // a host's name wins over the same word
    bucket.push_back({low, type});
    mark(anything, low);
    std::stable_sort(bucket.begin(), bucket.end(), [](const Phrase& a, const Phrase& b) {
      return a.text.size() > b.text.size();
    });
    phrasesActive = true;
  };
  for (const std::string& raw : policy.hostNames) {
    std::string_view name = trimDots(raw);
    if (name.empty()) continue;
    std::string_view low = own(name);
    hostNames.insert(low);
    mark(wholeNames, low);
    mark(anything, low);
    // A label that is an ordinary word ("license", "mail") stands for the
    // host only where it stands as a name (see inNameContext).
    const std::string_view first = name.substr(0, name.find('.'));
    if (isOrdinaryWord(first)) {
      if (first.size() == name.size()) ordinaryNames.insert(low);
      continue;
    }
    addPhrase(first, 'h');
  }
  for (const std::string& raw : policy.domains) {
    std::string_view name = trimDots(raw);
    if (name.empty()) continue;
    std::string_view low = own(name);
    domains.insert(low);
    mark(wholeNames, low);
    mark(domainNames, low);
    mark(anything, low);
  }
  namesActive = !hostNames.empty() || !domains.empty();
  for (const std::string& word : policy.words) {
    // A word holding characters no value holds (a space) is taken as its
    // parts, each replaced on its own.
    std::size_t i = 0;
    while (i < word.size()) {
      while (i < word.size() && !isToken(word[i])) ++i;
      std::size_t start = i;
      while (i < word.size() && isToken(word[i])) ++i;
      if (i > start) addPhrase(std::string_view(word).substr(start, i - start), 'w');
    }
  }
  for (const std::string& kept : policy.keptAddresses) {
    std::string_view text = trimDots(kept);
    if (text.empty()) continue;
    auto quad = parseQuad(text.data(), 0, text.size(), '.');
    if (quad && quad->second == text.size()) {
      keptV4Set.insert(quad->first);
      continue;
    }
    auto v6 = parseV6(text.data(), 0, text.size());
    if (v6 && v6->length == text.size()) {
      keptV6Set.insert(v6->groups);
      continue;
    }
    std::string_view low = own(text);
    keptNames.insert(low);
    mark(wholeNames, low);
    mark(anything, low);
  }
}

Digest Obfuscator::Impl::keyed(std::string_view type, std::string_view value, std::uint32_t block) {
  message.assign(type);
  message += '\0';
  message.append(value);
  if (block) {
    message += '\0';
    message += std::to_string(block);
  }
  return hmac(message);
}

const std::string* Obfuscator::Impl::findToken(const std::string& key) {
  TokenSeen& slot = tokensSeen[hashOf(key) % tokensSeen.size()];
  if (slot.token && slot.key == key) return slot.token;
  auto it = memo.find(key);
  if (it == memo.end()) return nullptr;
  slot.key = key;
  slot.token = &it->second;
  return slot.token;
}

const std::string& Obfuscator::Impl::keepToken(const std::string& key, const std::string& token) {
  const std::string& kept = memo.emplace(key, token).first->second;
  TokenSeen& slot = tokensSeen[hashOf(key) % tokensSeen.size()];
  slot.key = key;
  slot.token = &kept;
  return kept;
}

void Obfuscator::Impl::record(const std::string& token, std::string_view original) {
  if (token == original) return;
  auto [it, made] = mapping.emplace(token, std::string(original));
  if (!made) return;
  if (journal) journal->append(it->first, it->second);
  if (onNew) onNew(it->first, it->second);
}

// ---- names and words ----

template <class Derive>
const std::string& Obfuscator::Impl::claim(char type, std::string_view original, Derive derive) {
  claimKey.assign(1, type);
  claimKey.append(original);
  if (auto held = heldToken.find(claimKey); held != heldToken.end()) return held->second;
  std::string ownKey = claimKey;
  for (std::uint32_t counter = 0;; ++counter) {
    std::string token = derive(counter);
    auto [holder, fresh] = tokenHolder.emplace(std::string(1, type) + token, std::string(original));
    if (fresh || holder->second == original)
      return heldToken.emplace(std::move(ownKey), std::move(token)).first->second;
  }
}

namespace {

// "h-5a1f3c0b": a label token's form, in any case.
bool isLabelToken(std::string_view t) {
  if (t.size() < kShortestLabelToken || t[1] != '-') return false;
  const char type = lower(t[0]);
  if (type != 'h' && type != 'd' && type != 'w') return false;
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

// The bytes of a whole text that is a hardware address, or nothing.
std::optional<std::string> hardwareBytes(std::string_view t) {
  auto hw = parseHardware(t.data(), 0, t.size());
  if (!hw || hw->second != t.size()) return std::nullopt;
  return std::string(hw->first.begin(), hw->first.end());
}

}  // namespace

// A pair made elsewhere: a label's or a MAC's token claims its place,
// unless its token or its original already has another (the first claim
// wins; a map edited by hand may hold both).
void Obfuscator::Impl::claimPair(const std::string& token, const std::string& original) {
  char type;
  std::string canonicalToken, canonicalOriginal;
  if (isLabelToken(token) && isLabel(original)) {
    type = lower(token[0]);
    canonicalToken = lowered(token);
    canonicalOriginal = lowered(original);
  } else {
    auto tokenBytes = hardwareBytes(token);
    auto originalBytes = tokenBytes ? hardwareBytes(original) : std::nullopt;
    if (!originalBytes || originalBytes->size() != tokenBytes->size()) return;
    type = 'm';
    canonicalToken = std::move(*tokenBytes);
    canonicalOriginal = std::move(*originalBytes);
  }
  std::string holderKey = type + canonicalToken, heldKey = type + canonicalOriginal;
  if (tokenHolder.count(holderKey) || heldToken.count(heldKey)) return;
  tokenHolder.emplace(std::move(holderKey), std::move(canonicalOriginal));
  heldToken.emplace(std::move(heldKey), std::move(canonicalToken));
}

std::string Obfuscator::Impl::labelToken(char type, std::string_view label) {
  if (label.size() <= 2) return std::string(label);
  memoKey.assign(1, type);
  memoKey.append(label);
  if (const std::string* known = findToken(memoKey)) return *known;
  const std::string key = memoKey;

  const std::string low = lowered(label);
  const char tag[] = {'l', 'a', 'b', 'e', 'l', '-', type};
  const std::string_view typeTag(tag, sizeof tag);
  const std::size_t length = std::max(label.size(), kShortestLabelToken);
  std::string token = claim(type, low, [&](std::uint32_t counter) {
    std::string value = low;
    if (counter) value += '\0' + std::to_string(counter);
    std::string t = {type, '-'};
    static const char kHexDigits[] = "0123456789abcdef";
    Digest d{};
    for (std::size_t i = 0; t.size() < length; ++i) {
      if (i % 64 == 0) d = keyed(typeTag, value, static_cast<std::uint32_t>(i / 64));
      std::uint8_t byte = d[i % 64 / 2];
      t += kHexDigits[i % 2 ? byte & 15 : byte >> 4];
    }
    return t;
  });
  followCase(token, label);
  record(token, label);
  keepToken(key, token);
  return token;
}

// Whether the word at p stands as a name: after "@" (user@host) or "//" (a
// URL's host), or among the names of a hosts-file line (an address first).
bool Obfuscator::Impl::inNameContext(const Scan& sc, std::size_t p) const {
  const long at = static_cast<long>(p);
  if (sc.at(at - 1) == '@') return true;
  if (sc.at(at - 1) == '/' && sc.at(at - 2) == '/') return true;
  // Back over the names and blanks before it to the line's first field.
  long i = at - 1;
  const long limit = -static_cast<long>(sc.before.size());
  if (sc.at(i) != ' ' && sc.at(i) != '\t') return false;
  while (i >= limit && sc.at(i) != '\n') --i;
  // Past what is known of the text: a line's start only at the very first.
  if (i < limit && !sc.before.empty()) return false;
  std::string line;
  for (long k = i + 1; k < at; ++k) line += sc.at(k);
  const std::size_t end = line.find_first_of(" \t");
  if (end == std::string::npos || end == 0) return false;
  auto quad = parseQuad(line.data(), 0, end, '.');
  if (quad && quad->second == end) return true;
  auto v6 = parseV6(line.data(), 0, end);
  return v6 && v6->length == end;
}

// A name at p (labels joined by '.'), replaced when it is a host's name, a
// domain or under one. Returns the end when it handled the name (a kept
// name is skipped whole), else 0.
std::size_t Obfuscator::Impl::tryName(Scan& sc, std::size_t p, std::size_t e) {
  const char* s = sc.text.data();
  std::size_t q = p, end = p;
  int labels = 0;
  for (;;) {
    std::size_t start = q;
    while (q < e && (cls(s[q]) & kLabel)) ++q;
    if (q == start) break;
    end = q;
    ++labels;
    if (q + 1 < e && s[q] == '.' && (cls(s[q + 1]) & kLabel))
      ++q;
    else
      break;
  }
  const std::string_view name(s + p, end - p);
  const std::size_t n = name.size();
  bool maybe = marked(wholeNames, name[0], n);
  for (std::size_t k = 0; k + 1 < n && !maybe; ++k)
    if (name[k] == '.') maybe = marked(domainNames, name[k + 1], n - k - 1);
  NameSeen* seen = nullptr;
  if (maybe) {
    seen = &namesSeen[hashOf(name) % namesSeen.size()];
    if (!seen->is || seen->name != name) {
      seen->name.assign(name);
      seen->is = nameToken(name, labels, seen->token);
    }
  }
  if (!seen || seen->is == kNotAName) return labels > 1 ? tryNamePrefix(sc, p, name) : 0;
  if (seen->is == kReplacedName && labels == 1 && ordinaryNames.count(lowered(name)) &&
      !inNameContext(sc, p))
    return 0;  // an ordinary word in prose, not the host
  if (seen->is == kReplacedName) sc.emit(p, end, seen->token);
  return end;
}

// A name that goes on past a host's name or domain ("HOST.DOMAIN.log",
// "HOST.DOMAIN.pid"): its longest beginning that is one is replaced, the
// rest kept.
std::size_t Obfuscator::Impl::tryNamePrefix(Scan& sc, std::size_t p, std::string_view name) {
  for (std::size_t cut = name.rfind('.'); cut != std::string_view::npos && cut > 0;
       cut = name.rfind('.', cut - 1)) {
    const std::string_view prefix = name.substr(0, cut);
    bool maybe = marked(wholeNames, prefix[0], cut);
    for (std::size_t k = 0; k + 1 < cut && !maybe; ++k)
      if (prefix[k] == '.') maybe = marked(domainNames, prefix[k + 1], cut - k - 1);
    if (!maybe) continue;
    const int labels = 1 + static_cast<int>(std::count(prefix.begin(), prefix.end(), '.'));
    if (labels == 1 && ordinaryNames.count(lowered(prefix))) continue;  // "license.txt"
    std::string token;
    const NameIs is = nameToken(prefix, labels, token);
    if (is == kNotAName) continue;
    if (is == kReplacedName) sc.emit(p, p + cut, token);
    return p + cut;
  }
  return 0;
}

// What a name becomes: not a name of the host's, a kept name, or `token`.
Obfuscator::Impl::NameIs Obfuscator::Impl::nameToken(std::string_view name, int labels,
                                                     std::string& token) {
  const std::size_t n = name.size();

  lowerBuf.assign(name);
  for (char& c : lowerBuf) c = lower(c);
  const std::string_view low(lowerBuf);
  if (keptNames.count(low)) return kKeptName;
  long domainStart = -1;  // where the domain's labels begin
  if (domains.count(low)) domainStart = 0;
  for (std::size_t k = 0; k + 1 < n && domainStart < 0; ++k)
    if (name[k] == '.' && marked(domainNames, name[k + 1], n - k - 1) && domains.count(low.substr(k + 1)))
      domainStart = static_cast<long>(k + 1);
  std::size_t hostEnd;  // the host's labels are name[0, hostEnd)
  if (domainStart >= 0) {
    hostEnd = domainStart > 0 ? static_cast<std::size_t>(domainStart) - 1 : 0;
  } else if (hostNames.count(low)) {
    // A host's name outside the listed domains: its first label is the
    // host's, the rest its domain.
    hostEnd = std::min(name.find('.'), n);
    domainStart = static_cast<long>(hostEnd + 1);
  } else {
    return kNotAName;
  }

  memoKey.assign("n");
  memoKey.append(name);
  if (const std::string* known = findToken(memoKey)) {
    token = *known;
    return kReplacedName;
  }
  const std::string key = memoKey;  // labelToken below uses memoKey too
  // Built label by label: a label's token may be longer than the label.
  token.clear();
  // The host's part: an address as an address, else label by label.
  auto quad = hostEnd ? parseQuad(name.data(), 0, hostEnd, '.') : std::nullopt;
  if (quad && quad->second == hostEnd) {
    V4Tokens* t = v4Tokens(quad->first);
    token += t ? std::string_view(v4Text(*t, quad->first, '.')) : name.substr(0, hostEnd);
  } else {
    for (std::size_t k = 0; k < hostEnd;) {
      std::size_t dot = std::min(name.find('.', k), hostEnd);
      token += labelToken('h', name.substr(k, dot - k));
      if (dot < hostEnd) token += '.';
      k = dot + 1;
    }
  }
  if (hostEnd > 0 && static_cast<std::size_t>(domainStart) < n) token += '.';
  // The domain's labels; the last label of a longer name stays, unless it
  // is one of the words.
  for (std::size_t k = static_cast<std::size_t>(domainStart); k < n;) {
    std::size_t dot = std::min(name.find('.', k), n);
    std::string_view label = name.substr(k, dot - k);
    std::string t;
    if (dot < n || labels == 1) {
      t = labelToken('d', label);
    } else {
      t = std::string(label);
      const auto& bucket = phrases[static_cast<unsigned char>(lower(label[0]))];
      for (const Phrase& ph : bucket)
        if (ph.type == 'w' && equalsNoCase(ph.text, label)) t = labelToken('w', label);
    }
    token += t;
    if (dot < n) token += '.';
    k = dot + 1;
  }
  record(token, name);
  keepToken(key, token);
  return kReplacedName;
}

// A host's short name or a word at p.
std::size_t Obfuscator::Impl::tryPhrase(Scan& sc, std::size_t p, std::size_t e, char prev) {
  const char* s = sc.text.data();
  const auto& bucket = phrases[static_cast<unsigned char>(lower(s[p]))];
  for (const Phrase& ph : bucket) {
    const std::size_t n = ph.text.size();
    if (p + n > e) continue;
    // A host name must not be glued to a letter or digit ("web1" is not in
    // "web10"), a word only not to a letter ("ACME01").
    auto glued = [&](char c) { return ph.type == 'h' ? isAlnum(c) : isLetter(c); };
    if (glued(prev) || (p + n < e && glued(s[p + n]))) continue;
    std::string_view text(s + p, n);
    if (!equalsNoCase(text, ph.text)) continue;
    std::string token = labelToken(ph.type, text);
    sc.emit(p, p + n, token);
    return p + n;
  }
  return 0;
}

// ---- addresses ----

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

// The keyed permutation of one class of addresses (see the top of the file).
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

// The tokens of an address, or null when it is kept.
Obfuscator::Impl::V4Slot& Obfuscator::Impl::v4Slot(std::uint32_t value) {
  V4Slot& slot = v4Seen[(value * 2654435761u) >> kV4SlotShift];
  if (!slot.tokens || slot.value != value) {
    auto it = v4Memo.find(value);
    if (it == v4Memo.end()) {
      const bool kept = keptV4(value);
      std::uint32_t mapped = value;
      if (!kept) {
        mapped = mapV4(value);
        // A result that would read as kept (a netmask, a kept address) is
        // mapped on: the walk stays a permutation of the replaced addresses.
        for (int i = 0; keptV4(mapped) && i < 1 << 20; ++i) mapped = mapV4(mapped);
      }
      it = v4Memo.emplace(value, V4Tokens{kept, mapped, {}, {}}).first;
    }
    const V4Tokens& t = it->second;
    slot = {value, t.mapped, t.kept, !t.dotted.empty(), &it->second};
  }
  return slot;
}

Obfuscator::Impl::V4Tokens* Obfuscator::Impl::v4Tokens(std::uint32_t value) {
  V4Slot& slot = v4Slot(value);
  return slot.kept ? nullptr : slot.tokens;
}

// The token of a replaced address as written with `sep` (recorded the
// first time it is written so).
const std::string& Obfuscator::Impl::v4Text(V4Tokens& t, std::uint32_t value, char sep) {
  std::string& text = sep == '.' ? t.dotted : t.dashed;
  if (text.empty()) {
    formatQuad(text, t.mapped, sep);
    std::string original;
    formatQuad(original, value, sep);
    record(text, original);
  }
  return text;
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
                                    bool privateOnly) {
  const char* s = sc.text.data();
  auto quad = parseQuad(s, p, e, sep);
  if (!quad) return 0;
  std::size_t q = quad->second;
  if (q < e && (isAlnum(s[q]) || (s[q] == sep && q + 1 < e && isDigit(s[q + 1])))) return 0;
  if (sep == '.' && followsVersionWord(sc, p)) return 0;
  if (privateOnly) {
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
    std::string original(s + p, q - p);
    record(backwards, original);
    sc.emit(p, q, backwards);
    return q;
  }
  V4Slot& slot = v4Slot(quad->first);
  if (slot.kept) return q;
  if (sep == '.' && slot.dottedRecorded) {
    // The common case, from the slot alone.
    char text[16];
    std::size_t n = 0;
    for (int k = 3; k >= 0; --k) {
      const unsigned octet = slot.mapped >> (8 * k) & 0xff;
      if (octet >= 100) text[n++] = static_cast<char>('0' + octet / 100);
      if (octet >= 10) text[n++] = static_cast<char>('0' + octet / 10 % 10);
      text[n++] = static_cast<char>('0' + octet % 10);
      if (k) text[n++] = '.';
    }
    sc.emit(p, q, std::string_view(text, n));
    return q;
  }
  sc.emit(p, q, v4Text(*slot.tokens, quad->first, sep));
  if (sep == '.') slot.dottedRecorded = true;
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

std::size_t Obfuscator::Impl::tryV6(Scan& sc, std::size_t p, std::size_t e) {
  const char* s = sc.text.data();
  auto v = parseV6(s, p, e);
  if (!v) return 0;
  const std::size_t end = p + v->length;
  const std::string_view original(s + p, v->length);
  memoKey.assign("6");
  memoKey.append(original);
  if (const std::string* known = findToken(memoKey)) {
    if (*known != original) sc.emit(p, end, *known);
    return end;
  }
  std::string token(original);
  const auto& g = v->groups;
  bool allZero = true;
  for (int i = 0; i < 7; ++i) allZero &= g[i] == 0;
  const bool kept = (allZero && g[7] <= 1) || (g[0] >> 8) == 0xff || keptV6Set.count(g);
  if (kept) {
    // as written
  } else if (v->v4Tail) {
    std::uint32_t v4 = std::uint32_t(g[6]) << 16 | g[7];
    if (V4Tokens* t = v4Tokens(v4)) token.replace(v->v4Offset, v->v4Length, v4Text(*t, v4, '.'));
  } else {
    auto isKept = [&](const std::array<std::uint16_t, 8>& x) {
      bool zero = true;
      for (int i = 0; i < 7; ++i) zero &= x[i] == 0;
      return (zero && x[7] <= 1) || keptV6Set.count(x) > 0;
    };
    auto mapped = mapV6(*v, g);
    for (int i = 0; isKept(mapped) && i < 1 << 16; ++i) mapped = mapV6(*v, mapped);
    bool upperCase = false;
    for (char c : original) upperCase |= (cls(c) & kUpper) != 0;
    static const char kDigitsLower[] = "0123456789abcdef", kDigitsUpper[] = "0123456789ABCDEF";
    const char* digits = upperCase ? kDigitsUpper : kDigitsLower;
    for (const V6Text::Written& w : v->written)
      for (std::size_t k = 0; k < w.length; ++k)
        token[w.offset + k] = digits[mapped[w.index] >> (4 * (w.length - 1 - k)) & 15];
  }
  record(token, original);
  keepToken(memoKey, token);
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
  if (const std::string* known = findToken(memoKey)) {
    sc.emit(p, end, *known);
    return end;
  }
  std::string value;
  for (std::uint8_t b : bytes) value += static_cast<char>(b);
  const std::string& claimed = claim('m', value, [&](std::uint32_t counter) {
    std::string message = value;
    if (counter) message += '\0' + std::to_string(counter);
    std::string t;
    for (std::uint32_t block = 0; t.size() < bytes.size(); ++block) {
      Digest d = keyed("hardware", message, block);
      t.append(d.begin(), d.begin() + std::min(d.size(), bytes.size() - t.size()));
    }
    if (bytes.size() == 6) t[0] = static_cast<char>((t[0] & 0xfc) | 0x02);
    return t;
  });
  const std::vector<std::uint8_t> out(claimed.begin(), claimed.end());
  bool upperCase = false;
  for (char c : original) upperCase |= (cls(c) & kUpper) != 0;
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string token(original);
  for (std::size_t i = 0; i < out.size(); ++i) {
    token[3 * i] = digits[out[i] >> 4];
    token[3 * i + 1] = digits[out[i] & 15];
  }
  record(token, original);
  keepToken(memoKey, token);
  sc.emit(p, end, token);
  return end;
}

// ---- the scanner ----

void Obfuscator::Impl::processRun(Scan& sc, std::size_t b, std::size_t e, std::uint16_t seen) {
  // What the run can hold at all: a name or word needs a letter, an IPv6
  // address a "::" or six ':', a MAC 17 characters with ':' or '-', an IPv4
  // address 7 characters with '.' (or '-' when embedded in a name).
  const char* s = sc.text.data();
  const std::size_t length = e - b;
  const bool names = namesActive && (seen & kLetter);
  const bool words = phrasesActive && (seen & kLetter);
  bool v6 = false;
  if (seen & kColon) {
    int colons = 0;
    bool doubleColon = false;
    for (std::size_t i = b; i < e; ++i)
      if (s[i] == ':') ++colons, doubleColon |= i > b && s[i - 1] == ':';
    v6 = colons >= 2 && (doubleColon || colons >= 6);
  }
  const bool hardware = length >= 17 && (seen & kHex) && (seen & (kColon | kDash));
  const bool v4 = length >= 7 && (seen & kDigit) && (seen & (kDot | kDash));
  if (!names && !words && !v6 && !hardware && !v4) return;
  const bool dots = seen & kDot;
  std::size_t p = b;
  while (p < e) {
    const char c = s[p];
    const char prev = p > b ? s[p - 1] : ' ';
    const std::uint16_t cc = cls(c), pc = cls(prev);
    std::size_t end = 0;
    if (!(pc & (kDigit | kLetter))) {
      // A name begins where no name character is glued before it.
      if (names && (cc & (kDigit | kLetter)) && prev != '-' && prev != '.')
        end = tryName(sc, p, e);
      // After "word:" ("host:fd00::5", "mac:52:54:...") a value begins too.
      const bool afterWord = prev == ':' && p >= b + 2 && isLetter(s[p - 2]);
      if (!end && ((cc & kHex) || c == ':') && (afterWord || (prev != ':' && prev != '.'))) {
        if (hardware && (cc & kHex) && e - p >= 17) end = tryHardware(sc, p, e);
        if (!end && v6) end = tryV6(sc, p, e);
      }
      if (!end && v4 && (cc & kDigit) && e - p >= 7) {
        if (prev != '-' && prev != '.') {
          if (dots) end = tryV4(sc, p, e, '.');
        } else if (prev == '-' && p >= b + 2 && isLetter(s[p - 2])) {
          end = tryV4(sc, p, e, '-');  // "dhcp-10-1-2-3"
          // "backup-10.1.2.3.tar": a private address glued to a word (a
          // public-looking one there is more often a version).
          if (!end && dots) end = tryV4(sc, p, e, '.', true);
        }
      }
    }
    if (!end && words && !(pc & kLetter) && !phrases[static_cast<unsigned char>(lower(c))].empty())
      end = tryPhrase(sc, p, e, prev);
    p = end ? end : p + 1;
  }
}

void Obfuscator::Impl::scan(std::string& out, std::string_view text, std::string_view before) {
  Scan sc{out, text, before};
  const char* s = text.data();
  const std::size_t n = text.size();
  const bool letters = namesActive || phrasesActive;
  // Runs are found 64 bytes at a time from masks of the characters'
  // classes; a run going on past a block carries its classes over.
  std::size_t runStart = 0;
  std::uint16_t seen = 0;
  bool open = false;
  auto handle = [&](std::size_t b, std::size_t e, std::uint16_t classes) {
    // An address needs a ':', or a '.' or '-' between digits or hex
    // letters; a name or word a letter. A run of letters and digits alone
    // can only be a whole name or word, or a word glued to digits
    // ("ACME01").
    const bool address =
        (classes & kColon) || ((classes & (kDot | kDash)) && (classes & (kDigit | kLetter)));
    if (!address && !(letters && (classes & kLetter))) return;
    if ((classes & (kColon | kDot | kDash | kUnderscore)) == 0 && !marked(anything, s[b], e - b) &&
        !(phrasesActive && (classes & kLetter) && (classes & kDigit)))
      return;
    processRun(sc, b, e, classes);
  };
  for (std::size_t base = 0; base < n; base += 64) {
    const BlockMasks m = classify(s + base, std::min<std::size_t>(64, n - base));
    unsigned at = 0;
    while (at < 64) {
      const std::uint64_t from = ~std::uint64_t{0} << at;
      if (!open) {
        const std::uint64_t starts = m.token & from;
        if (!starts) break;
        at = static_cast<unsigned>(__builtin_ctzll(starts));
        runStart = base + at;
        seen = 0;
        open = true;
      }
      const std::uint64_t stops = ~m.token & (~std::uint64_t{0} << at);
      const unsigned end = stops ? static_cast<unsigned>(__builtin_ctzll(stops)) : 64;
      if (end == 64) {  // goes on in the next block
        seen |= m.classesBetween(at, end);
        break;
      }
      if (seen == 0) {
        // Most runs lie within a block and are words or numbers: refused
        // from the masks alone.
        const std::uint64_t run = ((std::uint64_t{1} << end) - 1) & (~std::uint64_t{0} << at);
        const std::size_t b = base + at;
        const unsigned length = end - at;
        const std::uint64_t colons = run & m.colon;
        if (!(run & (m.letter | m.colon | m.dot | m.dash))) {
          // digits and '_' alone: nothing
        } else if (!(run & (m.digit | m.colon | m.dot | m.dash | m.underscore))) {
          if (letters && marked(anything, s[b], length)) processRun(sc, b, base + end, kLetterRun);
        } else if (!(letters && (run & m.letter)) &&
                   // IPv6: "::" or six ':'; MAC: 17 characters; IPv4: 7
                   // characters with digits and '.' or '-'.
                   !((colons & colons >> 1) || __builtin_popcountll(colons) >= 6) &&
                   length < 17 &&
                   !(length >= 7 && (run & m.digit) && (run & (m.dot | m.dash)))) {
          // a time ("12:34:56"), a lone ':', "1.2" ...: nothing
        } else {
          handle(b, base + end, m.classesBetween(at, end));
        }
      } else {
        handle(runStart, base + end, seen | m.classesBetween(at, end));
      }
      open = false;
      seen = 0;
      at = end;
    }
  }
  if (open) handle(runStart, n, seen);
  out.append(s + sc.copied, n - sc.copied);
}

// ---- the public face ----

Obfuscator::Obfuscator(ObfuscationPolicy policy) : impl_(std::make_unique<Impl>(std::move(policy))) {}
Obfuscator::~Obfuscator() = default;

std::string Obfuscator::apply(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  impl_->scan(out, text, {});
  return out;
}

void Obfuscator::applyTo(std::string& out, std::string_view text, std::string_view before) {
  impl_->scan(out, text, before);
}

const std::map<std::string, std::string>& Obfuscator::mapping() const { return impl_->mapping; }

void Obfuscator::onNewToken(NewToken callback) { impl_->onNew = std::move(callback); }

void Obfuscator::remember(const std::string& token, const std::string& original) {
  impl_->claimPair(token, original);
  impl_->mapping.emplace(token, original);
}

void Obfuscator::record(const std::string& token, const std::string& original) {
  impl_->record(token, original);
}

void Obfuscator::journalTo(std::shared_ptr<TokenJournal> journal) {
  impl_->journal = std::move(journal);
}

TokenJournal* Obfuscator::journal() const { return impl_->journal.get(); }

void Obfuscator::know(const std::string& token, const std::string& original) {
  impl_->claimPair(token, original);
}

// ---- pieces ----

ObfuscatingStream::ObfuscatingStream(Obfuscator* obfuscator) : obfuscator_(obfuscator) {}

namespace {
constexpr std::size_t kContext = 16;  // enough for "release" and what separates it
}

// Replaces `text` into out_, after what was given before.
void ObfuscatingStream::give(std::string_view text) {
  obfuscator_->applyTo(out_, text, before_);
  if (text.size() >= kContext) {
    before_.assign(text.substr(text.size() - kContext));
  } else {
    before_.append(text);
    if (before_.size() > kContext) before_.erase(0, before_.size() - kContext);
  }
}

std::string_view ObfuscatingStream::feed(std::string_view piece) {
  if (!obfuscator_) return piece;
  out_.clear();
  if (!held_.empty()) {
    // The held run ends in this piece: give it out with its end (and the
    // character after, which settles it), then the piece goes on alone.
    std::size_t end = 0;
    while (end < piece.size() && isToken(piece[end])) ++end;
    if (end == piece.size() && held_.size() + end <= kHeldAtMost) {
      held_.append(piece);
      return out_;
    }
    const std::size_t take = std::min(end + 1, piece.size());
    held_.append(piece.substr(0, take));
    give(held_);
    held_.clear();
    piece.remove_prefix(take);
  }
  // Hold back the trailing run of value characters: it may go on.
  std::size_t cut = piece.size();
  while (cut > 0 && isToken(piece[cut - 1]) && piece.size() - cut <= kHeldAtMost) --cut;
  if (piece.size() - cut > kHeldAtMost) cut = piece.size();  // too long: let it through
  give(piece.substr(0, cut));
  held_.assign(piece.substr(cut));
  return out_;
}

std::string_view ObfuscatingStream::own(std::string_view own) {
  if (!obfuscator_) return own;
  out_.clear();
  if (!held_.empty()) give(held_);
  held_.clear();
  out_.append(own);
  if (own.size() >= kContext) {
    before_.assign(own.substr(own.size() - kContext));
  } else {
    before_.append(own);
    if (before_.size() > kContext) before_.erase(0, before_.size() - kContext);
  }
  return out_;
}

std::string_view ObfuscatingStream::finish() {
  if (!obfuscator_) return {};
  out_.clear();
  give(held_);
  held_.clear();
  before_.clear();
  return out_;
}

// ---- the way back ----

std::string reveal(std::string_view text, const std::map<std::string, std::string>& mapping) {
  std::unordered_map<std::string_view, std::string_view> byToken;
  std::set<std::size_t, std::greater<>> lengths;
  for (const auto& [token, original] : mapping) {
    if (token.empty()) continue;
    byToken.emplace(token, original);
    lengths.insert(token.size());
  }
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0, copied = 0;
  while (i < n) {
    if (!isToken(text[i]) || (i > 0 && isAlnum(text[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t matched = 0;
    for (std::size_t len : lengths) {
      if (i + len > n) continue;
      const std::size_t j = i + len;
      // Whole tokens only: nothing alphanumeric glued on either side, no
      // dotted number going on, no further IPv6 group after one.
      if (j < n && isAlnum(text[j])) continue;
      auto it = byToken.find(text.substr(i, len));
      if (it == byToken.end()) continue;
      const std::string_view token = it->first;
      if (isDigit(token.front()) && i > 0 && text[i - 1] == '.' && i > 1 && isDigit(text[i - 2]))
        continue;
      if (isDigit(token.back()) && j + 1 < n && text[j] == '.' && isDigit(text[j + 1])) continue;
      // An IPv6 address or MAC goes on past a ':' (another group), unless
      // a five-digit port follows or "word:" comes before, as the scanner
      // takes them.
      if (token.find(':') != std::string_view::npos &&
          ((j + 1 < n && text[j] == ':' && isHex(text[j + 1]) && !portFollows(text.data(), j, n)) ||
           (i > 0 && text[i - 1] == ':' && !(i > 1 && isLetter(text[i - 2])))))
        continue;
      out.append(text.data() + copied, i - copied);
      out.append(it->second);
      copied = j;
      matched = len;
      break;
    }
    i += matched ? matched : 1;
  }
  out.append(text.data() + copied, n - copied);
  return out;
}

}  // namespace grindle
