// Test helper: opens the sockets named on its command line, prints its
// process number (and its child's), and holds them until its standard
// input ends. Loopback addresses only.
//
//   socket_holder SPEC...
//     tcp4-listen:PORT  tcp6-listen:PORT  tcp4-any:PORT   a listening socket
//     tcp4-pair:PORT    a listener on 127.0.0.1:PORT and both ends of one
//                       connection to it, the client on port PORT+100
//     tcp4-timewait:PORT  a connection from port PORT+100 to PORT, closed
//                       client first: a TIME_WAIT socket that no one holds
//     udp4:PORT  udp6:PORT                a bound UDP socket on 127.0.0.1 / ::1
//     unix:PATH         a Unix socket bound at PATH (leaves a socket file)
//     fork:NAME:PORT    a child named NAME that shares every socket so far
//                       and binds one more UDP socket of its own on PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(2);
}

int bound(int family, int type, const char* addr, int port) {
  int s = socket(family, type, 0);
  if (s < 0) die("socket");
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &sin->sin_addr);
    len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, addr, &sin6->sin6_addr);
    len = sizeof *sin6;
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) die(std::string("bind ") + addr);
  return s;
}

int listening(int family, const char* addr, int port) {
  int s = bound(family, SOCK_STREAM, addr, port);
  if (listen(s, 16) != 0) die("listen");
  return s;
}

struct Connection {
  int listener, client, accepted;
};

// A listener on 127.0.0.1:port and one connection to it from port+100.
Connection connection(int port) {
  Connection c;
  c.listener = listening(AF_INET, "127.0.0.1", port);
  c.client = bound(AF_INET, SOCK_STREAM, "127.0.0.1", port + 100);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(c.client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) die("connect");
  c.accepted = accept(c.listener, nullptr, nullptr);
  if (c.accepted < 0) die("accept");
  return c;
}

void holdUntilInputEnds() {
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  pid_t child = 0;
  for (int i = 1; i < argc; ++i) {
    std::string spec = argv[i];
    std::size_t colon = spec.find(':');
    std::string kind = spec.substr(0, colon);
    std::string arg = colon == std::string::npos ? "" : spec.substr(colon + 1);
    int port = std::atoi(arg.c_str());
    if (kind == "tcp4-listen") {
      listening(AF_INET, "127.0.0.1", port);
    } else if (kind == "tcp4-any") {
      listening(AF_INET, "0.0.0.0", port);
    } else if (kind == "tcp6-listen") {
      listening(AF_INET6, "::1", port);
    } else if (kind == "tcp4-pair") {
      connection(port);
    } else if (kind == "tcp4-timewait") {
      Connection c = connection(port);
      close(c.client);
      usleep(50000);
      close(c.accepted);
      close(c.listener);
      usleep(50000);
    } else if (kind == "udp4") {
      bound(AF_INET, SOCK_DGRAM, "127.0.0.1", port);
    } else if (kind == "udp6") {
      bound(AF_INET6, SOCK_DGRAM, "::1", port);
    } else if (kind == "unix") {
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un un{};
      un.sun_family = AF_UNIX;
      std::snprintf(un.sun_path, sizeof un.sun_path, "%s", arg.c_str());
      if (bind(s, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) die("bind " + arg);
    } else if (kind == "fork") {
      std::string name = arg.substr(0, arg.find(':'));
      int childPort = std::atoi(arg.substr(arg.find(':') + 1).c_str());
      int ready[2];
      if (pipe(ready) != 0) die("pipe");
      std::fflush(stdout);
      child = fork();
      if (child < 0) die("fork");
      if (child == 0) {
        close(ready[0]);
        prctl(PR_SET_NAME, name.c_str());
        bound(AF_INET, SOCK_DGRAM, "127.0.0.1", childPort);
        close(ready[1]);
        holdUntilInputEnds();
        return 0;
      }
      close(ready[1]);
      char c;
      if (read(ready[0], &c, 1) != 0) die("child");  // ends when the child is ready
      close(ready[0]);
    } else {
      std::fprintf(stderr, "socket_holder: unknown %s\n", spec.c_str());
      return 2;
    }
  }
  std::printf("%d\n", static_cast<int>(getpid()));
  if (child) std::printf("%d\n", static_cast<int>(child));
  std::fflush(stdout);
  holdUntilInputEnds();
  if (child) waitpid(child, nullptr, 0);
  return 0;
}
