// The collector's records beside its reports (manifest.json, facts.json,
// license.json) as a JSON document, read so that no value in them can
// throw: a number that no 64-bit integer or finite double holds (1e400,
// 2^64) is kept as its own text, and every number a reader wants goes
// through one bounded reader (RecordReader) that turns whatever is not the
// number it expects into "absent", with a note naming file, key and value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts.h"

namespace grindle::inspect {

// The result of parsing a record: the document, or the byte at which it
// stopped being JSON (or nested deeper than allowed).
struct RecordDocument {
  nlohmann::json value;
  std::optional<std::size_t> errorAt;
  bool tooDeep = false;
};

// Parses JSON text (RFC 8259) without ever throwing. Strings must be valid
// UTF-8; objects and arrays may nest `maxDepth` levels. Integers that fit
// 64 bits and finite reals are numbers as nlohmann makes them; any other
// number is a binary value holding its text, which no JSON text can produce
// otherwise, so it can never be taken for a string.
RecordDocument parseRecord(std::string_view text, int maxDepth = 32);

// The number text of a value parseRecord could not hold, or nothing.
std::optional<std::string> outOfRangeText(const nlohmann::json& v);

// Reads the numbers of one record file. A value that is not the number
// wanted is absent, with one note "FILE: KEY = VALUE ..., read as absent";
// after the first few, the rest are counted in one note (written when the
// reader goes).
class RecordReader {
 public:
  RecordReader(const char* file, std::vector<CollectionNote>* notes) : file_(file), notes_(notes) {}
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // 0 to 2^64-1, an integer.
  std::optional<std::uint64_t> unsignedValue(const nlohmann::json& v, const std::string& key);
  // -2^63 to 2^63-1, an integer.
  std::optional<std::int64_t> signedValue(const nlohmann::json& v, const std::string& key);
  // Any finite number.
  std::optional<double> realValue(const nlohmann::json& v, const std::string& key);

  // Notes written so far.
  std::size_t noted() const { return noted_; }

  static constexpr std::size_t kNotesShown = 5;

 private:
  void refuse(const nlohmann::json& v, const std::string& key, const char* why);

  const char* file_;
  std::vector<CollectionNote>* notes_;
  std::size_t noted_ = 0;
};

}  // namespace grindle::inspect
