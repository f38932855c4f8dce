// Keeps the daemon's admin password out of every byte the run writes.
//
// The collector knows the exact bytes of the password, so whatever it
// writes into a report or a copy (a control tool that echoes its
// arguments, a journal or log line that quotes a command line) passes
// through a SecretMask, which replaces each occurrence with the mask.
// Text arrives in pieces (pipe reads, file blocks), so an occurrence split
// across two pieces is found too: the end of a piece that could begin the
// password is held back until the next piece (or finish) decides.
//
// The collector's own words never pass through a mask (see
// Report::write), and the product's names it spares wherever they stand:
// with the password "daemon" the unit quordaemon keeps its name in the
// service manager's answers, so they can still be read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace grindle {

// What stands for a secret wherever it would be shown.
inline constexpr std::string_view kMask = "********";

class SecretMask {
 public:
  SecretMask() = default;  // masks nothing
  // `spared`: names an occurrence is not masked within (the unit's name).
  explicit SecretMask(std::string secret, std::vector<std::string> spared = {});
  SecretMask(const SecretMask&) = delete;
  SecretMask& operator=(const SecretMask&) = delete;
  ~SecretMask();

  bool active() const { return !secret_.empty(); }

  // The bytes of `piece` that are now certain, masked, after those held
  // back from the piece before. Valid until the next call (and while
  // `piece` is: where nothing is masked it is a part of `piece`).
  std::string_view feed(std::string_view piece);
  // What is still held back, masked as the end of the text.
  std::string_view finish();
  // How many places were masked so far.
  std::size_t masked() const { return masked_; }

 private:
  struct Spared {
    std::string name;
    std::vector<std::size_t> offsets;  // where the secret stands in it
  };
  // Masks `text`; what of it is now certain is then given_ (a part of
  // `text` itself where nothing was masked, else out_). Returns how many
  // bytes of its end to hold back.
  std::size_t mask(std::string_view text, bool last);
  // Whether the occurrence at `at` lies within a spared name: 1 yes, 0 no,
  // -1 not known before more text comes.
  int spared(std::string_view text, std::size_t at, bool last) const;

  std::string secret_;
  std::vector<Spared> spared_;
  std::size_t longestSpared_ = 0;
  std::string held_;    // the end of the last piece that may begin the secret
  std::string behind_;  // the last bytes given out, as they came in
  std::string out_;
  std::string_view given_;
  bool givenIsOut_ = false;
  std::size_t masked_ = 0;
};

// Overwrites a string's bytes before it is let go, so a password does not
// linger in freed memory.
void wipe(std::string& text);

}  // namespace grindle
