#include "bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <isa-l/igzip_lib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace grindle::inspect {

namespace {

constexpr const char* kTop = "QuorbelinDiagnostic/";

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

ArchivePtr openReader() {
  ArchivePtr a(archive_read_new());
  if (!a) return a;
  // Only what the collector makes: tar, compressed with gzip (or not at all,
  // for a bundle someone unpacked with gunzip). The gzip layer is our own
  // (Source below), so that a bundle cut short still gives what it holds;
  // no other formats or filters, so a hostile file cannot reach
  // libarchive's rarer readers.
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  return a;
}

// The bytes of a bundle as libarchive reads them: the file or memory as it
// is, or its gzip stream inflated. An inflated stream that ends before
// gzip's trailer (a bundle cut short) simply ends, and `cut` says so; the
// tar reader then finds out how much of the archive is whole. `delivered`
// counts the bytes handed on, which the decompression cap is measured by.
//
// Inflating is nearly all of the time spent on a large bundle, so it is
// done by ISA-L's inflate, about twice as fast as zlib's on the bundles'
// logs, streamed through fixed buffers like zlib's (memory stays the same
// whatever the bundle's size). It checks each gzip member's CRC and length.
struct Source {
  int fd = -1;
  std::string_view memory;  // used when fd < 0
  bool gzip = false;
  bool cut = false;
  bool streamEnded = false;
  int damage = 0;  // the inflater's error once the data proved damaged: nothing more comes out
  std::uint64_t delivered = 0;
  std::unique_ptr<inflate_state> z;  // large (tables of the current block): on the heap
  std::string in = std::string(128 * 1024, '\0'), out = std::string(128 * 1024, '\0');

