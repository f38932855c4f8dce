// The collector's records as the bounded reader takes them: every edge of
// a 64-bit number, values of the wrong kind and hostile nesting are read as
// absent with a note, and the rest of the file is still read.
#include "record_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "parse.h"
#include "test_archive.h"

namespace grindle::inspect {
namespace {

using nlohmann::json;

BundleFacts factsOf(const std::string& factsJson, const std::string& manifestJson = "") {
  std::vector<testing::Entry> members = {{"QuorbelinDiagnostic/facts.json", factsJson}};
  if (!manifestJson.empty()) members.push_back({"QuorbelinDiagnostic/manifest.json", manifestJson});
  return parseBundleFacts(readBundleFromMemory("t.tgz", testing::makeArchive(members)));
}

std::vector<std::string> noteTexts(const BundleFacts& f) {
  std::vector<std::string> out;
  for (const CollectionNote& n : f.incomplete) out.push_back(n.text);
  return out;
}

// One value put in an unsigned key (freeBytes) and a signed one
// (collectedAt); the neighbour keys around it are always read.
TEST(RecordJsonTest, EachNumberIsReadOrAbsentWithItsNote) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> freeBytes;
    std::optional<std::int64_t> collectedAt;
    std::string noteOfFree;  // "" when the value is read (or null) without a note
  } cases[] = {
      {"0", 0, 0, ""},
      {"-0", 0, 0, ""},
      {"18446744073709551615", 18446744073709551615ull, std::nullopt, ""},
      {"9223372036854775807", 9223372036854775807ull, INT64_MAX, ""},
      {"18446744073709551616", std::nullopt, std::nullopt, "= 18446744073709551616 is past 2^64-1"},
      {"1e400", std::nullopt, std::nullopt, "= 1e400 is out of range"},
      {"-1e400", std::nullopt, std::nullopt, "= -1e400 is out of range"},
      {"-1", std::nullopt, -1, "= -1 is below 0"},
      {"-9223372036854775808", std::nullopt, INT64_MIN, "is below 0"},
      {"-9223372036854775809", std::nullopt, std::nullopt, "= -9223372036854775809 is out of range"},
      {"1.5", std::nullopt, std::nullopt, "= 1.5 is not an integer"},
      {"1e2", std::nullopt, std::nullopt, "= 100.0 is not an integer"},
      {"\"12\"", std::nullopt, std::nullopt, "= \"12\" is not a number"},
      {"true", std::nullopt, std::nullopt, "= true is not a number"},
      {"[1]", std::nullopt, std::nullopt, "= [1] is not a number"},
      {"null", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string v = c.value;
    BundleFacts f = factsOf(R"({"collectedAt": )" + v + R"(, "uptimeSeconds": 7, "fileSystems": {"/var": {
        "totalBytes": 100, "freeBytes": )" + v + R"(, "usedBytes": 3}}})");
    ASSERT_TRUE(f.collected);
    EXPECT_EQ(f.collected->collectedAt, c.collectedAt);
    ASSERT_TRUE(f.collected->fileSystems.at("/var"));
    const FileSystemFacts& fs = *f.collected->fileSystems.at("/var");
    EXPECT_EQ(fs.freeBytes, c.freeBytes);
    EXPECT_EQ(fs.totalBytes, 100u);
    EXPECT_EQ(fs.usedBytes, 3u);
    EXPECT_EQ(f.collected->uptimeSeconds, 7.0);
    bool noted = false;
    for (const std::string& n : noteTexts(f))
      if (n.find("fileSystems[\"/var\"].freeBytes") != std::string::npos) {
        EXPECT_NE(n.find(c.noteOfFree), std::string::npos) << n;
        EXPECT_EQ(n.rfind("facts.json: ", 0), 0u) << n;
        noted = true;
      }
    EXPECT_EQ(noted, !c.noteOfFree.empty());
  }
}

// A file nested past the limit is one note (the parser never recurses past
// it, however deep the text goes); a file of many bad values is five notes
// and a count.
TEST(RecordJsonTest, DeepNestingAndFloodsOfBadValuesAreBounded) {
  for (std::size_t depth : {33u, 100000u}) {
    BundleFacts f = factsOf(R"({"load": )" + std::string(depth, '[') + std::string(depth, ']') + "}");
    EXPECT_FALSE(f.collected);
    EXPECT_EQ(noteTexts(f), std::vector<std::string>{"facts.json nests deeper than 32 levels; its records are not read"});
  }
  std::string steps;
  for (int i = 0; i < 20; ++i) steps += std::string(i ? "," : "") + R"({"durationMs": 1e999})";
  BundleFacts f = factsOf("{}", R"({"uid": 0, "steps": [)" + steps + "]}");
  ASSERT_TRUE(f.manifest);
  EXPECT_EQ(f.manifest->uid, 0u);
  EXPECT_EQ(f.manifest->steps.size(), 20u);
  std::vector<std::string> notes = noteTexts(f);
  ASSERT_EQ(notes.size(), RecordReader::kNotesShown + 1);
  EXPECT_EQ(notes[0], "manifest.json: steps[0].durationMs = 1e999 is out of range, read as absent");
  EXPECT_EQ(notes.back(), "manifest.json: 15 more values that are not the number expected, read as absent");
}

// The parser gives what nlohmann's gives for any JSON the collector may
// write, and stops at the byte where text is not JSON.
TEST(RecordJsonTest, TheParserAgreesWithJsonAndRefusesWhatIsNot) {
  for (const char* text : {R"({"a": [1, -2, 3.25, true, false, null, "x\"\\\/\b\f\n\r\t"], "b": {}})",
                           R"(["\u00e9\u20ac\ud83d\ude00", "é€😀", 0, -0.5e-3, 1E+2])", "  {}  ", "[]", "\"s\"",
                           "18446744073709551615", "-9223372036854775808"}) {
    SCOPED_TRACE(text);
    RecordDocument doc = parseRecord(text);
    ASSERT_FALSE(doc.errorAt);
    EXPECT_EQ(doc.value, json::parse(text));
  }
  struct Bad {
    std::string text;
    std::size_t at;
  } bad[] = {
      {"{", 1}, {"{\"a\" 1}", 5}, {"[1,]", 3}, {"[01]", 2}, {"[1.]", 3}, {"[-]", 2}, {"{\"a\":1} x", 8},
      {"\"\\ud800\"", 7}, {"\"\\udc00\"", 7}, {"\"\\x\"", 2}, {"\"a\nb\"", 2}, {"\"\xff\"", 1}, {"\"\xc0\x80\"", 1},
      {"nul", 0}, {"", 0},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    RecordDocument doc = parseRecord(b.text);
    ASSERT_TRUE(doc.errorAt);
    EXPECT_EQ(*doc.errorAt, b.at);
    EXPECT_TRUE(doc.value.is_null());
  }
  // Numbers no 64-bit value holds are their own text, never a string.
  RecordDocument big = parseRecord(R"(["1e400", 1e400, 18446744073709551616])");
  ASSERT_FALSE(big.errorAt);
  EXPECT_EQ(outOfRangeText(big.value[0]), std::nullopt);
  EXPECT_EQ(outOfRangeText(big.value[1]), "1e400");
  EXPECT_EQ(outOfRangeText(big.value[2]), "18446744073709551616");
}

}  // namespace
}  // namespace grindle::inspect
