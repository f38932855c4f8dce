#include "host/daemon_info.h"

#include "host/listing.h"

namespace grindle {

bool isLicenceName(std::string_view name) {
  for (const char* pattern : {"lic", "list", "lmd"})
    if (endsWith(name, pattern)) return true;
  return false;
}

void daemonInfo(const std::string& dir, const std::string& outdir) {
  Report fp = Report::open(outdir + "daemon.txt");
  if (!fp) return;
  fp.timestampHeader();
  fp.hostLine();

  std::optional<std::vector<DirEntry>> entries = listDirectory(dir, Order::AsRead);
  if (!entries) {
    fp.printf("unable to open %s, continuing...\n\n", dir.c_str());
    return;
  }
  // Only what the directory reading reports as a regular file is copied:
  // never a symbolic link (which could point anywhere) nor a directory.
  for (const DirEntry& entry : *entries) {
    if (entry.type != DT_REG || !isLicenceName(entry.name)) continue;
    copyFile(dir + "/" + entry.name, outdir + "license/" + entry.name, fp);
  }

  fp.fileSectionHeading();
  recursivelyListFileNames(dir, fp);
  fp.write("\n");
}

}  // namespace grindle
