#include "network/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "report/test_support.h"

namespace grindle {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::MemoryReport;

// A TCP socket bound to an unused port of 127.0.0.1, listening when asked.
struct LoopbackPort {
  explicit LoopbackPort(bool listening, int backlog = 8) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(sock.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(sock.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        (listening && listen(sock.get(), backlog) != 0))
      ADD_FAILURE() << "cannot set up a loopback port";
    port = ntohs(a.sin_port);
  }
  Fd sock{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
};

// A listener whose queue is full drops further connection requests, like a
// firewall: a connect to it would go on for minutes of retries.
struct DroppingPort {
  DroppingPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(full.port));
    if (connect(queued.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      ADD_FAILURE() << "cannot fill the listener's queue";
    port = full.port;
  }
  LoopbackPort full{true, 0};
  Fd queued{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
};

std::optional<in_addr> loopback(const std::string& name) {
  if (name != "svc.test") return std::nullopt;
  in_addr a;
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::optional<in_addr> slowLoopback(const std::string& name) {
  std::this_thread::sleep_for(milliseconds(100));
  return loopback(name);
}

std::optional<in_addr> hangingResolver(const std::string&) {
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return std::nullopt;
}

std::string line(int port, const std::string& endpoint, const char* outcome) {
  std::string padded = endpoint.size() < 16 ? std::string(16 - endpoint.size(), ' ') + endpoint
                                            : endpoint;
  return "connection to port " + std::to_string(port) + " of " + padded + " " + outcome + "\n";
}

TEST(ConnectionTests, OneLinePerTestInOrderAndNoSocketLeft) {
  LoopbackPort open(true);
  LoopbackPort closed(false);  // bound, not listening: the connection is refused
  std::vector<ConnectionTest> tests = {
      {open.port, "127.0.0.1", false},
      {open.port, "svc.test", true},  // resolved, then connected to what it resolves to
      {closed.port, "127.0.0.1", false},
      {open.port, "unknown.test", true},  // not resolved: no connection attempt
      {open.port, "not-an-address", false},
  };
  MemoryReport mem;
  int fds = testing::countOpenFds();
  connectionTests(mem.report(), tests, milliseconds(5000), loopback);
  EXPECT_EQ(testing::countOpenFds(), fds);
  EXPECT_EQ(mem.text(), "connection tests:\n\n" + line(open.port, "127.0.0.1", "success") +
                            line(open.port, "svc.test", "success") +
                            line(closed.port, "127.0.0.1", "failure") +
                            line(open.port, "unknown.test", "failure") +
                            line(open.port, "not-an-address", "failure") +
                            "\n---------------------\n\n");
}

TEST(ConnectionTests, ResultLineOfTheServicePorts) {
  // Port 80 of a loopback address: whatever the outcome, the line's layout.
  MemoryReport mem;
  connectionTests(mem.report(), {{80, "127.0.0.9", false}}, milliseconds(2000), loopback);
  std::string text = mem.text();
  std::string head = "connection tests:\n\nconnection to port  80 of        127.0.0.9 ";
  std::string tail = "\n\n---------------------\n\n";
  EXPECT_TRUE(text == head + "success" + tail || text == head + "failure" + tail) << text;
  std::size_t start = std::strlen("connection tests:\n\n");
  EXPECT_EQ(text.find('\n', start) + 1 - start, 51u);  // every result line is 51 bytes
}

TEST(ConnectionTests, SlowResolutionWithinTheLimitStillConnects) {
  LoopbackPort open(true);
  EXPECT_TRUE(attemptConnection({open.port, "svc.test", true}, milliseconds(5000), slowLoopback));
}

// How long one attempt takes, and that it failed.
milliseconds failingAttempt(const ConnectionTest& test, milliseconds limit, Resolver resolve) {
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(attemptConnection(test, limit, resolve));
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Unbounded, the dropped connect would retry for about two minutes and the
// resolver hang 30 s: the upper bound leaves a loaded machine seconds to
// start and reap the resolver and still tells the limit from no limit.
TEST(ConnectionTests, AnAttemptEndsAtItsLimit) {
  DroppingPort dropping;
  int fds = testing::countOpenFds();
  milliseconds took =
      failingAttempt({dropping.port, "127.0.0.1", false}, milliseconds(400), loopback);
  EXPECT_GE(took, milliseconds(390));
  EXPECT_LT(took, milliseconds(400 + 5000));

  // A resolver that hangs is ended too, and its process reaped.
  took = failingAttempt({dropping.port, "svc.test", true}, milliseconds(400), hangingResolver);
  EXPECT_GE(took, milliseconds(390));
  EXPECT_LT(took, milliseconds(400 + 5000));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(testing::countOpenFds(), fds);
}

// Names as a host might resolve them: one slowly, one never.
std::optional<in_addr> mixedResolver(const std::string& name) {
  if (name == "slow.test") return slowLoopback("svc.test");
  if (name == "hang.test") return hangingResolver(name);
  return loopback(name);
}

TEST(ConnectionTests, AttemptsRunTogetherAndLinesKeepTheTableOrder) {
  // The first attempt ends after the quick ones behind it; three are dropped
  // (two connects, one name lookup) and end at the limit. One after another
  // they would take the limit three times; together, about once. The limit
  // is long enough that the start of the resolvers and threads on a loaded
  // machine stays well inside the one limit of slack.
  LoopbackPort open(true);
  LoopbackPort closed(false);
  DroppingPort dropping;
  const milliseconds limit(2000);
  std::vector<ConnectionTest> tests = {
      {open.port, "slow.test", true},
      {closed.port, "127.0.0.1", false},
      {dropping.port, "127.0.0.1", false},
      {open.port, "svc.test", true},
      {open.port, "hang.test", true},
      {dropping.port, "svc.test", true},
      {open.port, "unknown.test", true},
  };
  MemoryReport mem;
  int fds = testing::countOpenFds();
  Clock::time_point start = Clock::now();
  connectionTests(mem.report(), tests, limit, mixedResolver);
  milliseconds took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_EQ(mem.text(), "connection tests:\n\n" + line(open.port, "slow.test", "success") +
                            line(closed.port, "127.0.0.1", "failure") +
                            line(dropping.port, "127.0.0.1", "failure") +
                            line(open.port, "svc.test", "success") +
                            line(open.port, "hang.test", "failure") +
                            line(dropping.port, "svc.test", "failure") +
                            line(open.port, "unknown.test", "failure") +
                            "\n---------------------\n\n");
  EXPECT_GE(took, limit - milliseconds(10));
  EXPECT_LT(took, 2 * limit);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // every resolver reaped
  EXPECT_EQ(testing::countOpenFds(), fds);
}

TEST(ConnectionTests, SystemResolverReadsTheHostsFile) {
  std::optional<in_addr> a = resolveIPv4("localhost");
  ASSERT_TRUE(a);
  EXPECT_EQ(ntohl(a->s_addr) >> 24, 127u);
}

}  // namespace
}  // namespace grindle
