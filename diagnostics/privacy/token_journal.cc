#include "privacy/token_journal.h"

#include <unistd.h>

#include <cerrno>

namespace grindle {

bool TokenJournal::append(std::string_view token, std::string_view original) {
  if (failed()) return false;
  // A line of the map must stay one line: an original holding a tab or a
  // newline (a label never does) is not kept rather than kept wrong.
  if (original.find_first_of("\t\n") != std::string_view::npos) return true;
  line_.assign(token);
  line_ += '\t';
  line_.append(original);
  line_ += '\n';
  if (!writeAll(fd_.get(), line_.data(), line_.size())) {
    error_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool TokenJournal::sync() {
  if (failed()) return false;
  if (fsync(fd_.get()) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

}  // namespace grindle
