// The connection tests of the network report: can this host open a TCP
// connection to the maker's web service on ports 80 and 443, by its numeric
// address and by its host name. Nothing is sent over a connection made.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "report/limits.h"
#include "report/report.h"

namespace grindle {

// One attempt: a port and an endpoint, given either as a dotted quad or as a
// host name to resolve.
struct ConnectionTest {
  int port;
  std::string endpoint;
  bool byName;
};

// The maker's web service.
inline constexpr const char* kServiceAddress = "203.0.113.80";
inline constexpr const char* kServiceName = "quorbelin.com";

// The four attempts, in the report's order: 80 by address, 80 by name,
// 443 by address, 443 by name.
const std::vector<ConnectionTest>& serviceConnectionTests();

// The longest an attempt (name resolution and connect together) may take:
// a firewall that drops packets must not hold the run for minutes.
inline constexpr std::chrono::milliseconds kAttemptLimit = limits::kAttempt;

// Resolves a host name to one IPv4 address; nothing when it cannot.
using Resolver = std::optional<in_addr> (*)(const std::string& name);

// The system's own resolution (hosts file, name servers): the first IPv4
// address it gives.
std::optional<in_addr> resolveIPv4(const std::string& name);

// One attempt, ended after `limit` whatever stage it is in. True when the
// connection was made; the socket is closed before returning.
bool attemptConnection(const ConnectionTest& test, std::chrono::milliseconds limit = kAttemptLimit,
                       Resolver resolve = resolveIPv4);

// The section: its heading, one result line per test in the order of
// `tests`, the separator. The attempts run at the same time, each ended after
// `limit`, so that attempts a firewall drops hold the run for about one limit
// together. Runs in the calling thread; a name is resolved in a child process
// that is killed and reaped by the time this returns.
void connectionTests(Report& fp,
                     const std::vector<ConnectionTest>& tests = serviceConnectionTests(),
                     std::chrono::milliseconds limit = kAttemptLimit,
                     Resolver resolve = resolveIPv4);

}  // namespace grindle
