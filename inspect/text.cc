/*
 * Reads the fixed-layout text in support bundles: numbered lines, bounded decimal numbers and
 * several timestamp forms (ctime headers, ISO times, date(1) output with zones, calendar dates,
 * journal and daemon log lines). Each time reader checks separators at fixed positions, reads the
 * digit fields through number, parseUnsigned or allDigits, and passes them to epoch, which
 * range-checks them and converts through daysFromCivil without any time zone. Returned
 * string_views point into the caller's text, so that text must outlive them. The rest repairs
 * invalid UTF-8 and measures JSON nesting.
 */
#include "text.h"

#include <array>
#include <cctype>
#include <ctime>

#include "report/utf8.h"

namespace grindle::inspect {

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  int no = 1;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back({no++, text.substr(start, end - start)});
    // A trailing newline leaves start at text.size() and ends the loop, while "a\n\nb" still
    // yields an empty middle line.
    start = end + 1;
  }
  return lines;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view digits) {
  // The largest uint64 has 20 digits, so longer input is refused before the loop, even when it is
  // only leading zeros.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
    // A wrapped result no longer divides back to value: 1844674407370955161 followed by 6 gives
    // exactly 2^64, which wraps to 0, and 0 / 10 differs from the old value.
    if (next / 10 != value) return std::nullopt;  // overflow
    value = next;
  }
  return value;
}

std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (no time zone, no
// dependence on the process's TZ).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so January and February belong to the year before and a leap day
  // falls at its end.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March 1 gives (0 + 2) / 5 + 0 = 0, January 1 gives (153 * 10 + 2)
  // / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 134685 + 92 - 3 + 306 = 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<int> number(std::string_view s) {
  auto v = parseUnsigned(s);
  // Caps each field at 100000 so the cast to int and the arithmetic in epoch cannot overflow.
  if (!v || *v > 100000) return std::nullopt;
  return static_cast<int>(*v);
}

std::optional<std::int64_t> epoch(int year, int month, int day, int h, int m, int s) {
  // Only coarse ranges are checked: the day up to 31, the second up to 60, the year not at all;
  // every caller passes unsigned digit fields, so none is negative.
  if (month < 1 || month > 12 || day < 1 || day > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         h * 3600 + m * 60 + s;
}

}  // namespace

std::optional<std::int64_t> parseCtime(std::string_view line) {
  // "Www Mmm dd hh:mm:ss yyyy": the day of the month is space-padded.
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Exactly 24 characters with separators at fixed places, as in "Sat Dec 12 13:23:25 2026"; any
  // other length, a trailing space included, is refused.
  if (line.size() != 24 || line[3] != ' ' || line[7] != ' ' || line[10] != ' ' || line[13] != ':' ||
      line[16] != ':' || line[19] != ' ')
    return std::nullopt;
  bool dayOk = false;
  for (auto d : kDays) dayOk = dayOk || line.substr(0, 3) == d;
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (line.substr(4, 3) == kMonths[i]) month = static_cast<int>(i) + 1;
  std::string_view dd = line.substr(8, 2);
  if (dd[0] == ' ') dd.remove_prefix(1);
  auto day = number(dd), h = number(line.substr(11, 2)), m = number(line.substr(14, 2)),
       s = number(line.substr(17, 2)), y = number(line.substr(20, 4));
  if (!dayOk || !month || !day || !h || !m || !s || !y) return std::nullopt;
  return epoch(*y, month, *day, *h, *m, *s);
}

bool isCtimeLine(std::string_view line) { return parseCtime(line).has_value(); }

std::optional<std::int64_t> findIsoTime(std::string_view text) {
  // yyyy-mm-dd[ T]hh:mm:ss
  for (std::size_t i = 0; i + 19 <= text.size(); ++i) {
    std::string_view t = text.substr(i, 19);
    if (t[4] != '-' || t[7] != '-' || (t[10] != ' ' && t[10] != 'T') || t[13] != ':' || t[16] != ':') continue;
    auto y = number(t.substr(0, 4)), mo = number(t.substr(5, 2)), d = number(t.substr(8, 2)),
         h = number(t.substr(11, 2)), mi = number(t.substr(14, 2)), s = number(t.substr(17, 2));
    if (y && mo && d && h && mi && s)
      if (auto e = epoch(*y, *mo, *d, *h, *mi, *s)) return e;
  }
  return std::nullopt;
}

