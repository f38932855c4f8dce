// The channel between a section's child process and the driver.
//
// The child's report text goes into a ring of memory shared with the
// driver, which drains it every few milliseconds: a write costs the child a
// copy and no system call, so a section writes as fast as a program
// writing its own file, and everything it wrote is the driver's at once,
// even if the child then blocks for good or is killed. Requests that need
// an answer (open a report) go the same way, and the child then waits on a
// socket for the answer; the socket also carries the child's wake-ups (a
// request, a full ring) and tells the driver, by closing, that the child is
// gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "report/files.h"
#include "report/report.h"

namespace grindle {

// One message of a section: a type, a 32-bit id (a report, an open mode or
// an error number) and its bytes.
struct Frame {
  enum Type : char {
    kOpen = 'O',         // id: the mode; bytes: the report's name. Answered with the new id.
    kWrite = 'W',        // id: the report; bytes: its text
    kWriteOwn = 'w',     // id: the report; bytes: the collector's own text
    kBeginCapped = 'B',  // id: the report; bytes: the cap (8 bytes), then what is capped
    kEndCapped = 'E',    // id: the report
    kClose = 'C',        // id: the report
    kIncomplete = 'I',   // id: the error number; bytes: the file's path
    kToken = 'T',        // id: 0, or the error that kept the pair from the host's map;
                         // bytes: a token the section made, NUL, its original
    kCutCopy = 'K',      // id: 0; bytes: the original's size and the bytes kept (8 each),
                         // the source, NUL, the copy's path in the bundle
  };
  char type;
  std::uint32_t id;
  std::string_view bytes;
};

class SectionChannel {
 public:
  // Made before the fork; nothing when no shared memory or socket could be had.
  static std::unique_ptr<SectionChannel> make();
  ~SectionChannel();
  SectionChannel(const SectionChannel&) = delete;
  SectionChannel& operator=(const SectionChannel&) = delete;

  // After the fork, each side keeps its end of the socket.
  void becomeChild();
  void becomeDriver();

  // The child's side.
  void send(char type, std::uint32_t id, std::string_view bytes);
  Report open(const std::string& name, Report::Mode mode);
  Report attach(std::uint32_t id);
  void noteIncomplete(const std::string& path, int error);
  void noteCutCopy(const std::string& src, const std::string& copy, std::uint64_t size,
                   std::uint64_t kept);

  // The driver's side: the socket to poll (readable on a wake-up and when
  // the child is gone); reading the wake-ups, false once the child is gone;
  // every complete frame written so far, in order (its bytes valid only
  // while it is handled); an answer to a request.
  int wakeFd() const { return driverEnd_.get(); }
  bool readWakeUps();
  void receive(const std::function<void(const Frame&)>& handle);
  void answer(std::uint32_t id);

 private:
  struct Ring;
  SectionChannel(Ring* ring, Fd driverEnd, Fd childEnd);
  void put(std::string_view bytes, std::uint64_t at);
  void get(char* into, std::uint64_t at, std::size_t size) const;
  void wake();
  void prefault(std::uint64_t upTo);

  Ring* ring_;
  Fd driverEnd_, childEnd_;
  std::uint64_t prefaulted_ = 0;  // the child's: the ring's bytes made present so far
  std::string inbox_;  // the driver's copy of a frame that runs past the ring's end
};

}  // namespace grindle
