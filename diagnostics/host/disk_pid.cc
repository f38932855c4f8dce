#include "host/disk_pid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "host/listing.h"
#include "report/terminal.h"

namespace grindle {

void diskSpace(OutputDir& out, const std::vector<std::string>& paths) {
  Report fp = out.open("diskspace.txt");
  if (!fp) return;
  fp.timestampHeader();
  fp.write(layout::kDiskSpaceTitle);
  for (const std::string& path : paths) {
    struct statfs sfs;
    if (statfs(path.c_str(), &sfs) != 0) {
      fp.printf(msg::kErrorStating, path.c_str());
      continue;
    }
    unsigned long long freeBytes = static_cast<unsigned long long>(sfs.f_bsize) *
                                   static_cast<unsigned long long>(sfs.f_bavail);
    fp.printf(layout::kDiskSpaceLine, path.c_str(), freeBytes);
  }
  fp.write("\n");
}

namespace {

// The first line of the PID file `name` in the directory `dir`, at most
// kPidLineBytes of it, or why it could not be read. Opened relative to the
// directory the listing read, without following a link (a name planted as
// a link to another file reads nothing) and without waiting on a FIFO, and
// read only when it is still a regular file once open, and not a hard link
// another user may have made (openRegularFile).
std::string pidFileFirstLine(int dir, const std::string& name) {
  OpenedSource source = openRegularFile(dir, name);
  if (source.hardLinks)
    return "(not read: " + std::to_string(source.hardLinks) +
           " hard links, and another user may have made them)";
  if (source.notRegular) return "(not a regular file)";
  if (!source.fd) return std::string("(unreadable: ") + std::strerror(source.error) + ")";
  Fd fd = std::move(source.fd);
  char buffer[layout::kPidLineBytes];
  ssize_t n;
  do n = ::read(fd.get(), buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::string("(unreadable: ") + std::strerror(errno) + ")";
  std::string_view line(buffer, static_cast<std::size_t>(n));
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Whatever else it holds (an escape sequence, a CR) stays on its line.
  return lineSafe(line);
}

}  // namespace

void pidList(OutputDir& out, const std::string& runDir) {
  Report fp = out.open("pidlist.txt");
  if (!fp) return;
  fp.timestampHeader();
  fp.write(layout::kPidListTitle);
  // The folder is walked to (its link /var/run -> /run is root's) and
  // held: each file is looked at and read where the listing found it.
  std::string refused;
  std::optional<HeldListing> held = listAndHoldDirectory(runDir, Order::ByName, &refused);
  if (!held) {
    fp.write(refused);
    return;
  }
  std::vector<std::string> listed;
  for (const DirEntry& entry : held->entries) {
    if (entry.type != DT_REG || !endsWith(entry.name, "pid")) continue;
    struct stat st;
    fp.write(fstatat(held->dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                 ? longListPrefix(st, idNames())
                 : std::string("????  "));
    fp.write(lineSafe(entry.name));
    fp.write("\n");
    listed.push_back(entry.name);
  }
  if (listed.empty()) return;
  // Under the listing, each PID file's first line: whether the process it
  // names still runs is what makes a PID file stale.
  fp.write(layout::kPidContentsTitle);
  for (const std::string& name : listed) {
    fp.write(lineSafe(name));
    fp.write(": ");
    fp.write(pidFileFirstLine(held->dir.get(), name));
    fp.write("\n");
  }
}

}  // namespace grindle
