// UTF-8 as a terminal takes it: one decoder and one judgement of what may
// be shown as it is, for both programs. The collector escapes the host's
// names on root's terminal with it (terminalSafe), the bundle reader the
// bundle's text on the support engineer's (printable); each renders what it
// finds its own way. Header-only: the bundle reader shares the collector's
// headers, not its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace grindle::utf8 {

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point in `cp`, or 0 when it is not one: a stray continuation byte, a lead
// byte that cannot start a sequence (0xC0, 0xC1, past 0xF4), a cut-off
// sequence, an overlong form, a surrogate or a value past U+10FFFF.
inline std::size_t decode(std::string_view s, std::uint32_t& cp) {
  if (s.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t len;
  std::uint32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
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

// What the unit at the start of a text is to a terminal.
enum class Kind {
  Shown,     // printable ASCII, or a code point that neither controls nor reorders
  Control,   // a C0 control byte (tab and newline included) or DEL: one byte
  Hidden,    // a C1 control or a mark that reorders text (bidi embeddings,
             // overrides, isolates and marks), valid UTF-8 a terminal obeys
  Broken,    // a byte that is not part of valid UTF-8: one byte
};

struct Unit {
  Kind kind;
  std::size_t size;  // its bytes in the text (1 for Control and Broken)
  std::uint32_t cp;  // its code point (the byte for Control and Broken)
};

inline bool controlsOrReorders(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The unit at the start of a non-empty `s`.
inline Unit next(std::string_view s) {
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x20 || c == 0x7F) return {Kind::Control, 1, c};
  if (c < 0x80) return {Kind::Shown, 1, c};
  std::uint32_t cp = 0;
  const std::size_t len = decode(s, cp);
  if (len == 0) return {Kind::Broken, 1, c};
  return {controlsOrReorders(cp) ? Kind::Hidden : Kind::Shown, len, cp};
}

}  // namespace grindle::utf8
