/*
 * Escapes host text before it reaches a terminal or a line-oriented report, and breaks a program's
 * streamed output into escaped lines. terminalSafe walks the text by the units utf8::next decodes,
 * while lineSafe works byte by byte. TerminalLines gathers pieces in pending_ until a newline
 * arrives or more than 4096 bytes are waiting. It then shows each line through terminalSafe with
 * its own newline, and finish shows any unfinished rest.
 */
#include "report/terminal.h"

#include <cstdio>

#include "report/utf8.h"

namespace grindle {

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char escape[16];
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Unit unit = utf8::next(text.substr(i));
    switch (unit.kind) {
      case utf8::Kind::Shown:
        out.append(text.substr(i, unit.size));
        break;
      case utf8::Kind::Control:
      case utf8::Kind::Broken:
        // Two hex digits of cp; a stray lead byte such as 0xc3 shows as \xc3.
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(unit.cp));
        out += escape;
        break;
      case utf8::Kind::Hidden:
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit.cp));
        out += escape;
        break;
    }
    i += unit.size;
  }
  return out;
}

std::string lineSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass untouched, so names that are not UTF-8 survive byte for byte.
    if (c >= 0x20 && c != 0x7f && c != '\\') {
      out += ch;
      continue;
    }
    out += '\\';
    switch (c) {
      case '\\': out += '\\'; break;
      case '\a': out += 'a'; break;
      case '\b': out += 'b'; break;
      case '\f': out += 'f'; break;
      case '\n': out += 'n'; break;
      case '\r': out += 'r'; break;
      case '\t': out += 't'; break;
      case '\v': out += 'v'; break;
      default:
        // Three octal digits: ESC, 27, gives 0, 3, 3 for \033.
        out += static_cast<char>('0' + (c >> 6));
        out += static_cast<char>('0' + ((c >> 3) & 7));
        out += static_cast<char>('0' + (c & 7));
    }
  }
  return out;
}

void TerminalLines::feed(std::string_view piece) {
  // A line this long is shown in parts rather than held without bound.
  constexpr std::size_t kLongestLine = 4096;
  pending_.append(piece);
  std::size_t from = 0;
  for (;;) {
    const std::size_t newline = pending_.find('\n', from);
    if (newline != std::string::npos) {
      show(std::string_view(pending_).substr(from, newline - from));
      from = newline + 1;
      continue;
    }
    if (pending_.size() - from <= kLongestLine) break;
    // Cut before a UTF-8 continuation byte's sequence, never inside it.
    std::size_t cut = from + kLongestLine;
    // Backs up at most three bytes to a lead byte. With 4095 x's and then a euro sign, cut first
    // lands on 0x82 and backs up to 0xe2 at 4095.
    for (int back = 0; back < 3 && (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80; ++back)
      --cut;
    show(std::string_view(pending_).substr(from, cut - from));
    from = cut;
  }
  pending_.erase(0, from);
}

void TerminalLines::finish() {
  if (!pending_.empty()) show(pending_);
  pending_.clear();
  std::fflush(to_);
}

void TerminalLines::show(std::string_view line) {
  const std::string safe = terminalSafe(line) + "\n";
  std::fputs(safe.c_str(), to_);
}

}  // namespace grindle
