#include "host/web.h"

#include "host/listing.h"

namespace grindle {

void htmlInfo(OutputDir& out, const std::string& releaseFile, const std::string& wwwRoot) {
  Report fp = out.open("webpage.txt");
  if (!fp) return;
  fp.timestampHeader();

  fp.printf(layout::kReleaseFileLine, releaseFile.c_str());
  switch (fp.copyText(releaseFile)) {
    case CopyResult::Copied:
      break;
    case CopyResult::OpenFailed:
      fp.printf(msg::kFileOpenError, releaseFile.c_str());
      break;
    case CopyResult::ReadFailed:
      // Opened but not readable to the end (a directory in its place, an I/O
      // error): say so rather than pass a short text off as the release.
      fp.printf(msg::kFailureToCopy, releaseFile.c_str());
      break;
  }
  fp.separator();

  fp.hostLine();
  fp.write("html info:\n\n");
  fp.fileSectionHeading();
  recursivelyListFileNames(wwwRoot, fp);
  fp.separator();
}

}  // namespace grindle
