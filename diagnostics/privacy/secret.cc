#include "privacy/secret.h"

#include <algorithm>
#include <cstring>

namespace grindle {
namespace {

// The length of the longest end of `text` that is a proper beginning of
// `secret` (and so may be completed by the next piece).
std::size_t openPrefixAtEnd(std::string_view text, std::string_view secret) {
  std::size_t longest = std::min(text.size(), secret.size() - 1);
  for (std::size_t at = text.size() - longest; at < text.size(); ++at) {
    if (text[at] != secret[0]) continue;
    std::size_t n = text.size() - at;
    if (std::memcmp(text.data() + at, secret.data(), n) == 0) return n;
  }
  return 0;
}

}  // namespace

void wipe(std::string& text) {
  // volatile: the stores must happen even though the string dies next.
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = '\0';
  text.clear();
}

SecretMask::~SecretMask() {
  wipe(secret_);
  wipe(held_);
  wipe(out_);
}

std::string_view SecretMask::feed(std::string_view piece) {
  if (secret_.empty()) return piece;
  std::string_view text = piece;
  if (!held_.empty()) {
    held_.append(piece.data(), piece.size());
    text = held_;
  } else if (!std::memchr(piece.data(), secret_[0], piece.size())) {
    return piece;  // the common case: not even the first byte occurs
  }
  out_.clear();
  std::size_t from = 0;
  while (const void* hit = memmem(text.data() + from, text.size() - from, secret_.data(),
                                  secret_.size())) {
    std::size_t at = static_cast<const char*>(hit) - text.data();
    out_.append(text.data() + from, at - from);
    out_.append(kMask);
    from = at + secret_.size();
  }
  std::size_t keep = openPrefixAtEnd(text.substr(from), secret_);
  out_.append(text.data() + from, text.size() - from - keep);
  std::string next(text.substr(text.size() - keep));
  wipe(held_);
  held_ = std::move(next);
  return out_;
}

std::string_view SecretMask::finish() {
  out_.swap(held_);
  wipe(held_);
  return out_;
}

}  // namespace grindle