  // Raw bytes of the input into `buffer`: their count, 0 at the end, -1 on error.
  la_ssize_t readRaw(char* buffer, std::size_t size) {
    if (fd < 0) {
      std::size_t n = std::min(size, memory.size());
      std::memcpy(buffer, memory.data(), n);
      memory.remove_prefix(n);
      return static_cast<la_ssize_t>(n);
    }
    for (;;) {
      ssize_t n = ::read(fd, buffer, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  static la_ssize_t read(archive* a, void* client, const void** buffer) {
    auto* self = static_cast<Source*>(client);
    la_ssize_t n = self->gzip ? self->inflateSome(a) : self->readRaw(self->out.data(), self->out.size());
    if (n < 0 && !self->gzip) archive_set_error(a, errno, "read error: %s", std::strerror(errno));
    if (n > 0) self->delivered += static_cast<std::uint64_t>(n);
    *buffer = self->out.data();
    return n;
  }

  static const char* inflateError(int code) {
    switch (code) {
      case ISAL_INVALID_BLOCK: return "invalid block";
      case ISAL_INVALID_SYMBOL: return "invalid code";
      case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
      case ISAL_INVALID_WRAPPER: return "incorrect header";
      case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
      case ISAL_INCORRECT_CHECKSUM: return "incorrect data check";
      case ISAL_NEED_DICT: return "needs a preset dictionary";
      default: return "inflate failed";
    }
  }

  la_ssize_t inflateSome(archive* a) {
    if (damage != 0) {
      archive_set_error(a, EIO, "damaged gzip data: %s", inflateError(damage));
      return -1;
    }
    if (!z) {
      z.reset(new (std::nothrow) inflate_state);
      if (!z) {
        archive_set_error(a, ENOMEM, "cannot start gzip decompression");
        return -1;
      }
      isal_inflate_init(z.get());
      z->crc_flag = ISAL_GZIP;
    }
    z->next_out = reinterpret_cast<std::uint8_t*>(out.data());
    z->avail_out = static_cast<std::uint32_t>(out.size());
    while (z->avail_out == out.size()) {
      if (z->avail_in == 0) {
        la_ssize_t n = readRaw(in.data(), in.size());
        if (n < 0) {
          archive_set_error(a, errno, "read error: %s", std::strerror(errno));
          return -1;
        }
        if (n == 0) {
          // The end of the input: whole when the last gzip member ended.
          // Bytes the inflater holds back for a trailer that never came
          // are part of no whole member.
          if (!streamEnded) cut = true;
          return 0;
        }
        z->next_in = reinterpret_cast<std::uint8_t*>(in.data());
        z->avail_in = static_cast<std::uint32_t>(n);
      }
      if (streamEnded) {
        // Bytes after a gzip member: another member (gzip allows them in a
        // row) or padding of zeros, which ends the stream.
        if (z->next_in[0] != 0x1f) return 0;
        std::uint8_t* next = z->next_in;
        std::uint32_t avail = z->avail_in;
        isal_inflate_reset(z.get());
        z->crc_flag = ISAL_GZIP;
        z->next_in = next;
        z->avail_in = avail;
        z->next_out = reinterpret_cast<std::uint8_t*>(out.data());
        z->avail_out = static_cast<std::uint32_t>(out.size());
        streamEnded = false;
      }
      std::uint32_t inBefore = z->avail_in, outBefore = z->avail_out;
      int r = isal_inflate(z.get());
      if (r < 0) {
        // What came out before the damage is handed on; the next call
        // reports the damage.
        damage = r;
        if (z->avail_out != out.size()) break;
        archive_set_error(a, EIO, "damaged gzip data: %s", inflateError(r));
        return -1;
      }
      if (z->block_state == ISAL_BLOCK_FINISH) {
        streamEnded = true;
      } else if (z->avail_in == inBefore && z->avail_out == outBefore && z->avail_in > 0) {
        // No progress with input at hand and room for output: never loop.
        damage = ISAL_INVALID_BLOCK;
        archive_set_error(a, EIO, "damaged gzip data: %s", inflateError(damage));
        return -1;
      }
    }
    return static_cast<la_ssize_t>(out.size() - z->avail_out);
  }
};

std::string archiveError(archive* a, const char* fallback) {
  const char* msg = archive_error_string(a);
  return msg && *msg ? msg : fallback;
}

// One line that tells a file of another kind from a damaged bundle.
std::string describeFailure(const std::string& why, bool beforeFirstMember, bool gzipped) {
  if (beforeFirstMember && !gzipped) return "not a gzip-compressed tar archive: " + why;
  if (beforeFirstMember && why.find("Unrecognized") != std::string::npos)
    return "not a tar archive (gzip-compressed data of another kind): " + why;
  return "damaged or truncated archive: " + why;
}

bool hasGzipMagic(std::string_view start) { return start.size() >= 2 && start[0] == '\x1f' && start[1] == '\x8b'; }

// Notes are bounded in number and length: a bundle of 20,000 long names
// must not turn into gigabytes of notes. Notes of one kind (a member
// outside the report directory, one that is not a regular file, one past
// the member cap) are shown for the first five; the rest of each kind are
// one note with their count.
class Notes {
 public:
  // A kind of note given with its first few, and how the rest are counted.
  struct Kind {
    std::size_t shown;
    const char* before;  // the count's note: before + N + after
    const char* after;
  };
  static constexpr Kind kOutside{5, "", " more members outside QuorbelinDiagnostic/ ignored"};
  static constexpr Kind kNotRegular{5, "", " more members that are not regular files ignored"};
  static constexpr Kind kOverCap{1, "capped: ", " more members past the member cap left out"};

  Notes(Bundle& b, const ReadLimits& limits) : b_(b), limits_(limits) {}
  ~Notes() {
    for (const auto& [kind, count] : counts_)
      if (count > kind->shown) push(kind->before + std::to_string(count - kind->shown) + kind->after);
    if (dropped_ > 0)
      b_.notes.push_back("capped: " + std::to_string(dropped_) + " more notes about this bundle left out");
  }
  void add(std::string text, const Kind* kind = nullptr) {
    if (kind) {
      auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == kind; });
      if (it == counts_.end()) it = counts_.insert(counts_.end(), {kind, 0});
      if (++it->second > kind->shown) return;
    }
    push(std::move(text));
  }

 private:
  void push(std::string text) {
    if (b_.notes.size() >= limits_.maxNotes) {
      ++dropped_;
      return;
    }
    if (text.size() > limits_.maxNoteBytes) {
      // Cut on a character boundary so the note stays valid UTF-8.
      std::size_t cut = limits_.maxNoteBytes;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text = text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
    }
    b_.notes.push_back(std::move(text));
  }

  Bundle& b_;
  const ReadLimits& limits_;
  std::uint64_t dropped_ = 0;
  std::vector<std::pair<const Kind*, std::uint64_t>> counts_;  // in the order first seen
};

// A member's path for a note: cut, since a hostile name may be 60 kB long.
std::string shownPath(const std::string& path, const ReadLimits& limits) {
  if (path.size() <= limits.maxNameBytes) return path;
  return path.substr(0, 80) + "...";
}

// Reads what is left of the gzip stream after the archive's end, bounded by
// the decompression cap, so that `source.cut` is known and the stream's
// checksum is checked. Returns false when the rest of the stream is
// damaged: a checksum that does not match says that bytes of the members
// read may be wrong (a damaged stored block inflates without complaint).
bool drainGzip(archive* a, Source& source, const ReadLimits& limits) {
  while (!source.cut && source.delivered <= limits.decompressPerBundle) {
    la_ssize_t n = source.inflateSome(a);
    if (n < 0) return false;
    if (n == 0) return true;
    source.delivered += static_cast<std::uint64_t>(n);
  }
  return true;
}

// `gzipped`: the input starts with gzip's magic bytes, so a failure before
// the first member means damage rather than a file of another kind.
void readAll(archive* a, Source& source, Bundle& b, const ReadLimits& limits, bool gzipped) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.millisecondsPerBundle);
  Notes notes(b, limits);
  // Reading ends before the archive's end: the bundle was not read whole.
  auto stopped = [&](std::string why) {
    if (b.cutShort.empty()) b.cutShort = why;
    notes.add(std::move(why));
  };
  std::uint64_t kept = 0, entries = 0;
  bool bundleCapNoted = false;
  // Each name's member, to find a later copy of it: that copy takes the
  // earlier one's place (and its share of the bundle's kept text).
  std::unordered_map<std::string, std::size_t> byName;
  std::unordered_map<std::string, std::size_t> duplicateOf;
  auto keep = [&](Member&& m) {
    auto it = byName.find(m.name);
    if (it == byName.end()) {
      byName.emplace(m.name, b.members.size());
      b.members.push_back(std::move(m));
      return;
    }
    Member& earlier = b.members[it->second];
    const bool differ = earlier.size != m.size || earlier.text != m.text;
    auto [d, added] = duplicateOf.emplace(m.name, b.duplicates.size());
    if (added) b.duplicates.push_back({m.name, 1, false});
    DuplicateMember& dup = b.duplicates[d->second];
    ++dup.copies;
    dup.differ = dup.differ || differ;
    kept -= std::min<std::uint64_t>(kept, earlier.text.size());
    earlier = std::move(m);
  };
  auto pastDeadline = [&] {
    if (Clock::now() < deadline) return false;
    stopped("capped: reading stopped after " + std::to_string(limits.millisecondsPerBundle / 1000) +
            " s, the rest of the bundle left out");
    return true;
  };
  // A failure after the first member: the members read so far are kept
  // (a bundle cut short still shows the reports it holds).
  auto damaged = [&](const std::string& why) {
    if (b.members.empty()) {
      b.error = source.cut ? "damaged or truncated archive: the gzip data ends early (" + why + ")"
                           : describeFailure(why, entries <= 1, gzipped);
      return;
    }
    stopped("damaged or truncated archive after " + std::to_string(b.members.size()) +
            " members, the rest left out: " + why);
  };
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) {
      // The tar end marker (and its padding) comes before gzip's trailer:
      // libarchive stops there, so read the stream on to its end to learn
      // whether the trailer is there at all.
      if (source.gzip && !source.cut && !drainGzip(a, source, limits) && !b.members.empty())
        notes.add(std::string("the bundle's gzip data fails its check after the last member (") +
                  Source::inflateError(source.damage) + "): the members read may be damaged");
      if (source.cut && b.members.empty()) b.error = "damaged or truncated archive: the gzip data ends early";
      else if (source.cut) notes.add("the bundle ends before its gzip trailer (cut short); every member in it was read");
      return;
    }
    ++entries;
    if (r < ARCHIVE_WARN) {
      damaged(archiveError(a, "read error"));
      return;
    }
    if (entries > limits.maxEntries) {
      stopped("capped: more than " + std::to_string(limits.maxEntries) + " archive entries, the rest left out");
      return;
    }
    if (pastDeadline()) return;
    if (source.delivered > limits.decompressPerBundle) {
      stopped("capped: bundle larger than " + std::to_string(limits.decompressPerBundle >> 20) +
              " MiB uncompressed, the rest left out");
      return;
    }
    const char* rawPath = archive_entry_pathname(entry);
    std::string path = rawPath ? rawPath : "";
    std::string name = path.size() > limits.maxNameBytes ? std::string() : reportName(path);
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR && (name.empty() || path == "QuorbelinDiagnostic/" || path == "QuorbelinDiagnostic"))
      continue;
    if (name.empty()) {
      notes.add("member \"" + shownPath(path, limits) + "\" outside QuorbelinDiagnostic/ ignored", &Notes::kOutside);
      continue;
    }
    if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      if (type != AE_IFDIR)
        notes.add("member \"" + shownPath(path, limits) + "\" is not a regular file, ignored", &Notes::kNotRegular);
      continue;
    }
    if (limits.wanted && !limits.wanted(name)) {
      if (archive_read_data_skip(a) < ARCHIVE_WARN) {
        damaged(archiveError(a, "read error"));
        return;
      }
      continue;
    }
    if (b.members.size() >= limits.maxMembers && !byName.count(name)) {
      notes.add("capped: more than " + std::to_string(limits.maxMembers) + " members, \"" + name + "\" left out",
                &Notes::kOverCap);
      continue;
    }
    Member m;
    m.name = name;
    m.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    // Blocks come with their offset in the member: a sparse member's holes
    // are jumps in the offset and are never expanded, whatever size the
    // member claims. Only the first keepPerMember bytes are kept (holes
    // inside them as zeros); the rest is read to move on, bounded by the
    // bundle's decompression cap and its deadline.
    for (;;) {
      // Filter 0 is the one nearest to us: its count is decompressed bytes.
      if (source.delivered > limits.decompressPerBundle) {
        m.truncated = true;
        stopped("capped: bundle larger than " + std::to_string(limits.decompressPerBundle >> 20) +
                " MiB uncompressed, \"" + name + "\" and the rest left out");
        bundleCapNoted = true;
        break;
      }
      if (pastDeadline()) {
        m.truncated = true;
        bundleCapNoted = true;
        break;
      }
      const void* block = nullptr;
      std::size_t n = 0;
      la_int64_t offset = 0;
      int rr = archive_read_data_block(a, &block, &n, &offset);
      if (rr == ARCHIVE_EOF) break;
      if (rr < ARCHIVE_WARN) {
        m.truncated = true;
        keep(std::move(m));
        damaged(archiveError(a, "read error"));
        return;
      }
      std::uint64_t at = offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
      std::uint64_t limit =
          std::min<std::uint64_t>(limits.keepPerMember, m.text.size() + (limits.keepPerBundle - kept));
      if (at + n > limit) m.truncated = true;
      if (at >= limit) continue;
      if (at > m.text.size()) {  // a hole inside the kept part
        kept += at - m.text.size();
        m.text.resize(at, '\0');
      }
      std::uint64_t skip = m.text.size() - at;  // bytes of this block already kept
      if (skip >= n) continue;
      std::uint64_t take = std::min<std::uint64_t>(n - skip, limit - m.text.size());
      m.text.append(static_cast<const char*>(block) + skip, take);
      kept += take;
    }
    if (!m.truncated && m.size > m.text.size()) {
      // A hole at the end of the member: zeros up to its size, if they fit.
      std::uint64_t limit = std::min<std::uint64_t>(limits.keepPerMember, m.text.size() + (limits.keepPerBundle - kept));
      if (m.size <= limit) {
        kept += m.size - m.text.size();
        m.text.resize(m.size, '\0');
      } else {
        m.truncated = true;
      }
    }
    if (m.truncated && !bundleCapNoted)
      notes.add("capped: \"" + name + "\" kept to its first " + std::to_string(m.text.size()) + " bytes");
    keep(std::move(m));
    if (bundleCapNoted) return;
  }
}

}  // namespace

