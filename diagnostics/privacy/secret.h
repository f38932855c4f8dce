// Keeps the daemon's admin password out of every byte the run writes.
//
// The collector knows the exact bytes of the password, so whatever it
// writes into a report or a copy (a control tool that echoes its
// arguments, a journal or log line that quotes a command line) passes
// through a SecretMask, which replaces each occurrence with the mask.
// Text arrives in pieces (pipe reads, file blocks), so an occurrence split
// across two pieces is found too: the end of a piece that could begin the
// password is held back until the next piece (or finish) decides.
#pragma once

#include <string>
#include <string_view>

namespace grindle {

// What stands for a secret wherever it would be shown.
inline constexpr std::string_view kMask = "********";

// Passwords shorter than this occur in ordinary text (a 3-letter password
// would mask "the" in a log): they are masked only in the control tool's
// answers, never in logs and copies.
inline constexpr std::size_t kShortestMaskedEverywhere = 6;

class SecretMask {
 public:
  SecretMask() = default;  // masks nothing
  explicit SecretMask(std::string secret) : secret_(std::move(secret)) {}
  SecretMask(const SecretMask&) = delete;
  SecretMask& operator=(const SecretMask&) = delete;
  ~SecretMask();

  bool active() const { return !secret_.empty(); }

  // The bytes of `piece` that are now certain, masked, after those held
  // back from the piece before. Valid until the next call.
  std::string_view feed(std::string_view piece);
  // What is still held back: the end of the text, which turned out not to
  // be the password.
  std::string_view finish();

 private:
  std::string secret_;
  std::string held_;  // the end of the last piece that may begin the secret
  std::string out_;
};

// Overwrites a string's bytes before it is let go, so a password does not
// linger in freed memory.
void wipe(std::string& text);

}  // namespace grindle
