#include "host/disk_pid.h"

#include <sys/statfs.h>

#include "host/listing.h"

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

void pidList(OutputDir& out, const std::string& runDir) {
  Report fp = out.open("pidlist.txt");
  if (!fp) return;
  fp.timestampHeader();
  fp.write(layout::kPidListTitle);
  std::optional<std::vector<DirEntry>> entries = listDirectory(runDir, Order::ByName);
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    if (entry.type != DT_REG || !endsWith(entry.name, "pid")) continue;
    printLongList(runDir + entry.name, fp);
    fp.write(entry.name);
    fp.write("\n");
  }
}

}  // namespace grindle
