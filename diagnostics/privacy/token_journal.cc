#include "privacy/token_journal.h"

#include <unistd.h>

#include <cerrno>

namespace grindle {

namespace {
// Past this much gathered, the lines go out before the journal is let go.
constexpr std::size_t kGatheredAtMost = 64 * 1024;
}

bool TokenJournal::append(std::string_view token, std::string_view original) {
  if (failed()) return false;
  // A line of the map must stay one line: an original holding a tab or a
  // newline (a label never does) is not kept rather than kept wrong.
  if (original.find_first_of("\t\n") != std::string_view::npos) return true;
  gathered_.append(token);
  gathered_ += '\t';
  gathered_.append(original);
  gathered_ += '\n';
  if (held_ > 0 && gathered_.size() < kGatheredAtMost) return true;
  return writeGathered();
}

bool TokenJournal::letGo() {
  if (held_ > 0 && --held_ > 0) return !failed();
  return writeGathered();
}

bool TokenJournal::writeGathered() {
  if (gathered_.empty() || failed()) return !failed();
  const bool written = writeAll(fd_.get(), gathered_.data(), gathered_.size());
  gathered_.clear();
  if (!written) {
    error_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool TokenJournal::sync() {
  if (!writeGathered()) return false;
  if (fsync(fd_.get()) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

}  // namespace grindle
