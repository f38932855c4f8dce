// The character classes the scanner and the token forms share: one table
// lookup per byte, and case folding for ASCII only (a host's names and
// addresses are ASCII; other bytes are never part of a value).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace grindle::privacy {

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

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

inline std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace grindle::privacy
