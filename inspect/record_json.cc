/*
 * Reads collector record text into nlohmann::json through a recursive-descent Parser that never
 * throws, then reads numbers from those values through RecordReader. parseRecord builds one Parser
 * and calls run once. On failure the value is null and errorAt is the byte where parsing stopped.
 * A number that no 64-bit integer or finite double holds is stored as a binary value carrying its
 * own digits, which outOfRangeText gives back and shown prints in notes. RecordReader's three
 * readers turn each value of the wrong kind into nullopt with a note from refuse; the destructor
 * adds one count for notes past kNotesShown.
 */
#include "record_json.h"

#include <charconv>
#include <cmath>

#include "report/utf8.h"

namespace grindle::inspect {

using nlohmann::json;

namespace {

// A recursive-descent parser over the whole text. Depth is bounded, so the
// recursion is too; every failure is the byte where the text stops being
// JSON.
class Parser {
 public:
  Parser(std::string_view text, int maxDepth) : s_(text), maxDepth_(maxDepth) {}

  // One value after leading blanks, then only blanks to the end. For "{\"a\":1} x" the object ends
  // at byte 7, so errorAt is 8. tooDeep is set only on the first failure path, because trailing
  // text is never a nesting failure.
  RecordDocument run() {
    RecordDocument doc;
    skipSpace();
    if (!value(doc.value, 0)) {
      doc.errorAt = at_;
      doc.tooDeep = tooDeep_;
      // A failed container may already hold the members read before the failure, and true, false
      // or null is assigned before its word is checked, so the partial value is dropped.
      doc.value = nullptr;
      return doc;
    }
    skipSpace();
    if (at_ != s_.size()) {
      doc.errorAt = at_;
      doc.value = nullptr;
    }
    return doc;
  }

 private:
  bool more() const { return at_ < s_.size(); }
  // At the end this gives '\0', which no case in value() matches. number() then fails without
  // moving, so an empty text fails at 0.
  char peek() const { return more() ? s_[at_] : '\0'; }
  void skipSpace() {
    while (more() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-short word such as "nul" compares unequal and
    // at_ stays at its first byte.
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // depth counts the containers that enclose the value. Only object and array raise it, and each
  // checks the limit before taking its bracket, so recursion never goes past maxDepth + 1 calls,
  // however many brackets the text holds.
  bool value(json& out, int depth) {
    switch (peek()) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number(out);
    }
  }

  bool object(json& out, int depth) {
    // With the default 32, a container at depth 33 fails here with at_ still on its bracket. A
    // text of 100000 '[' therefore costs only 33 nested calls.
    if (depth > maxDepth_) return tooDeep_ = true, false;
    ++at_;  // '{'
    out = json::object();
    skipSpace();
    // An empty body is accepted only here. After a comma the loop demands a key or value, so a
    // trailing comma fails: "[1,]" fails at 3.
    if (peek() == '}') return ++at_, true;
    for (;;) {
      skipSpace();
      std::string key;
      if (peek() != '"' || !string(key)) return false;
      skipSpace();
      if (peek() != ':') return false;
      ++at_;
      skipSpace();
      json v;
      if (!value(v, depth)) return false;
      out[key] = std::move(v);  // a repeated key: the last one counts, as most readers do
      skipSpace();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == '}') return ++at_, true;
      return false;
    }
  }

  bool array(json& out, int depth) {
    if (depth > maxDepth_) return tooDeep_ = true, false;
    ++at_;  // '['
    out = json::array();
    skipSpace();
    if (peek() == ']') return ++at_, true;
    for (;;) {
      skipSpace();
      json v;
      if (!value(v, depth)) return false;
      out.push_back(std::move(v));
      skipSpace();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == ']') return ++at_, true;
      return false;
    }
  }

  bool hex4(std::uint32_t& cp) {
    // Fewer than four bytes left fails without moving. A bad digit fails after at_ has passed it,
    // so errorAt is one past that digit.
    if (s_.size() - at_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[at_++];
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Standard UTF-8 lengths by range. For example, U+20AC gives E2 82 AC. A surrogate pair gives at
  // most 0x10FFFF, so the four-byte branch covers every case reached.
  static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A string: escapes decoded, raw bytes valid UTF-8 and no control byte,
  // so that what it gives can be written out as JSON again.
  bool string(std::string& out) {
    ++at_;  // '"'
    while (more()) {
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') return ++at_, true;
      // A raw control byte, such as a newline inside "a\nb", fails at its own offset (2).
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at_;
        const char e = peek();
        // at_ now sits past the escape letter, so the default case steps back and errorAt names
        // that letter: "\"\\x\"" fails at 2.
        ++at_;
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t cp = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              std::uint32_t low = 0;
              if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, cp);
            break;
          }
          default: --at_; return false;
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++at_;
        continue;
      }
      std::uint32_t cp = 0;
      const std::size_t len = utf8::decode(s_.substr(at_), cp);
      // A length of 0 is taken as an invalid sequence and fails at its first byte: "\"\xff\""
      // fails at 1.
      if (len == 0) return false;
      out.append(s_.substr(at_, len));
      at_ += len;
    }
    // The text ended before the closing quote.
    return false;
  }

