// The host's map of tokens, kept as the tokens are made.
//
// Each new pair is appended as one line, "token<TAB>original\n", before the
// token reaches any report, so a run killed at any point leaves a map that
// holds every token its leftover reports use. While the journal is held
// (one scan of a piece of text) the lines gather and go out in one write
// when it is let go, before the piece is written anywhere: a log that
// brings a new value on every line costs a write per piece, not per value.
// The descriptor is opened by the driver and inherited by the sections'
// child processes, which append their own pairs (O_APPEND keeps whole
// lines).
//
// The journal also knows which original each token has in the map's
// latest line for it, and does not write a pair the map holds already:
// without that, every run appended again each value the host still has
// (its addresses, names, MACs), the map grew by the same lines run after
// run and rotated early, dropping the pairs of older bundles.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "privacy/string_table.h"
#include "report/files.h"

namespace grindle {

class TokenJournal {
 public:
  TokenJournal() = default;  // keeps nothing, and says so (failed())
  explicit TokenJournal(Fd fd) : fd_(std::move(fd)) {}

  // Appends one pair (now, or when let go if held) unless the map holds it
  // already; false (and failed() from then on) when it could not.
  bool append(std::string_view token, std::string_view original);
  // Tells of pairs the map holds (its lines, "token<TAB>original\n", or
  // one pair another process appended): they are not appended again. A
  // later line for a token overrides an earlier one, as in the map. The
  // pair's form: false when it was held already.
  void holds(std::string_view lines);
  bool holds(std::string_view token, std::string_view original);
  // From hold() to the matching letGo(), pairs gather; letGo() writes them.
  void hold() { ++held_; }
  bool letGo();
  // Whether every pair so far is on disk (up to the file system's cache).
  bool failed() const { return !fd_ || error_ != 0; }
  int error() const { return error_; }
  // Flushes the map to disk; false (and failed()) when it could not.
  bool sync();
  // Marks the map as lost (a child process could not append).
  void fail(int error) { error_ = error ? error : EIO; }

 private:
  bool writeGathered();
  void growPairs(std::size_t capacity);

  Fd fd_;
  int error_ = 0;
  int held_ = 0;
  std::string gathered_;
  // The pairs the map holds, as the hash of a token and the hash of its
  // latest original: 16 bytes a pair, for a map may hold millions (their
  // text is on disk), probed in a row in pages of their own (see
  // string_table.h). Two pairs are taken for one only when two 64-bit
  // hashes collide.
  struct HeldPair {
    std::uint64_t token, original;  // token 0: a free slot
  };
  HeldPair* pairs() const { return reinterpret_cast<HeldPair*>(pairPages_.data()); }
  privacy::Pages pairPages_;
  std::size_t pairSlots_ = 0;  // a power of two, or 0
  std::size_t pairsHeld_ = 0;
};

// Calls `each(token, original)` for each line of the map's text `lines`
// ("token<TAB>original\n"), in order; a line without a tab is passed over.
template <class Each>
void eachMapPair(std::string_view lines, Each each) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (const std::size_t tab = line.find('\t'); tab != std::string_view::npos)
      each(line.substr(0, tab), line.substr(tab + 1));
  }
}

}  // namespace grindle
