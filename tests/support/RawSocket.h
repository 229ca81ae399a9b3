// Plain system sockets for tests: a peer that does not go through the
// platform layer, so that tests see exactly what crosses the wire.
#ifndef QALNET_TEST_RAW_SOCKET_H
#define QALNET_TEST_RAW_SOCKET_H

#include <cstdint>
#include <string>

namespace qalnet_test {

// One connected TCP socket, closed when destroyed.
class RawSocket {
 public:
  RawSocket() = default;
  explicit RawSocket(int fd) : _fd(fd) {}
  ~RawSocket();
  RawSocket(RawSocket&& other) noexcept : _fd(other._fd) { other._fd = -1; }
  RawSocket& operator=(RawSocket&& other) noexcept;
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  // Connects to 127.0.0.1:port; false on failure.
  bool Connect(std::uint16_t port);
  bool IsOpen() const { return _fd >= 0; }
  int Fd() const { return _fd; }
  // Sends all bytes; false on failure.
  bool SendAll(const std::string& bytes);
  // Receives until `terminator` has arrived, the peer closes, or `timeoutMs`
  // passes without a byte; gives what arrived.
  std::string ReceiveUntil(const std::string& terminator, int timeoutMs = 5000);
  // Receives exactly `count` bytes unless the peer closes or `timeoutMs`
  // passes without a byte.
  std::string ReceiveCount(std::size_t count, int timeoutMs = 5000);
  // True when the peer has closed (reads end of stream within `timeoutMs`).
  bool PeerClosed(int timeoutMs = 5000);
  void ShutdownWrite();
  void Close();

 private:
  int _fd = -1;
};

// A listening socket on 127.0.0.1, on `port` or (0) a system-assigned one;
// throws std::runtime_error when the port cannot be had.
class RawListener {
 public:
  explicit RawListener(std::uint16_t port = 0);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  std::uint16_t Port() const { return _port; }
  int Fd() const { return _fd; }
  // Accepts one client, waiting at most `timeoutMs`; a closed socket on
  // time-out.
  RawSocket Accept(int timeoutMs = 5000);

 private:
  int _fd = -1;
  std::uint16_t _port = 0;
};

// A port on 127.0.0.1 with nothing listening on it at the moment of the call.
std::uint16_t UnusedPort();

// Waits, `timeoutMs` at most, until exactly `count` bytes wait in the
// system's receive queue of socket `handle`: 0 once its reader has taken
// what came. False when the time ran out first.
bool WaitForQueuedBytes(int handle, int count, int timeoutMs = 5000);

}  // namespace qalnet_test

#endif  // QALNET_TEST_RAW_SOCKET_H
