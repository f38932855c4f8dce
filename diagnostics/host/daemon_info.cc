#include "host/daemon_info.h"

#include "host/listing.h"

namespace grindle {

bool isLicenceName(std::string_view name) {
  for (const char* pattern : {"lic", "list", "lmd"})
    if (endsWith(name, pattern)) return true;
  return false;
}

void daemonInfo(OutputDir& out, const std::string& dir) {
  Report fp = out.open("daemon.txt");
  if (!fp) return;
  fp.timestampHeader();
  fp.hostLine();

  std::optional<HeldListing> listing = listAndHoldDirectory(dir, Order::AsRead);
  if (!listing) {
    fp.printf(msg::kUnableToOpen, dir.c_str());
    return;
  }
  // Only what the directory reading reports as a regular file is copied:
  // never a symbolic link (which could point anywhere) nor a directory; and
  // it is opened relative to the folder listed, and checked once open.
  for (const DirEntry& entry : listing->entries) {
    if (entry.type != DT_REG || !isLicenceName(entry.name)) continue;
    out.copyFileAt(listing->dir.get(), entry.name, dir + "/" + entry.name,
                   out.path() + "license/" + entry.name, fp, 0, OutputDir::Content::Verbatim);
  }

  fp.fileSectionHeading();
  recursivelyListFileNames(dir, fp);
  fp.write("\n");
}

}  // namespace grindle
