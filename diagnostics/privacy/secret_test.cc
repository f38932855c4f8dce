#include "privacy/secret.h"

#include <gtest/gtest.h>

namespace grindle {
namespace {

std::string maskAll(SecretMask& mask, const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += mask.feed(piece);
  out += mask.finish();
  return out;
}

// Every way of cutting a text in two (a pipe read ending anywhere) gives the
// same masked text as the whole.
TEST(SecretMask, MasksEveryOccurrenceWhereverTheTextIsCut) {
  struct {
    std::string secret, text, expected;
  } cases[] = {
      {"hunter22", "pw=hunter22 again hunter22", "pw=******** again ********"},
      {"hunter22", "hunter2 hunter222 hhunter22", "hunter2 ********2 h********"},
      {"aaaab", "aaaaaab", "aa********"},  // the start of a match inside a near miss
      {"s3cr3t!", "no secret here", "no secret here"},
      {"s3cr3t!", "ends with s3cr3", "ends with s3cr3"},  // held back, then given out
      {"", "nothing to mask", "nothing to mask"},
  };
  for (const auto& c : cases) {
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      SecretMask mask(c.secret);
      EXPECT_EQ(maskAll(mask, {c.text.substr(0, cut), c.text.substr(cut)}), c.expected)
          << c.secret << " in " << c.text << " cut at " << cut;
    }
    SecretMask bytewise(c.secret);
    std::vector<std::string> bytes;
    for (char ch : c.text) bytes.emplace_back(1, ch);
    EXPECT_EQ(maskAll(bytewise, bytes), c.expected) << "byte by byte: " << c.text;
  }
}

// Text that cannot hold the secret is let through at once: a report on disk
// is never behind by more than a possible beginning of the secret.
TEST(SecretMask, HoldsBackOnlyWhatMayBeginTheSecret) {
  SecretMask mask("password1");
  EXPECT_EQ(mask.feed("line one\n"), "line one\n");
  EXPECT_EQ(mask.feed("user pass"), "user ");
  EXPECT_EQ(mask.feed("port\n"), "passport\n");
  EXPECT_EQ(mask.finish(), "");
}

// The product's names are spared wherever they stand, the password masked
// everywhere else, and the masked places counted: the same wherever the
// text is cut (a name's start in the piece before, its end in the next).
TEST(SecretMask, SparesTheProductsNamesAndCountsWhatItMasks) {
  const std::vector<std::string> names = {"quordaemon", "Halvermoorixd"};
  struct {
    std::string secret, text, expected;
    std::size_t masked;
  } cases[] = {
      {"daemon", "quordaemon.service: the daemon said daemon!",
       "quordaemon.service: the ******** said ********!", 2},
      {"daemon", "quordaemon quordaemonx xquordaemon", "quordaemon quordaemonx xquordaemon", 0},
      {"daemon", "quordaemo daemon", "quordaemo ********", 1},
      {"moorix", "Halvermoorixd[42]: moorix", "Halvermoorixd[42]: ********", 1},
      {"hunter22", "quordaemon hunter22", "quordaemon ********", 1},
      {"daemon", "ends in quordaemon", "ends in quordaemon", 0},
      {"daemon", "ends in daemon", "ends in ********", 1},
  };
  for (const auto& c : cases) {
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      SecretMask mask(c.secret, names);
      EXPECT_EQ(maskAll(mask, {c.text.substr(0, cut), c.text.substr(cut)}), c.expected)
          << c.secret << " in " << c.text << " cut at " << cut;
      EXPECT_EQ(mask.masked(), c.masked) << c.text << " cut at " << cut;
    }
    SecretMask bytewise(c.secret, names);
    std::vector<std::string> bytes;
    for (char ch : c.text) bytes.emplace_back(1, ch);
    EXPECT_EQ(maskAll(bytewise, bytes), c.expected) << "byte by byte: " << c.text;
  }
}

}  // namespace
}  // namespace grindle
