// Builds gzip-compressed tar archives in memory for the tests: members of
// any type and name, including the hostile ones a real tar would refuse.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace grindle::inspect::testing {

struct Entry {
  std::string path;
  std::string data;          // regular files
  mode_t type = AE_IFREG;
  std::string link = {};     // symlink target or hardlink source
  std::size_t zeros = 0;     // appended zero bytes, for huge members
};

inline std::string makeArchive(const std::vector<Entry>& entries, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  auto writer = [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &out, nullptr, writer, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  std::string chunk(1 << 20, '\0');
  for (const Entry& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_filetype(ae, e.type);
    archive_entry_set_perm(ae, 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(ae, e.link.c_str());
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(ae, e.link.c_str());
    if (e.type == AE_IFREG && e.link.empty()) archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size() + e.zeros));
    archive_write_header(a, ae);
    if (e.type == AE_IFREG && e.link.empty()) {
      archive_write_data(a, e.data.data(), e.data.size());
      for (std::size_t left = e.zeros; left > 0;) {
        std::size_t n = std::min(left, chunk.size());
        archive_write_data(a, chunk.data(), n);
        left -= n;
      }
    }
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace grindle::inspect::testing
