// Small text helpers shared by the bundle parsers: splitting a report into
// numbered lines, the timestamp header, and making bytes safe for JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace grindle::inspect {

// One line of a report, without its newline; `no` counts from 1.
struct Line {
  int no;
  std::string_view text;
};

// The report's lines. A final newline does not start another (empty) line,
// so "a\nb\n" and "a\nb" both give two lines.
std::vector<Line> splitLines(std::string_view text);

// The collector's timestamp header: the local time as ctime writes it,
// "Sat Dec 12 13:23:25 2026". Gives seconds since the epoch reading that
// text as UTC (the report does not say its zone), or nothing when the line
// is not of that form.
std::optional<std::int64_t> parseCtime(std::string_view line);
bool isCtimeLine(std::string_view line);

// "2026-12-07 09:00:00" (or with a "T") anywhere in `text`, read as UTC.
std::optional<std::int64_t> findIsoTime(std::string_view text);

// `s` with its ASCII capitals in lower case (the other bytes as they are):
// the daemon, the kernel and the service manager capitalise alike words
// differently across versions.
std::string lowerAscii(std::string_view s);

// Where `phrase` (ASCII, lower case) first occurs in `text` as whole words,
// ignoring case: "fail" is in "Fail: x" but not in "failover01". npos when
// it does not occur.
std::size_t findWords(std::string_view text, std::string_view phrase);

// A time as the daemon's control tool prints it, in any of its known forms:
// "2026-12-07 09:00:00" (or with a "T"), optionally followed by a zone
// ("UTC", "Z", "+01:00", "-0500", "EST"), or date(1)'s
// "Mon Dec  7 09:00:00 UTC 2026" (with or without the zone word).
struct ClockReading {
  std::int64_t wall = 0;        // the wall-clock figures read as UTC
  std::string zone;             // as written; empty when none is named
  std::optional<std::int64_t> offset;  // the zone's offset from UTC, when the zone says it
  std::string text;             // the exact text read
};
std::optional<ClockReading> findClockReading(std::string_view text);

// A calendar date in `text` ("2027-12-31" or "31-Dec-2027"), as days since
// 1970-01-01, with the exact text read.
std::optional<std::pair<std::int64_t, std::string>> findDate(std::string_view text);

// A log line split into its time and its message: the journal's
// "Dec 07 09:00:01 host prog[pid]: message" (the time counted within an
// unnamed year, since the journal does not write it) or a daemon log's
// "2026-12-07 09:00:02 message". Nothing for a line of neither form.
struct LogLine {
  std::int64_t time = 0;
  std::string_view day;      // "Dec 07" or "2026-12-07"
  std::string_view program;  // "systemd", "Halvermoorixd"; empty in a daemon log
  std::string_view message;
};
std::optional<LogLine> parseLogLine(std::string_view line);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, so the
// text can go into JSON (whose writer refuses invalid UTF-8).
std::string utf8Safe(std::string_view bytes);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::string_view trim(std::string_view s);

// A whole decimal number that fits 64 bits, or nothing.
std::optional<std::uint64_t> parseUnsigned(std::string_view digits);

// The text after the last "/", or all of it.
std::string_view baseName(std::string_view path);

// Whether JSON text nests objects and arrays deeper than `limit` (strings
// skipped): such a document is not handed to the recursive parser, so a
// hostile one cannot exhaust its stack.
bool nestsDeeperThan(std::string_view json, int limit);

}  // namespace grindle::inspect
