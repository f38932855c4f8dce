#include "privacy/secret.h"

#include <algorithm>
#include <cstring>

#include "report/find_text.h"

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

SecretMask::SecretMask(std::string secret, std::vector<std::string> spared)
    : secret_(std::move(secret)) {
  if (secret_.empty()) return;
  for (std::string& name : spared) {
    Spared s{std::move(name), {}};
    for (std::size_t at = s.name.find(secret_); at != std::string::npos;
         at = s.name.find(secret_, at + 1))
      s.offsets.push_back(at);
    if (s.offsets.empty()) continue;  // the secret is not in it: nothing to spare
    longestSpared_ = std::max(longestSpared_, s.name.size());
    spared_.push_back(std::move(s));
  }
}

SecretMask::~SecretMask() {
  wipe(secret_);
  wipe(held_);
  wipe(out_);
  wipe(behind_);
}

int SecretMask::spared(std::string_view text, std::size_t at, bool last) const {
  bool unknown = false;
  for (const Spared& s : spared_) {
    for (std::size_t offset : s.offsets) {
      // The name would start `offset` bytes before the occurrence, maybe in
      // what was given out before.
      const long start = static_cast<long>(at) - static_cast<long>(offset);
      if (start < -static_cast<long>(behind_.size())) continue;
      bool match = true, cut = false;
      for (std::size_t k = 0; k < s.name.size() && match; ++k) {
        const long i = start + static_cast<long>(k);
        if (i >= static_cast<long>(text.size())) {
          cut = true;
          break;
        }
        const char c = i < 0 ? behind_[behind_.size() + i] : text[static_cast<std::size_t>(i)];
        match = c == s.name[k];
      }
      if (match && !cut) return 1;
      unknown |= match && cut && !last;
    }
  }
  return unknown ? -1 : 0;
}

std::size_t SecretMask::mask(std::string_view text, bool last) {
  out_.clear();
  givenIsOut_ = false;
  std::size_t from = 0, search = 0, keep = 0;
  while (const char* hit = findText(text.data() + search, text.size() - search, secret_)) {
    std::size_t at = static_cast<std::size_t>(hit - text.data());
    const int isSpared = spared_.empty() ? 0 : spared(text, at, last);
    if (isSpared < 0) {  // a spared name may go on in the next piece
      keep = text.size() - at;
      break;
    }
    if (isSpared > 0) {
      search = at + 1;
      continue;
    }
    out_.append(text.data() + from, at - from);
    out_.append(kMask);
    givenIsOut_ = true;
    ++masked_;
    from = search = at + secret_.size();
  }
  if (!keep && !last) keep = openPrefixAtEnd(text.substr(from), secret_);
  keep = std::min(keep, text.size() - from);
  const std::string_view rest = text.substr(from, text.size() - from - keep);
  if (givenIsOut_) out_.append(rest);
  given_ = givenIsOut_ ? std::string_view(out_) : rest;
  // What the next piece's spared names may begin with.
  if (longestSpared_) {
    const std::string_view done = text.substr(0, text.size() - keep);
    behind_.append(done.substr(done.size() - std::min(done.size(), longestSpared_)));
    if (behind_.size() > longestSpared_) behind_.erase(0, behind_.size() - longestSpared_);
  }
  return keep;
}

std::string_view SecretMask::feed(std::string_view piece) {
  if (secret_.empty() || piece.empty()) return piece;  // (an empty view may hold no pointer)
  // One pass over the piece: where the secret does not occur, what is given
  // is the piece itself, less the end that may begin it.
  const bool joined = !held_.empty();
  if (joined) held_.append(piece.data(), piece.size());
  const std::string_view text = joined ? std::string_view(held_) : piece;
  const std::size_t keep = mask(text, false);
  if (joined && !givenIsOut_) given_ = out_.assign(given_);  // held_ changes next
  std::string next(text.substr(text.size() - keep));
  wipe(held_);
  held_ = std::move(next);
  return given_;
}

std::string_view SecretMask::finish() {
  if (secret_.empty()) return {};
  std::string rest = std::move(held_);
  held_.clear();
  mask(rest, true);
  if (!givenIsOut_) out_.assign(given_);
  wipe(rest);
  wipe(behind_);
  return out_;
}

}  // namespace grindle
