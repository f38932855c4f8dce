#include "privacy/string_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace grindle {
namespace privacy {
namespace {

// Many growths later every entry is found with its first value, and the
// views handed out at its insertion still read the same bytes: the
// obfuscator keeps such views in its caches of recent tokens.
TEST(StringTable, KeepsEveryEntryAndItsViewsThroughGrowth) {
  StringTable table;
  std::vector<StringTable::Entry> given;
  std::vector<std::string> keys, values;
  for (int i = 0; i < 100000; ++i) {
    // Keys alike in their first and last bytes, some longer than a small
    // string, and the empty key.
    keys.push_back(i == 0 ? std::string() : "h" + std::string(i % 40, 'x') + std::to_string(i));
    values.push_back(i % 7 == 0 ? std::string() : "t-" + std::to_string(i * 7919));
    if (i == 5000) table.reserve(60000);  // room made with entries in it
    auto [entry, added] = table.emplace(keys.back(), values.back());
    ASSERT_TRUE(added) << i;
    given.push_back(entry);
  }
  EXPECT_EQ(table.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto found = table.find(keys[i]);
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(found->value, values[i]);
    EXPECT_EQ(given[i].key, keys[i]);
    EXPECT_EQ(given[i].value, values[i]);
    // A second value for a key held is refused; the first stays.
    auto [held, added] = table.emplace(keys[i], "other");
    EXPECT_FALSE(added);
    EXPECT_EQ(held.value, values[i]);
  }
  EXPECT_FALSE(table.find("h" + std::to_string(100000)));
  EXPECT_EQ(table.size(), keys.size());
}

// Text larger than the arena's first blocks, or than any block, is kept
// whole, and what was kept before stays.
TEST(StringTable, KeepsTextOfAnySize) {
  ByteArena arena;
  const std::string small(100, 's'), medium(200 << 10, 'm'), large(3 << 20, 'L');
  std::vector<std::pair<std::string_view, const std::string*>> kept;
  for (const std::string* text : {&small, &medium, &small, &large, &small, &medium})
    kept.emplace_back(arena.keep(*text), text);
  for (const auto& [view, text] : kept) EXPECT_EQ(view, *text);
  EXPECT_TRUE(arena.keep("").empty());
}

}  // namespace
}  // namespace privacy
}  // namespace grindle
