// Benchmark driver: runs the collector's recursive listing and system-log
// search on given paths, makes the test data for them, and times any command
// with its peak memory, so the benchmark scripts need nothing beyond the
// build and coreutils' ls and grep that they compare against.
//
//   grindle_bench list DIR                  listing of DIR on standard output
//   grindle_bench search TEXT LOG           lines of LOG holding TEXT on standard output
//   grindle_bench section-search TEXT LOG DIR
//                                           the same as a run's section: DIR/syslog.txt
//   grindle_bench make-tree DIR DIRS FILES  DIRS directories of FILES files each
//   grindle_bench make-log FILE MEGABYTES [PER_10000]
//                                           a system log of that size, PER_10000
//                                           lines in 10,000 holding "Halver" (50)
//   grindle_bench time OUT COMMAND...       runs COMMAND with standard output
//                                           to OUT; prints "seconds peak-RSS-kB"
//   grindle_bench make-match-log FILE MEGABYTES
//                                           the daemon's lines of a system log, with
//                                           its clients' names and addresses
//   grindle_bench obfuscate FILE            FILE through the obfuscation step, in
//                                           64 KiB pieces, on standard output; on
//                                           standard error the step's own MB/s by
//                                           wall clock and by CPU time, and the
//                                           number of tokens made
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "host/listing.h"
#include "host/search.h"
#include "privacy/obfuscate.h"
#include "process/section.h"
#include "report/output.h"
#include "report/report.h"

using namespace grindle;

