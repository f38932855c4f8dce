#include "report/find_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace grindle {
namespace {

// Where std::string_view finds it, as a pointer into `text`.
const char* expected(const std::string& text, const std::string& pattern) {
  std::size_t at = std::string_view(text).find(pattern);
  return at == std::string::npos ? nullptr : text.data() + at;
}

TEST(FindText, FirstPlaceOrNone) {
  struct Case {
    std::string text, pattern;
  } cases[] = {
      {"", "Halver"},
      {"Halve", "Halver"},
      {"Halver", "Halver"},
      {"xHalverHalver", "Halver"},
      {"HalveHalvrHlver Halve r", "Halver"},  // first and last bytes agree, the middle not
      {std::string(40, 'a') + "Halver", "Halver"},  // past the last whole vector
      {std::string(31, 'H') + "r", "Hr"},
      {std::string(100, 'a') + "ab", "b"},
      {"anything", ""},
      {std::string(64, 'x') + "Halve" + std::string(64, 'x'), "Halver"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(findText(c.text.data(), c.text.size(), c.pattern), expected(c.text, c.pattern))
        << c.text << " / " << c.pattern;
}

// Every length of text around the vectors' widths, the pattern (or its
// first and last bytes alone) anywhere in it, including where a vector's
// load would end past the text: the text is given as a prefix of a longer
// buffer that holds the pattern just past the end.
TEST(FindText, AgreesWithStringFindAtEveryPlaceAndLength) {
  std::mt19937 random(7);
  const std::vector<std::string> patterns = {"ab", "Halver", "x.y", std::string(40, 'q') + "Z"};
  for (const std::string& pattern : patterns) {
    for (std::size_t length = 0; length < 100; ++length) {
      for (int round = 0; round < 20; ++round) {
        std::string buffer(length, '.');
        for (char& c : buffer) c = "aHr.b"[random() % 5];
        if (length >= pattern.size() && round % 2)
          buffer.replace(random() % (length - pattern.size() + 1), pattern.size(), pattern);
        if (round % 3 == 0 && length >= 2 * pattern.size()) {  // a near miss
          std::string near = pattern;
          near[near.size() / 2] ^= 1;
          buffer.replace(random() % (length - pattern.size() + 1), near.size(), near);
        }
        const std::size_t want = std::string_view(buffer).find(pattern);
        buffer += pattern;  // beyond the end: must not be found
        const char* found = findText(buffer.data(), length, pattern);
        EXPECT_EQ(found ? std::size_t(found - buffer.data()) : std::string::npos, want)
            << pattern << " in " << buffer.substr(0, length);
      }
    }
  }
}

}  // namespace
}  // namespace grindle
