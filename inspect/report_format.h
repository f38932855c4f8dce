// The collector's report layout, read back: the headings, separators and
// printf formats come from the collector's own header (report/messages.h),
// and these helpers turn them into what a parser compares a line with. A
// wording changed in the collector is then changed here too.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "report/messages.h"

namespace grindle::inspect {

namespace msg = grindle::msg;
namespace layout = grindle::layout;

// A heading or title as a report line: its text without the newlines that
// end it ("Devices\n=====...\n" gives "Devices"; only the first line is kept).
std::string_view headingLine(std::string_view written);

// The literal text of a printf format before its first conversion
// ("failure to open %s, continuing...\n" gives "failure to open ").
std::string_view formatPrefix(std::string_view format);

// Matches a whole report line (no newline) against a printf format of the
// collector (its trailing newline ignored): the literal parts must be equal,
// each conversion (%s, %d, %llu, with width or length) takes the text up to
// the next literal part; the last conversion before the final literal
// takes everything up to it, so a path holding that literal still matches.
// The fields in order, as written (width padding included), or nothing.
std::optional<std::vector<std::string_view>> matchFormat(std::string_view line, std::string_view format);

// The one field of a one-conversion format ("error stat-ing %s, continuing...")
// in `line`, or nothing.
std::optional<std::string_view> matchOne(std::string_view line, std::string_view format);

// Whether a line says the collection went without something: a
// "continuing..." note, a time-out, a cap, a search cut short.
bool isCollectionNote(std::string_view line);

}  // namespace grindle::inspect
