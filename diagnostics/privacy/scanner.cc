// The scanner: text cut into runs of the characters a value can hold, 64
// bytes at a time from masks of their classes, and each run that may hold
// a value handed to the forms that could begin at each place in it.

#include "privacy/obfuscator_impl.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace grindle {

using namespace privacy;

namespace {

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

std::uint16_t classesOf(const char* s, std::size_t b, std::size_t e) {
  std::uint16_t classes = 0;
  for (std::size_t i = b; i < e; ++i) classes |= cls(s[i]);
  return classes;
}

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
  const bool bareHardware = length >= 12 && (seen & kDigit) && (seen & kLetter);
  const bool reverseV6 = length >= 16 && (seen & kDot) && (seen & kLetter);
  const bool v4 = length >= 7 && (seen & kDigit) && (seen & (kDot | kDash));
  if (!names && !words && !v6 && !hardware && !bareHardware && !v4) return;
  const bool dots = seen & kDot;
  std::size_t p = b;
  while (p < e) {
    const char c = s[p];
    // A URL's escape ("%3D" in "host%3Dlichost") ends what comes before it.
    const bool afterEscape = p == b + 2 && b > 0 && s[b - 1] == '%' && isHex(s[b]) && isHex(s[b + 1]);
    const char prev = p > b && !afterEscape ? s[p - 1] : ' ';
    const std::uint16_t cc = cls(c), pc = cls(prev);
    std::size_t end = 0;
    if (!(pc & (kDigit | kLetter))) {
      if (reverseV6 && (cc & kHex) && p + 1 < e && s[p + 1] == '.') end = tryReverseV6(sc, p, e);
      // A name begins where no name character is glued before it.
      if (!end && names && (cc & (kDigit | kLetter)) && prev != '-' && prev != '.')
        end = tryName(sc, p, e);
      // After "word:" ("host:fd00::5", "mac:52:54:...") a value begins too.
      const bool afterWord = prev == ':' && p >= b + 2 && isLetter(s[p - 2]);
      if (!end && ((cc & kHex) || c == ':') && (afterWord || (prev != ':' && prev != '.'))) {
        if (hardware && (cc & kHex) && e - p >= 17) end = tryHardware(sc, p, e);
        if (!end && v6) end = tryV6(sc, p, e);
      }
      if (!end && bareHardware && (cc & kHex) && e - p >= 12) end = tryBareHardware(sc, p, e);
      if (!end && v4 && (cc & kDigit) && e - p >= 7) {
        if (prev != '-' && prev != '.') {
          if (dots) end = tryV4(sc, p, e, '.');
        } else if (prev == '-' && p >= b + 2 && isLetter(s[p - 2])) {
          end = tryV4(sc, p, e, '-');  // "dhcp-10-1-2-3"
          // "backup-10.1.2.3.tar": an address glued to a word.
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
    // A MAC without separators: twelve hex digits with a letter and a digit.
    const bool bare = e - b >= 12 && (classes & kDigit) && (classes & kLetter);
    if (!address && !bare && !(letters && (classes & kLetter))) return;
    if ((classes & (kColon | kDot | kDash | kUnderscore)) == 0 && !marked(anything, s[b], e - b) &&
        !(phrasesActive && (classes & kLetter) && (classes & kDigit)) && !(bare && e - b == 12))
      return;
    processRun(sc, b, e, classes);
  };
  // An email address's domain is replaced with its local part, past the
  // run at hand: of a run that began before, what is left.
  auto rest = [&](std::size_t b, std::size_t e, std::uint16_t classes) {
    if (b >= sc.copied) return handle(b, e, classes);
    if (e > sc.copied) handle(sc.copied, e, classesOf(s, sc.copied, e));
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
      const std::size_t runFrom = seen == 0 ? base + at : runStart, runTo = base + end;
      if (runFrom < sc.copied) {
        rest(runFrom, runTo, 0);
      } else if (runTo < n && (s[runTo] == '@' || s[runTo] == '%') && tryEmail(sc, runFrom, runTo)) {
        // an email address, with its domain
      } else if (seen == 0) {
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
                   length < 17 && !(length >= 12 && (run & m.digit) && (run & m.letter)) &&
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
  if (open) rest(runStart, n, seen);
  out.append(s + sc.copied, n - sc.copied);
}

}  // namespace grindle
