#include "daemon/conflogs.h"

#include "report/limits.h"

namespace grindle {
namespace {

// The copy's path: the output directory (whose path ends in a slash) and
// the name.
std::string destination(const OutputDir& out, const std::string& name) {
  return out.path() + name;
}

// Copies every regular file of `dir` whose name ends with `pattern`.
void copyMatching(const std::string& dir, const char* pattern, std::uint64_t cap, Report& fp,
                  OutputDir& out) {
  std::string refused;
  std::optional<HeldListing> listing = listAndHoldDirectory(dir, Order::AsRead, &refused);
  if (!listing) {
    fp.write(refused);  // a link or another user's folder on the way, said first
    fp.printf(msg::kCantOpenDir, dir.c_str());
    return;
  }
  for (const DirEntry& entry : listing->entries) {
    if (entry.type != DT_REG || !endsWith(entry.name, pattern)) continue;
    out.copyFileAt(listing->dir.get(), entry.name, dir + "/" + entry.name,
                   destination(out, entry.name), fp, cap);
  }
}

// Copies `path` when it is there; otherwise leaves an empty marker file whose
// name tells support the file was missing.
void copyOrMark(const std::string& path, const std::string& name,
                const std::string& missingMarker, std::uint64_t cap, Report& fp,
                OutputDir& out) {
  if (exists(path))
    out.copyFile(path, destination(out, name), fp, cap);
  else
    out.open(missingMarker);  // created empty
}

}  // namespace

void getConfLogs(Report& fp, OutputDir& out) {
  copyMatching("/etc/quorbelin/logs", "log", limits::kLogCopyCap, fp, out);
  copyMatching("/etc/quorbelin/db/data", "conf", 0, fp, out);
  out.copyFile("/etc/httpd/logs/error_log", destination(out, "error_log"), fp, limits::kLogCopyCap);
  copyOrMark("/etc/quorbelin/Halvermoorixd.conf", "Halvermoorixd.conf", "Halvermoorixd.noconf",
             0, fp, out);
  copyOrMark("/var/log/php-fpm/www-error.log", "www-error.log", "php-fpm.nofile", limits::kLogCopyCap,
             fp, out);
}

}  // namespace grindle
