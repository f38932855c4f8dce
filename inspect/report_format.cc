#include "report_format.h"

#include <cctype>

#include "text.h"

namespace grindle::inspect {

namespace {

// A piece of a format: literal text, or one conversion.
struct Piece {
  bool conversion;
  std::string literal;  // unescaped ("%%" is "%")
  bool padded = false;  // a width without "-": padded with blanks in front
};

std::vector<Piece> pieces(std::string_view format) {
  while (!format.empty() && format.back() == '\n') format.remove_suffix(1);
  std::vector<Piece> out;
  std::string literal;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      literal += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      literal += '%';
      ++i;
      continue;
    }
    // Flags, width, precision and length, then the conversion letter.
    std::size_t j = i + 1;
    bool left = false, width = false;
    while (j < format.size() && std::string_view("-+ #0123456789.hlzjt").find(format[j]) != std::string_view::npos) {
      left |= format[j] == '-';
      width |= std::isdigit(static_cast<unsigned char>(format[j])) && format[j] != '0';
      ++j;
    }
    if (!literal.empty()) out.push_back({false, std::move(literal)});
    literal.clear();
    out.push_back({true, {}, width && !left});
    i = j;  // the letter
  }
  if (!literal.empty()) out.push_back({false, std::move(literal)});
  return out;
}

}  // namespace

std::string_view headingLine(std::string_view written) {
  while (!written.empty() && written.front() == '\n') written.remove_prefix(1);
  return written.substr(0, written.find('\n'));
}

std::string_view formatPrefix(std::string_view format) { return format.substr(0, format.find('%')); }

std::optional<std::vector<std::string_view>> matchFormat(std::string_view line, std::string_view format) {
  const std::vector<Piece> ps = pieces(format);
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  for (std::size_t k = 0; k < ps.size(); ++k) {
    if (!ps[k].conversion) {
      if (line.substr(pos, ps[k].literal.size()) != ps[k].literal) return std::nullopt;
      pos += ps[k].literal.size();
      continue;
    }
    std::size_t end;
    if (k + 1 == ps.size()) {
      end = line.size();
    } else {
      const std::string& next = ps[k + 1].literal;
      // A padded field's blanks are its own, not the start of the next part.
      std::size_t from = pos;
      if (ps[k].padded)
        while (from < line.size() && line[from] == ' ') ++from;
      bool last = k + 2 >= ps.size();
      end = last ? (endsWith(line, next) && line.size() - next.size() >= from ? line.size() - next.size()
                                                                               : std::string_view::npos)
                 : line.find(next, from);
      if (end == std::string_view::npos) return std::nullopt;
    }
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  if (pos != line.size()) return std::nullopt;
  return fields;
}

std::optional<std::string_view> matchOne(std::string_view line, std::string_view format) {
  auto fields = matchFormat(line, format);
  if (!fields || fields->size() != 1) return std::nullopt;
  return (*fields)[0];
}

bool isCollectionNote(std::string_view line) {
  // "left out" also marks what a report says it did not keep (a cap's
  // line, and such counts as "2000 sockets left out").
  return contains(line, msg::kContinuing) || startsWith(line, formatPrefix(msg::kCapped)) ||
         startsWith(line, formatPrefix(msg::kTimedOut)) || contains(line, "left out");
}

}  // namespace grindle::inspect
