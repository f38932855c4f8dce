#include "privacy/token_journal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

namespace grindle {

namespace {
// Past this much gathered, the lines go out before the journal is let go.
constexpr std::size_t kGatheredAtMost = 64 * 1024;
}

bool TokenJournal::append(std::string_view token, std::string_view original) {
  if (failed()) return false;
  // A line of the map must stay one line: an original holding a tab or a
  // newline (a label never does) is not kept rather than kept wrong.
  if (original.find_first_of("\t\n") != std::string_view::npos) return true;
  if (!holds(token, original)) return true;
  gathered_.append(token);
  gathered_ += '\t';
  gathered_.append(original);
  gathered_ += '\n';
  if (held_ > 0 && gathered_.size() < kGatheredAtMost) return true;
  return writeGathered();
}

void TokenJournal::holds(std::string_view lines) {
  const auto count = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  if ((pairsHeld_ + count) * 4 > pairSlots_ * 3) growPairs((pairsHeld_ + count) * 4 / 3);
  eachMapPair(lines,
              [this](std::string_view token, std::string_view original) { holds(token, original); });
}

bool TokenJournal::holds(std::string_view token, std::string_view original) {
  // At most three slots in four taken: probes stay short.
  if ((pairsHeld_ + 1) * 4 > pairSlots_ * 3) growPairs(pairSlots_ * 2);
  const std::uint64_t tokenHash = std::max<std::uint64_t>(std::hash<std::string_view>{}(token), 1);
  const std::uint64_t originalHash = std::hash<std::string_view>{}(original);
  const std::size_t mask = pairSlots_ - 1;
  for (std::size_t i = tokenHash & mask;; i = (i + 1) & mask) {
    HeldPair& slot = pairs()[i];
    if (slot.token == 0) {
      slot = {tokenHash, originalHash};
      ++pairsHeld_;
      return true;
    }
    if (slot.token == tokenHash) {
      if (slot.original == originalHash) return false;
      slot.original = originalHash;
      return true;
    }
  }
}

void TokenJournal::growPairs(std::size_t capacity) {
  std::size_t size = 256;
  while (size < capacity) size *= 2;
  privacy::Pages old = std::exchange(pairPages_, privacy::Pages(size * sizeof(HeldPair)));
  const HeldPair* from = reinterpret_cast<const HeldPair*>(old.data());
  const std::size_t oldSlots = std::exchange(pairSlots_, size);
  for (std::size_t k = 0; k < oldSlots; ++k) {
    if (from[k].token == 0) continue;
    std::size_t i = from[k].token & (size - 1);
    while (pairs()[i].token != 0) i = (i + 1) & (size - 1);
    pairs()[i] = from[k];
  }
}

bool TokenJournal::letGo() {
  if (held_ > 0 && --held_ > 0) return !failed();
  return writeGathered();
}

bool TokenJournal::writeGathered() {
  if (gathered_.empty() || failed()) return !failed();
  const bool written = writeAll(fd_.get(), gathered_.data(), gathered_.size());
  gathered_.clear();
  if (!written) {
    error_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool TokenJournal::sync() {
  if (!writeGathered()) return false;
  if (fsync(fd_.get()) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

}  // namespace grindle
