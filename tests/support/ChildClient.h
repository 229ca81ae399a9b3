// A client in a fork of the test program (a Process), for the tests of the
// same-user admission check: it can run as another user (nobody, 65534).
// POSIX only.
#ifndef QALNET_TEST_CHILD_CLIENT_H
#define QALNET_TEST_CHILD_CLIENT_H

#if !defined(_WIN32)

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "TestSystem.h"

namespace qalnet_test {

// The user a child client becomes when asked to be another user.
constexpr uid_t kNobody = 65534;

// Whether this system makes IPv6 sockets.
inline bool HasIPv6() {
  const int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

// A client in a child process. Start forks it and, when asked, makes it
// another user; Connect gives it the port, and it connects (over IPv4, or
// over IPv6 to the v4-mapped loopback address) and waits until the server
// ends the connection; Finish gives its exit status.
class ChildClient {
 public:
  enum Exit { kServerClosed = 0, kNoSocket = 2, kNotConnected = 3, kStillOpen = 4 };

  // False, with the reason, when the child could not become user nobody.
  bool Start(bool otherUser, int family, std::string* why) {
    _child = std::make_unique<Process>(
        [otherUser, family](Process& self) { return Run(self, otherUser, family); });
    if (_child->ReadLine() != "user") {
      *why = "this process cannot run a client as user nobody (65534)";
      return false;
    }
    return true;
  }

  // The child connects to `port`; gives its local port, or -1 when it did
  // not connect.
  int Connect(std::uint16_t port) {
    _child->Tell(std::to_string(port));
    const std::string clientPort = _child->ReadLine();
    return clientPort.empty() ? -1 : std::atoi(clientPort.c_str());
  }

  // The child's exit status (-1: it was killed, or did not end in time).
  int Finish() { return _child ? _child->Wait() : -1; }

 private:
  static int Run(Process& self, bool otherUser, int family) {
    const bool changed = !otherUser || (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 &&
                                        setuid(kNobody) == 0 && geteuid() == kNobody);
    self.Report(changed ? "user" : "no user");
    if (!changed) return kNoSocket;

    const std::string port = self.Heard();
    if (port.empty()) return kNotConnected;
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    sockaddr_storage address{};
    socklen_t length = 0;
    const std::uint16_t networkPort = htons(static_cast<std::uint16_t>(std::atoi(port.c_str())));
    if (family == AF_INET6) {
      auto& address6 = reinterpret_cast<sockaddr_in6&>(address);
      address6.sin6_family = AF_INET6;
      address6.sin6_port = networkPort;
      inet_pton(AF_INET6, "::ffff:127.0.0.1", &address6.sin6_addr);
      length = sizeof address6;
    } else {
      auto& address4 = reinterpret_cast<sockaddr_in&>(address);
      address4.sin_family = AF_INET;
      address4.sin_port = networkPort;
      address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof address4;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return kNotConnected;
    sockaddr_storage local{};
    length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    const std::uint16_t localPort =
        ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                 : reinterpret_cast<sockaddr_in&>(local).sin_port);
    self.Report(std::to_string(localPort));
    // A request, as a real client would send; the server must never read it.
    (void)::send(fd, "<hello/>", 8, MSG_NOSIGNAL);

    pollfd entry{fd, POLLIN, 0};
    char byte;
    if (poll(&entry, 1, 10000) <= 0) return kStillOpen;
    return ::recv(fd, &byte, 1, 0) <= 0 ? kServerClosed : kStillOpen;
  }

  std::unique_ptr<Process> _child;
};

}  // namespace qalnet_test

#endif  // !_WIN32
#endif  // QALNET_TEST_CHILD_CLIENT_H
