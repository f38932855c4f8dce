#include "network/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "process/child.h"

namespace grindle {
namespace {

// A child process that resolves one name and sends the address back
// through a pipe. The system's resolver has no time limit of its own that we
// can set, so it runs apart and is ended when its attempt's time is up.
// Ending or destroying it kills and reaps the child.
class ResolverChild {
 public:
  // Starts resolving `name`; false when no child could be started.
  bool start(const std::string& name, Resolver resolve, Clock::time_point deadline) {
    ChildPlan plan;
    plan.body = [&](int answer) {
      std::optional<in_addr> addr = resolve(name);
      if (addr) writeAll(answer, &*addr, sizeof *addr);
      return 0;
    };
    plan.pipe = ChildPlan::Pipe::FromChild;
    plan.deadline = deadline;
    child_ = spawn(plan);
    return static_cast<bool>(child_);
  }

  // The pipe to wait on for the answer.
  int fd() const { return child_.pipe().get(); }

  // Reads what the child has sent. The address once it is all there;
  // nothing while more is to come (`done` false) or when the child ended
  // without an answer (`done` true).
  std::optional<in_addr> read(bool& done) {
    ssize_t n = readSome(child_.pipe().get(), reinterpret_cast<char*>(&addr_) + got_,
                         sizeof addr_ - got_);
    if (n > 0) got_ += static_cast<std::size_t>(n);
    done = n <= 0 || got_ == sizeof addr_;
    if (got_ == sizeof addr_) return addr_;
    return std::nullopt;
  }

  // Kills and reaps the child; one stuck on a dead mount is left behind.
  void end() { child_.kill(); }

 private:
  Child child_;
  in_addr addr_{};
  std::size_t got_ = 0;
};

// One connection attempt in flight: resolving its name, then connecting,
// each stage ending at the attempt's own deadline.
class Attempt {
 public:
  enum class Stage { Resolving, Connecting, Done };

  Attempt(const ConnectionTest& test, Clock::time_point deadline)
      : test_(&test), deadline_(deadline) {}

  const ConnectionTest& test() const { return *test_; }
  Clock::time_point deadline() const { return deadline_; }
  Stage stage() const { return stage_; }
  bool made() const { return made_; }

  // A name to look up goes to a resolver child first. Done before any
  // socket exists, so that the children hold no copy of one.
  void startResolving(Resolver resolve) {
    if (!test_->byName) return;
    if (resolver_.start(test_->endpoint, resolve, deadline_))
      stage_ = Stage::Resolving;
    else
      finish(false);
  }

  // Makes the attempt's socket; an address given as numbers is connected to
  // at once.
  void startConnecting() {
    if (stage_ == Stage::Done) return;
    sock_ = Fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock_) return finish(false);
    if (test_->byName) return;
    in_addr numeric{};
    if (!inet_aton(test_->endpoint.c_str(), &numeric)) return finish(false);
    connectTo(numeric);
  }

  // What to wait for: the resolver's answer or the end of the connect.
  pollfd waitFor() const {
    if (stage_ == Stage::Resolving) return {resolver_.fd(), POLLIN, 0};
    return {sock_.get(), POLLOUT, 0};
  }

  // The descriptor waited on is ready: takes the next step.
  void advance() {
    if (stage_ == Stage::Resolving) {
      bool done = false;
      std::optional<in_addr> addr = resolver_.read(done);
      if (!done) return;
      resolver_.end();
      if (!addr) return finish(false);
      return connectTo(*addr);
    }
    if (stage_ == Stage::Connecting) {
      int error = 0;
      socklen_t len = sizeof error;
      finish(getsockopt(sock_.get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0);
    }
  }

  // Ends the attempt, closing its socket and ending its resolver.
  void finish(bool made) {
    resolver_.end();
    sock_.reset();
    made_ = made;
    stage_ = Stage::Done;
  }

 private:
  void connectTo(const in_addr& addr) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(test_->port));
    target.sin_addr = addr;
    if (connect(sock_.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
      return finish(true);
    if (errno != EINPROGRESS) return finish(false);
    stage_ = Stage::Connecting;
  }

  const ConnectionTest* test_;
  Clock::time_point deadline_;
  Stage stage_ = Stage::Connecting;
  bool made_ = false;
  ResolverChild resolver_;
  Fd sock_;
};

// All the attempts of a section at once, in one thread: every attempt starts
// together and each ends at its own deadline, so attempts that a firewall
// drops cost one limit together rather than one each.
class Attempts {
 public:
  Attempts(const std::vector<ConnectionTest>& tests, std::chrono::milliseconds limit,
           Resolver resolve) {
    Clock::time_point deadline = Clock::now() + limit;
    attempts_.reserve(tests.size());
    for (const ConnectionTest& test : tests) attempts_.emplace_back(test, deadline);
    for (Attempt& attempt : attempts_) attempt.startResolving(resolve);
    for (Attempt& attempt : attempts_) attempt.startConnecting();
  }

  const std::vector<Attempt>& all() const { return attempts_; }

  // Waits until at least one attempt moves on or reaches its deadline.
  // False once every attempt is done.
  bool step() {
    std::vector<pollfd> waits;
    std::vector<Attempt*> waiting;
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    for (Attempt& attempt : attempts_) {
      if (attempt.stage() == Attempt::Stage::Done) continue;
      if (now >= attempt.deadline()) {
        attempt.finish(false);
        continue;
      }
      int ms = msUntil(attempt.deadline());
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
      waits.push_back(attempt.waitFor());
      waiting.push_back(&attempt);
    }
    if (waits.empty()) return false;
    int ready = poll(waits.data(), waits.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      for (Attempt* attempt : waiting) attempt->finish(false);
      return false;
    }
    for (std::size_t i = 0; ready > 0 && i < waits.size(); ++i)
      if (waits[i].revents != 0) waiting[i]->advance();
    return true;
  }

 private:
  std::vector<Attempt> attempts_;
};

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
  std::vector<ConnectionTest> one = {test};
  Attempts attempts(one, limit, resolve);
  while (attempts.step()) {
  }
  return attempts.all().front().made();
}

void connectionTests(Report& fp, const std::vector<ConnectionTest>& tests,
                     std::chrono::milliseconds limit, Resolver resolve) {
  fp.write(layout::kConnectionTestsTitle);
  // Each line is written as soon as it and every line before it are known,
  // so the report keeps the table's order whichever attempt ends first.
  Attempts attempts(tests, limit, resolve);
  std::size_t written = 0;
  auto writeSettled = [&] {
    for (; written < tests.size(); ++written) {
      const Attempt& attempt = attempts.all()[written];
      if (attempt.stage() != Attempt::Stage::Done) return;
      fp.printf(layout::kConnectionLine, attempt.test().port, attempt.test().endpoint.c_str(),
                attempt.made() ? layout::kConnectionSuccess : layout::kConnectionFailure);
    }
  };
  while (attempts.step()) writeSettled();
  writeSettled();  // every attempt has ended
  fp.separator();
}

}  // namespace grindle
