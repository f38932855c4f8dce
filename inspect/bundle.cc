#include "bundle.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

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
  // for a bundle someone unpacked with gunzip). No other formats or filters,
  // so a hostile file cannot reach libarchive's rarer readers.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  return a;
}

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

// `gzipped`: the input starts with gzip's magic bytes, so a failure before
// the first member means damage rather than a file of another kind.
void readAll(archive* a, Bundle& b, const ReadLimits& limits, bool gzipped) {
  std::uint64_t kept = 0, entries = 0;
  std::string buffer(64 * 1024, '\0');
  bool bundleCapNoted = false;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return;
    if (r < ARCHIVE_WARN) {
      b.error = describeFailure(archiveError(a, "read error"), entries == 0, gzipped);
      return;
    }
    if (++entries > limits.maxEntries) {
      b.notes.push_back("capped: more than " + std::to_string(limits.maxEntries) +
                        " archive entries, the rest left out");
      return;
    }
    const char* rawPath = archive_entry_pathname(entry);
    std::string path = rawPath ? rawPath : "";
    std::string name = reportName(path);
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR && (name.empty() || path == "QuorbelinDiagnostic/" || path == "QuorbelinDiagnostic"))
      continue;
    if (name.empty()) {
      b.notes.push_back("member \"" + path + "\" outside QuorbelinDiagnostic/ ignored");
      continue;
    }
    if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      if (type != AE_IFDIR) b.notes.push_back("member \"" + path + "\" is not a regular file, ignored");
      continue;
    }
    Member m;
    m.name = name;
    m.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    for (;;) {
      // Filter 0 is the one nearest to us: its count is decompressed bytes.
      if (static_cast<std::uint64_t>(archive_filter_bytes(a, 0)) > limits.decompressPerBundle) {
        // Counted by the decompressed bytes read so far: past this point the
        // member, and the bundle, are not read any further.
        m.truncated = true;
        b.notes.push_back("capped: bundle larger than " + std::to_string(limits.decompressPerBundle >> 20) +
                          " MiB uncompressed, \"" + name + "\" and the rest left out");
        bundleCapNoted = true;
        break;
      }
      la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        b.members.push_back(std::move(m));
        b.error = "damaged or truncated archive: " + archiveError(a, "read error");
        return;
      }
      std::uint64_t room = 0;
      if (m.text.size() < limits.keepPerMember && kept < limits.keepPerBundle)
        room = std::min(limits.keepPerMember - m.text.size(), limits.keepPerBundle - kept);
      std::uint64_t take = std::min<std::uint64_t>(room, static_cast<std::uint64_t>(n));
      m.text.append(buffer.data(), take);
      kept += take;
      if (take < static_cast<std::uint64_t>(n)) m.truncated = true;
    }
    if (m.truncated && !bundleCapNoted)
      b.notes.push_back("capped: \"" + name + "\" kept to its first " + std::to_string(m.text.size()) + " bytes");
    b.members.push_back(std::move(m));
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

Bundle readBundle(const std::string& path, const ReadLimits& limits) {
  Bundle b;
  b.path = path;
  ArchivePtr a = openReader();
  if (!a) {
    b.error = "out of memory";
    return b;
  }
  char magic[2] = {0, 0};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    b.error = std::string("cannot read: ") + std::strerror(errno);
    return b;
  }
  if (std::fread(magic, 1, 2, f) != 2) magic[0] = 0;
  std::fclose(f);
  if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    b.error = describeFailure(archiveError(a.get(), "open failed"), true, hasGzipMagic(std::string_view(magic, 2)));
    return b;
  }
  readAll(a.get(), b, limits, hasGzipMagic(std::string_view(magic, 2)));
  return b;
}

Bundle readBundleFromMemory(const std::string& label, const std::string& bytes, const ReadLimits& limits) {
  Bundle b;
  b.path = label;
  ArchivePtr a = openReader();
  if (!a) {
    b.error = "out of memory";
    return b;
  }
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    b.error = describeFailure(archiveError(a.get(), "open failed"), true, hasGzipMagic(bytes));
    return b;
  }
  readAll(a.get(), b, limits, hasGzipMagic(bytes));
  return b;
}

}  // namespace grindle::inspect
