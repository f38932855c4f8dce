#include "process/channel.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "report/limits.h"

namespace grindle {
namespace {

constexpr std::size_t kHeader = 9;  // type, id, length
constexpr std::uint64_t kRingBytes = limits::kSectionRing;
// A write larger than this goes as several frames, so any frame fits.
constexpr std::size_t kLargestPiece = kRingBytes / 4;

// A report whose text goes to the driver through the channel.
class ChannelSink : public ReportSink {
 public:
  ChannelSink(SectionChannel& channel, std::uint32_t id) : channel_(channel), id_(id) {}
  ~ChannelSink() override { channel_.send(Frame::kClose, id_, {}); }

  void write(std::string_view text) override { channel_.send(Frame::kWrite, id_, text); }
  void writeOwn(std::string_view text) override { channel_.send(Frame::kWriteOwn, id_, text); }
  void beginCapped(std::uint64_t cap, const std::string& what) override {
    std::string payload(reinterpret_cast<const char*>(&cap), sizeof cap);
    channel_.send(Frame::kBeginCapped, id_, payload + what);
  }
  std::uint64_t endCapped() override {
    channel_.send(Frame::kEndCapped, id_, {});
    return 0;  // known to the driver, which writes the file
  }

 private:
  SectionChannel& channel_;
  std::uint32_t id_;
};

}  // namespace

// Single producer (the child), single consumer (the driver): the child
// writes bytes and then publishes `head`; the driver reads up to `head`
// and then publishes `tail`, which gives the room back. Positions only grow;
// a byte's place in `bytes` is its position modulo the ring's size.
struct SectionChannel::Ring {
  std::atomic<std::uint64_t> head;
  std::atomic<std::uint64_t> tail;
  char bytes[kRingBytes];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

std::unique_ptr<SectionChannel> SectionChannel::make() {
  void* shared = mmap(nullptr, sizeof(Ring), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                      -1, 0);
  if (shared == MAP_FAILED) return nullptr;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    munmap(shared, sizeof(Ring));
    return nullptr;
  }
  Ring* ring = new (shared) Ring;  // fresh anonymous pages are zero: head = tail = 0
  return std::unique_ptr<SectionChannel>(new SectionChannel(ring, Fd(ends[0]), Fd(ends[1])));
}

SectionChannel::SectionChannel(Ring* ring, Fd driverEnd, Fd childEnd)
    : ring_(ring), driverEnd_(std::move(driverEnd)), childEnd_(std::move(childEnd)) {}

SectionChannel::~SectionChannel() { munmap(ring_, sizeof(Ring)); }

void SectionChannel::becomeChild() { driverEnd_.reset(); }

void SectionChannel::becomeDriver() { childEnd_.reset(); }

void SectionChannel::put(std::string_view bytes, std::uint64_t at) {
  if (bytes.empty()) return;  // (an empty view may hold no pointer for memcpy)
  std::size_t first = std::min<std::uint64_t>(bytes.size(), kRingBytes - at % kRingBytes);
  std::memcpy(ring_->bytes + at % kRingBytes, bytes.data(), first);
  std::memcpy(ring_->bytes, bytes.data() + first, bytes.size() - first);
}

void SectionChannel::prefault(std::uint64_t upTo) {
  // Fresh shared pages, each a fault when first written: in the ring's
  // first lap the child makes them present ahead of what it writes.
  constexpr std::uint64_t kStretch = limits::kRingPrefaultStretch;
  const std::uint64_t to = std::min(kRingBytes, std::max(upTo, prefaulted_ + kStretch));
  prefaultForWriting(ring_->bytes + prefaulted_, to - prefaulted_);
  prefaulted_ = to >= kRingBytes ? UINT64_MAX : to;
}

void SectionChannel::wake() {
  char nudge = 0;
  ::send(childEnd_.get(), &nudge, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void SectionChannel::send(char type, std::uint32_t id, std::string_view bytes) {
  do {
    std::string_view piece = bytes.substr(0, kLargestPiece);
    bytes.remove_prefix(piece.size());
    const std::uint64_t need = kHeader + piece.size();
    const std::uint64_t head = ring_->head.load(std::memory_order_relaxed);
    // A full ring: nudge the driver and give it a moment to drain.
    while (kRingBytes - (head - ring_->tail.load(std::memory_order_acquire)) < need) {
      wake();
      timespec nap{0, std::chrono::nanoseconds(limits::kRingFullPause).count()};
      nanosleep(&nap, nullptr);
    }
    if (head + need > prefaulted_) prefault(head + need);
    char header[kHeader];
    auto length = static_cast<std::uint32_t>(piece.size());
    header[0] = type;
    std::memcpy(header + 1, &id, 4);
    std::memcpy(header + 5, &length, 4);
    put({header, kHeader}, head);
    put(piece, head + kHeader);
    ring_->head.store(head + need, std::memory_order_release);
  } while (!bytes.empty());
}

Report SectionChannel::open(const std::string& name, Report::Mode mode) {
  send(Frame::kOpen, mode == Report::Mode::Append ? 1 : 0, name);
  wake();
  std::uint32_t id = 0;
  std::size_t got = 0;
  while (got < sizeof id) {
    ssize_t n = readSome(childEnd_.get(), reinterpret_cast<char*>(&id) + got, sizeof id - got);
    if (n <= 0) return Report();
    got += static_cast<std::size_t>(n);
  }
  return id ? attach(id) : Report();
}

Report SectionChannel::attach(std::uint32_t id) {
  return Report(std::make_unique<ChannelSink>(*this, id));
}

void SectionChannel::noteIncomplete(const std::string& path, int error) {
  send(Frame::kIncomplete, static_cast<std::uint32_t>(error), path);
}

void SectionChannel::noteCutCopy(const std::string& src, const std::string& copy, std::uint64_t size,
                                 std::uint64_t kept) {
  std::string bytes(reinterpret_cast<const char*>(&size), sizeof size);
  bytes.append(reinterpret_cast<const char*>(&kept), sizeof kept);
  bytes.append(src) += '\0';
  bytes.append(copy);
  send(Frame::kCutCopy, 0, bytes);
}

bool SectionChannel::readWakeUps() {
  char nudges[256];
  ssize_t n = ::recv(driverEnd_.get(), nudges, sizeof nudges, MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

void SectionChannel::get(char* into, std::uint64_t at, std::size_t size) const {
  std::size_t first = std::min<std::uint64_t>(size, kRingBytes - at % kRingBytes);
  std::memcpy(into, ring_->bytes + at % kRingBytes, first);
  std::memcpy(into + first, ring_->bytes, size - first);
}

void SectionChannel::receive(const std::function<void(const Frame&)>& handle) {
  const std::uint64_t head = ring_->head.load(std::memory_order_acquire);
  std::uint64_t tail = ring_->tail.load(std::memory_order_relaxed);
  // Frames are published whole, so [tail, head) holds whole frames only.
  // Each is handled where it lies in the ring (only one that runs past the
  // ring's end is put together first), and its room is given back as soon
  // as it is handled, so the child writes on while the driver does.
  while (head - tail >= kHeader) {
    char header[kHeader];
    get(header, tail, kHeader);
    Frame frame{header[0], 0, {}};
    std::uint32_t length;
    std::memcpy(&frame.id, header + 1, 4);
    std::memcpy(&length, header + 5, 4);
    const std::uint64_t at = tail + kHeader;
    if (length > head - at) break;  // never past what the child published
    if (at % kRingBytes + length <= kRingBytes) {
      frame.bytes = std::string_view(ring_->bytes + at % kRingBytes, length);
    } else {
      inbox_.resize(length);
      get(inbox_.data(), at, length);
      frame.bytes = inbox_;
    }
    handle(frame);
    tail = at + length;
    ring_->tail.store(tail, std::memory_order_release);
  }
}

void SectionChannel::answer(std::uint32_t id) {
  // A child killed right after it asked must not end the driver (SIGPIPE).
  ::send(driverEnd_.get(), &id, sizeof id, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace grindle
