#include "RawSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace qalnet_test {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

RawSocket::~RawSocket() {
  Close();
}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
  if (this != &other) {
    Close();
    _fd = other._fd;
    other._fd = -1;
  }
  return *this;
}

bool RawSocket::Connect(std::uint16_t port) {
  Close();
  _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (_fd < 0) return false;
  sockaddr_in address = Loopback(port);
  if (connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return false;
  }
  int one = 1;
  setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

bool RawSocket::SendAll(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string RawSocket::ReceiveUntil(const std::string& terminator, int timeoutMs) {
  std::string received;
  char buffer[65536];
  while (received.find(terminator) == std::string::npos) {
    if (!WaitReadable(_fd, timeoutMs)) break;
    ssize_t n = recv(_fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

std::string RawSocket::ReceiveCount(std::size_t count, int timeoutMs) {
  std::string received;
  char buffer[65536];
  while (received.size() < count) {
    if (!WaitReadable(_fd, timeoutMs)) break;
    std::size_t want = std::min(sizeof buffer, count - received.size());
    ssize_t n = recv(_fd, buffer, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

bool RawSocket::PeerClosed(int timeoutMs) {
  char byte;
  while (WaitReadable(_fd, timeoutMs)) {
    ssize_t n = recv(_fd, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n <= 0;
  }
  return false;
}

void RawSocket::ShutdownWrite() {
  if (_fd >= 0) shutdown(_fd, SHUT_WR);
}

void RawSocket::Close() {
  if (_fd >= 0) close(_fd);
  _fd = -1;
}

RawListener::RawListener() {
  _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (_fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = Loopback(0);
  if (bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(_fd, 16) != 0)
    throw std::runtime_error("bind or listen failed");
  socklen_t length = sizeof address;
  getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
  _port = ntohs(address.sin_port);
}

RawListener::~RawListener() {
  if (_fd >= 0) close(_fd);
}

RawSocket RawListener::Accept(int timeoutMs) {
  if (!WaitReadable(_fd, timeoutMs)) return RawSocket();
  return RawSocket(accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC));
}

std::uint16_t UnusedPort() {
  RawListener listener;
  return listener.Port();  // closed again when the listener goes
}

}  // namespace qalnet_test