const Member* Bundle::find(const std::string& name) const {
  for (const auto& m : members)
    if (m.name == name) return &m;
  return nullptr;
}

std::string reportName(const std::string& archivePath) {
  std::string p = archivePath;
  while (p.rfind("./", 0) == 0) p.erase(0, 2);
  if (p.rfind(kTop, 0) != 0) return "";
  std::string rest = p.substr(std::string(kTop).size());
  if (rest.empty()) return "";
  // Reject any ".." or empty component, whatever we later do with the name:
  // a name is never used as a path, but a hostile one must not even look like one.
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string component = rest.substr(start, end - start);
    if (component.empty() || component == ".." || component == ".") {
      if (end == rest.size() && component.empty() && start > 0) break;  // trailing "/"
      return "";
    }
    start = end + 1;
  }
  if (rest.back() == '/') rest.pop_back();
  return rest;
}

// What a path names, for the one line that refuses it.
static const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

namespace {

// Reads the archive that `source` holds into `b` (its error on failure);
// the reader is gone when this returns, before the source goes.
void readSource(Source& source, Bundle& b, const ReadLimits& limits) {
  ArchivePtr a = openReader();
  if (!a) {
    b.error = "out of memory";
    return;
  }
  if (archive_read_open(a.get(), &source, nullptr, &Source::read, nullptr) != ARCHIVE_OK) {
    b.error = source.cut ? "damaged or truncated archive: the gzip data ends early"
                         : describeFailure(archiveError(a.get(), "open failed"), true, source.gzip);
    return;
  }
  readAll(a.get(), source, b, limits, source.gzip);
}

}  // namespace

Bundle readBundle(const std::string& path, const ReadLimits& limits) {
  Bundle b;
  b.path = path;
  // Opened without blocking (a FIFO would wait for a writer for ever) and
  // checked on the open descriptor, so what is read is what was checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    b.error = std::string("cannot read: ") + std::strerror(errno);
    return b;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    b.error = std::string("cannot read: ") + std::strerror(errno);
    return b;
  }
  if (!S_ISREG(st.st_mode)) {
    b.error = std::string("not a bundle: ") + kindOf(st.st_mode) + ", not a regular file";
    return b;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char magic[2] = {0, 0};
  if (::pread(fd, magic, 2, 0) != 2) magic[0] = 0;
  Source source;
  source.fd = fd;
  source.gzip = hasGzipMagic(std::string_view(magic, 2));
  readSource(source, b, limits);  // done before the descriptor closes
  return b;
}

Bundle readBundleFromMemory(const std::string& label, const std::string& bytes, const ReadLimits& limits) {
  Bundle b;
  b.path = label;
  Source source;
  source.memory = bytes;
  source.gzip = hasGzipMagic(bytes);
  readSource(source, b, limits);
  return b;
}

}  // namespace grindle::inspect
