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
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "report/files.h"

namespace grindle {

class TokenJournal {
 public:
  TokenJournal() = default;  // keeps nothing, and says so (failed())
  explicit TokenJournal(Fd fd) : fd_(std::move(fd)) {}

  // Appends one pair (now, or when let go if held); false (and failed()
  // from then on) when it could not.
  bool append(std::string_view token, std::string_view original);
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

  Fd fd_;
  int error_ = 0;
  int held_ = 0;
  std::string gathered_;
};

}  // namespace grindle