namespace {

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int monthOf(std::string_view name) {
  for (std::size_t i = 0; i < kMonthNames.size(); ++i)
    if (name == kMonthNames[i]) return static_cast<int>(i) + 1;
  return 0;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The zone after a time: a word of letters, "Z", or a numeric offset.
// Gives its length in `text` from `pos` (0 when none) and fills the reading.
std::size_t readZone(std::string_view text, std::size_t pos, ClockReading& r) {
  std::size_t start = pos;
  // A "Z" directly after the time counts only when no letter, digit or underscore follows, so
  // "Zulu" is not taken for it.
  if (pos < text.size() && (text[pos] == 'Z') && (pos + 1 == text.size() || !isWordChar(text[pos + 1]))) {
    r.zone = "Z";
    r.offset = 0;
    return 1;
  }
  if (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    std::string_view rest = text.substr(pos + 1);
    std::string digits;
    std::size_t used = 0;
    // Takes up to four digits, allowing a colon only after the second: "+01:00" gives digits
    // "0100" with used 5, "-0500" gives "0500" with used 4.
    while (used < rest.size() && digits.size() < 4 && (allDigits(rest.substr(used, 1)) || (rest[used] == ':' && digits.size() == 2))) {
      if (rest[used] != ':') digits += rest[used];
      ++used;
    }
    if (digits.size() != 4) return 0;
    int hours = (digits[0] - '0') * 10 + (digits[1] - '0'), minutes = (digits[2] - '0') * 10 + (digits[3] - '0');
    if (hours > 14 || minutes > 59) return 0;
    r.zone = std::string(text.substr(pos, used + 1));
    r.offset = (text[pos] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    // The length includes any space skipped: " +01:00" gives 1 + 1 + 5 = 7.
    return pos + 1 + used - start;
  }
  std::size_t end = pos;
  while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
  // A zone word is two to five capitals with no word character after it; only UTC, GMT and UCT
  // also set an offset, so "EST" leaves offset empty.
  if (end - pos < 2 || end - pos > 5 || (end < text.size() && isWordChar(text[end]))) return 0;
  std::string word(text.substr(pos, end - pos));
  for (char c : word)
    if (!std::isupper(static_cast<unsigned char>(c))) return 0;
  r.zone = word;
  if (word == "UTC" || word == "GMT" || word == "UCT") r.offset = 0;
  return end - start;
}

}  // namespace

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares each lowered text byte with phrase unchanged, so a capital in phrase never matches; a
// match counts only when no word character touches it on either side.
std::size_t findWords(std::string_view text, std::string_view phrase) {
  if (phrase.empty() || phrase.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + phrase.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < phrase.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(text[i + k])) == phrase[k];
    if (!same) continue;
    if (i > 0 && isWordChar(text[i - 1])) continue;
    if (i + phrase.size() < text.size() && isWordChar(text[i + phrase.size()])) continue;
    return i;
  }
  return std::string_view::npos;
}

std::optional<ClockReading> findClockReading(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // ISO: yyyy-mm-dd[ T]hh:mm:ss
    if (i + 19 <= text.size() && (i == 0 || !isWordChar(text[i - 1]))) {
      std::string_view t = text.substr(i, 19);
      if (t[4] == '-' && t[7] == '-' && (t[10] == ' ' || t[10] == 'T') && t[13] == ':' && t[16] == ':' &&
          allDigits(t.substr(0, 4)) && allDigits(t.substr(5, 2)) && allDigits(t.substr(8, 2)) &&
          allDigits(t.substr(11, 2)) && allDigits(t.substr(14, 2)) && allDigits(t.substr(17, 2))) {
        // findIsoTime re-reads the same 19 characters and adds epoch's range checks; when that
        // fails, the date(1) form is still tried at this offset.
        if (auto e = findIsoTime(t)) {
          ClockReading r;
          r.wall = *e;
          std::size_t end = i + 19;
          // Digits after a "." go into text but not into wall; a "." with no digit after it is
          // left out.
          if (end < text.size() && text[end] == '.') {  // fractions of a second
            std::size_t k = end + 1;
            while (k < text.size() && allDigits(text.substr(k, 1))) ++k;
            if (k > end + 1) end = k;
          }
          end += readZone(text, end, r);
          r.text = std::string(text.substr(i, end - i));
          return r;
        }
      }
    }
    // date(1): "Www Mmm dd hh:mm:ss [ZONE ]yyyy"
    if (i + 24 <= text.size() && (i == 0 || !isWordChar(text[i - 1]))) {
      std::string_view t = text.substr(i);
      bool dayOk = false;
      for (auto d : kDayNames) dayOk = dayOk || t.substr(0, 3) == d;
      if (!dayOk || t[3] != ' ' || t[7] != ' ' || t[13] != ':' || t[16] != ':' || t[19] != ' ') continue;
      int month = monthOf(t.substr(4, 3));
      std::string_view dd = t.substr(8, 2);
      if (dd[0] == ' ') dd.remove_prefix(1);
      if (!month || !allDigits(dd) || t[10] != ' ' || !allDigits(t.substr(11, 2)) || !allDigits(t.substr(14, 2)) ||
          !allDigits(t.substr(17, 2)))
        continue;
      ClockReading r;
      std::size_t pos = 19;
      // With "Mon Dec  7 09:00:00 UTC 2026", readZone skips the space at 19 and reads "UTC",
      // giving 4, so the year starts at 24; without a zone it gives 0 and the year starts at 20.
      std::size_t zoneLen = readZone(t, pos, r);
      pos += zoneLen;
      if (pos < t.size() && t[pos] == ' ') ++pos;
      if (pos + 4 > t.size() || !allDigits(t.substr(pos, 4))) continue;
      // Each dereference rests on the allDigits checks above, and no field exceeds four digits.
      auto e = epoch(static_cast<int>(*parseUnsigned(t.substr(pos, 4))), month, static_cast<int>(*parseUnsigned(dd)),
                     static_cast<int>(*parseUnsigned(t.substr(11, 2))), static_cast<int>(*parseUnsigned(t.substr(14, 2))),
                     static_cast<int>(*parseUnsigned(t.substr(17, 2))));
      if (!e) continue;
      r.wall = *e;
      r.text = std::string(t.substr(0, pos + 4));
      return r;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::int64_t, std::string>> findDate(std::string_view text) {
  // Each offset tries "yyyy-mm-dd" then "dd-Mmm-yyyy"; a date epoch refuses, such as month 13,
  // falls through to the next form, and the days e / 86400 are exact because the time is midnight.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && isWordChar(text[i - 1])) continue;
    std::string_view t = text.substr(i);
    // An ISO date may be followed by the end, a non-word character or a "T" opening a time, but
    // not by other letters or digits.
    if (t.size() >= 10 && t[4] == '-' && t[7] == '-' && allDigits(t.substr(0, 4)) && allDigits(t.substr(5, 2)) &&
        allDigits(t.substr(8, 2)) && (t.size() == 10 || !isWordChar(t[10]) || t[10] == 'T'))
      if (auto e = epoch(static_cast<int>(*parseUnsigned(t.substr(0, 4))), static_cast<int>(*parseUnsigned(t.substr(5, 2))),
                         static_cast<int>(*parseUnsigned(t.substr(8, 2))), 0, 0, 0))
        return std::make_pair(*e / 86400, std::string(t.substr(0, 10)));
    // dd-Mmm-yyyy
    if (t.size() >= 11 && t[2] == '-' && t[6] == '-' && allDigits(t.substr(0, 2)) && allDigits(t.substr(7, 4)) &&
        (t.size() == 11 || !isWordChar(t[11])))
      if (int month = monthOf(t.substr(3, 3)))
        if (auto e = epoch(static_cast<int>(*parseUnsigned(t.substr(7, 4))), month,
                           static_cast<int>(*parseUnsigned(t.substr(0, 2))), 0, 0, 0))
          return std::make_pair(*e / 86400, std::string(t.substr(0, 11)));
  }
  return std::nullopt;
}

std::optional<LogLine> parseLogLine(std::string_view line) {
  LogLine out;
  if (line.size() > 20 && line[4] == '-' && line[10] == ' ' && line[19] == ' ') {
    // The 19-character window leaves findIsoTime only offset 0, so the time must open the line.
    auto t = findIsoTime(line.substr(0, 19));
    if (!t) return std::nullopt;
    out.time = *t;
    out.day = line.substr(0, 10);
    out.message = line.substr(20);
    // "Halvermoorixd[4242]: message": the process id is not part of it.
    std::size_t open = out.message.find('['), close = out.message.find("]: ");
    if (open != std::string_view::npos && close != std::string_view::npos && open < close &&
        out.message.substr(0, open).find(' ') == std::string_view::npos) {
      out.program = out.message.substr(0, open);
      out.message = out.message.substr(close + 3);
    }
    return out;
  }
  // "Mmm dd hh:mm:ss host prog[pid]: message"
  if (line.size() < 17 || line[3] != ' ' || line[6] != ' ' || line[9] != ':' || line[12] != ':' || line[15] != ' ')
    return std::nullopt;
  int month = monthOf(line.substr(0, 3));
  auto day = number(trim(line.substr(4, 2))), h = number(line.substr(7, 2)), m = number(line.substr(10, 2)),
       sec = number(line.substr(13, 2));
  if (!month || !day || !h || !m || !sec) return std::nullopt;
  // Every journal time lands in 2000, a leap year, so "Feb 29" lines are accepted.
  auto t = epoch(2000, month, *day, *h, *m, *sec);
  if (!t) return std::nullopt;
  out.time = *t;
  out.day = line.substr(0, 6);
  std::string_view rest = line.substr(16);
  std::size_t hostEnd = rest.find(' ');
  if (hostEnd == std::string_view::npos) return std::nullopt;
  rest = rest.substr(hostEnd + 1);
  std::size_t colon = rest.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view program = rest.substr(0, colon);
  out.program = program.substr(0, program.find('['));
  out.message = rest.substr(colon + 2);
  return out;
}

std::string utf8Safe(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    std::uint32_t cp = 0;
    // A zero length from utf8::decode replaces only the byte at i with U+FFFD and retries from the
    // next byte, so each byte that decode rejects gets its own replacement.
    if (const std::size_t len = utf8::decode(bytes.substr(i), cp)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool nestsDeeperThan(std::string_view json, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : json) {
    // Inside a string a backslash escapes the next character, so an escaped quote does not end it
    // and brackets there are never counted.
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if ((c == '{' || c == '[') && ++depth > limit) {
      return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace grindle::inspect
