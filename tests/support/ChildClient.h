// A client in a child process, for the tests of the same-user admission
// check: it can run as another user (nobody, 65534). POSIX only.
#ifndef QALNET_TEST_CHILD_CLIENT_H
#define QALNET_TEST_CHILD_CLIENT_H

#if !defined(_WIN32)

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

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

  ~ChildClient() {
    if (_pid > 0) {
      ::close(_toChild);
      ::close(_fromChild);
      Finish();
    }
  }

  // False, with the reason, when the child could not become `uid`.
  bool Start(bool otherUser, int family, std::string* why) {
    int down[2];
    int up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
      *why = "no pipe";
      return false;
    }
    _pid = fork();
    if (_pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      RunChild(otherUser, family, down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    _toChild = down[1];
    _fromChild = up[0];
    char status = 0;
    if (_pid < 0 || !ReadAll(&status, 1) || status != 'U') {
      *why = "this process cannot run a client as user nobody (65534)";
      return false;
    }
    return true;
  }

  // The child connects to `port`; gives its local port, or -1 when it did
  // not connect.
  int Connect(std::uint16_t port) {
    std::uint16_t clientPort = 0;
    if (::write(_toChild, &port, sizeof port) != sizeof port || !ReadAll(&clientPort, 2)) {
      return -1;
    }
    return clientPort;
  }

  int Finish() {
    int status = 0;
    if (_pid <= 0 || waitpid(_pid, &status, 0) != _pid) return -1;
    _pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  bool ReadAll(void* data, std::size_t size) {
    pollfd entry{_fromChild, POLLIN, 0};
    char* bytes = static_cast<char*>(data);
    for (std::size_t got = 0; got < size;) {
      if (poll(&entry, 1, 10000) <= 0) return false;
      const ssize_t n = ::read(_fromChild, bytes + got, size - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  [[noreturn]] static void RunChild(bool otherUser, int family, int in, int out) {
    const bool changed = !otherUser || (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 &&
                                        setuid(kNobody) == 0 && geteuid() == kNobody);
    const char status = changed ? 'U' : 'X';
    if (::write(out, &status, 1) != 1 || !changed) _exit(kNoSocket);

    std::uint16_t port = 0;
    if (::read(in, &port, sizeof port) != sizeof port) _exit(kNotConnected);
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) _exit(kNoSocket);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto& address6 = reinterpret_cast<sockaddr_in6&>(address);
      address6.sin6_family = AF_INET6;
      address6.sin6_port = htons(port);
      inet_pton(AF_INET6, "::ffff:127.0.0.1", &address6.sin6_addr);
      length = sizeof address6;
    } else {
      auto& address4 = reinterpret_cast<sockaddr_in&>(address);
      address4.sin_family = AF_INET;
      address4.sin_port = htons(port);
      address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof address4;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(kNotConnected);
    sockaddr_storage local{};
    length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    const std::uint16_t localPort =
        ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                 : reinterpret_cast<sockaddr_in&>(local).sin_port);
    if (::write(out, &localPort, sizeof localPort) != sizeof localPort) _exit(kNotConnected);
    // A request, as a real client would send; the server must never read it.
    (void)::send(fd, "<hello/>", 8, MSG_NOSIGNAL);

    pollfd entry{fd, POLLIN, 0};
    char byte;
    if (poll(&entry, 1, 10000) <= 0) _exit(kStillOpen);
    _exit(::recv(fd, &byte, 1, 0) <= 0 ? kServerClosed : kStillOpen);
  }

  pid_t _pid = -1;
  int _toChild = -1;
  int _fromChild = -1;
};

}  // namespace qalnet_test

#endif  // !_WIN32
#endif  // QALNET_TEST_CHILD_CLIENT_H
