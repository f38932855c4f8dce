#include "network/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace grindle {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int ms = msLeft(deadline);
    if (ms == 0) return false;
    pollfd p = {fd, events, 0};
    int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// The system's resolver has no time limit of its own that we can set, so
// it runs in a child process that is ended when the deadline passes.
std::optional<in_addr> resolveBefore(const std::string& name, Clock::time_point deadline,
                                     Resolver resolve) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    std::optional<in_addr> addr = resolve(name);
    if (addr) writeAll(ends[1], &*addr, sizeof *addr);
    _exit(0);  // no exit handlers, no flush of the parent's buffered report
  }
  writeEnd.reset();

  in_addr addr{};
  std::size_t got = 0;
  while (got < sizeof addr && waitReady(readEnd.get(), POLLIN, deadline)) {
    ssize_t n = readSome(readEnd.get(), reinterpret_cast<char*>(&addr) + got, sizeof addr - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  kill(child, SIGKILL);  // still ours to signal: it is not reaped yet
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof addr) return std::nullopt;
  return addr;
}

bool connectBefore(int sock, const in_addr& addr, int port, Clock::time_point deadline) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr = addr;
  if (connect(sock, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return true;
  if (errno != EINPROGRESS) return false;
  if (!waitReady(sock, POLLOUT, deadline)) return false;
  int error = 0;
  socklen_t len = sizeof error;
  return getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

}  // namespace

const std::vector<ConnectionTest>& serviceConnectionTests() {
  static const std::vector<ConnectionTest> tests = {
      {80, kServiceAddress, false},
      {80, kServiceName, true},
      {443, kServiceAddress, false},
      {443, kServiceName, true},
  };
  return tests;
}

std::optional<in_addr> resolveIPv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  in_addr addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return addr;
}

bool attemptConnection(const ConnectionTest& test, std::chrono::milliseconds limit,
                       Resolver resolve) {
  Clock::time_point deadline = Clock::now() + limit;
  Fd sock(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock) return false;
  std::optional<in_addr> addr;
  if (test.byName) {
    addr = resolveBefore(test.endpoint, deadline, resolve);
  } else {
    in_addr numeric{};
    if (inet_aton(test.endpoint.c_str(), &numeric)) addr = numeric;
  }
  return addr && connectBefore(sock.get(), *addr, test.port, deadline);
}

void connectionTests(Report& fp, const std::vector<ConnectionTest>& tests,
                     std::chrono::milliseconds limit, Resolver resolve) {
  fp.write("connection tests:\n\n");
  for (const ConnectionTest& test : tests) {
    bool made = attemptConnection(test, limit, resolve);
    fp.printf("connection to port %3d of %16s %s\n", test.port, test.endpoint.c_str(),
              made ? "success" : "failure");
  }
  fp.separator();
}

}  // namespace grindle
