// The straightforward owner lookup: one walk over every process's
// descriptors per socket row. Not part of the collector, which answers from
// one snapshot per report (owners.h); the tests and the benchmark keep this
// walk as the reference that the snapshot's output must equal byte for byte.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "network/owners.h"
#include "report/report.h"

namespace grindle::reference {

inline void printPIDandProgramName(std::string_view inode, Report& fp,
                                   std::string procRoot = "/proc") {
  while (procRoot.size() > 1 && procRoot.back() == '/') procRoot.pop_back();
  const std::string proc = procRoot + "/";
  Dir procDir = openDir(proc);
  if (!procDir) {
    fp.printf(msg::kCantOpenDirectory, proc.c_str());
    fp.write("-\n");
    return;
  }
  while (const dirent* entry = readdir(procDir.get())) {
    if (std::atoi(entry->d_name) == 0) continue;
    const std::string fdPath = proc + entry->d_name + "/fd";
    Dir fdDir = openDir(fdPath);
    if (!fdDir) {
      fp.printf(msg::kCantOpenDirectory, fdPath.c_str());
      continue;
    }
    while (const dirent* fd = readdir(fdDir.get())) {
      if (fd->d_type != DT_LNK) continue;
      const std::string link = fdPath + "/" + fd->d_name;
      struct stat sb;
      if (lstat(link.c_str(), &sb) != 0) continue;
      // The link's reported size when it gives one, growing until the
      // whole target fits.
      std::string target(sb.st_size > 0 ? static_cast<std::size_t>(sb.st_size) + 1 : 16, '\0');
      ssize_t n;
      while ((n = readlink(link.c_str(), target.data(), target.size())) >= 0 &&
             static_cast<std::size_t>(n) == target.size())
        target.resize(2 * target.size());
      if (n < 0) continue;
      target.resize(static_cast<std::size_t>(n));
      // A socket link holding the inode text, exactly "socket:[]" longer.
      if (target.find("socket") == std::string::npos ||
          target.find(inode) == std::string::npos || target.size() != inode.size() + 9)
        continue;
      fp.write(entry->d_name);
      fp.write("/");
      writeProgramName(readProgramName(proc + entry->d_name + "/comm"), fp);
      return;
    }
  }
  fp.write("-\n");
}

}  // namespace grindle::reference
