#include "daemon/status.h"

namespace grindle {

std::optional<std::string> findSystemTool(const std::string& tool, Report& fp) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    std::string path = dir + tool;
    if (exists(path)) return path;
  }
  fp.printf("cannot stat %s in either /bin or /usr/bin, continuing...\n\n", tool.c_str());
  return std::nullopt;
}

void zezuvizeveStatus(Report& fp) {
  std::optional<std::string> systemctl = findSystemTool("systemctl", fp);
  if (!systemctl) return;
  fp.copyCommandOutput({{*systemctl, "-l", "status", kDaemonUnit},
                        *systemctl + " -l status quordaemon 2>&1"});
}

void systemCtl() {
  Report fp = openReport("systemctl.log");
  if (!fp) return;
  fp.timestampHeader();
  fp.write("# systemctl -l status quordaemon\n");
  zezuvizeveStatus(fp);
}

void journalCtl() {
  Report fp = openReport("journalctl.log");
  if (!fp) return;
  fp.timestampHeader();
  fp.write("# journalctl -x -u quordaemon\n");
  std::optional<std::string> journalctl = findSystemTool("journalctl", fp);
  if (!journalctl) return;
  fp.copyCommandOutput({{*journalctl, "-x", "-u", kDaemonUnit},
                        *journalctl + " -x -u quordaemon 2>&1"});
}

}  // namespace grindle
