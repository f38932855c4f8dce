#include "host/daemon_info.h"

#include "host/licence_record.h"
#include "host/listing.h"
#include "report/bundle_json.h"
#include "report/limits.h"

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

  std::string refused;
  std::optional<HeldListing> listing = listAndHoldDirectory(dir, Order::AsRead, &refused);
  if (!listing) {
    fp.write(refused);  // a link or another user's folder on the way, said first
    fp.printf(msg::kUnableToOpen, dir.c_str());
    return;
  }
  // Only what the directory reading reports as a regular file is copied:
  // never a symbolic link (which could point anywhere) nor a directory; and
  // it is opened relative to the folder listed, and checked once open.
  // Each copy is read once: what it reads gives the original's record; a
  // copy cut at the licence cap has none (its digest would not be the
  // original's), and is named in daemon.txt and the manifest instead.
  std::vector<LicenceOriginal> originals;
  for (const DirEntry& entry : listing->entries) {
    if (entry.type != DT_REG || !isLicenceName(entry.name)) continue;
    const std::string dest = out.path() + "license/" + entry.name;
    LicenceReader original;
    bool cut = false;
    if (out.copyFileAt(listing->dir.get(), entry.name, dir + "/" + entry.name, dest, fp,
                       limits::kLicenceCopyCap,
                       [&original](std::string_view piece) { original.read(piece); }, &cut) &&
        !cut) {
      const std::string member = out.memberName(dest);
      originals.push_back(original.finish(member.substr(member.rfind('/') + 1)));
    }
  }
  // The collector's own record: its names are the copies' names as the
  // bundle shows them, its digests and terms the originals' as they stand.
  out.open(bundle_json::licences::kFile).writeOwn(licenceJson(originals));

  fp.fileSectionHeading();
  recursivelyListFileNames(dir, fp);
  fp.write("\n");
}

}  // namespace grindle
