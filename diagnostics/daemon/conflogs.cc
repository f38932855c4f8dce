#include "daemon/conflogs.h"

namespace grindle {
namespace {

// The copy's path: OUTDIR, a slash and the name. OUTDIR ends in a slash of
// its own, so the path holds two in a row; failure lines show it that way.
std::string destination(const std::string& name) {
  return std::string(OUTDIR) + "/" + name;
}

// Copies every regular file of `dir` whose name ends with `pattern`.
void copyMatching(const std::string& dir, const char* pattern, Report& fp) {
  std::optional<std::vector<DirEntry>> entries = listDirectory(dir, Order::AsRead);
  if (!entries) {
    fp.printf("can't open %s dir, continuing...\n\n", dir.c_str());
    return;
  }
  for (const DirEntry& entry : *entries) {
    if (entry.type != DT_REG || !endsWith(entry.name, pattern)) continue;
    copyFile(dir + "/" + entry.name, destination(entry.name), fp);
  }
}

// Copies `path` when it is there; otherwise leaves an empty marker file whose
// name tells support the file was missing.
void copyOrMark(const std::string& path, const std::string& name,
                const std::string& missingMarker, Report& fp) {
  if (exists(path))
    copyFile(path, destination(name), fp);
  else
    copyFile("/dev/null", destination(missingMarker), fp);
}

}  // namespace

void getConfLogs(Report& fp) {
  copyMatching("/etc/quorbelin/logs", "log", fp);
  copyMatching("/etc/quorbelin/db/data", "conf", fp);
  copyFile("/etc/httpd/logs/error_log", destination("error_log"), fp);
  copyOrMark("/etc/quorbelin/Halvermoorixd.conf", "Halvermoorixd.conf",
             "Halvermoorixd.noconf", fp);
  copyOrMark("/var/log/php-fpm/www-error.log", "www-error.log", "php-fpm.nofile", fp);
}

}  // namespace grindle
