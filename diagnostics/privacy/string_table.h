// The obfuscator's tables of strings: a log that brings a new value on
// every line makes hundreds of thousands of pairs, and a node-based map
// spends most of such a run in the allocator and in cache misses down its
// bucket chains. Here a table is one flat array of slots (a hash and where
// the entry lies), probed in a row; the bytes of keys and values sit in
// large blocks that never move, so the views handed out stay valid for the
// table's life and an entry costs no allocation of its own. Both come from
// the kernel with their pages mapped in one call: filling a million
// entries page by page costs a fault per page, dear on a virtual machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace grindle {
namespace privacy {

// Zeroed memory of its own mapping, its pages mapped at once.
class Pages {
 public:
  Pages() = default;
  explicit Pages(std::size_t bytes);  // std::bad_alloc when there is no room
  ~Pages();
  Pages(Pages&& other) noexcept { swap(other); }
  Pages& operator=(Pages&& other) noexcept {
    swap(other);
    return *this;
  }
  char* data() const { return static_cast<char*>(at_); }

 private:
  void swap(Pages& other) noexcept {
    std::swap(at_, other.at_);
    std::swap(size_, other.size_);
  }
  void* at_ = nullptr;
  std::size_t size_ = 0;
};

// Bytes put aside for the life of the arena, in blocks that never move.
class ByteArena {
 public:
  // Room for n bytes (n > 0), uninitialised.
  char* take(std::size_t n);
  // A copy of text that stays where it is.
  std::string_view keep(std::string_view text);

 private:
  // Blocks double from the first to the largest: a table of a few
  // entries stays small, one of a million takes blocks of a huge page.
  static constexpr std::size_t kFirstBlock = std::size_t{16} << 10, kLargestBlock = std::size_t{2} << 20;
  std::size_t nextBlock_ = kFirstBlock;
  std::vector<Pages> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// Strings to strings; the first value given for a key stays.
class StringTable {
 public:
  // Views of the table's own copies.
  struct Entry {
    std::string_view key, value;
  };
  std::optional<Entry> find(std::string_view key) const;
  // Adds key -> value unless the key is held: the entry held, and whether
  // it was added now.
  std::pair<Entry, bool> emplace(std::string_view key, std::string_view value);
  // Room for `entries` in all without growing.
  void reserve(std::size_t entries);
  std::size_t size() const { return size_; }

 private:
  // An entry's bytes: key length, value length (32 bits each), key, value.
  struct Slot {  // all zero bytes: free
    std::uint64_t hash;
    const char* entry;  // nullptr: free
  };
  static Entry entryAt(const char* entry);
  // The slot holding key, or the free slot where it would go.
  std::size_t slotFor(std::string_view key, std::uint64_t hash) const;
  void grow(std::size_t capacity);

  Pages slotPages_;
  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0, size_ = 0;
  ByteArena bytes_;
};

}  // namespace privacy
}  // namespace grindle
