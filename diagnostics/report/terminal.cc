#include "report/terminal.h"

#include <cstdint>
#include <cstdio>

namespace grindle {
namespace {

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point, or 0 when it is not one (overlong forms and surrogates included).
std::size_t decodeUtf8(std::string_view s, std::uint32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t len;
  std::uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80, cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800, cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000, cp = lead & 0x07u;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool reordersOrControls(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char escape[16];
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = c >= 0x80 ? decodeUtf8(text.substr(i), cp) : 0;
    if (len == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
      out += escape;
      ++i;
    } else if (reordersOrControls(cp)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      out += escape;
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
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