namespace {

int list(const char* dir) {
  Report out = Report::borrow(stdout);
  recursivelyListFileNames(dir, out);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int search(const char* text, const char* log) {
  Fd fd(::open(log, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    std::perror(log);
    return 1;
  }
  // As the system-log search runs it: from the end backwards, keeping at
  // most the report's cap, then written in the log's order.
  NewestMatches found = findNewestMatches(fd.get(), text, kSyslogCap, [] { return true; });
  for (auto piece = found.pieces.rbegin(); piece != found.pieces.rend(); ++piece)
    std::fwrite(piece->data(), 1, piece->size(), stdout);
  return !found.readError && std::fflush(stdout) == 0 ? 0 : 1;
}

// The search as a run makes it: a section whose child searches and whose
// driver writes syslog.txt into DIR (a folder ending in "/").
int sectionSearch(const char* text, const char* log, const char* dir) {
  OutputDir out(dir);
  Progress quiet(false);
  Sections sections(out, quiet);
  sections.run("search of the system log", limits::kSection,
               [&](OutputDir& into) { syslogGrep(into, text, log); });
  return out.incomplete().empty() ? 0 : 1;
}

int makeTree(const std::string& root, int dirs, int files) {
  if (mkdir(root.c_str(), 0755) != 0) return std::perror(root.c_str()), 1;
  for (int d = 0; d < dirs; ++d) {
    std::string dir = root + "/dir" + std::to_string(d);
    if (mkdir(dir.c_str(), 0755) != 0) return std::perror(dir.c_str()), 1;
    for (int f = 0; f < files; ++f) {
      std::string file = dir + "/file-" + std::to_string(f) + ".dat";
      Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (!fd) return std::perror(file.c_str()), 1;
      std::string content(static_cast<std::size_t>(f % 97) * 13, 'x');
      if (!writeAll(fd.get(), content.data(), content.size())) return 1;
    }
  }
  return 0;
}

// Lines in the manner of a busy host's system log, and of the hosts that
// forward theirs to it: many programs with their own process numbers and
// wordings, users, addresses, ports and units drawn at random, so no two
// lines are alike. `per10000` lines in 10,000 hold the text (one in 200 by
// default): mostly the daemon's own, some other programs naming it. Other
// lines often hold the text's first letters ("Hal", "Halve") without it.
int makeLog(const char* path, long megabytes, unsigned per10000) {
  File out(std::fopen(path, "we"));
  if (!out) return std::perror(path), 1;
  const long long target = megabytes * 1024LL * 1024LL;
  long long written = 0;
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&state] {  // xorshift64*: every bit of a draw is as random as the rest
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<std::uint32_t>((state * 0x2545f4914f6cdd1du) >> 32);
  };
  auto pick = [&next](const auto& list) { return list[next() % std::size(list)]; };
  static const char* const hostKinds[] = {"lic", "app", "db", "web", "build", "mail", "fs", "ci"};
  static const char* const users[] = {"root", "ahalvorsen", "jmueller", "svc-backup", "deploy",
                                      "mchen", "nagios", "postgres", "www-data", "kpatel",
                                      "halbert", "oracle", "ftp", "lweber", "smorales"};
  static const char* const units[] = {"logrotate.service", "apt-daily.service", "man-db.service",
                                      "fstrim.service", "session-c2.scope", "user@1001.service",
                                      "systemd-tmpfiles-clean.service", "sysstat-collect.service"};
  static const char* const features[] = {"solver", "mesher", "post", "cad_base", "halfwave_io",
                                         "optimizer", "viewer", "batch"};
  static const char* const words[] = {"Halting", "Halt", "Hal", "HalveX", "Half", "HALVER",
                                      "Halve", "hall", "Hallway", "Halvor"};
  char text[512];
  for (long line = 0; written < target; ++line) {
    const std::uint32_t kind = next() % 10000;
    const std::uint32_t r = next(), s = next();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "Dec  7 %02ld:%02ld:%02ld %s-%02u", line / 36000 % 24,
                  line / 600 % 60, line / 10 % 60, pick(hostKinds), r % 40);
    const unsigned pid = 300 + s % 60000;
    const unsigned a = r >> 24, b = (r >> 16) & 255, c = (r >> 8) & 255, d = r & 255;
    int n;
    if (kind < per10000) {
      switch (s % 8) {
        case 0: case 1: case 2:
          n = std::snprintf(text, sizeof text,
                            "%s Halvermoorixd[%u]: OUT: \"%s\" %s@%s-%02u.corp.example (%u licenses)\n",
                            stamp, pid % 2000 + 800, pick(features), pick(users), pick(hostKinds),
                            r % 90, s % 16 + 1);
          break;
        case 3: case 4:
          n = std::snprintf(text, sizeof text,
                            "%s Halvermoorixd[%u]: IN: \"%s\" %s@10.%u.%u.%u\n", stamp,
                            pid % 2000 + 800, pick(features), pick(users), b, c, d);
          break;
        case 5:
          n = std::snprintf(text, sizeof text,
                            "%s Halvermoorixd[%u]: DENIED: \"%s\" %s (Licensed number of users "
                            "already reached: %u)\n",
                            stamp, pid % 2000 + 800, pick(features), pick(users), r % 200 + 1);
          break;
        case 6:
          n = std::snprintf(text, sizeof text,
                            "%s Halvermoorixd[%u]: license check %u ok, %u of %u in use, "
                            "next in %us\n",
                            stamp, pid % 2000 + 800, r, c % 200, 200u, s % 600);
          break;
        default:
          n = std::snprintf(text, sizeof text,
                            "%s systemd[1]: Halvermoorix licence server: watchdog ping %u after "
                            "%u.%03us\n",
                            stamp, r, s % 30, c);
          break;
      }
    } else {
      switch (kind % 12) {
        case 0:
          n = std::snprintf(text, sizeof text,
                            "%s sshd[%u]: Accepted publickey for %s from %u.%u.%u.%u port %u "
                            "ssh2: RSA SHA256:%08x%08x\n",
                            stamp, pid, pick(users), a % 223 + 1, b, c, d, 1024 + s % 64000, r, s);
          break;
        case 1:
          n = std::snprintf(text, sizeof text,
                            "%s sshd[%u]: pam_unix(sshd:session): session closed for user %s\n",
                            stamp, pid, pick(users));
          break;
        case 2:
          n = std::snprintf(text, sizeof text, "%s CRON[%u]: (%s) CMD (%s /usr/lib/sa/sa1 1 %u)\n",
                            stamp, pid, pick(users), s % 2 ? "command -v debian-sa1 > /dev/null &&" : "test -x",
                            r % 60 + 1);
          break;
        case 3:
          n = std::snprintf(text, sizeof text, "%s systemd[1]: %s %s - %s job %u.\n", stamp,
                            s % 2 ? "Started" : "Finished", pick(units),
                            s % 3 ? "Daily" : "Session", r % 100000);
          break;
        case 4:
          n = std::snprintf(text, sizeof text,
                            "%s kernel: [%u.%06u] IN=eth0 OUT= MAC=52:54:00:%02x:%02x:%02x SRC=%u.%u.%u.%u "
                            "DST=10.0.%u.%u LEN=%u TTL=%u PROTO=TCP SPT=%u DPT=%u\n",
                            stamp, r % 9000000, s % 1000000, a, b, c, a % 223 + 1, b, c, d, d,
                            c, 40 + s % 1400, 32 + s % 96, 1024 + r % 64000, s % 2 ? 443 : 22);
          break;
        case 5:
          n = std::snprintf(text, sizeof text,
                            "%s postfix/smtpd[%u]: connect from mail-%u.example.net[%u.%u.%u.%u]\n",
                            stamp, pid, r % 999, a % 223 + 1, b, c, d);
          break;
        case 6:
          n = std::snprintf(text, sizeof text,
                            "%s nginx[%u]: %u.%u.%u.%u - - \"GET /api/v%u/items/%u HTTP/1.1\" %u %u "
                            "\"-\" \"curl/7.%u.0\"\n",
                            stamp, pid, a % 223 + 1, b, c, d, s % 3 + 1, r % 1000000,
                            s % 7 ? 200 : 404, r % 90000, s % 90);
          break;
        case 7:
          n = std::snprintf(text, sizeof text,
                            "%s dhclient[%u]: DHCPACK of 10.%u.%u.%u from 10.%u.%u.1 (xid=0x%08x)\n",
                            stamp, pid, b, c, d, b, c, r);
          break;
        case 8:
          n = std::snprintf(text, sizeof text,
                            "%s sudo[%u]: %8s : TTY=pts/%u ; PWD=/home/%s ; USER=root ; "
                            "COMMAND=/usr/bin/systemctl status %s\n",
                            stamp, pid, pick(users), s % 12, pick(users), pick(units));
          break;
        case 9:
          n = std::snprintf(text, sizeof text,
                            "%s chronyd[%u]: Selected source %u.%u.%u.%u (%u.pool.ntp.org), "
                            "offset %+d.%06us\n",
                            stamp, pid, a % 223 + 1, b, c, d, s % 4, static_cast<int>(s % 3) - 1,
                            r % 1000000);
          break;
        case 10:
          n = std::snprintf(text, sizeof text,
                            "%s backupd[%u]: %s: job %u wrote %u MB to /srv/backup/%s-%u in %us\n",
                            stamp, pid, pick(words), r % 100000, s % 90000, pick(hostKinds),
                            r % 40, s % 3600);
          break;
        default:
          n = std::snprintf(text, sizeof text,
                            "%s snmpd[%u]: Connection from UDP: [%u.%u.%u.%u]:%u->[10.0.%u.%u]:161\n",
                            stamp, pid, a % 223 + 1, b, c, d, 1024 + r % 64000, c, d);
          break;
      }
    }
    n = std::min<int>(n, static_cast<int>(sizeof text) - 1);
    if (std::fwrite(text, 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n))
      return 1;
    written += n;
  }
  return std::fclose(out.release()) == 0 ? 0 : 1;
}

// What the system-log search keeps of a licence server's log: the daemon's
// lines, naming its clients (2,000 hosts of the site's domain, by name and
// address), some IPv6 peers and MACs, and the company's name.
int makeMatchLog(const char* path, long megabytes) {
  File out(std::fopen(path, "we"));
  if (!out) return std::perror(path), 1;
  const long long target = megabytes * 1024LL * 1024LL;
  long long written = 0;
  unsigned lcg = 4242;
  for (long line = 0; written < target; ++line) {
    lcg = lcg * 1103515245u + 12345u;
    unsigned client = (lcg >> 8) % 2000, kind = (lcg >> 20) % 10;
    char stamp[32], text[320];
    std::snprintf(stamp, sizeof stamp, "Dec  7 %02ld:%02ld:%02ld", line / 3600 % 24,
                  line / 60 % 60, line % 60);
    int n;
    if (kind < 5)
      n = std::snprintf(text, sizeof text,
                        "%s lichost Halvermoorixd[4242]: checkout of QRB-%u by user%u@ws-%04u.corp."
                        "example.com (10.40.%u.%u:%u) granted, %u of 40 in use\n",
                        stamp, lcg % 64, lcg % 900, client, client / 250, client % 250 + 1,
                        32768 + lcg % 28000, lcg % 41);
    else if (kind < 8)
      n = std::snprintf(text, sizeof text,
                        "%s lichost Halvermoorixd[4242]: heartbeat from ws-%04u (10.40.%u.%u) ok "
                        "after %u ms\n",
                        stamp, client, client / 250, client % 250 + 1, lcg % 900);
    else if (kind == 8)
      n = std::snprintf(text, sizeof text,
                        "%s lichost Halvermoorixd[4242]: peer 2001:db8:40:%x::%x lease renewed, "
                        "hw 52:54:00:%02x:%02x:%02x\n",
                        stamp, client / 250, client % 250 + 1, client >> 8, client & 255, client % 7);
    else
      n = std::snprintf(text, sizeof text,
                        "%s lichost Halvermoorixd[4242]: Acme licence pool version 7.2.1.5 "
                        "reloaded in %u ms\n",
                        stamp, lcg % 5000);
    if (std::fwrite(text, 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n))
      return 1;
    written += n;
  }
  return std::fclose(out.release()) == 0 ? 0 : 1;
}

int obfuscate(const char* path) {
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::perror(path), 1;
  std::string text;
  struct stat st;
  if (fstat(fd.get(), &st) == 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) return std::perror(path), 1;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ObfuscationPolicy policy;
  policy.key = std::string(32, '\x42');
  policy.hostNames = {"lichost", "lichost.corp.example.com"};
  policy.domains = {"corp.example.com"};
  policy.words = {"Acme"};
  Obfuscator obfuscator(policy);
  ObfuscatingStream stream(&obfuscator);
  // The output's pages are touched before the clock starts, as a report's
  // write path reuses its buffer. Tokens may be longer than what they
  // replace (a name's label or an email's local part is never shorter than
  // eight characters): room for a quarter more.
  std::string out(text.size() + text.size() / 4 + (1 << 20), '\0');
  out.clear();
  // Wall-clock and CPU time: on a busy machine the second says what the
  // step itself costs.
  timespec start, end, cpuStart, cpuEnd;
  clock_gettime(CLOCK_MONOTONIC, &start);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
  for (std::size_t at = 0; at < text.size(); at += sizeof buffer)
    out += stream.feed(std::string_view(text).substr(at, sizeof buffer));
  out += stream.finish();
  clock_gettime(CLOCK_MONOTONIC, &end);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
  auto seconds = [](const timespec& a, const timespec& b) {
    return (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
  };
  std::fprintf(stderr, "%.1f %.1f %zu\n", text.size() / seconds(start, end) / 1e6,
               text.size() / seconds(cpuStart, cpuEnd) / 1e6, obfuscator.mapping().size());
  return writeAll(STDOUT_FILENO, out.data(), out.size()) ? 0 : 1;
}

int timeCommand(const char* outPath, char** argv) {
  Fd out(::open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return std::perror(outPath), 1;
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) return std::perror("fork"), 1;
  if (child == 0) {
    dup2(out.get(), STDOUT_FILENO);
    execvp(argv[0], argv);
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  std::printf("%.4f %ld\n", seconds, usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? 0 : 1;  // grep: 1 = no line found
}

int usageError() {
  std::fprintf(stderr,
               "usage: grindle_bench list DIR | search TEXT LOG | section-search TEXT LOG DIR |\n"
               "       make-tree DIR DIRS FILES |\n"
               "       make-log FILE MEGABYTES [PER_10000] | time OUT COMMAND... |\n"
               "       make-match-log FILE MEGABYTES | obfuscate FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError();
  std::string what = argv[1];
  if (what == "list" && argc == 3) return list(argv[2]);
  if (what == "search" && argc == 4) return search(argv[2], argv[3]);
  if (what == "section-search" && argc == 5) return sectionSearch(argv[2], argv[3], argv[4]);
  if (what == "make-tree" && argc == 5) return makeTree(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (what == "make-log" && (argc == 4 || argc == 5))
    return makeLog(argv[2], std::atol(argv[3]), argc == 5 ? std::atoi(argv[4]) : 50);
  if (what == "time" && argc >= 4) return timeCommand(argv[2], argv + 3);
  if (what == "make-match-log" && argc == 4) return makeMatchLog(argv[2], std::atol(argv[3]));
  if (what == "obfuscate" && argc == 3) return obfuscate(argv[2]);
  return usageError();
}
