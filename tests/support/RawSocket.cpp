#include "RawSocket.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "SystemSockets.h"

namespace qalnet_test {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

RawSocket::~RawSocket() {
  Close();
}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
  if (this != &other) {
    Close();
    _fd = other._fd;
    // The source gives up the descriptor, so its destructor does not close what this object now
    // owns.
    other._fd = -1;
  }
  return *this;
}

bool RawSocket::Connect(std::uint16_t port) {
  Close();
  _fd = NewSocket(AF_INET);
  if (_fd < 0) return false;
  sockaddr_in address = Loopback(port);
  if (connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return false;
  }
  int one = 1;
  setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return true;
}

bool RawSocket::SendAll(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the bytes, so the loop goes on from the first unsent one.
    const long n = SendSome(_fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string RawSocket::ReceiveUntil(const std::string& terminator, int timeoutMs) {
  std::string received;
  std::string buffer(65536, '\0');
  // Only the new bytes, and the few before them that a terminator may start
  // in, are searched: a long message costs time in proportion to its size.
  std::size_t from = 0;
  while (received.find(terminator, from) == std::string::npos) {
    if (!WaitReadable(_fd, timeoutMs)) break;
    const long n = ReceiveSome(_fd, &buffer[0], buffer.size());
    if (n <= 0) break;
    // With a 4-byte terminator and 10 bytes received, the next search starts at 7: the last 3 old
    // bytes can begin a terminator that the new bytes complete.
    from = received.size() >= terminator.size() ? received.size() - terminator.size() + 1 : 0;
    received.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return received;
}

std::string RawSocket::ReceiveCount(std::size_t count, int timeoutMs) {
  std::string received;
  std::string buffer(65536, '\0');
  while (received.size() < count) {
    if (!WaitReadable(_fd, timeoutMs)) break;
    const std::size_t want = std::min(buffer.size(), count - received.size());
    const long n = ReceiveSome(_fd, &buffer[0], want);
    if (n <= 0) break;
    received.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return received;
}

// Silence until the time-out counts as still open. A byte that is waiting also gives false, and it
// is consumed by the check. A failed read counts as closed, like the end of the stream.
bool RawSocket::PeerClosed(int timeoutMs) {
  char byte;
  if (!WaitReadable(_fd, timeoutMs)) return false;
  return ReceiveSome(_fd, &byte, 1) <= 0;
}

void RawSocket::ShutdownWrite() {
  if (_fd >= 0) ShutdownSend(_fd);
}

void RawSocket::Close() {
  CloseSocket(_fd);
  _fd = -1;
}

RawListener::RawListener(std::uint16_t port) {
  _fd = NewSocket(AF_INET);
  if (_fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = Loopback(port);
  if (bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(_fd, 16) != 0) {
    CloseSocket(_fd);
    _fd = -1;
    throw std::runtime_error("bind or listen failed");
  }
  _port = ntohs(LocalName(_fd).sin_port);
}

RawListener::~RawListener() {
  CloseSocket(_fd);
}

RawSocket RawListener::Accept(int timeoutMs) {
  if (!WaitReadable(_fd, timeoutMs)) return RawSocket();
  return RawSocket(AcceptSocket(_fd));
}

std::uint16_t UnusedPort() {
  RawListener listener;
  return listener.Port();  // closed again when the listener goes
}

bool WaitForQueuedBytes(int handle, int count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (QueuedBytes(handle) != count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qalnet_test
