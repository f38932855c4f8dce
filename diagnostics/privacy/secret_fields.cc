#include "privacy/secret_fields.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "privacy/chars.h"
#include "privacy/secret.h"

namespace grindle {
namespace {

// The bytes the text state stops at: a line's end, a separator that may
// follow a key, and the '/' that may end a URL's "://".
constexpr std::array<bool, 256> makeStops() {
  std::array<bool, 256> stops{};
  for (char c : {'\n', '=', ':', '>', '/'}) stops[static_cast<unsigned char>(c)] = true;
  return stops;
}
constexpr std::array<bool, 256> kStops = makeStops();

bool isBlank(int c) { return c == ' ' || c == '\t'; }

// A key's characters: letters, digits and the joints of dotted, dashed and
// snake-case names.
bool isKeyChar(int c) {
  return c >= 0 && (privacy::isAlnum(static_cast<char>(c)) || c == '_' || c == '.' || c == '-');
}

// Where a value written without quotes ends in running text.
bool endsWord(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '&': case ';': case ',':
    case '"': case '\'': case ')': case ']': case '}': case '<':
      return true;
    default:
      return false;
  }
}

// Where a URL's user part cannot go on.
bool endsUserInfo(char c) {
  return endsWord(c) || c == '/' || c == '?' || c == '#' || c == '>';
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether a key (lower case, letters and digits only: "db_Password" is
// "dbpassword") names a secret.
bool namesSecret(std::string_view key) {
  static constexpr std::string_view kParts[] = {
      "password", "passwd", "passphrase", "secret",     "token",
      "apikey",   "privatekey", "credential", "accesskey",
  };
  static constexpr std::string_view kWholeKeys[] = {"pass", "pwd", "pw"};
  for (std::string_view part : kParts)
    if (contains(key, part)) return true;
  return std::find(std::begin(kWholeKeys), std::end(kWholeKeys), key) != std::end(kWholeKeys);
}

bool endsWithText(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

SecretFieldMask::~SecretFieldMask() {
  wipe(held_);
  wipe(out_);
  wipe(tail_);
}

int SecretFieldMask::byteAt(std::size_t at) const {
  if (at >= pieceStart_) return static_cast<unsigned char>(piece_[at - pieceStart_]);
  const std::size_t back = pieceStart_ - at;
  if (back > tail_.size()) return -1;
  return static_cast<unsigned char>(tail_[tail_.size() - back]);
}

bool SecretFieldMask::secretKeyBefore(std::size_t at, char separator) {
  // Never further back than the line's start or what is still in reach.
  const std::size_t floor = std::max(lineStart_, at > kLookBehind ? at - kLookBehind : 0);
  std::size_t q = at;
  auto before = [&]() { return q > floor ? byteAt(q - 1) : -1; };
  int quote = 0;
  if (separator != '>') {
    while (isBlank(before())) --q;
    if (before() == '"' || before() == '\'') quote = before(), --q;
  }
  // The key's letters and digits, lower case, read backwards: "db_Password"
  // is "dbpassword". A key of digits alone (a time's "09:") is none.
  char reversed[64];
  std::size_t length = 0;
  bool letters = false;
  for (int c = before(); isKeyChar(c); c = before()) {
    --q;
    if (!privacy::isAlnum(static_cast<char>(c))) continue;
    if (length == sizeof reversed) return false;  // longer than any key that names a secret
    letters |= privacy::isLetter(static_cast<char>(c));
    reversed[length++] = privacy::lower(static_cast<char>(c));
  }
  if (!letters) return false;
  if (quote) {
    if (before() != quote) return false;
    --q;
  }
  if (separator == '>') {
    if (before() != '<') return false;  // only an element's opening tag
    --q;
  }
  std::reverse(reversed, reversed + length);
  const std::string_view key(reversed, length);
  const bool authorization = endsWithText(key, "authorization");
  if (!authorization && !namesSecret(key)) return false;
  if (separator == '>')
    extent_ = Extent::ToTag;
  else if (authorization || (sawNonBlank_ && firstNonBlank_ == q))
    extent_ = Extent::ToLineEnd;  // a header's value, or a configuration line's
  else
    extent_ = Extent::Word;
  return true;
}

bool SecretFieldMask::armourLineBefore(std::size_t end, std::string_view which) const {
  // Armour starts its line with dashes; most lines are over at a look.
  if (end - lineStart_ > kLookBehind) return false;
  std::size_t first = lineStart_;
  while (first < end && isBlank(byteAt(first))) ++first;
  if (first == end || byteAt(first) != '-') return false;
  std::string line;
  for (std::size_t at = lineStart_; at < end; ++at) {
    const int c = byteAt(at);
    if (c < 0) return false;
    line += static_cast<char>(c);
  }
  return contains(line, std::string("-----").append(which).append(" ")) &&
         contains(line, "PRIVATE KEY-----");
}

void SecretFieldMask::startValue() {
  state_ = State::Value;
  valueStarted_ = false;
  valueHadText_ = false;
}

void SecretFieldMask::endValue() {
  if (valueHadText_) ++masked_;
  state_ = State::Text;
}

void SecretFieldMask::keepTail(std::string_view piece) {
  if (piece.size() >= kLookBehind) {
    tail_.assign(piece.substr(piece.size() - kLookBehind));
    return;
  }
  tail_.append(piece);
  if (tail_.size() > kLookBehind) tail_.erase(0, tail_.size() - kLookBehind);
}

std::string_view SecretFieldMask::feed(std::string_view piece) {
  out_.clear();
  piece_ = piece;
  pieceStart_ = offset_;
  const std::size_t n = piece.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = piece[i];
    switch (state_) {
      case State::Text: {
        std::size_t j = i;
        if (!sawNonBlank_) {
          while (j < n && isBlank(piece[j])) ++j;
          if (j < n && piece[j] != '\n') {
            sawNonBlank_ = true;
            firstNonBlank_ = pieceStart_ + j;
          }
        }
        while (j < n && !kStops[static_cast<unsigned char>(piece[j])]) ++j;
        out_.append(piece.data() + i, j - i);
        if (j == n) {
          i = n;
          break;
        }
        const char stop = piece[j];
        const std::size_t stopAt = pieceStart_ + j;
        out_ += stop;  // separators and line ends stay as they are
        i = j + 1;
        if (stop == '\n') {
          if (armourLineBefore(stopAt, "BEGIN")) {
            state_ = State::PemBody;
            pemMaskWritten_ = false;
          }
          lineStart_ = stopAt + 1;
          sawNonBlank_ = false;
        } else if (stop == '/') {
          if (stopAt >= lineStart_ + 2 && byteAt(stopAt - 1) == '/' &&
              byteAt(stopAt - 2) == ':') {
            state_ = State::UserInfo;
            held_.clear();
          }
        } else if (secretKeyBefore(stopAt, stop)) {
          state_ = State::AfterKey;
          separator_ = stop;
          afterSeparator_ = 0;
        }
        break;
      }
      case State::AfterKey:
        if (isBlank(c) || (c == '>' && separator_ == '=' && afterSeparator_ == 0)) {
          out_ += c;  // "k = v", "k => v"
          ++i;
          ++afterSeparator_;
        } else if (c == '\n' || c == '\r' || c == '{' || c == '[') {
          state_ = State::Text;  // no value here, or a structure of its own
        } else if (c == '"' || c == '\'') {
          out_ += c;
          ++i;
          quote_ = c;
          extent_ = Extent::Quoted;
          startValue();
        } else if (extent_ == Extent::Word && endsWord(c)) {
          state_ = State::Text;
        } else {
          startValue();
        }
        break;
      case State::Value: {
        bool ends;
        switch (extent_) {
          case Extent::Quoted: ends = c == quote_ || c == '\n'; break;
          case Extent::ToLineEnd: ends = c == '\n' || c == '\r'; break;
          case Extent::ToTag: ends = c == '<' || c == '\n'; break;
          default: ends = endsWord(c); break;
        }
        if (ends) {
          endValue();
          if (extent_ == Extent::Quoted && c == quote_) {
            out_ += c;
            ++i;
          }
          break;
        }
        if (!valueStarted_) {
          out_ += kMask;
          valueStarted_ = true;
        }
        if (c != '*') valueHadText_ = true;
        ++i;
        break;
      }
      case State::UserInfo:
        if (c == '@') {
          const std::size_t colon = held_.find(':');
          if (colon != std::string::npos && colon + 1 < held_.size()) {
            out_.append(held_, 0, colon + 1);
            out_ += kMask;
            ++masked_;
          } else {
            out_ += held_;
          }
          held_.clear();
          out_ += c;
          ++i;
          state_ = State::Text;
        } else if (endsUserInfo(c) || held_.size() >= kUserInfoAtMost) {
          out_ += held_;  // not a user part: as it was
          held_.clear();
          state_ = State::Text;
        } else {
          held_ += c;
          ++i;
        }
        break;
      case State::PemBody: {
        const char* lineEnd =
            static_cast<const char*>(std::memchr(piece.data() + i, '\n', n - i));
        if (!lineEnd) {
          i = n;
          break;
        }
        const std::size_t endAt = pieceStart_ + static_cast<std::size_t>(lineEnd - piece.data());
        if (armourLineBefore(endAt, "END")) {
          if (!pemMaskWritten_) {
            out_ += kMask;
            out_ += '\n';
            ++masked_;
          }
          for (std::size_t k = lineStart_; k <= endAt; ++k) out_ += static_cast<char>(byteAt(k));
          state_ = State::Text;
          sawNonBlank_ = false;
        } else if (!pemMaskWritten_) {
          out_ += kMask;
          out_ += '\n';
          pemMaskWritten_ = true;
          ++masked_;
        }
        lineStart_ = endAt + 1;
        i = static_cast<std::size_t>(lineEnd - piece.data()) + 1;
        break;
      }
    }
  }
  keepTail(piece);
  offset_ += n;
  return out_;
}

std::string_view SecretFieldMask::finish() {
  out_.clear();
  switch (state_) {
    case State::UserInfo:
      out_ += held_;
      held_.clear();
      break;
    case State::Value:
      endValue();
      break;
    case State::PemBody:
      // A key cut off before its end: whatever of it came is masked.
      if (!pemMaskWritten_ && offset_ > lineStart_) {
        out_ += kMask;
        ++masked_;
      }
      break;
    case State::Text:
    case State::AfterKey:
      break;
  }
  // What follows is a new text: nothing before it is a key of it.
  state_ = State::Text;
  lineStart_ = offset_;
  sawNonBlank_ = false;
  piece_ = {};
  pieceStart_ = offset_;
  tail_.clear();
  return out_;
}

}  // namespace grindle
