#include "Grindleprobe/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Grindleprobe/options.h"
#include "daemon/control.h"
#include "daemon/status.h"
#include "host/daemon_info.h"
#include "host/disk_pid.h"
#include "host/search.h"
#include "host/web.h"
#include "network/connection.h"
#include "network/interfaces.h"
#include "network/netconfig.h"
#include "network/sockets.h"
#include "report/name_services.h"
#include "report/report.h"

namespace grindle {
namespace {

// Why an existing directory must not receive reports, or nullptr when it may.
const char* unsafeBecause(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != geteuid()) return "it is owned by another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "it is writable by group or others";
  return nullptr;
}

// The network report: the driver owns the stream, the sections write into it.
void networkReport() {
  Report fp = openReport("network.txt");
  if (!fp) return;
  fp.timestampHeader();
  interfaces(fp);
  ifcfg(fp);
  udevRules(fp);
  routes(fp);
  connectionTests(fp);
  netstat(fp);
}

}  // namespace

int usage(std::FILE* in) {
  std::printf("%s\n", "\nUsage: ./Grindleprobe [daemonAdminPassword]\n");
  for (const char* line : {
           "The daemon's admin password will not be recorded by this code.",
           "If you do not provide the password, this code will be unable",
           "to collect complete diagnostic information about your system.",
           "This code will attempt to stop and restart the daemon as well",
           "as perform other diagnostics, so do not run this code with",
           "a password if you do not wish the daemon to be restarted.",
       })
    std::printf("%s\n", line);
  std::printf("\nContinue without password? [y/N] ");
  std::fflush(nullptr);

  char answer[BFSZ] = {};
  if (!std::fgets(answer, sizeof answer, in)) {
    std::printf("NULL buffer error, returning...\n");
    return 0;
  }
  auto yes = [](char c) { return c == 'y' || c == 'Y'; };
  return yes(answer[0]) || yes(answer[1]) ? 1 : 0;
}

void goodBye() {
  for (const char* line : {
           "\nPlease send /tmp/QuorbelinDiag.tgz to Quorbelin for analysis.",
           "\nIf you'd like to see what information is collected by this",
           "diagnostic, copy /tmp/QuorbelinDiag.tgz to a directory of",
           "your choosing, and run the command\n",
           "tar zxf QuorbelinDiag.tgz\n",
           "All information will be in the QuorbelinDiagnostic directory.\n",
       })
    std::printf("%s\n", line);
  std::fflush(nullptr);
}

bool prepareOutputDirectory(const std::string& path) {
  // lstat must see the last component itself: with a trailing slash it
  // would look through a symbolic link.
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();

  struct stat st;
  bool present = lstat(bare.c_str(), &st) == 0;
  if (!present) {
    if (mkdir(bare.c_str(), 0700) == 0) return true;
    // Created meanwhile by someone else: judge what is there now.
    present = errno == EEXIST && lstat(bare.c_str(), &st) == 0;
    if (!present) {
      std::printf("Directory creation error for %s, returning...\n", path.c_str());
      return false;
    }
  }
  if (const char* why = unsafeBecause(st)) {
    std::printf("Unsafe directory %s: %s, returning...\n", path.c_str(), why);
    return false;
  }
  return true;
}

bool makeBundle(const std::string& parent, const std::string& dir,
                const std::string& bundle) {
  std::string temp = bundle + ".XXXXXX";
  Fd out(mkostemp(temp.data(), O_CLOEXEC));
  if (!out) return false;
  bool packed = runAndWait({{"tar", "-C", parent, "-czf", "-", dir}, "tar"},
                           {Output::Inherit, true, false, out.get()});
  packed = packed && fsync(out.get()) == 0;
  packed = ::close(out.release()) == 0 && packed;
  if (!packed || rename(temp.c_str(), bundle.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

int runCollector(int argc, char** argv) {
  // Before the first owner or host lookup: no name-service plug-in is loaded.
  restrictNameServices();
  std::string adminpwd;
  if (std::optional<int> status = settleCommandLine(argc, argv, adminpwd)) return *status;

  const std::string outdir = OUTDIR;
  if (!prepareOutputDirectory(outdir) || !prepareOutputDirectory(outdir + "license"))
    return 1;

  daemonInfo();
  htmlInfo();
  diskSpace();
  pidList();
  procGrep("Halver");
  procGrep("postgres");
  networkReport();
  if (!adminpwd.empty()) queryDaemon(adminpwd);
  std::fill(adminpwd.begin(), adminpwd.end(), '\0');
  systemCtl();
  journalCtl();
  syslogGrep("Halver");

  if (!makeBundle("/tmp", "QuorbelinDiagnostic", kBundlePath)) {
    std::printf("Bundle creation error for %s, the reports stay in %s, returning...\n",
                kBundlePath, OUTDIR);
    return 1;
  }
  runAndWait({{"rm", "-rf", "/tmp/QuorbelinDiagnostic"}, "rm"}, {Output::Inherit, true});
  goodBye();
  return 0;
}

}  // namespace grindle
