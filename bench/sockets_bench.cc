// Benchmark of the socket section. Run by bench/sockets.sh inside private
// network and pid namespaces: opens many sockets held by many processes,
// then times, in one run, the section as the collector writes it (one walk
// over /proc per report) against `ss -tuanp` and against the per-row walk.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "network/owners.h"
#include "network/owners_reference.h"
#include "network/sockets.h"
#include "report/report.h"

extern char** environ;

namespace {

using grindle::Report;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

// One socket of the benchmark's mix, on a port of its own.
void openSocket(int index, int port) {
  const int kind = index % 4;
  const int family = kind < 2 ? AF_INET : AF_INET6;
  const int type = kind % 2 == 0 ? SOCK_STREAM : SOCK_DGRAM;
  int s = socket(family, type, 0);
  if (s < 0) die("socket");
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(port));
    sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(static_cast<uint16_t>(port));
    sin6->sin6_addr = in6addr_loopback;
    len = sizeof *sin6;
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) die("bind");
  if (type == SOCK_STREAM && listen(s, 4) != 0) die("listen");
}

// Starts `procs` processes holding `sockets` sockets between them; they
// live until `stop` closes.
std::vector<pid_t> startHolders(int sockets, int procs, int& stop) {
  int ready[2], hold[2];
  if (pipe(ready) != 0 || pipe(hold) != 0) die("pipe");
  std::vector<pid_t> pids;
  int next = 0;
  for (int p = 0; p < procs; ++p) {
    const int count = sockets / procs + (p < sockets % procs ? 1 : 0);
    const int first = next;
    next += count;
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);
      for (int i = first; i < first + count; ++i) openSocket(i, 10000 + i);
      close(ready[1]);
      char c;
      while (read(hold[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(ready[1]);
  close(hold[0]);
  char c;
  if (read(ready[0], &c, 1) != 0) die("holders");  // every holder is ready
  close(ready[0]);
  stop = hold[1];
  return pids;
}

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The section as the collector writes it, into `out`.
void section(std::FILE* out) {
  Report fp = Report::borrow(out);
  grindle::netstat(fp);
  fp.flush();
}

// The section with the per-row walk as its owner lookup.
void perRowSection(std::FILE* out) {
  Report fp = Report::borrow(out);
  grindle::netstat(fp, grindle::SocketTablePaths(), [](std::string_view inode, Report& r) {
    grindle::reference::printPIDandProgramName(inode, r);
  });
  fp.flush();
}

double timeSs() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("ss"), const_cast<char*>("-tuanp"), nullptr};
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "ss", &actions, nullptr, argv, environ) != 0) die("ss");
  int status;
  waitpid(pid, &status, 0);
  auto took = Clock::now() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("ss failed");
  return secondsOf(took);
}

// Runs a section into memory; its wall time in `seconds`.
std::string timedText(void (*f)(std::FILE*), double& seconds) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* mem = open_memstream(&buf, &size);
  auto start = Clock::now();
  f(mem);
  seconds = secondsOf(Clock::now() - start);
  std::fclose(mem);
  std::string text(buf, size);
  std::free(buf);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int sockets = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int procs = argc > 2 ? std::atoi(argv[2]) : 300;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;

  int stop = -1;
  std::vector<pid_t> holders = startHolders(sockets, procs, stop);

  double seconds;
  const std::string fast = timedText(section, seconds);
  const long rows = std::count(fast.begin(), fast.end(), '\n') - 7;  // less the frame
  std::printf("%d sockets held by %d processes; section rows: %ld\n", sockets, procs, rows);
  std::fflush(stdout);

  // Interleaved, so that a busy machine weighs on both alike.
  std::vector<double> ours, ss;
  for (int i = 0; i < rounds; ++i) {
    timedText(section, seconds);
    ours.push_back(seconds);
    ss.push_back(timeSs());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const long peakKb = usage.ru_maxrss;

  double perRow;
  const std::string walk = timedText(perRowSection, perRow);
  // The same bytes either way.
  std::printf("snapshot and per-row walk give the same section: %s\n", fast == walk ? "yes" : "NO");

  const double oursMedian = median(ours), ssMedian = median(ss);
  std::printf("socket section (snapshot), median of %d: %8.1f ms\n", rounds, 1e3 * oursMedian);
  std::printf("ss -tuanp, median of %d:                 %8.1f ms\n", rounds, 1e3 * ssMedian);
  std::printf("peak RSS after the snapshot sections:     %8ld kB\n", peakKb);
  std::printf("socket section (per-row walk), once:     %8.1f ms\n", 1e3 * perRow);
  std::printf("section / ss:            %6.2fx  (target <= 1.5x)\n", oursMedian / ssMedian);
  std::printf("per-row walk / section:  %6.1fx  (target >= 20x)\n", perRow / oursMedian);

  close(stop);
  for (pid_t pid : holders) waitpid(pid, nullptr, 0);
  return fast == walk ? 0 : 1;
}