  // A number as RFC 8259 spells it. Kept as a number when a 64-bit integer
  // (an integer's text) or a finite double (a real's) holds it exactly as
  // nlohmann would; otherwise as its text (see outOfRangeText).
  bool number(json& out) {
    const std::size_t begin = at_;
    if (peek() == '-') ++at_;
    // A leading zero takes one digit only. In "[01]" the '1' is left for the array, which fails at
    // 2.
    if (peek() == '0') {
      ++at_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++at_;
    } else {
      // A failure leaves at_ where the grammar broke, not at begin: "[-]" fails at 2.
      return false;
    }
    bool integer = true;
    if (peek() == '.') {
      integer = false;
      ++at_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integer = false;
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    const std::string_view text = s_.substr(begin, at_ - begin);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // Negative integers go through int64 and all others through uint64. The range is therefore
    // -2^63 to 2^64-1, and "-0" becomes a signed 0.
    if (integer && text[0] == '-') {
      std::int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) return out = v, true;
    } else if (integer) {
      std::uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) return out = v, true;
    } else {
      double v = 0;
      auto r = std::from_chars(first, last, v);
      // from_chars reports out of range for 1e400. That case, and a non-finite result, both fall
      // through to the text form.
      if (r.ec == std::errc() && r.ptr == last && std::isfinite(v)) return out = v, true;
    }
    // Holds the digits as written, such as "18446744073709551616" or "-9223372036854775809".
    out = json::binary(json::binary_t::container_type(text.begin(), text.end()));
    return true;
  }

  std::string_view s_;
  int maxDepth_;
  std::size_t at_ = 0;
  bool tooDeep_ = false;
};

// A value as a note shows it: short, and a number kept as text as written.
std::string shown(const json& v) {
  // A number read as text prints as written; anything else uses compact dump with bad UTF-8
  // replaced. 1e2 is a double, so it prints as "100.0".
  std::string text;
  if (auto raw = outOfRangeText(v)) text = *raw;
  else text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return text;
}

}  // namespace

RecordDocument parseRecord(std::string_view text, int maxDepth) { return Parser(text, maxDepth).run(); }

std::optional<std::string> outOfRangeText(const json& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& bytes = v.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// noted_ also counts refusals past the cap. Twenty bad values give five notes here plus "15 more".
RecordReader::~RecordReader() {
  if (notes_ && noted_ > kNotesShown)
    notes_->push_back({file_, 0,
                       std::string(file_) + ": " + std::to_string(noted_ - kNotesShown) +
                           " more values that are not the number expected, read as absent"});
}

void RecordReader::refuse(const json& v, const std::string& key, const char* why) {
  // With no notes vector the short-circuit skips the increment, so noted() stays 0. Otherwise the
  // post-increment writes notes for counts 0 to 4 only.
  if (!notes_ || noted_++ >= kNotesShown) return;
  std::string name = key.size() > 80 ? key.substr(0, 80) + "..." : key;
  notes_->push_back(
      {file_, 0, std::string(file_) + ": " + name + " = " + shown(v) + " " + why + ", read as absent"});
}

// null is how the collector writes "absent": no note for it.
std::optional<std::uint64_t> RecordReader::unsignedValue(const json& v, const std::string& key) {
  if (v.is_null()) return std::nullopt;
  // Non-negative integers are stored as unsigned by number(), so 0 to 2^64-1 are taken here.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() == 0) return 0;  // "-0"
  if (v.is_number_integer()) refuse(v, key, "is below 0");
  else if (v.is_number_float()) refuse(v, key, "is not an integer");
  else if (auto raw = outOfRangeText(v)) refuse(v, key, raw->find_first_of(".eE") == std::string::npos && (*raw)[0] != '-' ? "is past 2^64-1" : "is out of range");
  else refuse(v, key, "is not a number");
  return std::nullopt;
}

std::optional<std::int64_t> RecordReader::signedValue(const json& v, const std::string& key) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned()) {
    // An unsigned value above 2^63-1, such as 18446744073709551615, is refused.
    if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    refuse(v, key, "is past 2^63-1");
  } else if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    refuse(v, key, "is not an integer");
  } else if (outOfRangeText(v)) {
    refuse(v, key, "is out of range");
  } else {
    refuse(v, key, "is not a number");
  }
  return std::nullopt;
}

std::optional<double> RecordReader::realValue(const json& v, const std::string& key) {
  if (v.is_null()) return std::nullopt;
  // Integers of either kind are converted to double, so a value above 2^53 may round.
  if (v.is_number()) return v.get<double>();
  refuse(v, key, outOfRangeText(v) ? "is out of range" : "is not a number");
  return std::nullopt;
}

}  // namespace grindle::inspect
