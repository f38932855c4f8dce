#include "privacy/string_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace grindle {
namespace privacy {

Pages::Pages(std::size_t bytes) : size_(bytes) {
  // A mapping of 2 MiB or more is offered huge pages: a table of a million
  // slots probed at random then costs few TLB misses, each of them dear on
  // a virtual machine. Its pages are mapped in one call all the same.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const bool huge = bytes >= kHugePage;
  at_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | (huge ? 0 : MAP_POPULATE), -1, 0);
  if (at_ == MAP_FAILED) {
    at_ = nullptr;
    throw std::bad_alloc();
  }
  if (huge) {
    // Advice only: a kernel that takes neither maps the pages as they are
    // first touched.
    madvise(at_, bytes, MADV_HUGEPAGE);
    madvise(at_, bytes, MADV_POPULATE_WRITE);
  }
}

Pages::~Pages() {
  if (at_) munmap(at_, size_);
}

char* ByteArena::take(std::size_t n) {
  if (n > left_) {
    // A text larger than a block gets a block of its own; the current
    // block goes on serving the small ones.
    if (n > kLargestBlock / 4) {
      blocks_.emplace_back(n);
      return blocks_.back().data();
    }
    while (nextBlock_ < kLargestBlock && nextBlock_ < 4 * n) nextBlock_ *= 2;
    blocks_.emplace_back(nextBlock_);
    next_ = blocks_.back().data();
    left_ = nextBlock_;
    nextBlock_ = std::min(nextBlock_ * 2, kLargestBlock);
  }
  char* at = next_;
  next_ += n;
  left_ -= n;
  return at;
}

std::string_view ByteArena::keep(std::string_view text) {
  if (text.empty()) return {};
  char* at = take(text.size());
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

namespace {

std::uint32_t lengthAt(const char* p) {
  std::uint32_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

std::uint64_t hashOfKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

StringTable::Entry StringTable::entryAt(const char* entry) {
  const std::uint32_t keyLength = lengthAt(entry);
  return {{entry + 8, keyLength}, {entry + 8 + keyLength, lengthAt(entry + 4)}};
}

std::size_t StringTable::slotFor(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = capacity_ - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.entry || (s.hash == hash && entryAt(s.entry).key == key)) return i;
  }
}

std::optional<StringTable::Entry> StringTable::find(std::string_view key) const {
  if (!slots_) return std::nullopt;
  const Slot& s = slots_[slotFor(key, hashOfKey(key))];
  if (!s.entry) return std::nullopt;
  return entryAt(s.entry);
}

std::pair<StringTable::Entry, bool> StringTable::emplace(std::string_view key, std::string_view value) {
  if (key.size() > UINT32_MAX || value.size() > UINT32_MAX) throw std::length_error("StringTable entry");
  // At most three slots in four taken: probes stay short.
  if ((size_ + 1) * 4 > capacity_ * 3) grow(capacity_ ? capacity_ * 2 : 256);
  const std::uint64_t hash = hashOfKey(key);
  Slot& s = slots_[slotFor(key, hash)];
  if (s.entry) return {entryAt(s.entry), false};
  char* entry = bytes_.take(8 + key.size() + value.size());
  const std::uint32_t lengths[2] = {static_cast<std::uint32_t>(key.size()),
                                    static_cast<std::uint32_t>(value.size())};
  std::memcpy(entry, lengths, sizeof lengths);
  if (!key.empty()) std::memcpy(entry + 8, key.data(), key.size());
  if (!value.empty()) std::memcpy(entry + 8 + key.size(), value.data(), value.size());
  s = {hash, entry};
  ++size_;
  return {entryAt(entry), true};
}

void StringTable::reserve(std::size_t entries) {
  std::size_t capacity = capacity_ ? capacity_ : 256;
  while (entries * 4 > capacity * 3) capacity *= 2;
  if (capacity > capacity_) grow(capacity);
}

void StringTable::grow(std::size_t capacity) {
  static_assert(std::is_trivial_v<Slot>, "slots live in zeroed pages as they are");
  Pages pages(capacity * sizeof(Slot));
  Slot* slots = std::launder(reinterpret_cast<Slot*>(pages.data()));
  const std::size_t mask = capacity - 1;
  for (std::size_t k = 0; k < capacity_; ++k) {
    const Slot& s = slots_[k];
    if (!s.entry) continue;
    std::size_t i = s.hash & mask;
    while (slots[i].entry) i = (i + 1) & mask;
    slots[i] = s;
  }
  slotPages_ = std::move(pages);
  slots_ = slots;
  capacity_ = capacity;
}

}  // namespace privacy
}  // namespace grindle
